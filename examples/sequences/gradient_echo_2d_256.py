"""2D Cartesian spoiled gradient echo, 256 x 256: for kview_2.

gradient_echo_2d.py (read it for the k-space geometry and the notes on spoiling) at 1 mm pixels,
with the receiver centring the field of view: 256 lines of 256 samples, line L at
ky = L - 128, sample s at kx = s - 128.

Dummy scans: with one isochromat per voxel the spoilers dephase nothing, and the magnetisation
approaches its steady state over about T1 (seconds for CSF), swinging on the way. Without that
time every line would see different magnetisation and the image would ghost; DUMMY_SCANS x
TR_US = 5 s lets it settle, so each pixel shows the steady-state signal of its tissue.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 256  # read-out samples per line and phase-encoding lines
FOV_MM = 256.0  # field of view along x and y, in mm
SLICE_MM = 5.0  # slice thickness, in mm
TR_US = 10000.0  # repetition time
TE_US = 4500.0  # echo time: excitation centre to the k-space centre sample
FLIP_DEG = 15.0  # flip angle
DWELL_US = 10.0  # read-out sample spacing (100 kHz, 390 Hz per pixel)
DUMMY_SCANS = 500  # repetitions without acquisition before the first line (see above)
SPOILER_CYCLES = 2.0  # dephasing turns per repetition across a voxel (x) or the slice (z)
RF_SPOILING = False  # quadratic RF phase cycling (see gradient_echo_2d.py)
RF_US = 2000.0  # excitation pulse length

sequence_library.gradient_echo(
    "gradient echo 2d 256", "2D Cartesian spoiled gradient echo, 256 x 256",
    matrix=MATRIX, fov_mm=FOV_MM, slice_mm=SLICE_MM, tr=TR_US, te=TE_US, flip_deg=FLIP_DEG,
    dwell=DWELL_US, dummy_scans=DUMMY_SCANS, spoiler_cycles=SPOILER_CYCLES,
    rf_spoiling=RF_SPOILING, rf_duration=RF_US,
    system=SYSTEM)
