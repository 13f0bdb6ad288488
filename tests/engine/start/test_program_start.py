"""How the engine's programs start: the OpenMP wait policy the launcher settles before the
runtime loads (read back from libgomp's own report of its settings), the launcher's error when
the program library is missing, and the modules that hold the libraries only some commands need
(the program library does not load them; a missing module is a clear error of the command)."""

import os
import re
import shutil
import subprocess

import pytest
from conftest import BUILD_DIR

ENGINE = BUILD_DIR / "bin" / "vortiq"
POLICY_VARIABLES = ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "KMP_BLOCKTIME")


def runtime_settings(extra):
    """The wait settings libgomp reports when `vortiq --version` loads it with `extra` set."""
    env = {k: v for k, v in os.environ.items() if k not in POLICY_VARIABLES}
    env.update(extra, OMP_DISPLAY_ENV="verbose")
    done = subprocess.run([ENGINE, "--version"], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    found = dict(re.findall(r"^\s*(OMP_WAIT_POLICY|GOMP_SPINCOUNT) = '(\w+)'", done.stderr,
                            re.MULTILINE))
    if "GOMP_SPINCOUNT" not in found:
        pytest.skip("the OpenMP runtime is not libgomp: its settings report differs")
    return found


# (the user's settings, libgomp's wait policy and spin count): passive by default, and a user's
# choice through any of the three variables kept as given (KMP_BLOCKTIME is LLVM's, so libgomp
# keeps its own default then).
CASES = {
    "default": ({}, "PASSIVE", "0"),
    "active asked for": ({"OMP_WAIT_POLICY": "active"}, "ACTIVE", "30000000000"),
    "passive asked for": ({"OMP_WAIT_POLICY": "PASSIVE"}, "PASSIVE", "0"),
    "libgomp spin count": ({"GOMP_SPINCOUNT": "1000"}, "PASSIVE", "1000"),
    "LLVM block time": ({"KMP_BLOCKTIME": "5"}, "PASSIVE", "300000"),
}


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_wait_policy(case):
    extra, policy, spin_count = CASES[case]
    found = runtime_settings(extra)
    assert (found["OMP_WAIT_POLICY"], found["GOMP_SPINCOUNT"]) == (policy, spin_count)


def test_missing_program_library(tmp_path):
    (tmp_path / "bin").mkdir()
    launcher = shutil.copy(ENGINE, tmp_path / "bin" / "vortiq")
    done = subprocess.run([launcher, "--version"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert done.stdout == ""
    assert re.match(r".*vortiq: failed to load the program: .*libvortiq_program\.so", done.stderr)


def needed_libraries(path):
    if shutil.which("readelf") is None:
        pytest.skip("readelf (binutils) is not installed")
    dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True,
                             check=True).stdout
    return " ".join(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic))


# Each module's library, by the start of its file name.
MODULES = {"python": "libpython3", "ismrmrd": "libismrmrd", "nifti": "libnifti2"}


@pytest.mark.parametrize("program", ["vortiq", "vortiq-mpi"])
def test_optional_libraries_only_in_modules(program):
    library = BUILD_DIR / "lib" / f"lib{program}_program.so"
    if not library.exists():
        pytest.skip(f"{program} is not built")
    needed = needed_libraries(library)
    for name in (*MODULES.values(), "libhdf5"):
        assert name not in needed, needed
    for module, name in MODULES.items():
        assert name in needed_libraries(BUILD_DIR / "lib" / f"libvortiq_{module}_module.so")


def test_missing_module(tmp_path):
    for folder in ("bin", "lib"):
        (tmp_path / folder).mkdir()
    launcher = shutil.copy(ENGINE, tmp_path / "bin" / "vortiq")
    shutil.copy(BUILD_DIR / "lib" / "libvortiq_program.so", tmp_path / "lib")
    (tmp_path / "seq.py").write_text("import tamsel\n")
    done = subprocess.run([launcher], input='set sequence "seq.py"\nstart\n', cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert ("Failed to load the Python runtime for sequence scripts "
            "(libvortiq_python_module.so): ") in done.stderr
