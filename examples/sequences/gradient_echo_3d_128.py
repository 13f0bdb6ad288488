"""3D spoiled gradient echo, 128 x 128 x 128: for kview_128x128x128_3D.

gradient_echo_3d.py (read it for the geometry and the volume order) with
2 mm isotropic voxels over 256 mm.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 128  # read-out samples per line and phase-encoding rows
PARTITIONS = 128  # phase-encoding steps along z
FOV_MM = 256.0  # field of view along x and y
PARTITION_FOV_MM = 256.0  # field of view along z
SLAB_MM = 200.0  # excited slab
TR_US = 8000.0  # repetition time
TE_US = 3500.0  # echo time: excitation centre to the k-space centre sample
FLIP_DEG = 10.0  # flip angle
DWELL_US = 10.0  # read-out sample spacing
DUMMY_SCANS = 100  # repetitions without acquisition before the first line
RF_US = 1000.0  # slab-selective sinc
RF_PITCH_US = 20.0

sequence_library.gradient_echo(
    "gradient echo 3d 128", "3D spoiled gradient echo, 128 x 128 x 128",
    matrix=MATRIX, partitions=PARTITIONS, fov_mm=FOV_MM, partition_fov_mm=PARTITION_FOV_MM,
    slice_mm=SLAB_MM, tr=TR_US, te=TE_US, flip_deg=FLIP_DEG, dwell=DWELL_US,
    dummy_scans=DUMMY_SCANS, rf_duration=RF_US, rf_pitch=RF_PITCH_US,
    system=SYSTEM)
