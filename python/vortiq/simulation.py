"""simulate(): the engine's solver on a phantom and a sequence, from Python."""

import warnings

from .phantom import Phantom
from .progress import progress_display
from .sequence import Sequence


class IntravoxelWarning(UserWarning):
    """The phantom holds fewer isochromats along an axis than the sequence's spoilers need to
    dephase a voxel (subvoxels="auto" places them)."""


class RunFailed(RuntimeError):
    """A simulation the engine ended early: a kernel or the timeline walker failed while it
    ran. Like the program, which goes on with the partial signal, it keeps what was acquired:

    signal            complex64, (channels, samples_held): the samples before the failure
    samples_held      samples per channel the signal holds
    samples_expected  samples per channel of a complete run
    message           the engine's message
    """

    def __init__(self, message, signal, samples_held, samples_expected):
        super().__init__(f"{message} (the run ended early: the signal holds {samples_held} of "
                         f"the {samples_expected} expected samples per receive channel)")
        self.message = message
        self.signal = signal
        self.samples_held = samples_held
        self.samples_expected = samples_expected


def simulate(phantom, sequence, threads=None, progress=True):
    """Simulates `sequence` on `phantom` and returns the signal of every receive channel as a
    complex64 array of shape (channels, samples), samples in acquisition order: the values the
    engine's `save complex` writes, without a file.

    threads   threads of the kernels (None: all cores, or OMP_NUM_THREADS where it is set); the
              signal is the same bits on any count
    progress  True: a progress bar (a widget in a notebook when ipywidgets is installed, text
              otherwise); False: none; a callable: called as progress(fraction, seconds,
              finished) a few times a second.

    With fewer sub-voxels along an axis than the sequence's spoilers and crushers need to
    dephase a voxel, an IntravoxelWarning names the axes and the remedy (subvoxels="auto").

    The interpreter lock is released while the engine runs; one simulation runs at a time in a
    process (a second call from another thread waits for the first; a call from the progress
    callable, on the running thread, raises RuntimeError). Ctrl-C (or a notebook's interrupt)
    stops the run and raises KeyboardInterrupt; a run the engine ends early raises RunFailed,
    which carries the partial signal.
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
        signal, ended_early = phantom._simulate(sequence._compiled, threads, callback, interval)
    if ended_early is not None:
        message, held, expected = ended_early
        raise RunFailed(message, signal, held, expected)
    return signal
