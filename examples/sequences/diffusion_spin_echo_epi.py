"""Diffusion-weighted single-shot spin-echo EPI, 64 x 64: b = 0 and b = 1000 s/mm^2 along x, y
and z, for the apparent-diffusion-coefficient map of docs/diffusion.md.

Per volume: a 90-degree excitation, the first diffusion lobe, the 180-degree refocusing pulse
between z crushers at TE/2, the second lobe, then 64 read-outs of alternating polarity with a
phase-encoding blip between them (the train of echo_planar_2d.py), line 32 at TE. The lobes
are trapezoids of 20 ms plateau and 400 us ramps whose starts lie Delta apart; their amplitude
is set so that the pair's Stejskal-Tanner b-value with linear ramps,
gamma^2 G^2 (d^2 (Delta - d/3) + r^3/30 - d r^2/6) with d = 20.4 ms and r = 0.4 ms, is exactly
B_VALUE (sequence_library.trapezoid_pair_b_value; the engine's example test integrates the
recorded waveform to check it). The imaging gradients add a few s/mm^2 to every volume alike,
which cancels in the ADC. Line L lies at ky = L - 32, odd lines read backward, as in
echo_planar_2d.py. Five volumes one TR apart: volume 0 (b = 0) only brings every tissue to
the steady state the others start from and is not used; volumes 1 to 4 are b = 0, x, y, z,
volume v the samples [v x 4096, (v + 1) x 4096) of the signal.
"""

import sequence_library

SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 64  # read-out samples per line and lines
FOV_MM = 256.0  # field of view along x and y (4 mm pixels)
SLICE_MM = 5.0
TR_US = 3000000.0  # between the volumes: CSF (T1 4 s) recovers to about 53 % in each
TE_US = 110000.0
B_VALUE = 1000.0  # s/mm^2, the diffusion lobes' own b-value along x, y and z
DWELL_US = 4.0
RAMP_US = 160.0

sequence_library.diffusion_spin_echo_epi(
    "diffusion spin echo epi", "Diffusion-weighted spin-echo EPI, b = 0 and 1000 along x, y, z",
    matrix=MATRIX, fov_mm=FOV_MM, slice_mm=SLICE_MM, tr=TR_US, te=TE_US, b_value=B_VALUE,
    dwell=DWELL_US, ramp=RAMP_US, system=SYSTEM)
