"""3D spoiled gradient echo, 128 x 128 x 32 partitions: for kview_128x128x32_3D.

A slab-selective sinc excites SLAB_MM along z; the slab's field of view PARTITION_FOV_MM is
phase-encoded in PARTITIONS partitions (4 mm each) and y in MATRIX rows, with the read-out
along x. Partition p (kz = p - PARTITIONS/2, one step 1/PARTITION_FOV_MM) is the outer loop and
row r (ky = r - MATRIX/2) the inner one, so the file is the k-space volume in the viewers'
volume order: sample s of the file goes to z = s div 128^2, y = (s div 128) mod 128,
x = s mod 128. Both encodings are rewound after the read-out; spoilers wind whole turns across
a pixel (x) and a partition (z).

Field of view: the receiver shifts the image by half the field of view along all three axes
(frequency 500 / DWELL_US kHz, and phase pi where row + partition is odd), so the viewer shows
the head centred; partition n of the image lies at (n - PARTITIONS/2) x 4 mm. Read-out and
phase-encoding geometry as in gradient_echo_2d.py.

Contrast: a short-TR, low-flip gradient echo, T1-weighted where spoiling works (see the
spoiling notes of gradient_echo_2d.py); the partitions run outer, so the k-space centre is
acquired after some 2000 repetitions, long in steady state.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 128  # read-out samples per line and phase-encoding rows
PARTITIONS = 32  # phase-encoding steps along z
FOV_MM = 256.0  # field of view along x and y
PARTITION_FOV_MM = 128.0  # field of view along z: 4 mm partitions
SLAB_MM = 100.0  # excited slab, inside the z field of view so the edges do not alias
TR_US = 8000.0  # repetition time
TE_US = 3500.0  # echo time: excitation centre to the k-space centre sample
FLIP_DEG = 10.0  # flip angle
DWELL_US = 10.0  # read-out sample spacing
DUMMY_SCANS = 100  # repetitions without acquisition before the first line
RF_US = 1000.0  # slab-selective sinc
RF_PITCH_US = 20.0

sequence_library.gradient_echo(
    "gradient echo 3d", "3D spoiled gradient echo, 128 x 128 x 32",
    matrix=MATRIX, partitions=PARTITIONS, fov_mm=FOV_MM, partition_fov_mm=PARTITION_FOV_MM,
    slice_mm=SLAB_MM, tr=TR_US, te=TE_US, flip_deg=FLIP_DEG, dwell=DWELL_US,
    dummy_scans=DUMMY_SCANS, rf_duration=RF_US, rf_pitch=RF_PITCH_US,
    system=SYSTEM)
