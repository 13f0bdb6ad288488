"""subvoxels="auto": the sub-voxels chosen for a table of sequences, the image a spoiled gradient
echo gives with them against one isochromat per voxel, and the warning for too few."""

import math
import os
import warnings
from pathlib import Path

import numpy as np
import pytest

from conftest import GAMMA, SOURCE_DIR, hard_pulse
import vortiq
from vortiq import tamsel

SHARED = Path(os.environ.get("VORTIQ_SHARED", SOURCE_DIR.resolve().parent / "shared"))
FOV = (32.0, 32.0, 4.0)  # 16 x 16 x 1 voxels of 2 mm, a 4 mm slab
DIM = (16, 16, 1)
RAMP, FLAT = 100.0, 400.0


def moment(turns, voxel_mm):
    """The moment (mT/m us) that winds `turns` across a voxel of `voxel_mm`."""
    return turns / (GAMMA * 1e-6 * voxel_mm)


def lobe(channel, start, area):
    """A trapezoid of the given area on `channel` from `start`."""
    amplitude = area / (FLAT + RAMP)
    channel(start, amplitude, RAMP)
    channel(start + RAMP + FLAT, 0.0, RAMP)


def record(name, periods, repetitions=4, tr=5000.0):
    """A sequence of hard pulses, `periods` lists per pulse the gradient areas (turns per voxel
    along x, y, z) after it; a period's lobes run one after the other."""
    voxel = [f / n for f, n in zip(FOV, DIM)]
    channels = (tamsel.GX, tamsel.GY, tamsel.GZ)
    length = len(periods) * tr / len(periods)
    with tamsel.Sequence(name):
        for p, turns in enumerate(periods):
            with tamsel.Block(f"period{p}", tr / len(periods)):
                tamsel.RF(0.0, hard_pulse(90.0 if p == 0 else 180.0), 10.0)
                for a, t in enumerate(turns):
                    if t:
                        lobe(channels[a], 200.0 + 600.0 * a, moment(t, voxel[a]))
        with tamsel.Main():
            with tamsel.Loop("r", repetitions):
                for p in range(len(periods)):
                    tamsel.BlockRef(f"period{p}")
                tamsel.WaitUntil(length)
    return vortiq.Sequence.recorded()


def phantom(subvoxels="auto", **options):
    pd = np.zeros(DIM[::-1][1:])
    y, x = np.mgrid[0:16, 0:16]
    pd[np.hypot(x - 7.5, y - 7.5) < 5] = 1.0
    return vortiq.Phantom(pd, 1000.0, 100.0, fov_mm=FOV, subvoxels=subvoxels, **options)


# The product grid at 32 per turn where it fits within 64 per voxel (its counts); past that a
# twist along one direction gets a point set (its count: 32 phases, 2 samples across), others
# the grid of the largest samples per turn that fits (the spin echo's two directions would need
# 64 x 1 x 30).
@pytest.mark.parametrize("name, periods, turns, chosen, undersampled", [
    ("spoiled gradient echo", [(2, 0, 0)], (2, 0, 0), (64, 1, 1), ""),
    ("balanced", [(0, 0, 0)], (0, 0, 0), (1, 1, 1), ""),
    ("spin echo, z crushers and an x spoiler", [(0, 0, 1.5), (2, 0, 1.5)], (2, 0, 1.5),
     (11, 1, 5), "xz"),
    ("3D, spoilers on x and z", [(2, 0, 0.5)], (2, 0, 0.5), 64, ""),
])
def test_auto_places_samples_along_the_twisted_axes(name, periods, turns, chosen, undersampled):
    sampling = phantom().intravoxel_sampling(record(name, periods))
    assert sampling["turns_per_voxel"] == pytest.approx(turns, abs=1e-9)
    assert sampling["auto"] == chosen and sampling["used"] == chosen
    assert sampling["points_per_voxel"] == (chosen if isinstance(chosen, int) else math.prod(chosen))
    assert sampling["capped"] == bool(undersampled)
    assert sampling["undersampled"] == undersampled


def test_a_pulseq_file_gets_its_spoilers_sampled():
    gre = SHARED / "pulseq" / "gre.seq"
    if not gre.exists():
        pytest.skip(f"{gre} is not there")
    # 64 x 64 over 250 mm, a 3 mm slice: a head phantom of 128 voxels over 250 mm and 3 mm.
    head = vortiq.Phantom(np.ones((1, 128, 128)), 1000.0, 100.0, fov_mm=(250.0, 250.0, 3.0),
                          subvoxels="auto")
    sampling = head.intravoxel_sampling(vortiq.Sequence.from_pulseq(gre))
    assert sampling["turns_per_voxel"] == pytest.approx((1.25, 0, 6.03), abs=0.01)
    # 32 phases per turn along the twist, two samples across it along x
    assert sampling["auto"] == 64 and not sampling["capped"]


def test_explicit_sub_voxels_below_the_need_are_reported_and_warned_about():
    sequence = record("spoiled gradient echo", [(2, 0, 0)])
    sampling = phantom((1, 1, 1)).intravoxel_sampling(sequence)
    assert sampling["used"] == (1, 1, 1) and sampling["undersampled"] == "x"
    assert "under-sampled along x" in sampling["notice"]
    assert "set subvoxel-dim auto (here 64 1 1)" in sampling["notice"]
    with pytest.warns(vortiq.IntravoxelWarning, match="under-sampled along x"):
        vortiq.simulate(phantom((1, 1, 1)), sequence, progress=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # enough along x: no warning
        vortiq.simulate(phantom((64, 1, 1)), sequence, progress=False)


def test_auto_runs_what_the_explicit_counts_run():
    # Twists of two directions: auto's product grid, bit for bit the explicit one's.
    sequence = record("spin echo", [(0, 0, 1.5), (2, 0, 1.5)])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vortiq.IntravoxelWarning)  # capped at 64 per voxel
        auto = vortiq.simulate(phantom(), sequence, progress=False)
        explicit = vortiq.simulate(phantom((11, 1, 5)), sequence, progress=False)
    assert np.array_equal(auto, explicit)


@pytest.mark.parametrize("options, message", [
    (dict(subvoxels="automatic"), 'subvoxels: expected three counts or "auto"'),
    (dict(intravoxel_samples_per_turn=0), "intravoxel_samples_per_turn: expected a count"),
    (dict(intravoxel_samples_per_turn=2.5), "intravoxel_samples_per_turn: expected a count"),
])
def test_bad_sampling_options_are_refused(options, message):
    arguments = dict(subvoxels="auto")
    arguments.update(options)
    with pytest.raises(ValueError, match=message):
        phantom(**arguments)


def rf_spoiled_gradient_echo(n=16, tr=20.0e3, flip=30.0, turns=2.0):
    """An RF-spoiled n x n Cartesian gradient echo on hard pulses with a spoiler that winds
    `turns` turns per voxel along x over a repetition, 40 repetitions without phase encoding
    first (their lines are acquired too); the receiver follows the pulse phase. One isochromat
    per voxel leaves the spoiling phase cycling through the lines: ghosts along y."""
    dwell = 10.0
    step = 1.0 / (FOV[0] * GAMMA * 1e-6)  # moment of one k step
    read = step / dwell
    dummies = 40
    phases = [math.radians(117.0 * k * (k + 1) / 2 % 360.0) for k in range(dummies + n)]
    with tamsel.Sequence("rf spoiled echo"):
        with tamsel.Block("excite", 200.0):
            tamsel.RF(0.0, hard_pulse(flip), 10.0, phase=(phases, ["line"]))
        with tamsel.Block("encode", FLAT + 2 * RAMP):
            lobe(tamsel.GX, 0.0, -(n / 2 * dwell + RAMP / 2) * read)
            rows = [0.0] * dummies + [(r - n / 2) * step for r in range(n)]
            tamsel.GY(0.0, ([a / (FLAT + RAMP) for a in rows], ["line"]), RAMP)
            tamsel.GY(RAMP + FLAT, 0.0, RAMP)
        with tamsel.Block("read", n * dwell + 2 * RAMP):
            tamsel.GX(0.0, read, RAMP)
            tamsel.AD(RAMP, n, dwell, phase=(phases, ["line"]))
            tamsel.GX(RAMP + n * dwell, 0.0, RAMP)
        with tamsel.Block("spoil", FLAT + 2 * RAMP):
            # Rewind the phase encoding; the read-out's second half and this lobe wind `turns`.
            tamsel.GY(0.0, ([-a / (FLAT + RAMP) for a in rows], ["line"]), RAMP)
            tamsel.GY(RAMP + FLAT, 0.0, RAMP)
            lobe(tamsel.GX, 0.0, moment(turns, FOV[0] / DIM[0]) - (n / 2 * dwell + RAMP / 2) * read)
        with tamsel.Main():
            with tamsel.Loop("line", dummies + n):
                tamsel.BlockRef("excite")
                tamsel.BlockRef("encode")
                tamsel.BlockRef("read")
                tamsel.BlockRef("spoil")
                tamsel.WaitUntil(tr)
    return vortiq.Sequence.recorded()


def image_of(signal, n=16):
    """Magnitude image of the last n lines (the encoded ones) of the first channel."""
    k = signal[0].reshape(-1, n)[-n:]
    return np.abs(np.fft.fftshift(np.fft.fft2(np.fft.ifftshift(k))))


def test_auto_removes_the_coherence_ghosts_of_one_isochromat_per_voxel():
    sequence = rf_spoiled_gradient_echo()
    pd = np.zeros((16, 16))
    y, x = np.mgrid[0:16, 0:16]
    inside = np.hypot(x - 7.5, y - 7.5) < 5
    far = np.hypot(x - 7.5, y - 7.5) > 7  # two pixels clear of the object's edge
    ghosts = {}
    for subvoxels in ("auto", (1, 1, 1)):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", vortiq.IntravoxelWarning)
            image = image_of(vortiq.simulate(phantom(subvoxels), sequence, progress=False))
        ghosts[subvoxels] = (image[far] ** 2).sum() / (image[inside] ** 2).sum()
    assert ghosts["auto"] < 1e-3
    assert ghosts[(1, 1, 1)] > 0.1
