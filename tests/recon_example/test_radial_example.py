"""The radial reconstruction example: its deapodisation on an analytic object, and the whole
road from a vortiq simulation of the radial sequence to an image of the phantom."""

import math
import os
import sys
from pathlib import Path

import numpy as np

BUILD_DIR = Path(os.environ.get("KIT_BUILD_DIR", "build")).resolve()
SOURCE_DIR = Path(__file__).resolve().parents[2]

sys.path.insert(0, str(BUILD_DIR / "python"))
for folder in ("examples/recon", "examples/phantoms", "examples/sequences", "tests/examples"):
    sys.path.insert(0, str(SOURCE_DIR / folder))

import head_phantom  # noqa: E402
import radial  # noqa: E402
import sequence_reference as ref  # noqa: E402
from sequence_blocks import radial_trajectory  # noqa: E402

MATRIX = 128


def gaussian_blobs_kspace(kx, ky, blobs, n):
    """Exact k-space (the engine's +2 pi k.r convention) of Gaussian blobs (x0, y0, sigma) in
    pixels of an n x n field of view, at k in cycles per field of view."""
    signal = np.zeros(kx.shape, complex)
    for x0, y0, sigma in blobs:
        envelope = 2 * np.pi * sigma ** 2 * np.exp(-2 * (np.pi * sigma / n) ** 2 * (kx ** 2 + ky ** 2))
        signal += envelope * np.exp(2j * np.pi * (kx * x0 + ky * y0) / n)
    return signal


def test_deapodisation_is_uniform_across_the_field_of_view():
    # Equal blobs from the centre to the corners: gridding's apodisation falls by half towards
    # the edges, so after deapodisation every blob must come back with the same height. The
    # measured spread is below 1 %; 3 % leaves room for the density estimate's residual.
    blobs = [(0, 0), (30, 0), (40, -30), (-55, 10), (58, 58), (-60, -60), (0, 60), (-62, 40)]
    kx, ky = radial_trajectory(233, 256, 2, golden_angle=True)
    signal = gaussian_blobs_kspace(kx, ky, [(x, y, 3.0) for x, y in blobs], MATRIX)
    image = radial.reconstruct(signal, kx, ky, MATRIX)
    peaks = np.array([abs(image[y + MATRIX // 2, x + MATRIX // 2]) for x, y in blobs])
    assert peaks.max() / peaks.min() < 1.03, peaks / peaks.mean()


def test_simulated_radial_acquisition_reproduces_the_phantom(vortiq, tmp_path):
    # A 64 x 64 head phantom (4 mm voxels, one isochromat each) imaged by the radial example
    # sequence; the central half of every spoke (|k| < 32 cells) makes a 64 x 64 image on the
    # phantom's own grid, beyond which k-space repeats (one isochromat per voxel samples the
    # object every 4 mm). The expected image is what the sequence makes of each voxel: the
    # transverse magnetisation at the echo of a hard-pulse model of its repetitions (on this
    # phantom the spoilers wind whole turns per voxel, so they leave no phase).
    size = 64
    head_phantom.write_phantom(tmp_path / "phantom", size, 1, 1, 1.5, 256.0, 5.0, 1)
    script = SOURCE_DIR / "examples/sequences/radial_gradient_echo_2d.py"
    commands = (tmp_path / "phantom" / "phantom.vq").read_text() + (
        f'set sequence "{script}"\nstart\nsave complex "signal${{CHANNEL}}.raw"\nquit\n')
    result = vortiq(commands, timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    c = ref.script_constants(script)
    spokes, samples = c["SPOKES"], c["MATRIX"] * c["OVERSAMPLING"]
    signal = np.fromfile(tmp_path / "signal0.raw", "<c8").reshape(spokes, samples)

    central = slice(samples // 4, samples - samples // 4)
    kx, ky = radial_trajectory(spokes, samples // 2, c["OVERSAMPLING"], c["GOLDEN_ANGLE"])
    image = np.abs(radial.reconstruct(signal[:, central], kx, ky, size))

    iso = ref.Isochromats(tmp_path / "phantom", (size, size, 1), (256.0, 256.0, 5.0))
    echoes = ref.hard_pulse_echoes(iso, [(0.0, math.radians(c["FLIP_DEG"]), 0.0)],
                                   [c["TE_US"]], c["TR_US"], c["DUMMY_SCANS"] + spokes)
    expected = np.zeros((size, size))
    x, y, _ = iso.voxel
    expected[y, x] = np.abs(echoes[c["DUMMY_SCANS"]:, 0]).mean(axis=0)
    assert ref.correlation(image, expected) > 0.9, ref.correlation(image, expected)

    # Orientation: the skin marker (positive x, negative y) comes back on its own pixels (the
    # image grid is the phantom's), not mirrored or point-reflected.
    classes = ref.tissue_classes(tmp_path / "phantom", (size, size, 1))
    marker = classes == ref.MARKER
    found = ref.brightest_outside_head(image[None], (classes > 0) & ~marker)
    assert ref.dilate(marker, 1)[found], (found, np.argwhere(marker).mean(axis=0))
