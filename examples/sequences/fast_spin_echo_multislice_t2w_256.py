"""Multi-slice fast spin echo, T2-weighted, 256 x 256 x 24 slices: for kview_256x256x24_FSE_T2W.

fast_spin_echo_multislice_t2w.py at 1 mm pixels: 32 shots of 8 echoes per slice.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 256  # read-out samples per line and phase-encoding lines
WEIGHTING = "T2W"  # last echo at the k-space centre
SLICES = 24  # 6 mm apart (slice_spacing_mm)
TR_US = 4000000.0  # repetition time
ECHO_SPACING_US = 12000.0  # between refocusing pulses; the first echo time

sequence_library.fast_spin_echo(
    "fast spin echo multislice t2w 256", "Fast spin echo T2W, 256 x 256 x 24",
    matrix=MATRIX, weighting=WEIGHTING, slices=SLICES, tr=TR_US, echo_spacing=ECHO_SPACING_US,
    system=SYSTEM)
