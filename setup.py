"""Builds the `vortiq` package (with the engine program, the head phantom generator and the
example sequences) and the `recon` module with the kit's own CMake build, for the interpreter
that runs this file, and installs what CMake puts into build/python/.

    python3 -m venv --system-site-packages ~/venvs/vortiq
    ~/venvs/vortiq/bin/pip install --no-build-isolation .

VORTIQ_CMAKE_BUILD_DIR=<folder> packages an existing build of the kit (its python/ folder, as
`cmake --build` left it) instead of building again.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def kit_version():
    """The CMake project's version: the kit has one, and CMakeLists.txt holds it."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(\S+\s+VERSION\s+([0-9.]+)", text, re.MULTILINE)
    if not found:
        sys.exit("setup.py: no project(... VERSION x.y.z) line in CMakeLists.txt")
    return found.group(1)


def cmake_build(build):
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
    # The engine and the Python modules alone: no Qt, GoogleTest or google-benchmark.
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", f"-DPython_EXECUTABLE={sys.executable}",
                    "-DVORTIQ_VIEWERS=OFF", "-DVORTIQ_TESTS=OFF",
                    "-DVORTIQ_BENCHMARKS=OFF"], check=True)
    subprocess.run(["cmake", "--build", str(build), "-j", jobs, "--target", "recon",
                    "vortiq_python"], check=True)


class CMakeBuild(build_ext):
    """One CMake configure and build of the two Python targets; their output folder is the
    package tree that goes into the wheel."""

    def run(self):
        prebuilt = os.environ.get("VORTIQ_CMAKE_BUILD_DIR")
        if prebuilt:
            build = Path(prebuilt).resolve()
        else:
            build = Path(self.build_temp).resolve() / "cmake"
            cmake_build(build)
        python = build / "python"
        if not (python / "vortiq" / "bin" / "vortiq").is_file():
            sys.exit(f"setup.py: {python} holds no built vortiq package with its engine program")
        target = Path(self.build_lib)
        target.mkdir(parents=True, exist_ok=True)
        for module in python.glob("recon*.so"):
            shutil.copy2(module, target / module.name)
        shutil.copytree(python / "vortiq", target / "vortiq", dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("__pycache__"))


# The build tree stays apart from the CMake preset's own build/ contents.
setup(version=kit_version(), ext_modules=[Extension("vortiq._core", sources=[])],
      cmdclass={"build_ext": CMakeBuild}, packages=[], zip_safe=False,
      options={"build": {"build_base": "build/pip"}})
