"""The radial gradient echo against the model: the samples the engine acquires must be those
of the phantom at the k-space positions that sequence_blocks.radial_trajectory reports, so a
gridding reconstruction can take the helper's coordinates as they are."""

import math

import numpy as np

import sequence_reference as ref
from conftest import SEQUENCES, simulate
from sequence_blocks import radial_trajectory

SCRIPT = "radial_gradient_echo_2d.py"


def model_samples(iso, c):
    """Every spoke's samples: the echo magnetisation of its repetition, evolved to each
    sample's time and encoded at the helper's (kx, ky), in cells of 1/FOV."""
    spokes, samples = c["SPOKES"], c["MATRIX"] * c["OVERSAMPLING"]
    kx, ky = radial_trajectory(spokes, samples, c["OVERSAMPLING"], c["GOLDEN_ANGLE"])
    echo = ref.hard_pulse_echoes(iso, [(0.0, math.radians(c["FLIP_DEG"]), 0.0)], [c["TE_US"]],
                                 c["TR_US"], c["DUMMY_SCANS"] + spokes)[c["DUMMY_SCANS"]:, 0]
    evolution = iso.evolution((np.arange(samples) - samples // 2) * c["DWELL_US"])
    position = np.stack([iso.x, iso.y]) / c["FOV_MM"]
    out = np.empty((spokes, samples), complex)
    for j in range(spokes):
        phase = 2j * np.pi * (np.outer(kx[j], position[0]) + np.outer(ky[j], position[1]))
        out[j] = (np.exp(phase) * evolution) @ echo[j]
    return out


def test_samples_lie_on_the_helpers_trajectory(phantoms, tmp_path):
    c = ref.script_constants(SEQUENCES / SCRIPT)
    phantom = phantoms["slice"]
    signal = simulate(phantom, SEQUENCES / SCRIPT, tmp_path)
    expected = model_samples(phantom.iso, c).ravel()
    # Complex correlation: every sample's phase counts, so a spoke at the wrong angle, a
    # wrong radius scale or a shifted echo shows at once. Measured 0.9999.
    match = abs(np.vdot(expected, signal)) / (np.linalg.norm(expected) * np.linalg.norm(signal))
    assert match > 0.99


def test_trajectory_helper_spans_the_grid():
    kx, ky = radial_trajectory(233, 256, oversampling=2)
    assert kx.shape == ky.shape == (233, 256)
    radius = np.hypot(kx, ky)
    assert radius[:, 128].max() == 0.0  # the echo top is the centre of every spoke
    assert np.isclose(radius.max(), 64.0)  # the edge of a 128-cell grid
    # Golden-angle steps of pi / golden ratio (111.25 degrees), folded into [0, pi).
    angles = np.arctan2(ky[:, -1], kx[:, -1]) % np.pi
    steps = np.diff(angles) % np.pi
    assert np.allclose(np.minimum(steps, np.pi - steps), np.pi - np.radians(111.246117975),
                       atol=1e-9)
