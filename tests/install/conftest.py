"""A virtual environment with the package installed as the README says (pip, no build
isolation, Debian's numpy and matplotlib through the system site packages), and a folder
outside the checkout to run in.

KIT_INSTALLED_VENV names an environment installed already (scripts/test --thorough makes one
with pip's own CMake build); otherwise pip packages this build's python/ folder."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

BUILD_DIR = Path(os.environ.get("KIT_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
SOURCE_DIR = Path(os.environ.get("KIT_SOURCE_DIR", Path(__file__).resolve().parents[2]))
KERNEL = "vortiq-test"


def user_environment(venv):
    """The environment of a user who activated `venv`: its bin/ first on PATH, nothing of the
    kit's build on the module path, Jupyter's own data (the registered kernels) in a folder of
    the environment rather than the home folder. The notebook tools keep memory until exit, so
    on the sanitizer build leaks are not checked in these child processes."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("PYTHONPATH", "MPLBACKEND", "KIT_BUILD_DIR", "KIT_SOURCE_DIR")}
    environment.update(PATH=f"{venv / 'bin'}{os.pathsep}{os.environ.get('PATH', '')}",
                       VIRTUAL_ENV=str(venv), JUPYTER_DATA_DIR=str(venv / "jupyter-data"),
                       PYDEVD_DISABLE_FILE_VALIDATION="1",
                       ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    return environment


@pytest.fixture(scope="session")
def venv(tmp_path_factory):
    if os.environ.get("KIT_INSTALLED_VENV"):
        venv = Path(os.environ["KIT_INSTALLED_VENV"])
    else:
        venv = tmp_path_factory.mktemp("venv") / "vortiq"
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                       check=True, capture_output=True)
        environment = dict(user_environment(venv), VORTIQ_CMAKE_BUILD_DIR=str(BUILD_DIR))
        done = subprocess.run([str(venv / "bin" / "pip"), "install", "--quiet", "--no-deps",
                               "--no-build-isolation", str(SOURCE_DIR)], env=environment,
                              capture_output=True, text=True, timeout=240)
        assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-3000:]
    subprocess.run([str(venv / "bin" / "python"), "-m", "ipykernel", "install", "--user",
                    "--name", KERNEL], env=user_environment(venv), check=True,
                   capture_output=True)
    return venv


@pytest.fixture
def outside(tmp_path):
    """An empty folder outside the checkout."""
    assert SOURCE_DIR.resolve() not in tmp_path.resolve().parents
    return tmp_path


@pytest.fixture
def run_in_venv(venv, outside):
    """Runs a command in `outside` as the user of `venv` would."""

    def run(command, timeout=120, **keywords):
        return subprocess.run(command, cwd=outside, env=user_environment(venv),
                              capture_output=True, text=True, timeout=timeout, **keywords)

    return run
