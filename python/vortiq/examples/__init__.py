"""The kit's example library, carried in the package: the sequence scripts of
examples/sequences/ and the Pulseq files of examples/pulseq/.

    sequence = vortiq.examples.sequence("gradient_echo_2d")     # a compiled vortiq.Sequence
    path = vortiq.examples.pulseq_path("spin_echo_2d")          # a .seq file to read or copy
    library = vortiq.examples.library()      # the sequence families, for protocols of your own
"""

import importlib
import sys
from pathlib import Path

from ..sequence import Sequence

__all__ = ["library", "pulseq", "pulseq_names", "pulseq_path", "sequence", "sequence_names",
           "sequence_path"]

FOLDER = Path(__file__).resolve().parent
# Modules the scripts import, not sequences of their own.
_HELPERS = {"sequence_blocks", "sequence_library"}


def sequence_names():
    """The example sequence scripts' names, sorted."""
    return sorted(p.stem for p in (FOLDER / "sequences").glob("*.py") if p.stem not in _HELPERS)


def pulseq_names():
    """The example Pulseq files' names (a subfolder's as "folder/name"), sorted."""
    root = FOLDER / "pulseq"
    return sorted(p.relative_to(root).with_suffix("").as_posix() for p in root.rglob("*.seq"))


def _find(kind, name, names, suffix):
    if name not in names:
        raise ValueError(f"no example {kind} {name!r}; there are: {', '.join(names) or 'none'}")
    return FOLDER / kind / (name + suffix)


def sequence_path(name):
    """The script of the example sequence `name` (copy it to start your own)."""
    return _find("sequences", name, sequence_names(), ".py")


def pulseq_path(name):
    """The example Pulseq file `name`."""
    return _find("pulseq", name, pulseq_names(), ".seq")


def sequence(name):
    """The example sequence `name`, run and compiled (Sequence.from_script)."""
    return Sequence.from_script(sequence_path(name))


def pulseq(name):
    """The example Pulseq file `name`, read (Sequence.from_pulseq)."""
    return Sequence.from_pulseq(pulseq_path(name))


def library():
    """The module `sequence_library` the example scripts are written with: one function per
    sequence family (gradient_echo, spin_echo, multi_echo, fast_spin_echo, echo_planar,
    radial_gradient_echo) that records a sequence from protocol parameters; then
    vortiq.Sequence.recorded() compiles it. Its folder goes on the module path, as the scripts
    find their helpers there."""
    folder = str(FOLDER / "sequences")
    if folder not in sys.path:
        sys.path.append(folder)
    return importlib.import_module("sequence_library")
