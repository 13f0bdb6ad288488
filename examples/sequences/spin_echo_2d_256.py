"""2D Cartesian spin echo, 256 x 256: for kview_2.

spin_echo_2d.py at 1 mm pixels: the same pulses, timing and T1-weighted contrast, 256 lines of
256 samples (line L at ky = L - 128, sample s at kx = s - 128), the receiver centring the field
of view. Give the phantom a 256 mm in-plane extent (head_phantom.py --size 256).
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 256  # read-out samples per line and phase-encoding lines
FOV_MM = 256.0  # field of view along x and y, in mm
SLICE_MM = 5.0  # slice thickness, in mm
TR_US = 500000.0  # repetition time
TE_US = 20000.0  # echo time: 90-degree pulse centre to the k-space centre sample
DWELL_US = 10.0  # read-out sample spacing (390 Hz per pixel)
DUMMY_SCANS = 2  # repetitions without acquisition before the first line

sequence_library.spin_echo(
    "spin echo 2d 256", "2D Cartesian spin echo, 256 x 256",
    matrix=MATRIX, fov_mm=FOV_MM, slice_mm=SLICE_MM, tr=TR_US, echo_spacing=TE_US,
    dwell=DWELL_US, dummy_scans=DUMMY_SCANS,
    system=SYSTEM)
