"""2D Cartesian T2-weighted spin echo, 128 x 128: for kview_128x128_2D_Cartesian.

spin_echo_2d.py with a long repetition and echo time, the clinical T2-weighted protocol: CSF
bright, grey matter brighter than white matter, fat and muscle dark. The long TR also lets
almost all transverse magnetisation decay before the next excitation, so the image needs no
intra-voxel spoiling (one isochromat per voxel is enough), while T1-weighted spin echoes and
gradient echoes need several isochromats per voxel for their spoilers to act. Line order,
k-space geometry and receiver centring as in spin_echo_2d.py; the demo (examples/demo.py)
simulates it on the head phantom.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 128  # read-out samples per line and phase-encoding lines
FOV_MM = 256.0  # field of view along x and y, in mm
SLICE_MM = 5.0  # slice thickness, in mm
TR_US = 4000000.0  # repetition time
TE_US = 90000.0  # echo time: 90-degree pulse centre to the k-space centre sample
DWELL_US = 10.0  # read-out sample spacing (781 Hz per pixel)
DUMMY_SCANS = 2  # repetitions without acquisition before the first line

sequence_library.spin_echo(
    "spin echo 2d t2w", "2D Cartesian T2-weighted spin echo, 128 x 128",
    matrix=MATRIX, fov_mm=FOV_MM, slice_mm=SLICE_MM, tr=TR_US, echo_spacing=TE_US,
    dwell=DWELL_US, dummy_scans=DUMMY_SCANS,
    system=SYSTEM)
