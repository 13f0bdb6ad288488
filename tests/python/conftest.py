"""Fixtures for the Python API tests: the built package on the path, a small head phantom
written as raw files, and a short gradient echo recorded with tamsel in this process."""

import os
import sys
from pathlib import Path

import numpy as np
import pytest

BUILD_DIR = Path(os.environ.get("KIT_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
SOURCE_DIR = Path(os.environ.get("KIT_SOURCE_DIR", Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(BUILD_DIR / "python"))
sys.path.insert(0, str(SOURCE_DIR / "examples" / "phantoms"))

import head_phantom  # noqa: E402  (after the path set-up)
import vortiq  # noqa: E402
from vortiq import tamsel  # noqa: E402

GAMMA = 42.577478518  # Hz/uT, the engine's constant


class HeadPhantom:
    """A 32 x 32 head of 2 mm voxels with two receive coils, as raw files and a command file
    (2 x 2 sub-voxels), and the same maps read back into numpy."""

    SIZE, FOV, COILS, SUBVOXELS = 32, 64.0, 2, 2

    def __init__(self, folder):
        head_phantom.write_phantom(folder, self.SIZE, 1, coils=self.COILS, field=1.5,
                                             fov=self.FOV, thickness=5.0,
                                             subvoxels=self.SUBVOXELS)
        self.folder = folder
        self.commands = folder / "phantom.vq"
        shape = (self.SIZE, self.SIZE)
        self.maps = {n: np.fromfile(folder / f"{n}.raw", "<f4").reshape(shape)
                     for n in ("pd", "t1", "t2", "b0")}
        self.coils = [np.fromfile(folder / f"coil{k}.raw", "<c8").reshape(shape)
                      for k in range(self.COILS)]

    def arrays(self, **overrides):
        """vortiq.Phantom from the numpy maps, coils as (gain, phase) pairs."""
        arguments = dict(self.maps, fov_mm=(self.FOV, self.FOV, 5.0),
                         subvoxels=(self.SUBVOXELS, self.SUBVOXELS, 1),
                         b1_minus=[(c.real, c.imag) for c in self.coils])
        arguments.update(overrides)
        return vortiq.Phantom(**arguments)


@pytest.fixture(scope="session")
def head(tmp_path_factory):
    return HeadPhantom(tmp_path_factory.mktemp("head"))


def hard_pulse(flip_deg, samples=10, pitch=10.0):
    """B1 samples (uT) of a rectangular pulse with the given flip angle."""
    amplitude = np.radians(flip_deg) / (2 * np.pi * GAMMA * 1e-6 * samples * pitch)
    return [complex(amplitude)] * samples


class SmallEcho:
    """A Cartesian n x n gradient echo (or spin echo, with a 180 degree pulse between the
    prephaser and the read-out): trapezoids of known area, so the k-space position of every
    sample is known exactly: kx = (s - n/2) / FOV, ky = (line - n/2) / FOV."""

    RAMP, FLAT, DWELL = 100.0, 200.0, 10.0

    def __init__(self, n=16, fov_mm=64.0, spin_echo=False, tr=3000.0):
        self.n, self.fov, self.spin_echo, self.tr = n, fov_mm, spin_echo, tr
        self.read = 1.0 / (fov_mm * GAMMA * 1e-6 * self.DWELL)  # one k step per dwell, mT/m
        step_moment = 1.0 / (fov_mm * GAMMA * 1e-6)  # moment of one k step, mT/m x us
        # The read-out's ramp-up adds read * RAMP / 2 before its first sample.
        prephase = -(n / 2 * self.DWELL * self.read + self.read * self.RAMP / 2)
        sign = -1.0 if spin_echo else 1.0  # the refocusing pulse negates the encoding
        lobe = self.FLAT + self.RAMP
        self.prephase = sign * prephase / lobe
        self.phase = [sign * (line - n / 2) * step_moment / lobe for line in range(n)]

    def record(self):
        n, ramp, flat = self.n, self.RAMP, self.FLAT
        with tamsel.Sequence("small echo"):
            with tamsel.Block("excite", 200.0):
                tamsel.RF(0.0, hard_pulse(30.0), 10.0)
            with tamsel.Block("encode", flat + 2 * ramp):
                for channel, amplitude in ((tamsel.GX, self.prephase),
                                           (tamsel.GY, (self.phase, ["pe"]))):
                    channel(0.0, amplitude, ramp)
                    channel(ramp + flat, 0.0, ramp)
            with tamsel.Block("refocus", 300.0):
                tamsel.RF(100.0, hard_pulse(180.0), 10.0, phase=np.pi / 2)
            readout = n * self.DWELL
            with tamsel.Block("readout", readout + 2 * ramp):
                tamsel.GX(0.0, self.read, ramp)
                tamsel.AD(ramp, n, self.DWELL)
                tamsel.GX(ramp + readout, 0.0, ramp)
            with tamsel.Main():
                with tamsel.Loop("pe", n):
                    tamsel.BlockRef("excite")
                    tamsel.BlockRef("encode")
                    if self.spin_echo:
                        tamsel.BlockRef("refocus")
                    tamsel.BlockRef("readout")
                    tamsel.WaitUntil(self.tr)
        return vortiq.Sequence.recorded()

    def expected_kspace(self):
        s = np.arange(self.n)
        kx = np.tile((s - self.n / 2) / self.fov, self.n)
        ky = np.repeat((s - self.n / 2) / self.fov, self.n)
        return np.stack([kx, ky, np.zeros_like(kx)], axis=1)


@pytest.fixture(scope="session")
def small_echo():
    return SmallEcho().record()
