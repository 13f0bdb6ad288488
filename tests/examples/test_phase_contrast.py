"""The phase-contrast example: the flow phantom's vessels through examples/sequences/
phase_contrast_2d.py and the velocity map of examples/recon/phase_contrast.py, against the
phantom's own velocity map."""

import importlib.util
import subprocess

import numpy as np

from conftest import BUILD_DIR, SEQUENCES, SOURCE_DIR


def _module(path):
    spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_velocity_map_matches_the_phantom(tmp_path):
    phantom = _module(SOURCE_DIR / "examples" / "phantoms" / "flow_phantom.py")
    recon = _module(SOURCE_DIR / "examples" / "recon" / "phase_contrast.py")
    matrix, venc = recon.protocol()
    # The docs' phantom with less static tissue around the vessels (the run's cost).
    phantom.write_phantom(tmp_path, size=matrix, fov=256.0, body_radius=0.45)
    commands = (tmp_path / "phantom.vq").read_text() + (
        f'set sequence "{SEQUENCES / "phase_contrast_2d.py"}"\nstart\n'
        'save complex "signal${CHANNEL}.raw"\nquit\n')
    done = subprocess.run([str(BUILD_DIR / "bin" / "vortiq")], input=commands, text=True,
                          cwd=tmp_path, capture_output=True, timeout=240)
    assert done.returncode == 0, done.stderr
    velocity, magnitude = recon.velocity_map(np.fromfile(tmp_path / "signal0.raw", "<c8"),
                                             matrix, venc)
    truth = phantom.velocity_map(matrix, 256.0)
    vessels = truth != 0
    error = velocity[vessels] - truth[vessels]
    # Both vessels, every pixel: the parabolic artery (up to 400 mm/s) and the plug vein
    # (-150 mm/s). What is left is the sampling of the slab by 32 isochromats per layer: spins
    # moving through it change the signal a little from line to line, which rings along y.
    assert np.all(np.isfinite(error))
    assert np.max(np.abs(error)) < 0.03 * venc
    assert np.sqrt(np.mean(error ** 2)) < 0.012 * venc
    # Static tissue: no velocity, and inflow makes the vessels brighter than it.
    x, y = phantom.pixel_positions(matrix, 256.0)
    static = (np.hypot(x, y) < 0.45 * 128 - 4) & ~vessels
    assert np.nanmedian(np.abs(velocity[static])) < 0.002 * venc
    assert np.median(magnitude[vessels]) > 2 * np.median(magnitude[static])
