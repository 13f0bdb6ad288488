"""check(): the engine's preflight check of a phantom and a sequence, without a simulation."""

import numbers
from collections import namedtuple

from . import _core
from .phantom import Phantom
from .sequence import Sequence

Finding = namedtuple("Finding", "kind topic text details")
Finding.__doc__ = """One line of a check report.

kind     "fact" (what the run is), "note" (worth knowing, meant so) or "problem" (the run would
         fail, or its result would not be what was asked for)
topic    what it is about: "grid", "isochromats", "memory", "run time", "sequence", "Pulseq",
         "system", "map pd", "map b1- 0", ...
text     the finding, one line
details  further lines (the events a finding counts), a list of str"""


class CheckReport:
    """The findings of vortiq.check(), in the order the engine's `check` command prints them.
    str(report) (and a notebook's display) gives the same lines without the "info check: " lead.
    """

    def __init__(self, findings, text):
        self.findings = [Finding(kind, topic, line, list(details))
                         for kind, topic, line, details in findings]
        self.text = text

    @property
    def problems(self):
        """The findings of kind "problem"; empty when nothing keeps the run from going as meant."""
        return [f for f in self.findings if f.kind == "problem"]

    def __str__(self):
        return self.text

    def __repr__(self):
        return self.text.rstrip("\n")


def _limit(name, value):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not value > 0 or \
            value == float("inf"):
        raise ValueError(f"{name}: expected a positive finite number, got {value!r}")
    return float(value)


def check(phantom, sequence, max_gradient=None, max_slew=None):
    """What simulate(phantom, sequence) would need and meet, found without running it: the grid,
    the isochromat count, the memory, the run time to expect (from the kernels' rate measured
    now, on the sequence's first events), the sequence's duration, whether `save sequence` could
    write it as a Pulseq file, every map that does not read (or, for a phantom from a command
    file, whose raw file is longer than the grid reads), and, with max_gradient (mT/m) and
    max_slew (T/m/s), every gradient event beyond those limits with its time.

    Returns a CheckReport; nothing is printed (print(report) or a notebook shows its lines).
    A phantom whose grid cannot be simulated at all raises ValueError with the engine's message.
    """
    if not isinstance(phantom, Phantom):
        raise TypeError(f"phantom: expected a vortiq.Phantom, got {type(phantom).__name__}")
    if not isinstance(sequence, Sequence):
        raise TypeError(f"sequence: expected a vortiq.Sequence, got {type(sequence).__name__}")
    findings, unfit, text = phantom._check(sequence._compiled, _limit("max_gradient", max_gradient),
                                           _limit("max_slew", max_slew))
    if unfit is not None:
        raise ValueError(unfit)
    return CheckReport(findings, text)
