"""Diffusing phantoms from Python: Phantom(diffusion=...) with a map or a tensor and a seed gives
the engine program's bits, another seed other steps, and maps the engine cannot use are refused
naming the voxel."""

import numpy as np
import pytest

import vortiq
from conftest import SOURCE_DIR
from test_simulate import THREADS, engine_signal

SCRIPT = SOURCE_DIR / "examples" / "sequences" / "spin_echo_2d.py"
pytestmark = pytest.mark.filterwarnings("ignore::vortiq.IntravoxelWarning")


def diffusivity(shape):
    """CSF-like in a band, tissue-like elsewhere (mm^2/s)."""
    y, _ = np.indices(shape)
    return np.where(abs(y - 16) < 4, 3.0e-3, 0.8e-3).astype(np.float32)


def test_isotropic_and_tensor_diffusion_give_the_engine_bits(head, tmp_path):
    d = diffusivity(head.maps["pd"].shape)
    tensor = np.zeros(d.shape + (6,), np.float32)
    tensor[..., 0], tensor[..., 1], tensor[..., 2] = 1.7e-3, 0.3e-3, 0.3e-3
    tensor[..., 3] = 0.2e-3  # xy
    d.tofile(tmp_path / "d.raw")
    np.moveaxis(tensor, -1, 0).tofile(tmp_path / "dti.raw")
    sequence = vortiq.Sequence.from_script(SCRIPT)
    base = head.commands.read_text() + "set seed 11\n"
    for command, value in ((f'set diffusion "{tmp_path / "d.raw"}"', d),
                           (f'set diffusion-tensor "{tmp_path / "dti.raw"}"', tensor)):
        expected = engine_signal(base + command + "\n", SCRIPT, tmp_path, head.COILS)
        arrays = head.arrays(diffusion=value, seed=11)
        signal = vortiq.simulate(arrays, sequence, threads=THREADS, progress=False)
        assert np.array_equal(signal.view(np.uint64), expected.view(np.uint64))
    other = vortiq.simulate(head.arrays(diffusion=d, seed=12), sequence, threads=THREADS,
                            progress=False)
    assert not np.array_equal(other, signal)


@pytest.mark.parametrize("diffusion, error, message", [
    (np.zeros((3, 3)), ValueError, r"diffusion: shape \(3, 3\) is neither the shape"),
    ("fast", ValueError, "diffusion: expected real numbers"),
])
def test_a_diffusion_of_the_wrong_shape_or_kind_is_refused(head, diffusion, error, message):
    with pytest.raises(error, match=message):
        head.arrays(diffusion=diffusion)


def test_a_negative_diffusivity_stops_the_run_naming_the_voxel(head):
    d = diffusivity(head.maps["pd"].shape)
    d[5, 7] = -1e-3
    sequence = vortiq.Sequence.from_script(SCRIPT)
    with pytest.raises(RuntimeError, match=r"The diffusion map has the diffusivity -0\.001 "
                                           r"mm\^2/s at voxel \(7, 5, 0\)"):
        vortiq.simulate(head.arrays(diffusion=d), sequence, threads=THREADS, progress=False)


@pytest.mark.parametrize("seed", [-1, 2**64, 1.5, True])
def test_a_seed_is_a_64_bit_count(head, seed):
    with pytest.raises(ValueError, match="seed: expected an integer"):
        head.arrays(diffusion=1e-3, seed=seed)
