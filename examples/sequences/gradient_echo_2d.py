"""2D Cartesian spoiled gradient echo (FLASH type), 128 x 128: for kview_128x128_2D_Cartesian.

Select it in vortiq with
    set sequence "examples/sequences/gradient_echo_2d.py"
and give the phantom the same in-plane extent as FOV_MM (set actual-dim 256 256 <z>).

Units: time in microseconds, gradients in mT/m, RF amplitude in microtesla, phase in radians.

k-space geometry (what a Cartesian reconstruction relies on)
  The engine turns a gradient moment M (mT/m x us) into the phase
      2 pi x GAMMA x 1e-6 x FOV_MM x f x M
  at the relative position f (-0.5 .. 0.5) across the field of view, so one k-space step,
  1/FOV, is a moment of 1 / (GAMMA x 1e-6 x FOV_MM).
  - Read-out along x: the plateau amplitude and the dwell time DWELL_US make one sample exactly
    one k-space step. MATRIX samples per line, all on the plateau; the prephaser puts sample s
    at kx = s - MATRIX/2, so the echo top (kx = 0) is sample 64, at TE after the centre of the
    excitation pulse.
  - Phase encoding along y: line L (the L-th acquisition, counter L of loop "pe") is taken at
    ky = L - MATRIX/2, so line 0 is k-space row 0 (ky = -64) and the last line is ky = +63. The
    raw file therefore holds the rows in k-space order, MATRIX samples each: the line order of
    kview_128x128_2D_Cartesian.
  - kx and ky count from the end of the excitation pulse; the x and y gradients are off while
    it plays.
  - Sign: the engine adds the phase +2 pi (kx x + ky y) to every isochromat, so the image is
    the forward DFT of the centred k-space (an inverse DFT shows it point-reflected).
The DUMMY_SCANS repetitions before the first line drive the magnetisation towards its steady
state; they play everything but the acquisition and record nothing.

Field of view. The receiver centres the image for the viewers, which apply no zero-frequency
shift (CENTRE_FOV True: frequency 500 / DWELL_US kHz and phase pi on odd lines, a shift by half
the field of view along x and y; see sequence_blocks.py), so a plain forward FFT of the lines,
as kview_128x128_2D_Cartesian does it, shows the head centred and upright. With CENTRE_FOV
False the receiver keeps phase 0 (or the RF spoiling phase), and the image must be taken with
a zero-frequency shift, fftshift(fft2(ifftshift(k))).

Spoiling: after every read-out the phase encoding is rewound and spoiler lobes along x and z
dephase SPOILER_CYCLES turns across a voxel (x) or across the slice (z), the same moment in every
repetition. Every isochromat then reaches a steady state that does not change from line to line,
so the image has no ghosts whatever the number of isochromats per voxel. With one isochromat
per voxel, on the voxel grid, the spoilers wind whole turns and dephase nothing: the simulated
contrast is then that of a refocused (SSFP-like) gradient echo, with long-T2 tissue (CSF)
brighter than a spoiled sequence would show it.
RF_SPOILING adds quadratic RF phase increments of 117 degrees (the receiver following the
transmitter). On a scanner that spoils the residual transverse magnetisation; in a simulation it
only does so with a near-continuous spread of phases inside every voxel. With a few isochromats
per voxel (subvoxel-dim 1 to 8) it leaves a line-to-line modulation that ghosts along the
phase-encoding direction, so it is off by default.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

# Sequence parameters.
MATRIX = 128  # read-out samples per line and phase-encoding lines
FOV_MM = 256.0  # field of view along x and y, in mm
SLICE_MM = 5.0  # slice thickness, in mm
TR_US = 10000.0  # repetition time
TE_US = 4000.0  # echo time: excitation centre to the k-space centre sample
FLIP_DEG = 15.0  # flip angle
DWELL_US = 10.0  # read-out sample spacing (100 kHz, 781 Hz per pixel)
DUMMY_SCANS = 16  # repetitions without acquisition before the first line
SPOILER_CYCLES = 2.0  # dephasing turns per repetition across a voxel (x) or the slice (z)
RF_SPOILING = False  # quadratic RF phase cycling (see the notes above)
CENTRE_FOV = True  # receiver FOV centring (see the notes above)

# Pulse and gradient shapes.
RF_US = 2000.0  # excitation pulse length
RF_PITCH_US = 10.0  # RF sample spacing
TIME_BANDWIDTH = 4.0  # sinc pulse: two zero crossings on either side
RAMP_US = 200.0  # every gradient ramp
ENCODE_FLAT_US = 600.0  # plateau of the prephaser, phase-encoding and spoiler lobes

sequence_library.gradient_echo(
    "gradient echo 2d", "2D Cartesian spoiled gradient echo, 128 x 128",
    matrix=MATRIX, fov_mm=FOV_MM, slice_mm=SLICE_MM, tr=TR_US, te=TE_US, flip_deg=FLIP_DEG,
    dwell=DWELL_US, dummy_scans=DUMMY_SCANS, spoiler_cycles=SPOILER_CYCLES,
    rf_spoiling=RF_SPOILING, rf_duration=RF_US, rf_pitch=RF_PITCH_US,
    time_bandwidth=TIME_BANDWIDTH, ramp=RAMP_US, encode_flat=ENCODE_FLAT_US,
    centre_fov=CENTRE_FOV,
    system=SYSTEM)
