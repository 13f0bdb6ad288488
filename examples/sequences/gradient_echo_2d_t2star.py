"""2D Cartesian RF-spoiled gradient echo with a long echo time, 128 x 128: T2* and spoiled T1
contrast, for kview_128x128_2D_Cartesian.

Geometry, read-out and receiver as in gradient_echo_2d.py. What differs:
- RF spoiling (117 deg quadratic phase cycling, the receiver following) and a spoiler of one
  turn across a voxel along x: with 32 sub-voxels along x (`set subvoxel-dim 32 1 1`) the
  steady state is the Ernst signal within 1 % (docs/sequences.md, "Spoiling that reaches the
  textbook"); 16 give 2.5 %.
- TE 20 ms, so that tissue decays with T2* where the phantom gives a `t2star` map and
  `set isochromats-per-voxel N` spreads each voxel over its line (docs/simulation.md).
- Dummy scans over 1.5 s: white and grey matter (T1 0.9 to 1.1 s at 1.5 T) reach their
  steady state; CSF (T1 4 s) is still on its way down, dark as in any T1-weighted image.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 128  # read-out samples per line and phase-encoding lines
FOV_MM = 256.0  # field of view along x and y, in mm
SLICE_MM = 5.0  # slice thickness, in mm
TR_US = 30000.0  # repetition time
TE_US = 20000.0  # echo time: excitation centre to the k-space centre sample
FLIP_DEG = 25.0  # flip angle (Ernst angle of white matter at this TR: about 14 deg)
DWELL_US = 10.0  # read-out sample spacing
DUMMY_SCANS = 50  # repetitions without acquisition before the first line
SPOILER_CYCLES = 1.0  # dephasing turns per repetition across a voxel (x) or the slice (z)
RF_SPOILING = True  # quadratic RF phase cycling

sequence_library.gradient_echo(
    "gradient echo 2d t2star", "2D RF-spoiled gradient echo, TE 20 ms, 128 x 128",
    matrix=MATRIX, fov_mm=FOV_MM, slice_mm=SLICE_MM, tr=TR_US, te=TE_US, flip_deg=FLIP_DEG,
    dwell=DWELL_US, dummy_scans=DUMMY_SCANS, spoiler_cycles=SPOILER_CYCLES,
    rf_spoiling=RF_SPOILING,
    system=SYSTEM)
