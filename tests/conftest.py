"""Shared fixtures: where the built programs are, and a runner for vortiq command streams."""

import os
import subprocess
from pathlib import Path

import pytest

BUILD_DIR = Path(os.environ.get("KIT_BUILD_DIR", Path(__file__).resolve().parents[1] / "build")).resolve()
SOURCE_DIR = Path(os.environ.get("KIT_SOURCE_DIR", Path(__file__).resolve().parents[1]))


@pytest.fixture
def vortiq(tmp_path):
    """Runs build/bin/vortiq in a fresh directory with the given command text on stdin."""
    binary = BUILD_DIR / "bin" / "vortiq"

    def run(commands, cwd=None, timeout=60):
        return subprocess.run([str(binary)], input=commands.encode(), cwd=cwd or tmp_path,
                              capture_output=True, timeout=timeout)

    return run


@pytest.fixture
def fid_script(tmp_path):
    """Writes a free-induction-decay sequence script into the test's folder and returns its path:
    a short pulse, then `points` samples 10 us apart under constant gradients (mT/m) along the
    axes named in `gradients` (e.g. {"GX": 1.0}), so that every voxel precesses at its own
    frequency when any is non-zero."""

    def write(points=8, gradients=None):
        steps = "".join(f"        tamsel.{axis}(0.0, {value!r}, 0.0)\n"
                        for axis, value in (gradients or {}).items())
        path = tmp_path / "fid.py"
        path.write_text(
            "import tamsel\n"
            'with tamsel.Sequence("fid"):\n'
            '    with tamsel.Block("excite", 100.0):\n'
            "        tamsel.RF(0.0, [5.0] * 10, 10.0)\n"
            f'    with tamsel.Block("acquire", {10.0 * points + 100.0}):\n'
            f"{steps}"
            f"        tamsel.AD(0.0, {points}, 10.0)\n"
            "    with tamsel.Main():\n"
            '        tamsel.BlockRef("excite")\n'
            '        tamsel.BlockRef("acquire")\n')
        return path

    return write
