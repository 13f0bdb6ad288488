"""Input handling shared by every function that reads arrays."""

import numpy as np
import pytest

import recon

rng = np.random.default_rng(11)


def misaligned(a):
    """A copy of `a` whose data starts one byte past an aligned address (numpy's ALIGNED flag
    is False), as arrays read from a packed buffer or file header are."""
    a = np.ascontiguousarray(a)
    buffer = np.zeros(a.nbytes + 1, np.uint8)
    view = np.frombuffer(buffer.data, a.dtype, a.size, offset=1).reshape(a.shape)
    view[...] = a
    assert not view.flags.aligned
    return view


def trajectory(dims, n=300, extent=16):
    coords = [rng.uniform(-extent / 2, extent / 2, n).astype(np.float32) for _ in range(dims)]
    signals = (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64)
    return signals, coords


@pytest.mark.parametrize(
    "name, call",
    [
        ("gridding 2d", lambda s, c: recon.gridding(s, *c[:2], (16, 16))),
        ("gridding 3d", lambda s, c: recon.gridding(s, *c, (16, 16, 16))),
        ("density 2d", lambda s, c: recon.density(*c[:2], (16, 16), iteration=3)),
        ("density 3d", lambda s, c: recon.density(*c, (16, 16, 16), iteration=3)),
    ],
)
def test_misaligned_arrays_give_the_results_of_aligned_ones(name, call, capfd):
    signals, coords = trajectory(3)
    expected = call(signals, coords)
    got = call(misaligned(signals), [misaligned(c) for c in coords])
    capfd.readouterr()
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize(
    "call",
    [
        lambda s, z: recon.gridding(s, z, z, (32768, 32768)),
        lambda s, z: recon.gridding(s, z, z, z, (1024, 1024, 1024)),
    ],
)
def test_grids_beyond_the_machine_are_refused_before_allocating(call):
    # 1000 rows of 2^30 complex64 cells: 8000 GiB, more than any machine this runs on.
    z = np.zeros((1000, 1), np.float32)
    with pytest.raises(MemoryError, match="^gridding: 1000 grids of output_shape .* would take "
                       "8000.0 GiB of memory, the machine has .* GiB$"):
        call(z.astype(np.complex64), z)
