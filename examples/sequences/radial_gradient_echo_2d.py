"""2D radial gradient echo, 233 golden-angle spokes of 256 samples: for recon (gridding).

Every repetition excites the slice and reads one spoke through the k-space centre. Spoke j
(0-based, in acquisition order) runs at the angle
    theta_j = (j x 111.246 degrees) mod 180 degrees        (GOLDEN_ANGLE; else j x 180 / SPOKES)
from the kx axis, the read-out gradient (cos theta_j, sin theta_j) x G along x and y. Sample s
(0 .. SAMPLES - 1) lies at the radius r_s = (s - SAMPLES/2) / OVERSAMPLING in grid cells of a
MATRIX x MATRIX grid over FOV_MM, so
    kx = r_s cos theta_j,  ky = r_s sin theta_j      (cells, 0 at the grid centre),
the echo top (r = 0) being sample 128, TE after the excitation centre. The read-out is
oversampled twice (two samples per cell, a 512 mm field of view along the spoke). The signal
file holds the spokes one after another, SAMPLES samples each.

From numpy, outside the engine:
    import sys; sys.path.insert(0, "examples/sequences")
    from sequence_blocks import radial_trajectory
    kx, ky = radial_trajectory(SPOKES, SAMPLES, OVERSAMPLING, GOLDEN_ANGLE)  # (233, 256) each
    signal = np.fromfile("signal0.raw", "<c8").reshape(233, 256)
then recon.density / recon.gridding on the flattened arrays and an image by the forward FFT
of the gridded k-space (fftshift(fft2(ifftshift(grid)))): the engine adds +2 pi k . r, so the
inverse transform would show the head point-reflected. No FOV shift is needed: the gridding
puts k = 0 at the grid centre.

Contrast and dummies as in gradient_echo_2d_256.py: every spoke crosses the k-space centre, so
the DUMMY_SCANS repetitions (5 s) let the magnetisation settle first.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

MATRIX = 128  # reconstruction grid
SPOKES = 233  # over pi/2 x 128 samples the disc fully; golden angles spread evenly (Fibonacci)
OVERSAMPLING = 2  # samples per grid cell along a spoke
GOLDEN_ANGLE = True  # golden-angle spoke order; False: SPOKES even steps over 180 degrees
FOV_MM = 256.0  # field of view of the reconstruction grid
SLICE_MM = 5.0  # slice thickness
TR_US = 10000.0  # repetition time
TE_US = 4500.0  # echo time: excitation centre to the spoke centre (sample 128)
FLIP_DEG = 15.0  # flip angle
DWELL_US = 5.0  # read-out sample spacing
DUMMY_SCANS = 500  # repetitions without acquisition before the first spoke
SPOILER_CYCLES = 2.0  # dephasing turns per repetition across a pixel (x) or the slice (z)

sequence_library.radial_gradient_echo(
    "radial gradient echo 2d", "2D radial gradient echo, golden-angle spokes",
    matrix=MATRIX, spokes=SPOKES, oversampling=OVERSAMPLING, golden_angle=GOLDEN_ANGLE,
    fov_mm=FOV_MM, slice_mm=SLICE_MM, tr=TR_US, te=TE_US, flip_deg=FLIP_DEG, dwell=DWELL_US,
    dummy_scans=DUMMY_SCANS, spoiler_cycles=SPOILER_CYCLES,
    system=SYSTEM)
