"""Pictures with matplotlib: a sequence's diagram and its k-space trajectory, and images with
their titles, units and colour bars."""

import numpy as np

from .sequence import Sequence


def _pyplot():
    import matplotlib.pyplot as plt  # imported on first use: vortiq itself needs no matplotlib
    return plt


def _check(sequence):
    if not isinstance(sequence, Sequence):
        raise TypeError(f"sequence: expected a vortiq.Sequence, got {type(sequence).__name__}")


def _time_range(sequence, t_range):
    if t_range is None:
        return 0.0, max(sequence.duration, 1.0)
    try:
        start, end = (float(v) for v in t_range)
    except (TypeError, ValueError):
        raise ValueError(f"t_range: expected (start, end) in microseconds, got {t_range!r}") \
            from None
    if not end > start:
        raise ValueError(f"t_range: the end must come after the start, got {t_range!r}")
    return start, end


# A pulse whose peak is below this fraction of the largest in view would be hard to see on one
# common scale: then every pulse is drawn to its own peak.
_RF_VISIBLE_FRACTION = 0.25
_RF_SCALES = ("auto", "panel", "pulse")


def _rf_pulses(w):
    """Per pulse in view: its sample starts, lengths and amplitudes."""
    return [(w.rf_time[mine], w.rf_duration[mine], w.rf[mine])
            for mine in (w.rf_pulse == p for p in np.unique(w.rf_pulse))]


def _rf_outline(pulses, scales):
    """Times, magnitudes and phases of the pulses as one outline: each pulse from zero up to
    its samples' steps and back to zero (a hard pulse is a block), its magnitudes divided by
    its scale; NaN between pulses."""
    times, magnitudes, phases = [np.zeros(0)], [np.zeros(0)], [np.zeros(0)]
    for (t0, dt, b1), scale in zip(pulses, scales):
        phase = np.where(np.abs(b1) > 0, np.angle(b1), np.nan)
        times += [[t0[0]], np.column_stack([t0, t0 + dt]).ravel(), [t0[-1] + dt[-1], np.nan]]
        magnitudes += [[0.0], np.repeat(np.abs(b1) / scale, 2), [0.0, np.nan]]
        phases += [[np.nan], np.repeat(phase, 2), [np.nan, np.nan]]
    return np.concatenate(times), np.concatenate(magnitudes), np.concatenate(phases)


def _rf_panels(magnitude_axes, phase_axes, w, rf_scale):
    if rf_scale not in _RF_SCALES:
        raise ValueError(f"rf_scale: expected one of {_RF_SCALES}, got {rf_scale!r}")
    pulses = _rf_pulses(w)
    peaks = np.array([np.abs(b1).max() for _, _, b1 in pulses])
    per_pulse = rf_scale == "pulse" or (
        rf_scale == "auto" and peaks.size > 1 and peaks.min() < _RF_VISIBLE_FRACTION * peaks.max())
    scales = np.where(peaks > 0, peaks, 1.0) if per_pulse else np.ones(peaks.size)
    t, magnitude, phase = _rf_outline(pulses, scales)
    ms = 1e-3
    magnitude_axes.plot(t * ms, magnitude, color="tab:red", lw=1)
    magnitude_axes.fill_between(t * ms, 0, magnitude, color="tab:red", alpha=0.25, lw=0)
    if per_pulse:
        magnitude_axes.set_ylabel("RF |B1|\n(each to\nits peak)")
        magnitude_axes.set_ylim(0, 1.35)
        for (t0, dt, _), peak in zip(pulses, peaks):
            centre = (t0[0] + t0[-1] + dt[-1]) / 2
            magnitude_axes.annotate(f"{peak:.3g} uT", (centre * ms, 1.02), ha="center",
                                    va="bottom", fontsize=7, annotation_clip=True)
    else:
        magnitude_axes.set_ylabel("RF |B1|\n(uT)")
    phase_axes.plot(t * ms, phase, color="tab:orange", lw=1)
    phase_axes.set_ylabel("RF phase\n(rad)")
    phase_axes.set_ylim(-np.pi * 1.1, np.pi * 1.1)


def sequence(sequence, t_range=None, figure=None, title=None, rf_scale="auto"):
    """The sequence diagram: RF magnitude (uT) and phase (rad), the GX, GY and GZ gradients
    (mT/m) and the acquisition windows, over `t_range` = (start, end) in microseconds (default
    the whole sequence), time axis in milliseconds. Every pulse is drawn from zero, and on one
    scale unless a pulse would be too small to see beside the largest (`rf_scale="auto"`): then
    each pulse is drawn to its own peak, which is written above it. `rf_scale="panel"` or
    `"pulse"` chooses one of the two. Returns the matplotlib Figure."""
    _check(sequence)
    start, end = _time_range(sequence, t_range)
    plt = _pyplot()
    fig = figure if figure is not None else plt.figure(figsize=(9, 7))
    axes = fig.subplots(6, 1, sharex=True, gridspec_kw={"hspace": 0.12})
    w = sequence.waveforms(t_range=(start, end))
    ms = 1e-3
    _rf_panels(axes[0], axes[1], w, rf_scale)

    for ax, values, label, colour in ((axes[2], w.gx, "GX", "tab:blue"),
                                      (axes[3], w.gy, "GY", "tab:green"),
                                      (axes[4], w.gz, "GZ", "tab:purple")):
        ax.plot(w.time * ms, values, color=colour, lw=1)
        ax.axhline(0.0, color="0.8", lw=0.5)
        ax.set_ylabel(f"{label}\n(mT/m)")

    a = sequence.acquisition_windows()
    windows = [(t0 * ms, max((n - 1) * p, p) * ms) for t0, n, p in zip(a.time, a.points, a.dwell)
               if n > 0 and t0 <= end and t0 + (n - 1) * p >= start]
    axes[5].broken_barh(windows, (0, 1), color="tab:gray")
    axes[5].set_ylim(0, 1.2)
    axes[5].set_yticks([])
    axes[5].set_ylabel("ADC")
    axes[5].set_xlabel("time (ms)")
    axes[5].set_xlim(start * ms, end * ms)
    for ax in axes:
        ax.label_outer()
    fig.align_ylabels(axes)
    fig.suptitle(title if title is not None else sequence.name or sequence.file_name)
    return fig


def kspace(sequence, axes=("x", "y"), windows=None, figure=None, title=None):
    """The k-space trajectory (Sequence.kspace(), cycles/mm) projected onto two axes: one line
    per acquisition window, each sample a dot. `windows` (a slice or index array) picks the
    acquisition windows to draw, in timeline order (default all). Returns the Figure."""
    _check(sequence)
    names = {"x": 0, "y": 1, "z": 2}
    if len(axes) != 2 or any(a not in names for a in axes) or axes[0] == axes[1]:
        raise ValueError(f"axes: expected two of 'x', 'y', 'z', got {axes!r}")
    plt = _pyplot()
    fig = figure if figure is not None else plt.figure(figsize=(6, 6))
    ax = fig.add_subplot(1, 1, 1)
    k = sequence.kspace()
    first, second = names[axes[0]], names[axes[1]]
    counts = sequence.acquisition_windows().points
    bounds = np.concatenate([[0], np.cumsum(counts)])
    chosen = np.arange(counts.size)
    if windows is not None:
        chosen = chosen[windows]
    for j in np.atleast_1d(chosen):
        window = k[bounds[j]:bounds[j + 1]]
        ax.plot(window[:, first], window[:, second], color="tab:blue", lw=0.5, alpha=0.6)
        ax.plot(window[:, first], window[:, second], ".", color="tab:blue", ms=1.5)
    ax.set_xlabel(f"k{axes[0]} (1/mm)")
    ax.set_ylabel(f"k{axes[1]} (1/mm)")
    ax.set_aspect("equal", adjustable="datalim")
    ax.grid(True, lw=0.3)
    ax.set_title(title if title is not None else sequence.name or sequence.file_name)
    return fig


def images(arrays, titles, units, fov_mm=None, columns=None, cmap="gray", percentile=99.5,
           figure=None, title=None):
    """Images side by side, each with its title and a colour bar labelled in its unit, drawn
    [y, x] with y upwards, axes in millimetres when `fov_mm` (x, y) is given. `units` and `cmap`
    are one for all or one per image. A magnitude's window runs between its percentiles
    100 - `percentile` and `percentile`, so a few bright voxels do not leave the rest dark; an
    image with negative values gets a window symmetric about zero. Returns the Figure."""
    arrays = [np.asarray(a) for a in arrays]
    count = len(arrays)
    if not count or len(titles) != count:
        raise ValueError(f"titles: expected one per image ({count}), got {len(titles)}")
    units = [units] * count if isinstance(units, str) else list(units)
    cmaps = [cmap] * count if isinstance(cmap, str) else list(cmap)
    if len(units) != count or len(cmaps) != count:
        raise ValueError(f"units and cmap: expected one, or one per image ({count})")
    if any(a.ndim != 2 for a in arrays):
        raise ValueError("arrays: expected 2D images [y, x], got shapes "
                         f"{[a.shape for a in arrays]}")
    columns = min(count, columns or 4)
    rows = -(-count // columns)
    plt = _pyplot()
    fig = figure if figure is not None else plt.figure(figsize=(3.6 * columns, 3.3 * rows))
    for index, (array, name, unit, colours) in enumerate(zip(arrays, titles, units, cmaps)):
        ax = fig.add_subplot(rows, columns, index + 1)
        extent = None
        if fov_mm is not None:
            extent = (-fov_mm[0] / 2, fov_mm[0] / 2, -fov_mm[1] / 2, fov_mm[1] / 2)
            ax.set_xlabel("x (mm)")
            ax.set_ylabel("y (mm)")
        else:
            ax.set_axis_off()
        finite = array[np.isfinite(array)]
        if finite.size and finite.min() < 0:
            top = float(np.percentile(np.abs(finite), percentile)) or 1.0
            low, high = -top, top
        elif finite.size:
            low = float(np.percentile(finite, 100.0 - percentile))
            high = float(np.percentile(finite, percentile))
            high = high if high > low else low + 1.0
        else:
            low, high = 0.0, 1.0
        shown = ax.imshow(array, cmap=colours, origin="lower", extent=extent, vmin=low,
                          vmax=high, interpolation="nearest")
        ax.set_title(name)
        fig.colorbar(shown, ax=ax, fraction=0.046, pad=0.04).set_label(unit)
    if title is not None:
        fig.suptitle(title)
    fig.tight_layout()
    return fig
