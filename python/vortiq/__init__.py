"""vortiq from Python: simulate MRI acquisitions of a digital phantom with the vortiq engine.

    import vortiq
    phantom = vortiq.Phantom(pd=pd, t1=t1, t2=t2, fov_mm=(256, 256, 5))
    sequence = vortiq.Sequence.from_script("examples/sequences/gradient_echo_2d.py")
    print(vortiq.check(phantom, sequence))           # grid, memory, time to expect, problems
    signal = vortiq.simulate(phantom, sequence)      # complex64, channels x samples
    image = vortiq.reconstruct(signal, sequence)     # numpy images, upright

Sequences can also be recorded in the session itself with the statements of a script
(``from vortiq import tamsel`` or ``import tamsel``, then ``vortiq.Sequence.recorded()``).
``vortiq.plot`` draws a sequence's diagram and its k-space trajectory with matplotlib.

Units are the engine's: times in microseconds, T1 and T2 in milliseconds, off-resonance in
hertz, gradients in mT/m (with the default gradient geometry), RF amplitudes in microtesla.

What the kit's examples hold comes with the package: ``vortiq.phantoms.head(...)`` (the
numerical head phantom), ``vortiq.examples.sequence("gradient_echo_2d")`` (the sequence
library) and ``vortiq.examples.pulseq_path(...)`` (Pulseq files); the engine program runs as
``python -m vortiq``.
"""

import sys as _sys

from . import _core
from ._core import tamsel
from ._version import __version__
from .check import CheckReport, Finding, check
from .motion import RigidMotion
from .phantom import Phantom
from .reconstruction import Image, reconstruct
from .sequence import AcquisitionWindows, Sequence, Waveforms
from .simulation import IntravoxelWarning, RunFailed, simulate
from . import engine_program, examples, phantoms  # noqa: E402  (they build on the classes above)

__all__ = ["AcquisitionWindows", "CheckReport", "Finding", "Image", "IntravoxelWarning",
           "Phantom", "RigidMotion", "RunFailed", "Sequence", "Waveforms", "check", "examples",
           "phantoms", "reconstruct", "simulate", "tamsel", "__version__"]

# Scripts import the recording module by its own name; in this runtime that is this one.
_sys.modules["vortiq.tamsel"] = tamsel
_sys.modules.setdefault("tamsel", tamsel)
