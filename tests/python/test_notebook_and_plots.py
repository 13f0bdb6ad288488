"""The plots draw what the sequence holds (the tutorial notebooks run in tests/install)."""

import matplotlib
import numpy as np
import pytest

matplotlib.use("Agg")

import vortiq  # noqa: E402
import vortiq.plot  # noqa: E402


def test_sequence_diagram_and_trajectory(small_echo):
    fig = vortiq.plot.sequence(small_echo, t_range=(0, 6000))
    axes = fig.axes
    assert [a.get_ylabel().split("\n")[0] for a in axes] == [
        "RF |B1|", "RF phase", "GX", "GY", "GZ", "ADC"]
    assert axes[-1].get_xlim() == (0.0, 6.0)  # milliseconds
    gx = axes[2].lines[0].get_ydata()
    w = small_echo.waveforms()
    assert np.nanmax(gx) == pytest.approx(w.gx.max())
    assert len(axes[-1].collections[0].get_paths()) == 2  # two read-out windows in 6 ms
    fig = vortiq.plot.kspace(small_echo, windows=slice(0, 3))
    lines = fig.axes[0].lines
    assert len(lines) == 6  # a line and its dots per window
    np.testing.assert_allclose(lines[0].get_xdata(), small_echo.kspace()[:16, 0])
    with pytest.raises(ValueError, match="t_range: the end must come after the start"):
        vortiq.plot.sequence(small_echo, t_range=(5, 5))
    with pytest.raises(ValueError, match="axes: expected two of"):
        vortiq.plot.kspace(small_echo, axes=("x", "x"))


def _pulses_and_gradients(excitation):
    """A pulse `excitation` (B1 samples, 40 us apart) at 1000 us, a one-sample 180 degree hard
    pulse of 100 us at 5000, GX on at 5 mT/m since before the window, GY first switched on
    inside it."""
    from vortiq import tamsel
    from conftest import hard_pulse
    with tamsel.Sequence("pulses"):
        with tamsel.Block("b", 8000.0):
            tamsel.GX(-500.0, 5.0)
            tamsel.RF(1000.0, excitation, 40.0)
            tamsel.GY(3000.0, 2.0, 100.0)
            tamsel.RF(5000.0, hard_pulse(180.0, samples=1, pitch=100.0), 100.0)
            tamsel.GX(7000.0, 0.0)
        with tamsel.Main():
            tamsel.BlockRef("b")
    return vortiq.Sequence.recorded()


def _outlines(line):
    """The pieces of a line between its NaN gaps, as (x, y) pairs."""
    x, y = line.get_xdata(), line.get_ydata()
    cuts = np.flatnonzero(np.isnan(y))
    return [(x[a:b], y[a:b]) for a, b in zip(np.r_[0, cuts + 1], np.r_[cuts, y.size])
            if b > a]


@pytest.mark.parametrize("shape, per_pulse", [("sinc", True), ("hard", False)])
def test_diagram_shows_every_pulse_from_zero_and_gradients_from_the_left_edge(shape, per_pulse):
    """A long sinc 90 beside a short hard 180 (peaks 1:15) is drawn each pulse to its own
    peak; a hard 90 of 120 us (peaks 5:12) stays on the common microtesla scale. Either
    way every pulse rises from zero and the one-sample 180 is a block; the gradients start at
    the window's left edge with their value there."""
    from conftest import GAMMA
    n = 64
    if shape == "sinc":
        s = np.sinc(np.linspace(-3, 3, n))
        b1 = s * np.radians(90.0) / (2 * np.pi * GAMMA * 1e-6 * 40.0 * s.sum())
    else:
        b1 = np.full(3, np.radians(90.0) / (2 * np.pi * GAMMA * 1e-6 * 120.0))
    sequence = _pulses_and_gradients(list(b1))
    fig = vortiq.plot.sequence(sequence, t_range=(500.0, 6000.0))
    rf, gx, gy = fig.axes[0], fig.axes[2].lines[0], fig.axes[3].lines[0]
    pulses = _outlines(rf.lines[0])
    assert len(pulses) == 2
    heights = [y.max() for _, y in pulses]
    for x, y in pulses:
        assert y[0] == 0.0 and y[-1] == 0.0
    assert max(heights) / min(heights) <= 2.5
    assert ("each to" in rf.get_ylabel()) == per_pulse
    x, y = pulses[1]  # the hard 180: up, across its one sample, down
    np.testing.assert_allclose(x, [5.0, 5.0, 5.1, 5.1])
    np.testing.assert_allclose(y, [0.0, heights[1], heights[1], 0.0])
    assert (gx.get_xdata()[0], gx.get_ydata()[0]) == (0.5, 5.0)
    assert (gy.get_xdata()[0], gy.get_ydata()[0]) == (0.5, 0.0)
    assert gx.get_xdata()[-1] == gy.get_xdata()[-1] == 6.0
    assert gy.get_ydata()[-1] == 2.0
    with pytest.raises(ValueError, match="rf_scale: expected one of"):
        vortiq.plot.sequence(sequence, rf_scale="log")


def test_images_carry_titles_units_colour_bars_and_windows():
    """Each image its title and a colour bar in its unit, millimetre axes centred on the field
    of view; a magnitude's window clips its brightest voxels, a signed map's is symmetric."""
    magnitude = np.arange(100.0).reshape(10, 10)
    signed = magnitude - 30.0
    fig = vortiq.plot.images([magnitude, signed], ["pd", "b0"], ["a.u.", "Hz"],
                             fov_mm=(200.0, 100.0), cmap=["gray", "RdBu_r"])
    image_axes = [a for a in fig.axes if a.get_title()]
    assert [a.get_title() for a in image_axes] == ["pd", "b0"]
    bars = [a for a in fig.axes if not a.get_title()]
    assert [b.get_ylabel() for b in bars] == ["a.u.", "Hz"]
    shown = [a.images[0] for a in image_axes]
    assert tuple(shown[0].get_extent()) == (-100.0, 100.0, -50.0, 50.0)
    assert image_axes[0].get_xlabel() == "x (mm)"
    assert shown[0].get_clim() == pytest.approx(np.percentile(magnitude, [0.5, 99.5]))
    top = np.percentile(np.abs(signed), 99.5)
    assert shown[1].get_clim() == pytest.approx((-top, top))
    with pytest.raises(ValueError, match="titles: expected one per image"):
        vortiq.plot.images([magnitude], ["a", "b"], "a.u.")
    with pytest.raises(ValueError, match="expected 2D images"):
        vortiq.plot.images([np.zeros(3)], ["a"], "a.u.")
