"""Compiled pulse sequences: from a script file or recorded in this session, with their
waveforms and k-space trajectory evaluated by the engine's own code from the timeline it plays."""

import os
import sys
from dataclasses import dataclass

import numpy as np

from . import _core

# Proton gyromagnetic ratio over 2 pi: hertz per microtesla (the engine's constant).
GAMMA_HZ_PER_UT = _core.GYROMAGNETIC_RATIO_HZ_PER_UT

# A pulse whose nominal flip angle reaches this is a refocusing pulse for kspace(): midway
# between the 90 degrees of an excitation and the 180 of a refocusing pulse.
REFOCUSING_FLIP_DEG = _core.REFOCUSING_FLIP_DEGREES


@dataclass(frozen=True)
class Waveforms:
    """A sequence's waveforms, times in microseconds.

    rf_time, rf_duration, rf   every RF sample: its start, its length and its complex
                               amplitude in microtesla (constant over the sample)
    time, gx, gy, gz           gradient amplitude on each axis (mT/m with the default gradient
                               geometry), linear between the times; a time given twice is a jump
    adc_time                   the time of every acquisition sample
    rf_pulse, adc_window       the pulse of every RF sample and the window of every acquisition
                               sample: their index among the sequence's pulses and windows
    """

    rf_time: np.ndarray
    rf_duration: np.ndarray
    rf: np.ndarray
    time: np.ndarray
    gx: np.ndarray
    gy: np.ndarray
    gz: np.ndarray
    adc_time: np.ndarray
    rf_pulse: np.ndarray
    adc_window: np.ndarray


@dataclass(frozen=True)
class AcquisitionWindows:
    """A sequence's acquisition windows in timeline order: the time of the first sample (us),
    the number of samples and the sample spacing (us)."""

    time: np.ndarray
    points: np.ndarray
    dwell: np.ndarray


class Sequence:
    """A compiled pulse sequence: the engine's sorted timeline of gradient, RF and acquisition
    events. Make one with Sequence.from_script(path), Sequence.from_pulseq(path) or
    Sequence.recorded()."""

    def __init__(self, compiled):
        if not isinstance(compiled, _core.CompiledSequence):
            raise TypeError("use Sequence.from_script(path) or Sequence.recorded()")
        self._compiled = compiled

    @classmethod
    def from_script(cls, path):
        """Runs the sequence script at `path` in this Python runtime, with the script's folder
        as working directory and on the module path (restored afterwards), and compiles the
        sequence its `with tamsel.Sequence(...)` statement recorded. The script's own errors
        propagate; a script that completes no sequence raises RuntimeError."""
        path = os.fspath(path)
        with open(path, encoding="utf-8") as file:
            code = compile(file.read(), path, "exec")
        before = _core.recorded_count()
        folder = os.path.dirname(path)
        saved = os.getcwd()
        namespace = {"__name__": "__main__", "__file__": os.path.abspath(path),
                     "__builtins__": __builtins__}
        if folder:
            os.chdir(folder)
        search_entry = os.getcwd()
        sys.path.append(search_entry)
        try:
            exec(code, namespace)
        finally:
            sys.path.remove(search_entry)
            os.chdir(saved)
        if _core.recorded_count() == before:
            raise RuntimeError(f"The script {path!r} completed no sequence: record one in a "
                               "with statement on tamsel.Sequence.")
        return cls(_core.compile_recorded(path))

    @classmethod
    def from_pulseq(cls, path):
        """Reads a Pulseq file (format 1.2 to 1.5) into the engine's timeline, as the engine's
        `set sequence "file.seq"` does; its errors name the file, section and line."""
        return cls(_core.compile_pulseq(os.fspath(path)))

    @classmethod
    def recorded(cls):
        """Compiles the sequence the last completed `with tamsel.Sequence(...)` statement of
        this session recorded (in a notebook cell, for instance)."""
        return cls(_core.compile_recorded(""))

    @property
    def name(self):
        return self._compiled.name

    @property
    def file_name(self):
        return self._compiled.file_name

    @property
    def duration(self):
        """The end of the main loop on the timeline, in microseconds."""
        return self._compiled.clock

    @property
    def acquisition_samples(self):
        """Samples per receive channel of a complete run."""
        return self._compiled.acquisition_samples

    def __repr__(self):
        return (f"vortiq.Sequence(name={self.name!r}, duration={self.duration} us, "
                f"acquisition_samples={self.acquisition_samples})")

    def waveforms(self, t_range=None):
        """The RF, gradient and acquisition waveforms (see Waveforms), of the whole sequence or
        over t_range = (start, end) in microseconds: the RF pulses that overlap it (whole), the
        acquisition samples inside it and the gradients from its start to its end."""
        if t_range is None:
            return Waveforms(**_core.waveforms(self._compiled))
        try:
            start, end = (float(v) for v in t_range)
        except (TypeError, ValueError):
            raise ValueError(f"t_range: expected (start, end) in microseconds, got {t_range!r}") \
                from None
        if not start <= end:
            raise ValueError(f"t_range: the end must not come before the start, got {t_range!r}")
        return Waveforms(**_core.waveforms(self._compiled, start, end))

    def acquisition_windows(self):
        """The acquisition windows (see AcquisitionWindows)."""
        return AcquisitionWindows(**_core.acquisition_windows(self._compiled))

    def labels(self):
        """The labels of every acquisition window, in timeline order: a dictionary from each
        label some window names ("LIN", "SLC", "REV", ...) to an int32 array of its value at
        every window (0 before it is first set), as the Pulseq file's LABELSET and LABELINC or
        the script's AD(labels=...) set them. Empty when the sequence has none."""
        return _core.window_labels(self._compiled)

    def adc_times(self):
        """The time of every acquisition sample (us)."""
        return self.waveforms().adc_time

    def moments(self, times):
        """The time integral of every axis' gradient from 0 to each of `times` (us), in
        amplitude x microseconds, exact over the linear pieces; shape times.shape + (3,)."""
        times = np.asarray(times, float)
        return _core.moments(self._compiled, times.ravel()).reshape(times.shape + (3,))

    def kspace(self):
        """The k-space position (kx, ky, kz) at every acquisition sample, in cycles per mm with
        the default gradient geometry (GAMMA x 1e-6 x gradient moment in mT/m x us), shape
        (samples, 3). k is 0 at every excitation pulse and is negated at every refocusing pulse
        (nominal flip angle of 135 degrees or more), each at its reference time: the centre a
        Pulseq 1.5 file gives, else the pulse's magnitude peak; gradients move it in between."""
        return GAMMA_HZ_PER_UT * 1e-6 * _core.kspace(self._compiled)
