"""Multi-slice 2D spin echo, 256 x 256 x 24 slices: for kview_multislice_256x256x24.

spin_echo_multislice.py at 1 mm pixels: the same slices, pulses and T1-weighted contrast; line L
is slice L mod 24, row L div 24.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 256  # read-out samples per line and phase-encoding lines
SLICES = 24
FOV_MM = 256.0  # field of view along x and y, in mm
SLICE_MM = 5.0  # slice thickness
SLICE_SPACING_MM = 6.0  # centre to centre: a 1 mm gap
TR_US = 700000.0  # repetition time, all slices (the longer read-out needs a longer slot)
TE_US = 15000.0  # echo time: 90-degree pulse centre to the k-space centre sample
DWELL_US = 10.0  # read-out sample spacing
DUMMY_SCANS = 2  # repetitions without acquisition before the first line
EXCITE_RF_US = 2000.0
REFOCUS_RF_US = 2000.0
RF_PITCH_US = 5.0  # fine enough for the outer slices' offsets of +-29 kHz
LOBE_FLAT_US = 400.0

sequence_library.spin_echo(
    "spin echo multislice 256", "Multi-slice 2D spin echo, 256 x 256 x 24",
    matrix=MATRIX, slices=SLICES, fov_mm=FOV_MM, slice_mm=SLICE_MM,
    slice_spacing_mm=SLICE_SPACING_MM, tr=TR_US, echo_spacing=TE_US, dwell=DWELL_US,
    dummy_scans=DUMMY_SCANS, excite_rf=EXCITE_RF_US, refocus_rf=REFOCUS_RF_US,
    rf_pitch=RF_PITCH_US, lobe_flat=LOBE_FLAT_US,
    system=SYSTEM)
