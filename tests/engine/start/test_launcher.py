"""The programs' launcher: the OpenMP wait policy it settles before the runtime loads (read back
from libgomp's own report of its settings), and its error when the program library is missing."""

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
