"""An independent numpy model of what the example sequences should acquire, and the tools the
tests compare the engine's images with.

The model has two halves:
- `hard_pulse_echoes`: every isochromat through one repetition after another, with
  instantaneous rotations at the pulse centres, free precession at its off-resonance and exact
  relaxation in between; it gives the transverse magnetisation at every echo. Gradients do not
  appear: on the test phantom (one isochromat per voxel, on the image grid) every spoiler and
  crusher winds whole turns, every echo is refocused and every repetition is balanced, so they
  leave no phase.
- `acquire`: the samples a line holds, sum over the isochromats of the echo magnetisation,
  evolved to the sample's time and encoded with exp(+2 pi i k . r), k in steps of 1/FOV.
The viewers' line placement (`place`) and unitary transform (`reconstruct`) follow the viewer
documentation, not the engine or the sequences, so a sequence that acquires a line at the
wrong k-space position or in the wrong order gives an image that differs from the model's.
"""

import math
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples" / "tools"))
from script_constants import script_constants  # noqa: E402,F401  (re-exported for the tests)

GAMMA = 42.577478518  # MHz/T


class Isochromats:
    """The test phantom's isochromats: one per voxel with proton density, at the positions of
    vortiq's default gradient maps ((i - n/2) voxels from the centre), in mm."""

    def __init__(self, folder, dim, extent_mm, z_centre_mm=0.0):
        nx, ny, nz = dim
        def load(name):
            path = Path(folder) / (name + ".raw")
            if not path.exists():
                return np.zeros((nz, ny, nx), np.float32)
            return np.fromfile(path, "<f4").reshape(nz, ny, nx)
        pd = load("pd")
        keep = pd > 0
        z, y, x = np.nonzero(keep)
        self.x = (x - nx // 2) * extent_mm[0] / nx
        self.y = (y - ny // 2) * extent_mm[1] / ny
        self.z = (z - nz // 2) * extent_mm[2] / nz + z_centre_mm
        self.pd, self.t1, self.t2, self.b0 = (load(n)[keep].astype(float)
                                              for n in ("pd", "t1", "t2", "b0"))
        self.voxel = (x, y, z)

    def __len__(self):
        return self.pd.size

    def evolution(self, dt_us):
        """exp((i w - 1/T2) dt): free precession and T2 decay over dt (us, any shape + (n,))."""
        dt = np.asarray(dt_us, float)[..., None]
        return np.exp(dt * (2j * np.pi * self.b0 * 1e-6 - 1e-3 / self.t2))


def rotation(flip, phase):
    """Rotation by `flip` about (cos phase, sin phase, 0), right-handed like the engine's RF
    (about +x, z turns to -y)."""
    u = np.array([math.cos(phase), math.sin(phase), 0.0])
    cross = np.array([[0.0, -u[2], u[1]], [u[2], 0.0, -u[0]], [-u[1], u[0], 0.0]])
    return (math.cos(flip) * np.eye(3) + math.sin(flip) * cross
            + (1 - math.cos(flip)) * np.outer(u, u))


def hard_pulse_echoes(iso, pulses, echoes, tr, repetitions, pulse_phase=None):
    """Transverse magnetisation (repetitions, len(echoes), isochromats) at the echo times.

    pulses: (time_us, flip_rad, phase_rad) within a repetition, times from any origin;
    pulse_phase(rep): an extra phase of every pulse of repetition `rep` (RF spoiling), which
    the receiver removes again."""
    m = np.zeros((3, len(iso)))
    m[2] = iso.pd
    r1, r2 = 1e-3 / iso.t1, 1e-3 / iso.t2
    w = 2 * np.pi * iso.b0 * 1e-6
    events = sorted([(t, 0, f, p) for t, f, p in pulses] + [(t, 1, 0.0, 0.0) for t in echoes])
    origin = min(t for t, *_ in events)
    out = np.zeros((repetitions, len(echoes), len(iso)), complex)

    def free(m, dt):
        c, s, e2 = np.cos(w * dt), np.sin(w * dt), np.exp(-dt * r2)
        return np.array([(c * m[0] - s * m[1]) * e2, (s * m[0] + c * m[1]) * e2,
                         iso.pd - (iso.pd - m[2]) * np.exp(-dt * r1)])

    for rep in range(repetitions):
        extra = pulse_phase(rep) if pulse_phase else 0.0
        clock, echo = origin, 0
        for time, kind, flip, phase in events:
            m = free(m, time - clock)
            clock = time
            if kind == 0:
                m = rotation(flip, phase + extra) @ m
            else:
                out[rep, echo] = (m[0] + 1j * m[1]) * np.exp(-1j * extra)
                echo += 1
        m = free(m, origin + tr - clock)
    return out


def acquire(iso, magnetisation, kx, ky, kz, dt, fov_mm, fov_z_mm=None):
    """Samples of every line: magnetisation (lines, isochromats) at the line's echo; kx (lines
    or 1, samples), ky, kz (lines) in k-space steps; dt (lines or 1, samples): time of each
    sample from its line's echo. The receiver's FOV centring (-1)^(s + row + partition) is not
    included: see `centre`."""
    fz = fov_z_mm or 1.0
    line_phase = np.exp(2j * np.pi * (np.outer(ky, iso.y) / fov_mm + np.outer(kz, iso.z) / fz))
    weights = (magnetisation * line_phase).astype(np.complex64)
    kx, dt = np.atleast_2d(kx), np.atleast_2d(dt)
    lines = np.empty((weights.shape[0], kx.shape[1]), np.complex64)
    # Lines share a read-out trajectory within each group of rows: one matrix product each.
    for g in range(kx.shape[0]):
        read = np.exp(2j * np.pi * np.outer(iso.x, kx[g]) / fov_mm) * iso.evolution(dt[g]).T
        rows = slice(g, None, kx.shape[0])
        lines[rows] = weights[rows] @ read.astype(np.complex64)
    return lines


def centre(lines, rows, partitions=None):
    """The receiver's FOV centring: sample s of a line in row r (and partition p) times
    (-1)^(s + r + p)."""
    sign = (-1.0) ** (np.asarray(rows) + (0 if partitions is None else np.asarray(partitions)))
    return lines * sign[:, None] * (-1.0) ** np.arange(lines.shape[1])[None, :]


# --- the viewers' placement and transform, after docs/viewer.md ----------------------------

def place(layout, lines, n, depth=1, weighting=None):
    """k-space volume (depth, M, M) from the file's lines (lines, n) in the viewer's order."""
    lines = np.asarray(lines)
    if layout == "EchoPlanar":
        k = np.zeros((1, 256, 256), complex)
        for line, samples in enumerate(lines):
            if line % 2:
                samples = samples[(128 - np.arange(128)) % 128]
            k[0, 64 + line, 64:192] = samples
        return k
    if layout == "Volume":
        return lines.reshape(depth, n, n)
    k = np.zeros((depth, n, n), complex)
    for line, samples in enumerate(lines):
        if layout in ("Cartesian", "Interleaved"):
            z, y = line % depth, line // depth
        elif layout == "FastSpinEcho":
            t, e = divmod(line, 8)
            z, p = t % depth, t // depth
            y = fast_spin_echo_row(n, weighting, p, e)
        else:
            raise ValueError(layout)
        k[z, y] = samples
    return k


def fast_spin_echo_row(n, weighting, shot, echo):
    """The fast spin echo viewers' row for echo `echo` of shot `shot` (docs/viewer.md)."""
    h = n // 16
    if weighting == "T2W":
        return h * echo + shot if shot < h else (n - h) - h * echo + (shot - h)
    return (n // 2 - h) - h * echo + shot if shot < h else n // 2 + h * echo + (shot - h)


def reconstruct(kspace, volume=False):
    """Unitary forward DFT along x and y (and z for a volume), no shift, like the viewers."""
    axes = (-3, -2, -1) if volume else (-2, -1)
    return np.fft.fftn(kspace, axes=axes, norm="ortho")


# --- comparisons ---------------------------------------------------------------------------

def correlation(a, b):
    """Normalised (Pearson) correlation of two images."""
    a = np.ravel(a).astype(float)
    b = np.ravel(b).astype(float)
    a -= a.mean()
    b -= b.mean()
    return float(a @ b / math.sqrt((a @ a) * (b @ b)))


def dilate(mask, pixels):
    """The mask grown by `pixels` in every in-plane direction (a square neighbourhood)."""
    grown = mask.copy()
    for dy in range(-pixels, pixels + 1):
        for dx in range(-pixels, pixels + 1):
            grown |= np.roll(np.roll(mask, dy, axis=-2), dx, axis=-1)
    return grown


def ghost_ratio(image, mask, margin=2):
    """Ghosting along the phase-encoding direction (y): the mean magnitude above and below the
    head (in its columns, beyond its rows grown by `margin`, where no read-out ringing reaches),
    over the mean magnitude inside the head."""
    rows, columns = mask.any(axis=1), mask.any(axis=0)
    near = dilate(rows[:, None], margin)[:, 0]
    region = np.zeros_like(mask)
    region[np.ix_(~near, columns)] = True
    return float(np.abs(image)[region].mean() / np.abs(image)[mask].mean())


# --- orientation ---------------------------------------------------------------------------

MARKER = 7  # head_phantom.TISSUES["marker"]: the orientation markers' class


def tissue_classes(folder, dim):
    """The phantom's tissue.raw, shape (z, y, x)."""
    nx, ny, nz = dim
    return np.fromfile(Path(folder) / "tissue.raw", np.uint8).reshape(nz, ny, nx)


def brightest_outside_head(image, head):
    """(z, y, x) of the brightest pixel of a volume (Z, Y, X) away from the head: outside the
    `head` mask grown by one pixel in-plane, where only its ringing reaches."""
    away = np.where(dilate(head, 1), 0.0, np.abs(image))
    return np.unravel_index(np.argmax(away), away.shape)
