"""Rigid motion of a whole phantom: a table of poses over time."""

import os

import numpy as np

from . import _core


def _column(name, value, width):
    try:
        array = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{name}: expected real numbers ({error})") from None
    if width == 1:
        if array.ndim != 1:
            raise ValueError(f"{name}: expected a 1D array of times, got shape {array.shape}")
    elif array.ndim != 2 or array.shape[1] != 3:
        raise ValueError(f"{name}: expected an (n, 3) array of x, y, z, got shape {array.shape}")
    return np.ascontiguousarray(array)


class RigidMotion:
    """The rigid motion of a phantom, as the command language's `set motion` reads it from a
    trajectory file: one pose per time, linear in between, held before the first and after the
    last, and repeated every `period_ms` when given.

    times_ms        (n,) times in milliseconds, increasing
    translation_mm  (n, 3) translation along x, y, z in millimetres
    rotation_deg    (n, 3) rotation about x, y and z in degrees, applied about the centre of the
                    field of view (where the gradient maps are 0) in that order, before the
                    translation
    period_ms       the table covers one period from 0 and then repeats; None: it does not

    A table the engine cannot use (unsorted or repeated times, NaN or infinite values, a period
    shorter than the table) raises ValueError naming the row. RigidMotion.from_file reads a
    trajectory file with the engine's reader.
    """

    def __init__(self, times_ms, translation_mm, rotation_deg, period_ms=None):
        times = _column("times_ms", times_ms, 1)
        translation = _column("translation_mm", translation_mm, 3)
        rotation = _column("rotation_deg", rotation_deg, 3)
        if not len(times) == len(translation) == len(rotation):
            raise ValueError(f"RigidMotion: {len(times)} times, {len(translation)} translations "
                             f"and {len(rotation)} rotations: one of each per row")
        period = self._period(period_ms)
        try:
            self._table = _core.rigid_motion_from_arrays(times, translation, rotation, period)
        except ValueError as error:
            raise ValueError(f"RigidMotion: {error}") from None

    @classmethod
    def from_file(cls, path, period_ms=None):
        """The motion of a trajectory file (the layout of `set motion`: time in ms, translation
        x y z in mm, rotation about x y z in degrees per row; a first line of three zeros is
        passed over). Its errors name the file and the line."""
        self = cls.__new__(cls)
        try:
            self._table = _core.rigid_motion_from_file(os.fspath(path), cls._period(period_ms))
        except RuntimeError as error:
            raise ValueError(str(error)) from None
        return self

    @staticmethod
    def _period(period_ms):
        if period_ms is None:
            return None
        if isinstance(period_ms, bool) or not isinstance(period_ms, (int, float, np.number)):
            raise ValueError(f"period_ms: expected a time in ms or None, got {period_ms!r}")
        return float(period_ms)

    @property
    def times_ms(self):
        return self._table.times_ms

    @property
    def translation_mm(self):
        return self._table.translation_mm

    @property
    def rotation_deg(self):
        return self._table.rotation_deg

    @property
    def period_ms(self):
        return self._table.period_ms

    def __len__(self):
        return len(self.times_ms)

    def __repr__(self):
        period = "" if self.period_ms is None else f", period_ms={self.period_ms:g}"
        return (f"vortiq.RigidMotion({len(self)} rows from {self.times_ms[0]:g} to "
                f"{self.times_ms[-1]:g} ms{period})")
