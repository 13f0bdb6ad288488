"""vortiq's own command line (help, version, command files, unknown options) and the progress
line drawn on a terminal during start."""

import os
import pty
import subprocess

import numpy as np
import pytest
from conftest import BUILD_DIR

ENGINE = str(BUILD_DIR / "bin" / "vortiq")
USAGE = "usage: vortiq [--progress | --no-progress] [--threads N] [--quiet] [FILE...]"


def run(args, cwd, stdin=""):
    return subprocess.run([ENGINE, *args], input=stdin, cwd=cwd, capture_output=True, text=True,
                          timeout=60)


@pytest.fixture
def command_files(tmp_path):
    (tmp_path / "a.vq").write_text('var WHO "a"\nsystem echo from-${WHO}\n')
    (tmp_path / "b.vq").write_text("system echo from-b-${WHO}\n")
    (tmp_path / "bad.vq").write_text("version\nbogus\n")
    return tmp_path


# (arguments, standard input, status, what standard output ends with, standard error starts with)
CASES = {
    "help": (["--help"], "", 0, "2 for a usage error, 130 / 143 after a run stopped by SIGINT / "
             "SIGTERM.\n", ""),
    "version": (["--version"], "show\n", 0, "vortiq 1.0.0\n", ""),
    "files in turn": (["a.vq", "b.vq"], "system echo never\n", 0, "from-a\nsystem echo "
                      "from-b-a\nfrom-b-a\n", ""),
    "stdin as -": (["a.vq", "-"], "system echo stdin-${WHO}\n", 0, "stdin-a\n", ""),
    "stdin without files": ([], "system echo plain\n", 0, "plain\n", ""),
    "line numbers run on": (["a.vq", "bad.vq"], "", 1, "version\nbogus\n",
                            "Syntax error occurred in line: 4\n"),
    "missing file": (["a.vq", "none.vq"], "", 1, "", 'Failed to read command file:"none.vq".\n'),
    "unknown option": (["--frobnicate"], "", 2, "", 'vortiq: unknown option "--frobnicate"\n'),
    "option after --": (["--", "--help"], "", 1, "", 'Failed to read command file:"--help".\n'),
    "threads not a count": (["--threads", "2x"], "", 2, "",
                            'vortiq: --threads needs a positive count, not "2x"\n'),
    "threads zero": (["--threads=0"], "", 2, "",
                     'vortiq: --threads needs a positive count, not "0"\n'),
    "threads without a count": (["--threads"], "", 2, "", "vortiq: --threads needs a count\n"),
}


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_command_line(command_files, case):
    args, stdin, status, out_end, err_start = CASES[case]
    done = run(args, command_files, stdin)
    assert done.returncode == status, done.stderr
    assert done.stdout.endswith(out_end)
    assert done.stderr.startswith(err_start)
    if case == "missing file":
        assert done.stdout == ""  # nothing runs before every file is open
    if case == "help":
        assert done.stdout.startswith(USAGE + "\n")
    if case == "unknown option" or case.startswith("threads"):
        assert USAGE in done.stderr and done.stdout == ""


SCRIPT = """\
import tamsel
with tamsel.Sequence("fid"):
    with tamsel.Block("b", 1000.0):
        tamsel.RF(0.0, [1.0], 10.0)
        tamsel.AD(20.0, 64, 10.0)
    with tamsel.Main():
        with tamsel.Loop("l", 20):
            tamsel.BlockRef("b")
"""
COMMANDS = ('set dim 4 4 1\nset actual-dim 4 4 1\nset pd "m.raw"\nset t1 "t1.raw"\n'
            'set t2 "m.raw"\nset sequence "fid.py"\nstart\nquit\n')


@pytest.fixture
def small_run(tmp_path):
    np.full(16, 100.0, np.float32).tofile(tmp_path / "m.raw")
    np.full(16, 1000.0, np.float32).tofile(tmp_path / "t1.raw")
    (tmp_path / "fid.py").write_text(SCRIPT)
    (tmp_path / "run.vq").write_text(COMMANDS)
    return tmp_path


def run_on_terminal(args, cwd):
    """Runs vortiq with standard error on a pseudo-terminal; returns (status, stdout, terminal)."""
    leader, follower = pty.openpty()
    child = subprocess.Popen([ENGINE, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=follower)
    os.close(follower)
    seen = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the child closed the terminal
            break
        if not chunk:
            break
        seen += chunk
    os.close(leader)
    out = child.stdout.read().decode()
    return child.wait(timeout=60), out, seen.decode()


def test_progress_line_on_a_terminal_and_none_in_a_pipe(small_run):
    status, out, terminal = run_on_terminal(["run.vq"], small_run)
    assert status == 0, terminal
    # drawn in place, ending in its final state and a line feed, once even for a short run
    final = terminal.rstrip("\r\n").split("\r")[-1]
    assert final.startswith("simulation 100.0 %  elapsed ") and "left 0:00" in final
    assert final.endswith(" isochromat-samples/s\x1b[K")
    assert "info simulation finished." in out  # the info lines stay on standard output

    quiet, _, terminal = run_on_terminal(["--no-progress", "run.vq"], small_run)
    assert quiet == 0 and terminal == ""
    piped = run(["run.vq"], small_run)
    assert piped.returncode == 0 and piped.stderr == ""
    forced = subprocess.run([ENGINE, "--progress", "run.vq"], cwd=small_run, capture_output=True,
                            timeout=60)
    assert forced.returncode == 0 and forced.stderr.startswith(b"\rsimulation ")
    assert "info simulation finished." in forced.stdout.decode()


def test_threads_give_the_default_signal_and_quiet_keeps_the_run_lines(small_run):
    """The signal is the same bits on any thread count (64 x 64 voxels: 16 chunks of
    isochromats to share out); --quiet leaves out the sequence's own lines (one per loop
    iteration) and keeps the run's start and end lines."""
    rng = np.random.default_rng(5)
    rng.uniform(0.5, 1.5, 4096).astype(np.float32).tofile(small_run / "pd64.raw")
    rng.uniform(-50, 50, 4096).astype(np.float32).tofile(small_run / "b064.raw")
    commands = (COMMANDS.replace("set dim 4 4 1", "set dim 64 64 1")
                .replace('set pd "m.raw"', 'set pd "pd64.raw"\nset b0 "b064.raw"')
                .replace('"m.raw"', '"t2.raw"').replace('"t1.raw"', '"t1_64.raw"')
                .replace("start\n", 'start\nsave complex "${S}.raw"\n'))
    np.full(4096, 1000.0, np.float32).tofile(small_run / "t1_64.raw")
    np.full(4096, 100.0, np.float32).tofile(small_run / "t2.raw")
    (small_run / "save.vq").write_text(commands)
    signals = {}
    for name, args in {"default": [], "one": ["--threads", "1"], "three": ["--threads=3"],
                       "sixteen": ["--threads", "16", "--quiet"]}.items():
        done = run([*args, "-", "save.vq"], small_run, stdin=f'var S "{name}"\n')
        assert done.returncode == 0, done.stderr
        info = [line for line in done.stdout.splitlines() if line.startswith("info ")]
        assert info[:2] == ["info number of isochromats: 4096", "info simulation started."]
        assert info[-2] == "info simulation finished." and info[-1].startswith("info time: ")
        assert len(info) == (4 if "--quiet" in args else 4 + 20), info
        signals[name] = (small_run / f"{name}.raw").read_bytes()
    assert len(signals["default"]) == 20 * 64 * 8
    assert all(signal == signals["default"] for signal in signals.values())
