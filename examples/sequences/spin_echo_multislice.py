"""Multi-slice 2D spin echo, 128 x 128 x 24 slices: for kview_128x128x24_2D_multislice.

T1-weighted (short TR and TE). Every repetition excites the SLICES slices one after another,
TR / SLICES apart, each with its own RF frequency offset (GAMMA x G x position, the pulse's
phase kept at its centre) under the same slice-select gradient along z. Slice s is centred at
(s - SLICES/2) x SLICE_SPACING_MM; the slice loop runs inside the phase-encoding loop, so the
file holds, for each row, one line of every slice in turn: line L is slice L mod 24, row
L div 24, the interleaved order of the viewer. The read-out, phase encoding and receiver FOV
centring are those of spin_echo_2d.py.

Contrast: S = PD (1 - 2 exp(-(TR - TE/2)/T1) + exp(-TR/T1)) exp(-TE/T2) in every slice.
A phantom with one voxel per slice: head_phantom.py --depth 24 --voxel-z 6 (any depth whose
voxels fall on slice centres works, e.g. --depth 3 --voxel-z 36 fills slices 6, 12 and 18).
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 128  # read-out samples per line and phase-encoding lines
SLICES = 24
FOV_MM = 256.0  # field of view along x and y, in mm
SLICE_MM = 5.0  # slice thickness
SLICE_SPACING_MM = 6.0  # centre to centre: a 1 mm gap
TR_US = 600000.0  # repetition time, all slices
TE_US = 15000.0  # echo time: 90-degree pulse centre to the k-space centre sample
DWELL_US = 10.0  # read-out sample spacing
DUMMY_SCANS = 2  # repetitions without acquisition before the first line
EXCITE_RF_US = 2000.0  # sinc pulse lengths
REFOCUS_RF_US = 2000.0
RF_PITCH_US = 5.0  # fine enough for the outer slices' offsets of +-29 kHz
LOBE_FLAT_US = 400.0  # plateau of the prephaser, phase-encoding, crusher and spoiler lobes

sequence_library.spin_echo(
    "spin echo multislice", "Multi-slice 2D spin echo, 128 x 128 x 24",
    matrix=MATRIX, slices=SLICES, fov_mm=FOV_MM, slice_mm=SLICE_MM,
    slice_spacing_mm=SLICE_SPACING_MM, tr=TR_US, echo_spacing=TE_US, dwell=DWELL_US,
    dummy_scans=DUMMY_SCANS, excite_rf=EXCITE_RF_US, refocus_rf=REFOCUS_RF_US,
    rf_pitch=RF_PITCH_US, lobe_flat=LOBE_FLAT_US,
    system=SYSTEM)
