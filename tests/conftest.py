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
