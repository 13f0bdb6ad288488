"""Compiled pulse sequences: from a script file or recorded in this session, with their
waveforms and k-space trajectory computed from the timeline the engine plays."""

import os
import sys
from dataclasses import dataclass

import numpy as np

from . import _core

# Proton gyromagnetic ratio over 2 pi: hertz per microtesla (the engine's constant).
GAMMA_HZ_PER_UT = 42.577478518

# A pulse whose nominal flip angle reaches this is a refocusing pulse for kspace(): midway
# between the 90 degrees of an excitation and the 180 of a refocusing pulse.
REFOCUSING_FLIP_DEG = 135.0


@dataclass(frozen=True)
class Waveforms:
    """A sequence's waveforms, times in microseconds.

    rf_time, rf_duration, rf   every RF sample: its start, its length and its complex
                               amplitude in microtesla (constant over the sample)
    time, gx, gy, gz           gradient amplitude on each axis (mT/m with the default gradient
                               geometry), linear between the times; a time given twice is a jump
    adc_time                   the time of every acquisition sample
    """

    rf_time: np.ndarray
    rf_duration: np.ndarray
    rf: np.ndarray
    time: np.ndarray
    gx: np.ndarray
    gy: np.ndarray
    gz: np.ndarray
    adc_time: np.ndarray


class _Gradient:
    """One gradient id's amplitude as breakpoints (times, values), linear in between; the
    engine's ramp rule: an event at t starts a linear ramp from the amplitude reached at t to
    its value over its risetime (0: a jump)."""

    def __init__(self, times, values, risetimes):
        bt, bv = [], []
        t0 = t1 = a0 = a1 = 0.0  # current ramp from (t0, a0) to (t1, a1)
        for t, v, r in zip(times, values, risetimes):
            if t1 > t0 and t1 <= t:  # the previous ramp ended before this event
                bt.append(t1)
                bv.append(a1)
            a = a1 if t >= t1 or t1 <= t0 else a0 + (a1 - a0) * (t - t0) / (t1 - t0)
            bt.append(t)
            bv.append(a)
            if r == 0:
                bt.append(t)
                bv.append(v)
                t0 = t1 = t
                a0 = a1 = v
            else:
                t0, a0, t1, a1 = t, a, t + r, v
        if t1 > t0:
            bt.append(t1)
            bv.append(a1)
        self.t = np.asarray(bt, float)
        self.v = np.asarray(bv, float)

    def _at(self, t, index):
        """Values at t on the segment starting at breakpoint `index` (-1: before the first)."""
        n = self.t.size
        out = np.zeros(t.shape)
        inside = (index >= 0) & (index < n - 1)
        i = index[inside]
        t0, t1, v0, v1 = self.t[i], self.t[i + 1], self.v[i], self.v[i + 1]
        width = t1 - t0
        frac = np.divide(t[inside] - t0, width, out=np.zeros_like(width), where=width > 0)
        out[inside] = v0 + (v1 - v0) * frac
        out[index >= n - 1] = self.v[-1] if n else 0.0
        return out

    def left(self, t):
        return self._at(t, np.searchsorted(self.t, t, "left") - 1)

    def right(self, t):
        return self._at(t, np.searchsorted(self.t, t, "right") - 1)


def _nominal_flip_deg(samples, pitch):
    """The flip angle of a pulse on resonance at gain 1, after removing the linear phase ramp of
    a frequency offset (so that a slice-offset pulse is judged like its centred twin)."""
    if samples.size == 0:
        return 0.0
    step = np.angle(np.sum(samples[1:] * np.conj(samples[:-1]))) if samples.size > 1 else 0.0
    demodulated = samples * np.exp(-1j * step * np.arange(samples.size))
    return np.degrees(2 * np.pi * GAMMA_HZ_PER_UT * 1e-6 * abs(np.sum(demodulated)) * pitch)


class Sequence:
    """A compiled pulse sequence: the engine's sorted timeline of gradient, RF and acquisition
    events. Make one with Sequence.from_script(path), Sequence.from_pulseq(path) or
    Sequence.recorded()."""

    def __init__(self, compiled):
        if not isinstance(compiled, _core.CompiledSequence):
            raise TypeError("use Sequence.from_script(path) or Sequence.recorded()")
        self._compiled = compiled
        self._timeline = None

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

    def _columns(self):
        if self._timeline is None:
            self._timeline = self._compiled.timeline()
        return self._timeline

    def _gradients(self):
        """Per gradient id: its _Gradient and its (x, y, z) axis factors."""
        c = self._columns()
        ids = np.asarray(c["grad_id"], dtype=object)
        out = []
        for gid, factors in c["gradients"].items():
            mine = ids == gid
            out.append((_Gradient(c["grad_time"][mine], c["grad_value"][mine],
                                  c["grad_risetime"][mine]), np.asarray(factors, float)))
        return out

    def _axis_breakpoints(self):
        """Times (each breakpoint twice: left and right value) and the x, y, z amplitudes."""
        gradients = self._gradients()
        times = np.unique(np.concatenate([g.t for g, _ in gradients] + [np.zeros(0)]))
        t = np.repeat(times, 2)
        axes = np.zeros((3, t.size))
        for g, factors in gradients:
            values = np.empty(t.size)
            values[0::2] = g.left(times)
            values[1::2] = g.right(times)
            axes += factors[:, None] * values[None, :]
        return t, axes

    def _rf_pulses(self):
        c = self._columns()
        bounds = np.concatenate([[0], np.cumsum(c["rf_count"])])
        return [(c["rf_time"][j], c["rf_pitch"][j], c["rf_samples"][bounds[j]:bounds[j + 1]])
                for j in range(c["rf_time"].size)]

    def adc_times(self):
        c = self._columns()
        counts = np.maximum(c["ad_points"], 0)
        window = np.repeat(np.arange(counts.size), counts)
        first = np.concatenate([[0], np.cumsum(counts)[:-1]]) if counts.size else counts
        index = np.arange(window.size) - np.repeat(first, counts)
        return c["ad_time"][window] + index * c["ad_pitch"][window]

    def waveforms(self):
        """The RF, gradient and acquisition waveforms (see Waveforms)."""
        pulses = self._rf_pulses()
        rf_time = [t + p * np.arange(s.size) for t, p, s in pulses]
        rf_duration = [np.full(s.size, p) for _, p, s in pulses]
        rf = [s for _, _, s in pulses]
        t, axes = self._axis_breakpoints()

        def joined(parts, dtype):
            return np.concatenate(parts).astype(dtype) if parts else np.zeros(0, dtype)

        return Waveforms(joined(rf_time, float), joined(rf_duration, float),
                         joined(rf, complex), t, axes[0], axes[1], axes[2], self.adc_times())

    def moments(self, times):
        """The time integral of every axis' gradient from 0 to each of `times` (us), in
        amplitude x microseconds, exact over the linear pieces; shape times.shape + (3,)."""
        times = np.asarray(times, float)
        t, axes = self._axis_breakpoints()
        if t.size == 0:
            return np.zeros(times.shape + (3,))
        # The integral from before the first event (amplitude 0 there) to every breakpoint.
        area = np.concatenate([np.zeros((3, 1)),
                               np.cumsum(np.diff(t) * (axes[:, 1:] + axes[:, :-1]) / 2, axis=1)],
                              axis=1)

        def integral(x):
            i = np.searchsorted(t, x, "right") - 1
            j = np.clip(i, 0, t.size - 1)
            k = np.minimum(j + 1, t.size - 1)  # the last breakpoint: constant from there on
            width = t[k] - t[j]
            frac = np.divide(x - t[j], width, out=np.zeros_like(width), where=width > 0)
            a = axes[:, j] + (axes[:, k] - axes[:, j]) * frac
            out = area[:, j] + (x - t[j]) * (axes[:, j] + a) / 2
            out[:, i < 0] = 0.0
            return out.T

        # The engine's walk starts at time 0.
        return (integral(times.ravel()) - integral(np.zeros(1))).reshape(times.shape + (3,))

    def kspace(self):
        """The k-space position (kx, ky, kz) at every acquisition sample, in cycles per mm with
        the default gradient geometry (GAMMA x 1e-6 x gradient moment in mT/m x us), shape
        (samples, 3). k is 0 at the centre of every excitation pulse and is negated at the
        centre of every refocusing pulse (nominal flip angle of 135 degrees or more); gradients
        move it in between."""
        adc = self.adc_times()
        pulses = self._rf_pulses()
        centres = np.array([t + p * s.size / 2 for t, p, s in pulses])
        refocusing = np.array([_nominal_flip_deg(s, p) >= REFOCUSING_FLIP_DEG
                               for _, p, s in pulses], bool)
        order = np.argsort(centres, kind="stable")
        centres, refocusing = centres[order], refocusing[order]
        m_centres = self.moments(centres) if centres.size else np.zeros((0, 3))
        # k just after each pulse centre, relative to the moment at that centre.
        base = np.zeros((centres.size, 3))
        for j in range(centres.size):
            if refocusing[j] and j > 0:
                base[j] = -(base[j - 1] + m_centres[j] - m_centres[j - 1])
            elif refocusing[j]:
                base[j] = -m_centres[j]
        m_adc = self.moments(adc)
        last = np.searchsorted(centres, adc, "right") - 1
        k = m_adc.copy()  # before any pulse: the moment since time 0
        after = last >= 0
        k[after] = base[last[after]] + m_adc[after] - m_centres[last[after]]
        return GAMMA_HZ_PER_UT * 1e-6 * k

    def plot(self, t_range=None, **options):
        """vortiq.plot.sequence(self, t_range, ...)."""
        from . import plot
        return plot.sequence(self, t_range=t_range, **options)
