import threading
import time
import warnings

import numpy as np
import pytest

import recon
from gridding_reference import grid as reference_grid

rng = np.random.default_rng(7)


def random_samples(n, extent, dims):
    """Samples over the grid and a little beyond it, some on exact cell positions."""
    coords = rng.uniform(-extent / 2 - 3, extent / 2 + 3, (dims, n)).astype(np.float32)
    coords[:, ::7] = np.round(coords[:, ::7])
    signals = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
    return signals, list(coords)


def assert_matches_reference(result, signals, coords, shape, width):
    expected, magnitude, terms = reference_grid(signals, coords, shape, width)
    # float32 products carry two roundings and a float32 sum of m terms errs by at most
    # (m - 1) units of 2^-24 of the sum of |terms|; the reference itself is float64.
    bound = (terms + 2) * 2.0**-24 * magnitude * 1.01 + 1e-30
    assert np.all(np.abs(result - expected) <= bound)
    assert np.count_nonzero(expected) > 0


@pytest.mark.parametrize("width", [2, 3, 4, 5])
def test_2d_matches_numpy_reference(width):
    signals, (kx, ky) = random_samples(3000, 40, 2)
    result = recon.gridding(signals, kx, ky, (40, 37), kernel_width=width)
    assert result.shape == (40, 37) and result.dtype == np.complex64
    assert_matches_reference(result, signals, [kx, ky], (40, 37), width)


@pytest.mark.parametrize("width", [3, 4])
def test_3d_matches_numpy_reference(width):
    signals, (kx, ky, kz) = random_samples(2000, 16, 3)
    shape = (15, 16, 17)
    result = recon.gridding(signals, kx, ky, kz, shape, kernel_width=width)
    assert result.shape == shape and result.dtype == np.complex64
    assert_matches_reference(result, signals, [kx, ky, kz], shape, width)


def test_one_sample_at_the_centre():
    one = np.ones(1, np.complex64)
    zero = np.zeros(1, np.float32)
    g = recon.gridding(one, zero, zero, (64, 64))
    assert g[32, 32] == np.float32(0.0625)
    assert g[32, 33] == g[33, 32] == g[32, 31] == g[31, 32]
    assert g[32, 33].real == pytest.approx(0.25 * 0.124769, rel=1e-5)
    assert np.count_nonzero(g) == 9
    g3 = recon.gridding(one, zero, zero, zero, (16, 16, 16))
    assert g3[8, 8, 8] == np.float32(0.015625)


def test_batch_rows_are_independent_problems():
    n = 500
    signals, (kx, ky) = random_samples(8 * n, 64, 2)
    signals, kx, ky = (a.reshape(8, n) for a in (signals, kx, ky))
    result = recon.gridding(signals, kx, ky, (64, 64))
    assert result.shape == (8, 64, 64)
    np.testing.assert_array_equal(result[3], recon.gridding(signals[3], kx[3], ky[3], (64, 64)))

    signals3, (x, y, z) = random_samples(6 * 100, 12, 3)
    batch = [a.reshape(2, 3, 100) for a in (signals3, x, y, z)]
    result3 = recon.gridding(*batch, (12, 12, 12))
    assert result3.shape == (2, 3, 12, 12, 12)
    np.testing.assert_array_equal(
        result3[1, 2], recon.gridding(*[a[1, 2] for a in batch], (12, 12, 12))
    )


def test_rows_without_samples_give_zero_grids():
    empty = np.zeros((3, 0), np.complex64)
    coords = np.zeros((3, 0), np.float32)
    result = recon.gridding(empty, coords, coords, (8, 8))
    assert result.shape == (3, 8, 8) and not result.any()


@pytest.mark.parametrize(
    "dtype, expected",
    [
        (np.complex64, np.complex64),
        (np.complex128, np.complex128),
        (np.float32, np.float32),
        (np.float64, np.float64),
        (np.int16, np.complex64),
    ],
)
def test_result_has_the_dtype_of_the_signals(dtype, expected):
    signals = np.full(4, 3 - 2j if np.dtype(dtype).kind == "c" else 3, dtype)
    coords = np.array([0, 0.5, -3, 2.25])
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # real signals must not raise ComplexWarning
        result = recon.gridding(signals, coords, coords, (16, 16))
    assert result.dtype == expected
    reference = recon.gridding(signals.astype(np.complex64), coords, coords, (16, 16))
    if not np.iscomplexobj(result):
        reference = reference.real
    np.testing.assert_array_equal(result, reference.astype(expected))


@pytest.mark.parametrize(
    "dtype",
    [np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64],
)
def test_integer_and_boolean_signals_give_a_complex64_grid(dtype):
    n = 3000
    # An int8 grid of 3000 samples of 100 at the origin wrapped 18750 to 62.
    pile = recon.gridding(np.full(n, 1 if dtype is np.bool_ else 100, dtype), np.zeros(n),
                          np.zeros(n), (64, 64))
    assert pile.dtype == np.complex64
    assert pile[32, 32] == (187.5 if dtype is np.bool_ else 18750)
    # The whole range of the dtype, against the float64 reference.
    if dtype is np.bool_:
        signals = rng.integers(0, 2, n).astype(dtype)
    else:
        info = np.iinfo(dtype)
        signals = rng.integers(info.min, info.max, n, dtype, endpoint=True)
    _, (kx, ky) = random_samples(n, 40, 2)
    result = recon.gridding(signals, kx, ky, (40, 40))
    assert result.dtype == np.complex64
    assert_matches_reference(result, signals, [kx, ky], (40, 40), 4)


def test_keywords_in_any_order_equal_positional_call():
    signals, (kx, ky) = random_samples(200, 32, 2)
    positional = recon.gridding(signals, kx, ky, (32, 32), 3, 512)
    by_keyword = recon.gridding(
        table_size=512, output_shape=(32, 32), ky=ky, kernel_width=3, kx=kx, signals=signals
    )
    np.testing.assert_array_equal(positional, by_keyword)
    signals3, (x, y, z) = random_samples(200, 8, 3)
    np.testing.assert_array_equal(
        recon.gridding(signals3, x, y, z, [8, 8, 8]),
        recon.gridding(kz=z, output_shape=(8, 8, 8), signals=signals3, kx=x, ky=y),
    )


def test_non_contiguous_inputs_are_read_in_index_order():
    signals, (kx, ky) = random_samples(4 * 50, 32, 2)
    signals, kx, ky = (a.reshape(4, 50) for a in (signals, kx, ky))
    fortran = [np.asfortranarray(a) for a in (signals, kx, ky)]
    transposed = [np.ascontiguousarray(a.T).T for a in (signals, kx, ky)]
    strided = [np.repeat(a, 2, axis=1)[:, ::2] for a in (signals, kx, ky)]
    expected = recon.gridding(signals, kx, ky, (32, 32))
    for arrays in (fortran, transposed, strided):
        np.testing.assert_array_equal(recon.gridding(*arrays, (32, 32)), expected)


@pytest.mark.parametrize(
    "call",
    [
        lambda z, c: recon.gridding([1j], [0.0], [0.0], (8, 8)),  # lists where arrays are due
        lambda z, c: recon.gridding(c, z, z, (8, 8, 8, 8)),
        lambda z, c: recon.gridding(c, z, z, (8.0, 8)),
        lambda z, c: recon.gridding(c, z, z),
        lambda z, c: recon.gridding(c, z, z, (8, 8), kernel_width=4.0),
        lambda z, c: recon.gridding(c, z, z, (8, 8), width=4),
    ],
)
def test_arguments_that_fit_no_overload_raise_type_error(call):
    zero = np.zeros(1, np.float32)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(zero, zero.astype(np.complex64))


@pytest.mark.parametrize(
    "signals_shape, kx_shape, ky_shape, shape, width, size, message",
    [
        ((5,), (4,), (5,), (8, 8), 4, 1024, "kx has shape \\(4,\\) but signals has shape \\(5,\\)"),
        ((2, 5), (2, 5), (5, 2), (8, 8), 4, 1024, "ky has shape \\(5, 2\\)"),
        ((2, 5), (10,), (2, 5), (8, 8), 4, 1024, "samples per row"),
        ((), (), (), (8, 8), 4, 1024, "signals must have at least one dimension"),
        ((5,), (), (5,), (8, 8), 4, 1024, "kx must have at least one dimension"),
        ((5,), (5,), (5,), (0, 8), 4, 1024, "output_shape entries must be positive"),
        ((5,), (5,), (5,), (8, -8), 4, 1024, "output_shape entries must be positive"),
        ((5,), (5,), (5,), (65536, 32768), 4, 1024, "fewer than 2\\^31 cells"),
        ((5,), (5,), (5,), (8, 8), 1, 1024, "kernel_width must be 2, 3, 4 or 5, got 1"),
        ((5,), (5,), (5,), (8, 8), 6, 1024, "kernel_width must be 2, 3, 4 or 5, got 6"),
        ((5,), (5,), (5,), (8, 8), 4, 0, "table_size must be at least 1, got 0"),
    ],
)
def test_invalid_2d_arguments_raise_value_error(
    signals_shape, kx_shape, ky_shape, shape, width, size, message
):
    with pytest.raises(ValueError, match=message) as error:
        recon.gridding(
            np.zeros(signals_shape, np.complex64),
            np.zeros(kx_shape, np.float32),
            np.zeros(ky_shape, np.float32),
            shape,
            width,
            size,
        )
    assert str(error.value).startswith("gridding: ")


def test_invalid_3d_arguments_raise_value_error():
    z = np.zeros(5, np.float32)
    with pytest.raises(ValueError, match="kz has shape \\(6,\\)"):
        recon.gridding(z.astype(np.complex64), z, z, np.zeros(6), (4, 4, 4))
    with pytest.raises(ValueError, match="fewer than 2\\^31 cells"):
        recon.gridding(z.astype(np.complex64), z, z, z, (2048, 1024, 1024))
    with pytest.raises(ValueError, match="table_size"):
        recon.gridding(z.astype(np.complex64), z, z, z, (4, 4, 4), table_size=-1)


def test_numpy_conversion_errors_propagate():
    z = np.zeros(3, np.float32)
    with pytest.raises((TypeError, ValueError)):
        recon.gridding(np.array(["a", "b", "c"]), z, z, (8, 8))


def test_other_python_threads_run_during_a_call():
    n = 2_000_000
    signals = np.ones(n, np.complex64)
    coords = rng.uniform(-60, 60, n).astype(np.float32)
    window = {}

    def work():
        window["start"] = time.perf_counter()
        recon.gridding(signals, coords, coords, coords, (128, 128, 128))
        window["end"] = time.perf_counter()

    worker = threading.Thread(target=work)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.perf_counter())
        time.sleep(0.001)
    worker.join()
    during = [t for t in ticks if window["start"] < t < window["end"]]
    # With the interpreter lock held for the whole call this loop could not run inside it.
    assert len(during) >= 3


def test_concurrent_calls_from_several_threads_share_nothing():
    inputs = [random_samples(20000, 64, 2) for _ in range(4)]
    expected = [recon.gridding(s, kx, ky, (64, 64)) for s, (kx, ky) in inputs]
    results = [None] * len(inputs)

    def work(i):
        s, (kx, ky) = inputs[i]
        for _ in range(5):
            results[i] = recon.gridding(s, kx, ky, (64, 64))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected):
        np.testing.assert_array_equal(got, want)
