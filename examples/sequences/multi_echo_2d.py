"""CPMG multi-echo spin echo, 128 x 128 x 16 echoes: for kview_128x128x16_2D_multiecho.

One 90-degree excitation and ECHOES refocusing pulses per repetition, ECHO_SPACING_US apart and
turned about the axis of the excited magnetisation (CPMG: 90x then 180y), so the echo train
follows T2 without the build-up of pulse errors. Echo n (0-based) forms at
(n + 1) x ECHO_SPACING_US; every echo reads the same k-space row, phase-encoded after its
refocusing pulse and rewound before the next. The file holds, for each row, one line of every
echo in turn: line L is echo L mod 16, row L div 16, the interleaved order of the viewer, which
shows echo 6 (TE 70 ms). Read-out, phase encoding and FOV centring as in spin_echo_2d.py.

Contrast: echo n has S = PD (1 - exp(-TR/T1)) exp(-TE_n/T2) roughly: a T2 decay curve per
pixel (CSF stays bright, muscle fades first), the material for a T2 map.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 128  # read-out samples per line and phase-encoding lines
ECHOES = 16
FOV_MM = 256.0  # field of view along x and y, in mm
SLICE_MM = 5.0  # slice thickness
TR_US = 2000000.0  # repetition time
ECHO_SPACING_US = 10000.0  # first echo time and the spacing of the echoes
DWELL_US = 10.0  # read-out sample spacing
DUMMY_SCANS = 1  # repetitions without acquisition before the first line
EXCITE_RF_US = 2000.0
REFOCUS_RF_US = 2000.0
LOBE_FLAT_US = 400.0  # plateau of the prephaser, phase-encoding, crusher and spoiler lobes

sequence_library.multi_echo(
    "multi echo 2d", "CPMG multi-echo spin echo, 128 x 128 x 16 echoes",
    matrix=MATRIX, echoes=ECHOES, fov_mm=FOV_MM, slice_mm=SLICE_MM, tr=TR_US,
    echo_spacing=ECHO_SPACING_US, dwell=DWELL_US, dummy_scans=DUMMY_SCANS,
    excite_rf=EXCITE_RF_US, refocus_rf=REFOCUS_RF_US, lobe_flat=LOBE_FLAT_US,
    system=SYSTEM)
