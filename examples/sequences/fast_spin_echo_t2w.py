"""Fast spin echo, T2-weighted, 128 x 128: for kview_128x128_FSE_T2W.

Echo trains of 8: a 90-degree excitation about x, then 180-degree refocusing pulses about y
(CPMG), ECHO_SPACING_US apart; echo e (0 .. 7) forms (e + 1) x ECHO_SPACING_US after the
excitation. MATRIX / 8 = 16 shots, one per TR; line L of the file is echo L mod 8 of shot
L div 8. Each echo is phase-encoded after its refocusing pulse and rewound before the next, at
the row the fast spin echo viewers give it (N = MATRIX, h = N / 16):
  T2W: row h x echo + shot for shot < h, else (N - h) - h x echo + (shot - h);
  PDW: row (N/2 - h) - h x echo + shot for shot < h, else N/2 + h x echo + (shot - h).
So the first h shots fill the lower half of k-space and the others the upper half, each echo
of a train h rows from the next. The read-out and the receiver FOV centring are those of
spin_echo_2d.py; the family's other settings (5 mm slice, 256 mm field of view, 10 us dwell,
2 ms sinc pulses, one dummy train) are the defaults of sequence_library.fast_spin_echo.

Contrast: T2W puts the last echo (TE 8 x 12 = 96 ms) at the k-space centre: CSF bright, grey
matter brighter than white matter, muscle dark; the earlier echoes sit towards the edges. PDW
(fast_spin_echo_pdw.py) puts the first echo (TE 12 ms) there. The steps of T2 decay from one
echo band of k-space to the next blur the image a little and ghost faintly along y.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 128  # read-out samples per line and phase-encoding lines
WEIGHTING = "T2W"  # last echo at the k-space centre
TR_US = 4000000.0  # repetition time
ECHO_SPACING_US = 12000.0  # between refocusing pulses; the first echo time

sequence_library.fast_spin_echo(
    "fast spin echo t2w", "Fast spin echo T2W, 128 x 128",
    matrix=MATRIX, weighting=WEIGHTING, tr=TR_US, echo_spacing=ECHO_SPACING_US,
    system=SYSTEM)
