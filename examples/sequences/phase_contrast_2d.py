"""2D phase-contrast gradient echo, 128 x 128, velocity encoded through the slice (z).

Select it in vortiq with
    set sequence "examples/sequences/phase_contrast_2d.py"
on a phantom whose tissue flows (set vz "file"; examples/phantoms/flow_phantom.py writes one)
and give it the in-plane extent FOV_MM. docs/phase_contrast.md reconstructs its velocity map.

The gradient echo of gradient_echo_2d.py (the same geometry, line order and receiver
centring) with a bipolar pair of lobes along z between the excitation and the encoding lobes.
Every phase-encoding row is acquired twice in a row: line 2 L with the first moment -M1/2 of
the pair, line 2 L + 1 with +M1/2, M1 = 1 / (2 GAMMA x 1e-12 x VENC_MM_S) mT/m x us^2. Their
images differ in phase by pi v / VENC_MM_S for a velocity v along z (mm/s), whatever else the
two share (the first moments of the slice selection and the read-out, off-resonance, coil
phase); a speed beyond VENC_MM_S wraps.

Units: time in microseconds, gradients in mT/m, RF amplitude in microtesla, phase in radians.
"""

import sequence_library

MATRIX = 128  # read-out samples per line and phase-encoding rows
FOV_MM = 256.0  # field of view along x and y, in mm
SLICE_MM = 5.0  # slice thickness, in mm
TR_US = 12000.0  # repetition time (each of the two encodings)
TE_US = 6000.0  # echo time: excitation centre to the k-space centre sample
FLIP_DEG = 20.0  # flip angle
DWELL_US = 10.0  # read-out sample spacing
DUMMY_SCANS = 16  # repetitions without acquisition before the first line
VENC_MM_S = 500.0  # the speed along z whose phase difference is pi
SPOILER_CYCLES = 2.0  # dephasing turns per repetition across a voxel (x) or the slice (z)
CENTRE_FOV = True  # receiver FOV centring (see gradient_echo_2d.py)
SYSTEM = sequence_library.CLINICAL_SYSTEM  # the scanner's gradient and raster limits

sequence_library.gradient_echo(
    "phase contrast 2d", "2D phase-contrast gradient echo, 128 x 128, velocity along z",
    matrix=MATRIX, fov_mm=FOV_MM, slice_mm=SLICE_MM, tr=TR_US, te=TE_US, flip_deg=FLIP_DEG,
    dwell=DWELL_US, dummy_scans=DUMMY_SCANS, spoiler_cycles=SPOILER_CYCLES,
    centre_fov=CENTRE_FOV, venc_mm_s=VENC_MM_S, venc_axis="z", system=SYSTEM)
