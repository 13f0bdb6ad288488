"""Fast spin echo, proton-density-weighted, 128 x 128: for kview_128x128_FSE_PDW.

fast_spin_echo_t2w.py with the first echo (TE 12 ms) at the k-space centre
and a shorter TR: proton-density weighting.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 128  # read-out samples per line and phase-encoding lines
WEIGHTING = "PDW"  # first echo at the k-space centre
TR_US = 3000000.0  # repetition time
ECHO_SPACING_US = 12000.0  # between refocusing pulses; the first echo time

sequence_library.fast_spin_echo(
    "fast spin echo pdw", "Fast spin echo PDW, 128 x 128",
    matrix=MATRIX, weighting=WEIGHTING, tr=TR_US, echo_spacing=ECHO_SPACING_US,
    system=SYSTEM)
