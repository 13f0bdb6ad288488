"""CPMG multi-echo spin echo, 256 x 256 x 16 echoes: for kview_multiecho_256x256x16.

multi_echo_2d.py at 1 mm pixels: the same train of 16 echoes; line L is echo L mod 16, row
L div 16. The longer read-out needs a slightly longer echo spacing.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 256  # read-out samples per line and phase-encoding lines
ECHOES = 16
FOV_MM = 256.0  # field of view along x and y, in mm
SLICE_MM = 5.0  # slice thickness
TR_US = 2000000.0  # repetition time
ECHO_SPACING_US = 12000.0  # first echo time and the spacing of the echoes
DWELL_US = 10.0  # read-out sample spacing
DUMMY_SCANS = 1  # repetitions without acquisition before the first line
EXCITE_RF_US = 2000.0
REFOCUS_RF_US = 2000.0
LOBE_FLAT_US = 400.0

sequence_library.multi_echo(
    "multi echo 2d 256", "CPMG multi-echo spin echo, 256 x 256 x 16 echoes",
    matrix=MATRIX, echoes=ECHOES, fov_mm=FOV_MM, slice_mm=SLICE_MM, tr=TR_US,
    echo_spacing=ECHO_SPACING_US, dwell=DWELL_US, dummy_scans=DUMMY_SCANS,
    excite_rf=EXCITE_RF_US, refocus_rf=REFOCUS_RF_US, lobe_flat=LOBE_FLAT_US,
    system=SYSTEM)
