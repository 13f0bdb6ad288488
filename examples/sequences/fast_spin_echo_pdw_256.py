"""Fast spin echo, proton-density-weighted, 256 x 256: for kview_256x256_FSE_PDW.

fast_spin_echo_pdw.py at 1 mm pixels: 32 shots of 8 echoes.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 256  # read-out samples per line and phase-encoding lines
WEIGHTING = "PDW"  # first echo at the k-space centre
TR_US = 3000000.0  # repetition time
ECHO_SPACING_US = 12000.0  # between refocusing pulses; the first echo time

sequence_library.fast_spin_echo(
    "fast spin echo pdw 256", "Fast spin echo PDW, 256 x 256",
    matrix=MATRIX, weighting=WEIGHTING, tr=TR_US, echo_spacing=ECHO_SPACING_US,
    system=SYSTEM)
