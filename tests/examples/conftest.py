"""Fixtures for the example-sequence tests: small head phantoms, and a runner that simulates a
sequence through vortiq and reconstructs it with kspace-recon."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

BUILD_DIR = Path(os.environ.get("KIT_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
SOURCE_DIR = Path(os.environ.get("KIT_SOURCE_DIR", Path(__file__).resolve().parents[2]))
SEQUENCES = SOURCE_DIR / "examples" / "sequences"
sys.path.insert(0, str(SEQUENCES))  # sequence_blocks: trajectories and line orders

import sequence_reference as ref  # noqa: E402  (after the path set-up)

# The test phantom: 32 x 32 voxels of 2 mm, the pixel size of a 128 x 128 image over 256 mm,
# so every voxel is one isochromat on the image grid (voxel i lands on pixel i + 48). The
# 64 mm head is small, but every tissue class and the off-resonance map are there.
SIZE, VOXEL_MM = 32, 2.0
PHANTOMS = {
    # name: (depth, z voxel in mm, z centre in mm)
    "slice": (1, None, 0.0),
    # The centre of slice 6 (the one the viewers show) of 24 slices 6 mm apart, 36 mm below
    # the centre. One isochromat per voxel cannot dephase, so a slice's magnetisation shows
    # up again in the echoes of the slices after it; with tissue in one slice only, every line
    # still holds a single, predictable contribution.
    "slice 6 of 24": (1, None, -36.0),
    # Partitions 15, 16 and 17 of a 3D grid of 4 mm partitions.
    "partitions": (3, 4.0, 0.0),
}


def _head_phantom_module():
    path = SOURCE_DIR / "examples" / "phantoms" / "head_phantom.py"
    spec = importlib.util.spec_from_file_location("head_phantom", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Phantom:
    """A written test phantom: its folder, command file and isochromats."""

    def __init__(self, folder, depth, voxel_z, z_centre):
        _head_phantom_module().write_phantom(folder, SIZE, depth, coils=1, field=1.5,
                                             fov=SIZE * VOXEL_MM, thickness=5.0, subvoxels=1,
                                             voxel_z=voxel_z, z_centre=z_centre)
        self.folder = folder
        self.commands = (folder / "phantom.vq").read_text()
        extent_z = 5.0 if depth == 1 else depth * voxel_z
        self.iso = ref.Isochromats(folder, (SIZE, SIZE, depth),
                                   (SIZE * VOXEL_MM, SIZE * VOXEL_MM, extent_z), z_centre)


@pytest.fixture(scope="session")
def phantoms(tmp_path_factory):
    """The test phantoms by name, written once per session."""
    root = tmp_path_factory.mktemp("phantoms")
    return {name: Phantom(root / name.replace(" ", "_"), *spec)
            for name, spec in PHANTOMS.items()}


def simulate(phantom, script, folder):
    """Runs `script` on the phantom through vortiq in `folder`; returns the signal of the one
    receive channel, complex64 in acquisition order. The run is also saved as MRD raw data,
    "scan.h5" in `folder`."""
    commands = phantom.commands + (f'set sequence "{script}"\nstart\n'
                                   'save complex "signal${CHANNEL}.raw"\n'
                                   'save ismrmrd "scan.h5"\nquit\n')
    done = subprocess.run([str(BUILD_DIR / "bin" / "vortiq")], input=commands.encode(),
                          cwd=folder, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    return np.fromfile(folder / "signal0.raw", "<c8")


def kspace_recon(config, raw_file, folder):
    """Magnitude volume (Z, M, M) of kspace-recon's reconstruction of `raw_file`."""
    out = folder / config
    subprocess.run([str(BUILD_DIR / "bin" / "kspace-recon"), "--config", config, str(raw_file),
                    "--out", str(out)], check=True, capture_output=True, timeout=60)
    _, depth, size = viewer_sizes(config)
    return np.fromfile(out / "abs.flt", "<f4").reshape(depth, size, size)


def viewer_sizes(config):
    """(N, Z, M) of a viewer configuration, from kspace-recon --list."""
    listing = subprocess.run([str(BUILD_DIR / "bin" / "kspace-recon"), "--list"], check=True,
                             capture_output=True, text=True).stdout
    for line in listing.splitlines():
        name, nnz, _, image = line.split("\t")[:4]
        if name == config:
            n, _, z = (int(v) for v in nnz.split("x"))
            return n, z, int(image.split()[1].split("x")[0])
    raise KeyError(config)


@pytest.fixture(scope="session")
def example_run(tmp_path_factory):
    """example_run(phantom, script_name, config) -> (signal, magnitude volume of the viewer
    configuration or None without one, the run's folder, which holds its "scan.h5"); each
    combination is simulated once per session, so tests of its images share the run."""
    runs = {}

    def run(phantom, script, config=None):
        key = (phantom.folder, script, config)
        if key not in runs:
            folder = tmp_path_factory.mktemp("run")
            signal = simulate(phantom, SEQUENCES / script, folder)
            image = kspace_recon(config, folder / "signal0.raw", folder) if config else None
            runs[key] = signal, image, folder
        return runs[key]

    return run


@pytest.fixture(scope="session")
def run_example(example_run):
    """run_example(phantom, script_name, config) -> (signal, magnitude volume)."""
    return lambda phantom, script, config: example_run(phantom, script, config)[:2]
