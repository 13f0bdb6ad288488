#!/usr/bin/env python3
"""Renders the sequence diagram and the k-space trajectory of three example sequences into
docs/images/ with the vortiq Python package:

    PYTHONPATH=build/python /usr/bin/python3 examples/python/sequence_figures.py

Each diagram shows two repetitions around the centre line of k-space.
"""

import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import vortiq  # noqa: E402
import vortiq.plot  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
FIGURES = {
    # script: (picture stem, acquisition windows for the trajectory, diagram span in us or
    # None for two repetitions)
    "gradient_echo_2d.py": ("python_gradient_echo_2d", slice(None, None, 4), None),
    "radial_gradient_echo_2d.py": ("python_radial_gradient_echo_2d", slice(None, None, 8), None),
    "spin_echo_2d.py": ("python_spin_echo_2d", slice(None, None, 4), 32000.0),
}


def centre_repetitions(sequence, span=None):
    """(start, end) in microseconds: `span` (default two repetitions of one acquisition window
    each) from just before the first pulse of the repetition that holds the middle window."""
    w = sequence.waveforms()
    windows = sequence.acquisition_windows().time
    middle = windows[windows.size // 2]
    tr = np.median(np.diff(windows)) if windows.size > 1 else sequence.duration
    pulses = w.rf_time[np.unique(w.rf_pulse, return_index=True)[1]]  # each pulse's start
    mine = pulses[(pulses > middle - tr) & (pulses <= middle)]
    start = mine[0] - 0.05 * (span or tr) if mine.size else middle
    return start, start + (span or 2 * tr)


def main(out=ROOT / "docs" / "images"):
    out.mkdir(parents=True, exist_ok=True)
    for script, (stem, windows, span) in FIGURES.items():
        sequence = vortiq.Sequence.from_script(ROOT / "examples" / "sequences" / script)
        fig = vortiq.plot.sequence(sequence, t_range=centre_repetitions(sequence, span))
        fig.savefig(out / f"{stem}_diagram.png", dpi=90)
        fig = vortiq.plot.kspace(sequence, windows=windows)
        fig.savefig(out / f"{stem}_kspace.png", dpi=90)
        print(out / f"{stem}_diagram.png", out / f"{stem}_kspace.png")


if __name__ == "__main__":
    main(*(Path(a) for a in sys.argv[1:]))
