"""Single-shot 2D gradient-echo EPI, 128 x 128: for kview_128x128_2D_EPI.

One 90-degree excitation, then 128 read-outs of alternating polarity, 840 us apart (2 x RAMP_US
and a plateau of 520 us: the 128 x DWELL_US = 512 us of samples in its middle, rounded up to the
10 us gradient raster), with a phase-encoding blip of one k-space step in each zero crossing of
the read-out gradient. Line L lies at ky = L - 64; even lines run forward
(sample s at kx = s - 64), odd lines backward (sample s at kx = 64 - s), which is what the
viewer undoes when it reverses the odd lines about their centre sample (column 64 + x takes
sample (128 - x) mod 128). The viewer puts the 128 x 128 k-space in the middle of a 256 x 256
zero field, so the image comes out interpolated to 256 x 256 (1 mm pixels over 256 mm).
TE counts from the excitation centre to the centre sample of line 64.

Field of view: the receiver centres the image as in the Cartesian scripts (frequency
500 / DWELL_US kHz, phase pi on odd lines; backward lines keep the rule, since sample s of
either direction sits in a column of the parity of s).

Contrast and artefacts: T2*-weighted (in the simulation T2 and the off-resonance map). The
read-out lasts 128 x 840 us = 108 ms, so T2 decay across k-space blurs along y, off-resonance
moves tissue along y by (frequency x 108 ms) pixels of 2 mm (2.7 pixels at 25 Hz), and the
forward and backward lines, which meet every kx at different times, disagree slightly: the
N/2 ghost, half a field of view away along y.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 128  # read-out samples per line and lines
FOV_MM = 256.0  # field of view along x and y
SLICE_MM = 5.0  # slice thickness
TE_US = 57000.0  # echo time: excitation centre to the centre of line 64
FLIP_DEG = 90.0  # single shot: all the magnetisation
DWELL_US = 4.0  # read-out sample spacing (250 kHz, 1953 Hz per pixel along x)
RAMP_US = 160.0  # read-out ramps: 23 mT/m in 160 us, 143 T/m/s

sequence_library.echo_planar(
    "echo planar 2d", "Single-shot gradient-echo EPI, 128 x 128",
    matrix=MATRIX, fov_mm=FOV_MM, slice_mm=SLICE_MM, te=TE_US, flip_deg=FLIP_DEG,
    dwell=DWELL_US, ramp=RAMP_US,
    system=SYSTEM)
