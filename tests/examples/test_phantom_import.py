"""import_sample_h5.py on the two sample files of the EPI benchmark: spin counts, tissue values
and positions as the benchmark's README gives them, and vortiq loading the result."""

import re
import sys
from pathlib import Path

import numpy as np
import pytest

from conftest import SOURCE_DIR
from shared_data import shared_folder

sys.path.insert(0, str(SOURCE_DIR / "examples" / "phantoms"))
import import_sample_h5  # noqa: E402


def benchmark_folder():
    return shared_folder("epi-benchmark")


def isochromats(vortiq, out, script):
    """vortiq's isochromat count for the converted phantom (a multiple of 256)."""
    result = vortiq((out / "phantom.vq").read_text() + f'set sequence "{script}"\nstart\nquit\n')
    assert result.returncode == 0, result.stderr.decode()
    return int(re.search(rb"number of isochromats: (\d+)", result.stdout).group(1))


def padded(n):
    return -(-n // 256) * 256


@pytest.mark.parametrize("file_format", ["raw", "nifti"])
def test_sphere_with_chemical_shift(vortiq, fid_script, tmp_path, file_format):
    """7,825 spins on a 100 x 100 grid of 1 mm: a disc of 99 mm (T1 = T2 = 100 ms) around an
    inner disc of 49 mm (T1 = T2 = 50 ms, +200 rad/s)."""
    out = tmp_path / "sphere"
    maps, fov = import_sample_h5.convert(benchmark_folder() / "sphere_chemical_shift.h5", out,
                                         file_format)
    pd = maps["pd"][0]
    assert pd.shape == (100, 100) and list(fov) == [100, 100, 1]
    assert np.count_nonzero(pd) == 7825
    # Positions in mm from the fractions of the field of view: point i at i - 49.5.
    x = maps["gx"][0] * fov[0]
    y = maps["gy"][0] * fov[1]
    np.testing.assert_allclose(x[0, :3], [-49.5, -48.5, -47.5])
    np.testing.assert_allclose(y[:3, 0], [-49.5, -48.5, -47.5])
    spins = pd > 0
    inner = spins & (maps["t1"][0] == 50)
    # Both discs are centred on point (49, 49), at (-0.5, -0.5) mm, and span 99 and 49 points.
    radius = np.hypot(x + 0.5, y + 0.5)
    for mask, diameter in ((spins, 99), (inner, 49)):
        np.testing.assert_array_equal(mask[:99, :99], mask[98::-1, 98::-1])
        assert mask[radius < diameter / 2 - 1].all() and radius[mask].max() < diameter / 2 + 0.5
    assert set(np.unique(maps["t1"][0][spins])) == {50.0, 100.0}
    np.testing.assert_array_equal(maps["t1"][0][spins], maps["t2"][0][spins])
    np.testing.assert_allclose(maps["b0"][0][inner], 200 / (2 * np.pi))
    assert not maps["b0"][0][spins & ~inner].any()
    assert isochromats(vortiq, out, fid_script(points=4)) == padded(7825)


def test_brain_with_susceptibility(vortiq, fid_script, tmp_path):
    """25,841 spins on a 180 x 216 grid of 1 mm, five tissues, an off-resonance map."""
    out = tmp_path / "brain"
    maps, fov = import_sample_h5.convert(benchmark_folder() / "brain_susceptibility.h5", out)
    pd = maps["pd"][0]
    spins = pd > 0
    assert pd.shape == (216, 180) and list(fov) == [180, 216, 1]
    assert np.count_nonzero(spins) == 25841
    tissues = {(p, t1, t2) for p, t1, t2 in
               zip(pd[spins], maps["t1"][0][spins], maps["t2"][0][spins])}
    assert len(tissues) == 5
    assert np.count_nonzero(maps["b0"][0][spins]) > 0.5 * 25841
    raw = np.fromfile(out / "pd.raw", "<f4").reshape(216, 180)
    np.testing.assert_array_equal(raw, pd.astype("<f4"))
    assert isochromats(vortiq, out, fid_script(points=4)) == padded(25841)


def test_t2star_becomes_the_t2star_map(vortiq, tmp_path):
    """A sample with 1/T2* imports it as T2* (ms), spread over 8 isochromats per point; a rate
    of 0 is no spread (T2* infinite). The engine loads it: 8 isochromats per spin."""
    import h5py
    data = np.zeros((4, 4, 5))
    data[..., 0], data[..., 1], data[..., 2] = 1.0, 1 / 800.0, 1 / 80.0
    data[:2, :, 3] = 1 / 40.0
    sample = tmp_path / "t2star.h5"
    with h5py.File(sample, "w") as f:
        f["sample/data"] = data
    out = tmp_path / "phantom"
    maps, _ = import_sample_h5.convert(sample, out, isochromats=8)
    np.testing.assert_allclose(maps["t2star"][0][:2], 40.0)
    assert np.isinf(maps["t2star"][0][2:]).all()
    commands = (out / "phantom.vq").read_text()
    assert "set isochromats-per-voxel 8" in commands and "/t2star.raw" in commands
    result = vortiq(commands + "show\nquit\n")
    assert result.returncode == 0, result.stderr.decode()
