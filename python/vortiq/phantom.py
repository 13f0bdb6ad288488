"""Phantoms from numpy arrays or from an existing command file."""

import numbers
import os

import numpy as np

from . import _core
from .motion import RigidMotion

_REAL_MAPS = ("pd", "t1", "t2", "b0", "gx", "gy", "gz")
# The engine counts sub-voxels and isochromats per voxel in signed 32 bits.
_COUNT_MAX = 2**31 - 1


def _as_native(array):
    """A C-contiguous array in native byte order; no copy when it already is one."""
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    return np.ascontiguousarray(array)


def _real_array(name, value, shape=None):
    """`value` as a real array the engine reads with its own conversion (any integer or float
    type; booleans and other float widths are widened exactly or to float64 first)."""
    if isinstance(value, numbers.Real) and shape is not None:
        return np.full(shape, value, dtype=np.float64)
    try:
        array = np.asarray(value)
    except Exception as error:  # ragged lists and the like
        raise ValueError(f"{name}: expected a numpy array of real numbers ({error})") from None
    kind = array.dtype.kind
    if kind == "c":
        raise ValueError(f"{name}: complex values given, but this map needs real numbers")
    if kind == "b":
        array = array.astype(np.uint8)
    elif kind == "f" and array.dtype.itemsize not in (4, 8):
        array = array.astype(np.float64)
    elif kind not in "iuf":
        raise ValueError(f"{name}: expected real numbers, got an array of dtype {array.dtype}")
    if shape is not None and array.shape != shape:
        raise ValueError(f"{name}: shape {array.shape} does not match the shape {shape} of pd")
    return _as_native(array)


def _coil_array(name, value, shape):
    """A transmit or receive map: None (gain 1, phase 0), a real array (gain, phase 0), a
    complex array (gain |c|, phase angle(c)) or a (gain, phase) pair of real arrays (phase in
    radians). The engine gets (gain, phase) pairs, as in a complex map file."""
    if value is None:
        return None
    if isinstance(value, tuple):
        if len(value) != 2:
            raise ValueError(f"{name}: a tuple must be a (gain, phase) pair of arrays")
        gain = _real_array(f"{name} gain", value[0], shape)
        phase = _real_array(f"{name} phase", value[1], shape)
        single = gain.dtype == np.float32 and phase.dtype == np.float32
        pairs = np.empty(shape, np.complex64 if single else np.complex128)
        pairs.real, pairs.imag = gain, phase
        return pairs
    array = np.asarray(value)
    if array.dtype.kind == "c":
        if array.shape != shape:
            raise ValueError(f"{name}: shape {array.shape} does not match the shape {shape} of pd")
        pairs = np.empty(shape, np.complex128)
        pairs.real, pairs.imag = np.abs(array), np.angle(array)
        return pairs
    return _real_array(name, array, shape)


def _velocity_maps(velocity, shape):
    """The velocity maps vx, vy, vz (mm/s) of `velocity`: None, or a triple of arrays of the
    shape of pd, numbers or None (0 along that axis)."""
    if velocity is None:
        return {}
    if isinstance(velocity, np.ndarray) or not isinstance(velocity, (tuple, list)) \
            or len(velocity) != 3:
        raise ValueError("velocity: expected (vx, vy, vz), each an array of the shape of pd, a "
                         "number or None")
    maps = {}
    for name, value in zip(("vx", "vy", "vz"), velocity):
        if value is not None:
            maps[name] = _real_array(f"velocity {name}", value, shape)
    return maps


def _diffusion_maps(diffusion, shape):
    """The diffusion map of `diffusion` (mm^2/s): None, a number or an array of the shape of pd
    (isotropic), or an array of that shape with a last axis of six tensor components xx, yy,
    zz, xy, xz, yz, which the engine reads as six volumes one after the other."""
    if diffusion is None:
        return {}
    array = diffusion if isinstance(diffusion, numbers.Real) else np.asarray(diffusion)
    if isinstance(array, np.ndarray) and array.shape == tuple(shape) + (6,):
        tensor = _real_array("diffusion", array)
        return {"diffusion_tensor": _as_native(np.moveaxis(tensor, -1, 0))}
    if isinstance(array, np.ndarray) and array.dtype.kind in "biuf" \
            and array.shape != tuple(shape):
        raise ValueError(f"diffusion: shape {array.shape} is neither the shape {shape} of pd "
                         f"(isotropic) nor {tuple(shape) + (6,)} (a tensor: xx yy zz xy xz yz)")
    return {"diffusion": _real_array("diffusion", array, shape)}


def _triple(name, value, kind):
    try:
        values = tuple(value)
    except TypeError:
        raise ValueError(f"{name}: expected three numbers (x, y, z), got {value!r}") from None
    if len(values) != 3 or not all(isinstance(v, kind) for v in values):
        raise ValueError(f"{name}: expected three numbers (x, y, z), got {value!r}")
    return values


class Phantom:
    """A digital phantom: maps over a voxel grid, in the units of the command language.

    Arrays are indexed [z, y, x] (3D) or [y, x] (2D, one slice), so that x varies fastest in
    memory as in the engine's raw files; every map has the shape of `pd`.

    pd        proton density (voxels with pd == 0 hold no isochromat)
    t1, t2    relaxation times in milliseconds (floored at 0.001 ms)
    b0        off-resonance in hertz (default 0)
    gx/gy/gz  gradient geometry: position along the axis as a fraction of the field of view
              (default: (i - n//2) / n, the voxel's offset from the centre)
    b1_plus   transmit field (default gain 1, phase 0)
    b1_minus  list of receive channels (default one channel of gain 1, phase 0)
    fov_mm    field of view (x, y, z) in mm (the command language's actual-dim)
    subvoxels isochromats per voxel along (x, y, z), spread evenly over the voxel, each
              reading the maps at its own centre; or "auto": chosen from the sequence when a
              simulation starts, along the axes its spoilers and crushers twist across a
              voxel, intravoxel_samples_per_turn per turn of twist (at most 64 per voxel;
              see docs/simulation.md)
    t2star    T2* in milliseconds (default none): with isochromats_per_voxel > 1 every
              sub-voxel holds that many isochromats, their off-resonance spread over the
              Lorentzian line of T2* (the command language's t2star and isochromats-per-voxel)
    motion    a vortiq.RigidMotion: the whole phantom translates and turns along it (the
              command language's set motion); None: it stands still
    velocity  (vx, vy, vz) in mm/s per voxel (arrays, numbers or None for 0): every isochromat
              moves at its voxel's velocity, and one that leaves the field of view re-enters
              at the opposite face with its equilibrium magnetisation (set vx, vy, vz)
    diffusion diffusivity in mm^2/s: a number or an array of the shape of pd (isotropic, set
              diffusion), or an array of that shape with a last axis of six tensor components
              xx, yy, zz, xy, xz, yz (set diffusion-tensor); every isochromat takes Gaussian
              random steps (see docs/simulation.md). None: no diffusion
    seed      the key of the random steps (set seed): the same seed, the same steps

    The coil maps take a real array (a gain), a complex array c (gain |c|, phase angle(c)) or a
    (gain, phase) tuple of real arrays, phase in radians. t1, t2, b0 and the gradient maps also
    take a single number for the whole grid. Any real dtype is accepted; values are rounded to
    float32 as the engine rounds the elements of a raw file.
    """

    def __init__(self, pd, t1, t2, b0=None, b1_plus=None, b1_minus=None, gx=None, gy=None,
                 gz=None, fov_mm=(256.0, 256.0, 256.0), subvoxels=(1, 1, 1), t2star=None,
                 isochromats_per_voxel=1, intravoxel_samples_per_turn=32, motion=None,
                 velocity=None, diffusion=None, seed=0):
        pd = _real_array("pd", pd)
        if pd.ndim not in (2, 3):
            raise ValueError(f"pd: expected a 2D [y, x] or 3D [z, y, x] array, got {pd.ndim}D")
        if pd.size == 0:
            raise ValueError(f"pd: the array is empty (shape {pd.shape})")
        shape = pd.shape
        maps = {"pd": pd}
        for name, value in (("t1", t1), ("t2", t2), ("t2star", t2star), ("b0", b0), ("gx", gx),
                            ("gy", gy), ("gz", gz)):
            if value is None and name in ("t1", "t2"):
                raise ValueError(f"{name}: a map is required")
            if value is not None:
                maps[name] = _real_array(name, value, shape)
        maps.update(_velocity_maps(velocity, shape))
        maps.update(_diffusion_maps(diffusion, shape))
        if (isinstance(seed, bool) or not isinstance(seed, numbers.Integral)
                or not 0 <= seed < 2**64):
            raise ValueError(f"seed: expected an integer from 0 to 2**64 - 1, got {seed!r}")
        self._seed = int(seed)
        if motion is not None and not isinstance(motion, RigidMotion):
            raise TypeError(f"motion: expected a vortiq.RigidMotion or None, got "
                            f"{type(motion).__name__}")
        self._motion = motion
        if b1_minus is None:
            b1_minus = [None]
        elif isinstance(b1_minus, np.ndarray):
            b1_minus = [b1_minus]
        elif not isinstance(b1_minus, list):
            raise ValueError("b1_minus: expected a list of receive maps (a (gain, phase) pair "
                             "is one map: give [(gain, phase)])")
        fov = _triple("fov_mm", fov_mm, numbers.Real)
        if not all(np.isfinite(v) and v > 0 for v in fov):
            raise ValueError(f"fov_mm: expected finite positive lengths in mm, got {fov_mm!r}")
        automatic = isinstance(subvoxels, str)
        if automatic and subvoxels != "auto":
            raise ValueError(f"subvoxels: expected three counts or \"auto\", got {subvoxels!r}")
        sub = (1, 1, 1) if automatic else _triple("subvoxels", subvoxels, numbers.Integral)
        if any(v < 1 for v in sub):
            raise ValueError(f"subvoxels: every count must be at least 1, got {subvoxels!r}")
        if any(v > _COUNT_MAX for v in sub):
            raise ValueError(f"subvoxels: every count must be at most {_COUNT_MAX}, got "
                             f"{subvoxels!r}")
        per_turn = intravoxel_samples_per_turn
        if (isinstance(per_turn, bool) or not isinstance(per_turn, numbers.Integral)
                or not 1 <= per_turn <= _COUNT_MAX):
            raise ValueError("intravoxel_samples_per_turn: expected a count of at least 1, got "
                             f"{per_turn!r}")
        if (isinstance(isochromats_per_voxel, bool)
                or not isinstance(isochromats_per_voxel, numbers.Integral)
                or isochromats_per_voxel < 1):
            raise ValueError("isochromats_per_voxel: expected a count of at least 1, got "
                             f"{isochromats_per_voxel!r}")
        if isochromats_per_voxel > _COUNT_MAX:
            raise ValueError(f"isochromats_per_voxel: expected a count of at most {_COUNT_MAX}, "
                             f"got {isochromats_per_voxel!r}")
        self._maps = maps
        self._transmit = _coil_array("b1_plus", b1_plus, shape)
        self._receive = [_coil_array(f"b1_minus[{i}]", m, shape) for i, m in enumerate(b1_minus)]
        self._shape = shape
        full = shape if len(shape) == 3 else (1,) + shape
        self._dim = (full[2], full[1], full[0])
        self._fov = tuple(float(v) for v in fov)
        self._subvoxels = "auto" if automatic else tuple(int(v) for v in sub)
        self._sampling = _core.Subvoxels(tuple(int(v) for v in sub), automatic, int(per_turn))
        self._copies = int(isochromats_per_voxel)
        self._description = None

    @classmethod
    def from_commands(cls, path):
        """The phantom that a command file describes (set dim, subvoxel-dim,
        isochromats-per-voxel, actual-dim, the map commands, add b1-, clear, var and ${NAME}), its maps read from their raw files
        when a simulation starts; relative file names are taken against the current working
        directory, as the engine takes them. Other commands (set sequence, start, save, show,
        system, version) are passed over, and quit ends the reading."""
        self = cls.__new__(cls)
        self._description = _core.read_phantom_commands(os.fspath(path))
        self._maps, self._transmit, self._receive, self._motion = None, None, None, None
        self._seed = None
        d = self._description
        self._dim, self._subvoxels, self._fov = d.dim, d.subvoxel_dim, d.actual_dim
        self._shape = None
        return self

    @property
    def dim(self):
        """Voxels along (x, y, z)."""
        return self._dim

    @property
    def fov_mm(self):
        return self._fov

    @property
    def subvoxels(self):
        """Isochromats per voxel along (x, y, z), or "auto"."""
        return self._subvoxels

    def intravoxel_sampling(self, sequence):
        """What a simulation of this phantom with `sequence` places inside each voxel, and why:
        a dict of turns_per_voxel (the largest twist the sequence's gradients wind across a
        voxel between two RF pulses, per axis), samples_per_turn, auto (what "auto" places: a
        point count for points along a twist of one direction, samples_per_turn phases per
        turn; else the sub-voxels along x, y and z, samples_per_turn per turn along every
        twisted axis), points_per_voxel, capped (whether auto placed fewer, to stay within 64
        per voxel), used (what the simulation places), undersampled (the axes, as "xz" and the
        like, along which `used` holds fewer than the twist needs) and notice (the engine's
        line about it, "" when there is nothing to say)."""
        from .sequence import Sequence
        if not isinstance(sequence, Sequence):
            raise TypeError(f"sequence: expected a vortiq.Sequence, got {type(sequence).__name__}")
        if self._description is not None:
            return _core.sampling_of_description(self._description, sequence._compiled)
        return _core.sampling_of_arrays(self._dim, self._sampling, self._fov, sequence._compiled)

    @property
    def receive_channels(self):
        if self._description is not None:
            return self._description.receive_channels
        return len(self._receive)

    def __repr__(self):
        if self._description is not None:
            return f"vortiq.Phantom.from_commands({self._description.describe()})"
        return (f"vortiq.Phantom(dim={self._dim}, fov_mm={self._fov}, "
                f"subvoxels={self._subvoxels}, receive_channels={len(self._receive)})")

    def _check(self, sequence, max_gradient, max_slew):
        if self._description is not None:
            return _core.check_description(self._description, sequence, max_gradient, max_slew)
        return _core.check_arrays(self._dim, self._sampling, self._fov, self._copies,
                                  self._maps, self._transmit, self._receive, self._table(),
                                  sequence, max_gradient, max_slew, seed=self._seed)

    def _simulate(self, sequence, threads, progress, interval):
        if self._description is not None:
            return _core.simulate_description(self._description, sequence, threads, progress,
                                              interval)
        return _core.simulate_arrays(self._dim, self._sampling, self._fov, self._copies,
                                     self._maps, self._transmit, self._receive, self._table(),
                                     sequence, threads, progress, interval, seed=self._seed)

    @property
    def motion(self):
        """The phantom's vortiq.RigidMotion, or None (for a command file's phantom its set motion
        file is read when a simulation starts)."""
        return self._motion

    def _table(self):
        return None if self._motion is None else self._motion._table
