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


def test_the_examples_diffusion_lobes_have_the_b_value_they_state():
    """diffusion_spin_echo_epi.py from its recorded waveforms: b = gamma^2 times the integral of
    F(t)^2 from the excitation's centre to the echo (the centre sample of line 32), F the
    dephasing moment with its sign turned at the refocusing pulse's centre, by the midpoint rule
    on 1 us (the lobes' corners lie on the 10 us raster). The lobes alone (each weighted
    volume's gradients less the b = 0 volume's) give B_VALUE along x, y and z; the imaging
    gradients add below 0.5 % (the z crushers' cross-term with the z lobes)."""
    script = SOURCE_DIR / "examples" / "sequences" / "diffusion_spin_echo_epi.py"
    w = vortiq.Sequence.from_script(script).waveforms()
    centres = [np.mean(w.rf_time[w.rf_pulse == p] + w.rf_duration[w.rf_pulse == p] / 2)
               for p in np.unique(w.rf_pulse)]
    per_mm = 2e-6 * np.pi * 42.577478518  # radians per mT/m x us per mm
    samples = 64 * 64

    def times(v):
        echo = w.adc_time[v * samples + 32 * 64 + 32]
        return np.arange(centres[2 * v], echo, 1.0) + 0.5

    def gradient(v, name):  # on the volume's own time axis, counted from its excitation
        return np.interp(times(v), w.time, getattr(w, name))

    def b_value(v, gradients):  # s/mm^2: F in radians/mm, t in us
        t = times(v)
        moments = []
        for g in gradients:
            f = np.cumsum(g) * per_mm
            f[t > centres[2 * v + 1]] -= 2 * f[t <= centres[2 * v + 1]][-1]
            moments.append(f)
        return float(np.sum(np.square(moments)) * 1e-6)

    names = ("gx", "gy", "gz")
    for v, axis in ((2, 0), (3, 1), (4, 2)):
        lobes = [gradient(v, n) - gradient(1, n) for n in names]
        assert b_value(v, lobes) == pytest.approx(1000.0, rel=2e-3)
        assert b_value(v, [gradient(v, n) for n in names]) == pytest.approx(1000.0, rel=5e-3)
    assert b_value(1, [gradient(1, n) for n in names]) < 1.0
