import numpy as np
import pytest

import recon
from gridding_reference import kernel_table, weights


def test_worked_values_2d_and_3d():
    image = recon.kaiser_bessel((4, 4))
    assert image.shape == (4, 4) and image.dtype == np.float32
    assert image[2, 2] == np.float32(0.0625)
    assert image[0, 0] == 0
    assert image[2, 3] == pytest.approx(0.25 * 0.124769, rel=1e-5)
    cube = recon.kaiser_bessel((4, 4, 4))
    assert cube.shape == (4, 4, 4) and cube.dtype == np.float32
    assert cube[2, 2, 2] == np.float32(0.015625)
    odd = recon.kaiser_bessel(shape=(5, 5), kernel_width=2)
    assert odd[2, 2] == np.float32(0.25) and odd.max() == odd[2, 2]


@pytest.mark.parametrize("width, size", [(2, 64), (3, 1024), (4, 1024), (5, 100)])
def test_matches_numpy_table(width, size):
    shape = (9, 12, 7)
    table, scale = kernel_table(width, size)
    axes = [weights(table, scale, np.arange(n, dtype=np.float32) - np.float32(n // 2))
            for n in shape]
    expected = (axes[1][None, :, None] * axes[0][:, None, None]) * axes[2][None, None, :]
    # numpy's I0 and the C++ library's may differ in the last bit of a double, which can flip
    # the last bit of a float32 entry: relative 2^-23 per factor, three factors.
    np.testing.assert_allclose(recon.kaiser_bessel(shape, width, size), expected, rtol=4e-7)
    np.testing.assert_allclose(
        recon.kaiser_bessel(shape[:2], width, size), axes[1][None, :] * axes[0][:, None],
        rtol=3e-7)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(shape=(0, 4)), "shape entries must be positive"),
        (dict(shape=(4, 4, -1)), "shape entries must be positive"),
        (dict(shape=(4, 4), kernel_width=0), "kernel_width must be 2, 3, 4 or 5, got 0"),
        (dict(shape=(4, 4), table_size=0), "table_size must be at least 1"),
        (dict(shape=(2**16, 2**15)), "fewer than 2\\^31 cells"),
    ],
)
def test_invalid_arguments_raise_value_error(kwargs, message):
    with pytest.raises(ValueError, match=message) as error:
        recon.kaiser_bessel(**kwargs)
    assert str(error.value).startswith("kaiser_bessel: ")


@pytest.mark.parametrize("shape", [(4,), (4, 4, 4, 4), (4.0, 4), "ab"])
def test_shapes_of_other_lengths_raise_type_error(shape):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        recon.kaiser_bessel(shape)


def test_module_holds_exactly_its_functions_a_docstring_and_a_version():
    public = sorted(name for name in dir(recon) if not name.startswith("__"))
    assert public == ["density", "fft", "gridding", "kaiser_bessel", "nufft_adjoint"]
    assert recon.__doc__.startswith("Non-Cartesian reconstruction") and recon.__version__
