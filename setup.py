"""Builds the `vortiq` package and the `recon` module with the kit's own CMake build, for the
interpreter that runs this file, and installs what CMake puts into build/python/.

    python3 -m venv --system-site-packages ~/venvs/vortiq
    ~/venvs/vortiq/bin/pip install --no-build-isolation .
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    """One CMake configure and build of the two Python targets; their output folder is the
    package tree that goes into the wheel."""

    def run(self):
        build = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
        # The engine and the Python modules alone: no Qt, GoogleTest or google-benchmark.
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", f"-DPython_EXECUTABLE={sys.executable}",
                        "-DVORTIQ_VIEWERS=OFF", "-DVORTIQ_TESTS=OFF",
                        "-DVORTIQ_BENCHMARKS=OFF"], check=True)
        subprocess.run(["cmake", "--build", str(build), "-j", jobs, "--target", "recon",
                        "vortiq_python"], check=True)
        target = Path(self.build_lib)
        target.mkdir(parents=True, exist_ok=True)
        python = build / "python"
        for module in python.glob("recon*.so"):
            shutil.copy2(module, target / module.name)
        shutil.copytree(python / "vortiq", target / "vortiq", dirs_exist_ok=True)


# The build tree stays apart from the CMake preset's own build/ contents.
setup(ext_modules=[Extension("vortiq._core", sources=[])], cmdclass={"build_ext": CMakeBuild},
      packages=[], zip_safe=False, options={"build": {"build_base": "build/pip"}})
