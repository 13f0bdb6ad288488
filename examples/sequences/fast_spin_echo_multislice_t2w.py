"""Multi-slice fast spin echo, T2-weighted, 128 x 128 x 24 slices: for
kview_128x128x24_2D_multislice_FSE_T2W.

The echo trains of fast_spin_echo_t2w.py (read it for the rows and the contrast), now for 24
slices per TR: every TR plays one train in each slice, one after another and TR / 24 apart,
before the next shot. Line L of the file is echo L mod 8 of train L div 8, the trains running
through the slices first: slice = train mod 24, shot = train div 24, the order of the
multi-slice fast spin echo viewers. Slice s is centred on (s - 12) x SLICE_SPACING_MM and
selected by its own RF frequency offset, each pulse keeping its phase at its centre so that
the CPMG trains stay coherent in every slice. A phantom with one voxel per slice:
head_phantom.py --depth 24 --voxel-z 6 (or --depth 3 --voxel-z 36 for slices 6, 12, 18).
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 128  # read-out samples per line and phase-encoding lines
WEIGHTING = "T2W"  # last echo at the k-space centre
SLICES = 24  # 6 mm apart (slice_spacing_mm)
TR_US = 4000000.0  # repetition time
ECHO_SPACING_US = 12000.0  # between refocusing pulses; the first echo time

sequence_library.fast_spin_echo(
    "fast spin echo multislice t2w", "Fast spin echo T2W, 128 x 128 x 24",
    matrix=MATRIX, weighting=WEIGHTING, slices=SLICES, tr=TR_US, echo_spacing=ECHO_SPACING_US,
    system=SYSTEM)
