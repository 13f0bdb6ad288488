"""simulate(): the engine's solver on a phantom and a sequence, from Python."""

import warnings

from . import _core
from .phantom import Phantom
from .progress import progress_display
from .sequence import Sequence


class IntravoxelWarning(UserWarning):
    """The phantom holds fewer isochromats along an axis than the sequence's spoilers need to
    dephase a voxel (subvoxels="auto" places them)."""


def simulate(phantom, sequence, threads=None, progress=True):
    """Simulates `sequence` on `phantom` and returns the signal of every receive channel as a
    complex64 array of shape (channels, samples), samples in acquisition order: the values the
    engine's `save complex` writes, without a file.

    threads   OpenMP threads of the kernels (None: the OpenMP default and environment)
    progress  True: a progress bar (a widget in a notebook when ipywidgets is installed, text
              otherwise); False: none; a callable: called as progress(fraction, seconds,
              finished) a few times a second.

    With fewer sub-voxels along an axis than the sequence's spoilers and crushers need to
    dephase a voxel, an IntravoxelWarning names the axes and the remedy (subvoxels="auto").

    The interpreter lock is released while the engine runs; one simulation runs at a time in a
    process (a second call from another thread waits for the first). Ctrl-C (or a notebook's interrupt)
    stops the run and raises KeyboardInterrupt; a run the engine ends early raises
    RuntimeError with the engine's message.
    """
    if not isinstance(phantom, Phantom):
        raise TypeError(f"phantom: expected a vortiq.Phantom, got {type(phantom).__name__}")
    if not isinstance(sequence, Sequence):
        raise TypeError(f"sequence: expected a vortiq.Sequence, got {type(sequence).__name__}")
    if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int)):
        raise ValueError(f"threads: expected a positive count or None, got {threads!r}")
    sampling = phantom.intravoxel_sampling(sequence)
    if sampling["undersampled"]:
        warnings.warn(sampling["notice"], IntravoxelWarning, stacklevel=2)
    with progress_display(progress) as (callback, interval):
        return phantom._simulate(sequence._compiled, threads, callback, interval)
