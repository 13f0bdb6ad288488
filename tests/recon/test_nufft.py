import numpy as np
import pytest

import recon

rng = np.random.default_rng(11)


def complex_noise(shape):
    return (rng.standard_normal(shape) + 1j * rng.standard_normal(shape)).astype(np.complex64)


def relative_error(got, expected):
    return np.linalg.norm(got - expected) / np.linalg.norm(expected)


# --- fft --------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "shape, ndim",
    [((8,), None), ((5, 7), None), ((64, 64), None), ((6, 10, 12), None), ((3, 17, 1), None),
     ((1, 1), None), ((4, 32, 30), 2), ((2, 3, 9, 8, 10), 3), ((12, 250), 1)],
)
def test_fft_matches_numpy_in_float64(shape, ndim):
    x = complex_noise(shape)
    axes = tuple(range(-(ndim or len(shape)), 0))
    cells = np.prod([shape[a] for a in axes])
    # A float32 FFT errs by a few units of 2^-24 per butterfly level, relative to the norm.
    bound = 4 * 2.0**-24 * (np.log2(cells) + 1)
    for inverse, reference in ((False, np.fft.fftn), (True, np.fft.ifftn)):
        got = recon.fft(x, ndim, inverse=inverse)
        assert got.dtype == np.complex64 and got.shape == x.shape
        assert relative_error(got, reference(x.astype(np.complex128), axes=axes)) <= bound


def test_fft_takes_any_dtype_and_layout_and_leaves_its_input():
    x = rng.standard_normal((16, 24))
    before = x.copy()
    np.testing.assert_allclose(recon.fft(x.T), np.fft.fft2(x.T), rtol=0, atol=1e-4)
    np.testing.assert_array_equal(x, before)


@pytest.mark.parametrize(
    "shape, ndim, message",
    [((2, 3, 4, 5), None, "give ndim"), ((4, 4), 4, "ndim must be 1, 2 or 3"),
     ((4,), 2, "fewer axes than ndim"), ((0, 4), None, "at least one element"),
     ((), None, "give ndim")],
)
def test_fft_errors(shape, ndim, message):
    with pytest.raises(ValueError, match=message):
        recon.fft(np.zeros(shape, np.complex64), ndim)


# --- nufft_adjoint ----------------------------------------------------------------------------

def exact_adjoint(kspace, trajectory, shape):
    """sum_s kspace[s] exp(-2 pi i k_s . x / shape) over the pixels x (index - shape // 2)."""
    axes = [np.arange(n) - n // 2 for n in shape]
    grids = np.meshgrid(*axes, indexing="ij")
    phase = np.zeros((len(kspace), grids[0].size))
    for component, (pixel, n) in enumerate(zip(reversed(grids), reversed(shape))):
        phase += np.outer(trajectory[:, component], pixel.ravel()) / n
    image = kspace.astype(np.complex128) @ np.exp(-2j * np.pi * phase)
    return image.reshape(shape)


def uniform_trajectory(samples, shape):
    """Samples spread evenly over k-space, (kx, ky[, kz]) in cycles per field of view."""
    return np.stack([rng.uniform(-n / 2, n / 2, samples) for n in reversed(shape)],
                    -1).astype(np.float32)


@pytest.mark.parametrize(
    "shape, width, oversampling, bound",
    [
        # The kit's kernel (fixed beta per width) bounds the accuracy, not float32: measured
        # 0.9 % for width 4 and 0.2 % for width 5 on twice oversampled grids.
        ((24, 24), 4, 2.0, 0.02),
        ((24, 19), 5, 2.0, 0.005),
        ((16, 20), 5, 1.5, 0.01),
        ((10, 12, 9), 4, 2.0, 0.025),
    ],
)
def test_nufft_adjoint_matches_the_exact_sum(shape, width, oversampling, bound):
    trajectory = uniform_trajectory(1500, shape)
    kspace = complex_noise(1500)
    image = recon.nufft_adjoint(kspace, trajectory, shape, kernel_width=width,
                                oversampling=oversampling)
    assert image.shape == shape and image.dtype == np.complex64
    assert relative_error(image, exact_adjoint(kspace, trajectory, shape)) < bound


def test_one_sample_gives_its_plane_wave():
    # k = (3, -2): exp(-2 pi i (3 x - 2 y) / n) of magnitude near 1; a sample on a cell
    # centre shows the kernel's ripple at its largest, up to 5 % per axis at the edges.
    n = 32
    image = recon.nufft_adjoint(np.ones(1, np.complex64), np.array([[3.0, -2.0]]), (n, n))
    y, x = np.mgrid[0:n, 0:n] - n // 2
    wave = np.exp(-2j * np.pi * (3 * x - 2 * y) / n)
    np.testing.assert_allclose(np.angle(image / wave), 0, atol=1e-4)
    assert np.all(np.abs(np.abs(image) - 1) < 0.1)


def test_batches_weights_and_whole_periods():
    shape = (20, 18)
    trajectory = uniform_trajectory(600, shape).reshape(20, 30, 2)
    coils = complex_noise((3, 20, 30))
    weights = rng.uniform(0.5, 2, (20, 30)).astype(np.float32)
    images = recon.nufft_adjoint(coils, trajectory, shape, weights=weights)
    assert images.shape == (3, 20, 18)
    for c in range(3):
        np.testing.assert_array_equal(
            images[c], recon.nufft_adjoint(coils[c] * weights, trajectory, shape))
    # A sample one field of view away is the same sample to every pixel.
    moved = trajectory + np.array([18.0, -20.0], np.float32)
    np.testing.assert_allclose(recon.nufft_adjoint(coils, moved, shape, weights=weights), images,
                               rtol=0, atol=1e-4 * np.abs(images).max())


@pytest.mark.parametrize(
    "kspace_shape, trajectory_shape, shape, options, message",
    [
        ((10,), (10, 2), (8,), {}, "shape must have 2 or 3 entries"),
        ((10,), (10, 3), (8, 8), {}, "last axis must hold \\(kx, ky\\)"),
        ((10,), (10, 2), (8, 8, 8), {}, "last axis must hold \\(kx, ky, kz\\)"),
        ((4, 9), (10, 2), (8, 8), {}, "must end in those axes"),
        ((10,), (10, 2), (8, 0), {}, "positive"),
        ((10,), (10, 2), (8, 8), {"oversampling": 0.5}, "oversampling must lie between 1 and 4"),
        ((10,), (10, 2), (8, 8), {"oversampling": float("nan")}, "oversampling"),
        ((10,), (10, 2), (8, 8), {"kernel_width": 6}, "kernel_width must be 2, 3, 4 or 5"),
        ((10,), (10, 2), (8, 8), {"table_size": 0}, "table_size must be at least 1"),
        ((10,), (10, 2), (8, 8), {"weights": np.ones(9)}, "weights have shape \\(9,\\)"),
        ((10,), (10, 2), (40000, 40000), {}, "fewer than 2\\^31 cells"),
    ],
)
def test_nufft_adjoint_errors(kspace_shape, trajectory_shape, shape, options, message):
    with pytest.raises(ValueError, match=message) as error:
        recon.nufft_adjoint(np.zeros(kspace_shape, np.complex64),
                            np.zeros(trajectory_shape, np.float32), shape, **options)
    assert str(error.value).startswith("nufft_adjoint: ")


def test_nufft_adjoint_beyond_the_machine_is_a_memory_error():
    with pytest.raises(MemoryError, match="nufft_adjoint: 100000 images of shape"):
        recon.nufft_adjoint(np.zeros((100000, 1), np.complex64), np.zeros((1, 2)), (4096, 4096))
