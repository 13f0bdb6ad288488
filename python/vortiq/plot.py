"""Pictures of a sequence with matplotlib: its diagram and its k-space trajectory."""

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


def _rf_steps(w, start, end):
    """Step outlines of the RF samples inside [start, end] (NaN between pulses)."""
    inside = (w.rf_time + w.rf_duration >= start) & (w.rf_time <= end)
    t0, dt, b1 = w.rf_time[inside], w.rf_duration[inside], w.rf[inside]
    if t0.size == 0:
        return np.zeros(0), np.zeros(0, complex)
    # A gap wherever a sample does not start where the previous one ended.
    gap = np.concatenate([[False], ~np.isclose(t0[1:], t0[:-1] + dt[:-1])])
    times, values = [], []
    for t, d, v, g in zip(t0, dt, b1, gap):
        if g:
            times.append(np.nan)
            values.append(np.nan)
        times += [t, t + d]
        values += [v, v]
    return np.asarray(times), np.asarray(values, complex)


def sequence(sequence, t_range=None, figure=None, title=None):
    """The sequence diagram: RF magnitude (uT) and phase (rad), the GX, GY and GZ gradients
    (mT/m) and the acquisition windows, over `t_range` = (start, end) in microseconds (default
    the whole sequence), time axis in milliseconds. Returns the matplotlib Figure."""
    _check(sequence)
    start, end = _time_range(sequence, t_range)
    plt = _pyplot()
    fig = figure if figure is not None else plt.figure(figsize=(9, 7))
    axes = fig.subplots(6, 1, sharex=True, gridspec_kw={"hspace": 0.12})
    w = sequence.waveforms()
    ms = 1e-3

    t, b1 = _rf_steps(w, start, end)
    magnitude = np.abs(b1)
    phase = np.where(magnitude > 0, np.angle(b1), np.nan)
    axes[0].plot(t * ms, magnitude, color="tab:red", lw=1)
    axes[0].set_ylabel("RF |B1|\n(uT)")
    axes[1].plot(t * ms, phase, color="tab:orange", lw=1)
    axes[1].set_ylabel("RF phase\n(rad)")
    axes[1].set_ylim(-np.pi * 1.1, np.pi * 1.1)

    keep = (w.time >= start) & (w.time <= end)
    # Include the breakpoints just outside the range so lines reach the edges.
    idx = np.flatnonzero(keep)
    if idx.size:
        idx = np.arange(max(idx[0] - 1, 0), min(idx[-1] + 2, w.time.size))
    for ax, values, label, colour in ((axes[2], w.gx, "GX", "tab:blue"),
                                      (axes[3], w.gy, "GY", "tab:green"),
                                      (axes[4], w.gz, "GZ", "tab:purple")):
        ax.plot(w.time[idx] * ms, values[idx], color=colour, lw=1)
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
