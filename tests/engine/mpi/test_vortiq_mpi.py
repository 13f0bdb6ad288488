"""vortiq-mpi under mpirun with 1, 2 and 3 ranks against plain vortiq on the same command
stream: the same standard output (but for the measured time), standard error, exit status,
vortiq.ini and signal files; errors reported once with the single-process message and status;
maps that differ between hosts, a lost rank and an address-space limit that would hang the
start named on standard error; no rank left behind."""

import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import time

import nibabel as nib
import numpy as np
import pytest
from sequence_texts import gradient_echo, long_run

BUILD = pathlib.Path(os.environ.get("KIT_BUILD_DIR", "build")).resolve()
SOURCE = pathlib.Path(os.environ.get("KIT_SOURCE_DIR", ".")).resolve()
VORTIQ = BUILD / "bin" / "vortiq"
VORTIQ_MPI = BUILD / "bin" / "vortiq-mpi"
RUN_MPI = os.environ.get("KIT_RUN_MPI", str(SOURCE / "tests" / "engine" / "mpi" / "run_mpi.sh"))
IN_RANK_FOLDER = pathlib.Path(RUN_MPI).parent / "in_rank_folder.sh"
# Open MPI names a rank's host by gethostname().
HOST = socket.gethostname()
SANITIZED = "VORTIQ_SANITIZE:BOOL=ON" in (BUILD / "CMakeCache.txt").read_text()
# Two OpenMP threads per process keep three ranks on a small machine from crowding it.
ENV = dict(os.environ, OMP_NUM_THREADS="2")

SIZE = 24

# A Cartesian gradient echo of SIZE lines of SIZE samples, with a progress line per line.
GRADIENT_ECHO = gradient_echo(SIZE, "mpi echo", complex(20.0, 5.0), 5e4)
LONG_RUN = long_run(20000)

PHANTOM = [f"set dim {SIZE} {SIZE} 1", "set subvoxel-dim 2 3 1", "set actual-dim 256 256 5",
           'set pd "maps/pd.raw"', 'set t1 "maps/t1.raw"', 'set t2 "maps/t2.raw"', "clear",
           f"set dim {SIZE} {SIZE} 1", "set subvoxel-dim 2 3 1", "set actual-dim 256 256 5",
           'set pd "maps/pd.raw"', 'set t1 "maps/t1.raw"', 'set t2 "maps/t2.raw"',
           'set b0 "maps/b0.raw"', 'set b1- "maps/coil0.raw" dtype=complex64',
           'add b1- "maps/coil1.raw" dtype=complex64']


def save_t1(path, slope):
    """A T1 map of 500 stored as int16 with the header scaling `slope` (the values are 500
    times it)."""
    image = nib.Nifti1Image(np.full((SIZE, SIZE, 1), 500, np.int16), np.eye(4))
    image.header.set_slope_inter(slope, 0.0)
    nib.save(image, str(path))


@pytest.fixture
def folder(tmp_path):
    """Maps of a disc with an insert and an off-resonance ramp, two coils, the scripts."""
    maps = tmp_path / "maps"
    maps.mkdir()
    y, x = np.mgrid[0:SIZE, 0:SIZE]
    pd = np.where(np.hypot(x - SIZE / 2 + 0.5, y - SIZE / 2 + 0.5) < 0.4 * SIZE, 0.6, 0.0)
    pd[(x >= SIZE // 4) & (x < SIZE // 2) & (y >= SIZE // 5) & (y < SIZE // 3)] = 1.0
    pd.astype("<f4").tofile(maps / "pd.raw")
    np.full(pd.shape, 500.0, "<f4").tofile(maps / "t1.raw")
    np.where(x < SIZE // 2, 80.0, 40.0).astype("<f4").tofile(maps / "t2.raw")
    (3.0 * (x - SIZE / 2)).astype("<f4").tofile(maps / "b0.raw")
    (np.exp(1j * (x + 2 * y) / SIZE) * (1.0 - x / (2 * SIZE))).astype("<c8").tofile(
        maps / "coil0.raw")
    (np.exp(-1j * y / SIZE) * (0.5 + y / (2 * SIZE))).astype("<c8").tofile(maps / "coil1.raw")
    (maps / "unsorted.txt").write_text("0 0 0 0 0 0 0\n5 1 0 0 0 0 0\n4 0 0 0 0 0 0\n")
    save_t1(maps / "t1.nii", slope=1.0)
    # A nod and a turn over the echo's lines, and a band that flows along x.
    (maps / "walk.txt").write_text("0 0 0\n0 0 0 0 0 0 0\n400 1.5 -2 0.5 0 2 6\n"
                                   "900 -1 1 0 1 0 -3\n")
    np.where(abs(y - SIZE / 2) < 3, 400.0, 0.0).astype("<f4").tofile(maps / "vx.raw")
    np.where(x < SIZE // 2, 3e-3, 0.7e-3).astype("<f4").tofile(maps / "d.raw")
    (tmp_path / "echo.py").write_text(GRADIENT_ECHO)
    (tmp_path / "long.py").write_text(LONG_RUN)
    (tmp_path / "broken.py").write_text("import tamsel\nraise ValueError('no such sequence')\n")
    return tmp_path


def rank_of(pid):
    """The MPI rank Open MPI's launcher gave a process."""
    environment = (pathlib.Path("/proc") / str(pid) / "environ").read_bytes().split(b"\0")
    return int(next(v for v in environment if v.startswith(b"OMPI_COMM_WORLD_RANK="))[21:])


def vortiq_ranks(cwd):
    """Process ids of the vortiq-mpi processes working in `cwd`."""
    pids = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and os.readlink(entry / "exe") == str(VORTIQ_MPI) and \
                    os.readlink(entry / "cwd") == str(cwd):
                pids.append(int(entry.name))
        except OSError:
            pass
    return pids


def run(commands, cwd, ranks=None, timeout=120, arguments=()):
    """Plain vortiq (ranks None) or vortiq-mpi under mpirun; checks no rank outlives it."""
    program = [str(VORTIQ)] if ranks is None else [RUN_MPI, str(ranks), str(VORTIQ_MPI)]
    result = subprocess.run(program + list(arguments), input=commands, cwd=cwd, capture_output=True, text=True,
                            timeout=timeout, env=ENV)
    assert vortiq_ranks(cwd) == []
    return result


def without_time(out):
    return [line for line in out.split("\n") if not line.startswith("info time: ")]


def same_as_single(folder, commands, ranks):
    """Runs the commands both ways in two copies of the folder; returns both results."""
    single_dir, mpi_dir = folder / "single", folder / "mpi"
    for d in (single_dir, mpi_dir):
        d.mkdir()
        (d / "maps").symlink_to(folder / "maps")
        for script in ("echo.py", "long.py", "broken.py"):
            (d / script).symlink_to(folder / script)
    text = "\n".join(commands) + "\n"
    single, parallel = run(text, single_dir), run(text, mpi_dir, ranks)
    assert without_time(parallel.stdout) == without_time(single.stdout)
    assert parallel.stderr == single.stderr
    assert parallel.returncode == single.returncode
    ini = [(d / "vortiq.ini").read_text() if (d / "vortiq.ini").exists() else None
           for d in (single_dir, mpi_dir)]
    assert ini[0] == ini[1]
    return single_dir, mpi_dir, single


def assert_same_signal(a, b, total_m0):
    """The ranks' sums differ from the single process's only in the order of double-precision
    additions: each sum of the n < 10^4 isochromat terms is within n * 2^-53 * sum|term| <
    1e-12 * total_m0 (every term is at most m0 times a coil gain below 1), so after rounding to
    float32 a component differs by at most one float32 step plus that bound."""
    assert a.shape == b.shape
    for x, y in ((a.real, b.real), (a.imag, b.imag)):
        step = np.spacing(np.maximum(np.abs(x), np.abs(y)))
        assert np.all(np.abs(x.astype(np.float64) - y) <= step + 1e-12 * total_m0)


@pytest.mark.parametrize("ranks", [1, 2, 3])
def test_signal_files_equal_the_single_process_ones(folder, ranks):
    commands = PHANTOM + [
        "show", 'set sequence "echo.py"', 'var OUT "out/${SEQUENCE_NAME}"', "show", "start",
        'save complex "${OUT}_${SERIAL_ID}_coil${CHANNEL}.raw"', "system echo from system",
        "set subvoxel-dim 1 1 1", "start", 'save complex "${OUT}_${SERIAL_ID}_coil${CHANNEL}.raw"',
        "quit", "show"]
    single_dir, mpi_dir, single = same_as_single(folder, commands, ranks)
    assert single.returncode == 0 and single.stderr == ""
    assert single.stdout.count("\nfrom system\n") == 1
    names = sorted(p.name for p in (single_dir / "out").iterdir())
    assert names == [f"mpi_echo_{s}_coil{c}.raw" for s in (1, 2) for c in (0, 1)]
    assert sorted(p.name for p in (mpi_dir / "out").iterdir()) == names
    pd = np.fromfile(folder / "maps" / "pd.raw", "<f4")
    for name in names:
        a = np.fromfile(single_dir / "out" / name, "<c8")
        b = np.fromfile(mpi_dir / "out" / name, "<c8")
        assert a.size == SIZE * SIZE and np.abs(a).max() > 0
        assert_same_signal(a, b, total_m0=256 * 256 * 5 * 0.001 * pd.sum() / pd.size)


def assert_same_channels(folder, single_dir, mpi_dir):
    """The two channels' signal files "out0.raw" and "out1.raw" of both runs agree."""
    pd = np.fromfile(folder / "maps" / "pd.raw", "<f4")
    for channel in (0, 1):
        a = np.fromfile(single_dir / f"out{channel}.raw", "<c8")
        b = np.fromfile(mpi_dir / f"out{channel}.raw", "<c8")
        assert a.size == SIZE * SIZE and np.abs(a).max() > 0
        assert_same_signal(a, b, total_m0=256 * 256 * 5 * 0.001 * pd.sum() / pd.size)


@pytest.mark.parametrize("ranks", [2, 3])
def test_moving_phantom_signals_equal_the_single_process_ones(folder, ranks):
    """Rigid motion (played on every rank's walker alike) and flow (each rank moving its own
    isochromats) split over the ranks as a still phantom does."""
    commands = PHANTOM + ['set motion "maps/walk.txt" period=1000', 'set vx "maps/vx.raw"',
                          'set sequence "echo.py"', "start", 'save complex "out${CHANNEL}.raw"']
    single_dir, mpi_dir, single = same_as_single(folder, commands, ranks)
    assert single.returncode == 0 and single.stderr == ""
    assert_same_channels(folder, single_dir, mpi_dir)


def test_diffusing_phantom_signals_equal_the_single_process_ones(folder):
    """Random steps keyed by each isochromat's index among the whole phantom's: the ranks'
    shares take the single process's steps."""
    commands = PHANTOM + ['set diffusion "maps/d.raw"', "set seed 3", 'set sequence "echo.py"',
                          "start", 'save complex "out${CHANNEL}.raw"']
    single_dir, mpi_dir, single = same_as_single(folder, commands, 3)
    assert single.returncode == 0 and single.stderr == ""
    assert_same_channels(folder, single_dir, mpi_dir)


# Each error ends the program with the single-process message, once, and status; the lines up
# to it are echoed once.
ERRORS = {
    "missing map": PHANTOM + ['set t2 "maps/none.raw"', 'set sequence "echo.py"', "start"],
    "script error": PHANTOM + ['set sequence "broken.py"', "show"],
    "bad command": PHANTOM + ['set sequence "echo.py"', "start", "frobnicate", "show"],
    "no sequence": PHANTOM + ["start", "show"],
    "save into a file": PHANTOM + ['set sequence "echo.py"', "start", 'system touch plain',
                                   'save complex "plain/x${CHANNEL}.raw"', "show"],
    "runaway variable": ['var A "${A}${A}"', "show ${A}", "show"],
    "motion table out of order": PHANTOM + ['set motion "maps/unsorted.txt"',
                                            'set sequence "echo.py"', "start", "show"],
}


@pytest.mark.parametrize("case, ranks", [(case, 3) for case in sorted(ERRORS)] +
                         [("missing map", 2), ("script error", 2)])
def test_errors_are_reported_once_with_the_single_process_status(folder, case, ranks):
    _, _, single = same_as_single(folder, ERRORS[case], ranks)
    assert single.returncode == 1
    assert single.stderr.count("\n") >= 1 and single.stdout.count("show\n") == 0


@pytest.mark.parametrize("arguments", [["--version"], ["--bogus"], ["none.txt"],
                                       ["part1.txt", "part2.txt"]])
def test_program_arguments_work_as_in_vortiq(folder, arguments):
    (folder / "part1.txt").write_text("var A \"1\"\nshow\n")
    (folder / "part2.txt").write_text("show ${A}\nbogus\n")
    single = run("show\n", folder, arguments=arguments)
    parallel = run("show\n", folder, 2, arguments=arguments)
    assert (parallel.stdout, parallel.stderr, parallel.returncode) == \
        (single.stdout, single.stderr, single.returncode)
    assert single.stdout or single.stderr


def test_last_line_without_line_feed_is_executed(folder):
    result = run("show\nsystem touch made", folder, 3)
    assert result.returncode == 0 and result.stderr == "" and (folder / "made").exists()
    assert result.stdout.startswith("show\n{") and result.stdout.endswith("system touch made\n")


def start_long_run(cwd, ranks):
    commands = PHANTOM[7:13] + ['set sequence "long.py"', "start", "show"]
    (cwd / "long.txt").write_text("\n".join(commands) + "\n")
    with open(cwd / "long.txt") as stdin:
        process = subprocess.Popen([RUN_MPI, str(ranks), str(VORTIQ_MPI)], cwd=cwd, env=ENV,
                                   stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
    for line in process.stdout:
        if line.startswith("info simulation started."):
            break
    deadline = time.monotonic() + 30
    while len(vortiq_ranks(cwd)) < ranks and time.monotonic() < deadline:
        time.sleep(0.05)
    return process


@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM])
def test_a_signal_to_the_ranks_stops_all_with_the_single_process_status(folder, signal_number):
    """As a batch system or pkill delivers it, every rank gets the signal."""
    process = start_long_run(folder, 3)
    ranks = vortiq_ranks(folder)
    assert len(ranks) == 3
    for pid in ranks:
        os.kill(pid, signal_number)
    out, err = process.communicate(timeout=60)
    name = signal.Signals(signal_number).name
    assert err == f"Simulation interrupted by {name}.\n"
    assert process.returncode == 128 + signal_number
    assert "show" not in out and "finished" not in out
    assert vortiq_ranks(folder) == []


def test_a_signal_to_one_rank_stops_every_rank(folder):
    process = start_long_run(folder, 3)
    os.kill(max(vortiq_ranks(folder)), signal.SIGINT)
    _, err = process.communicate(timeout=60)
    assert err == "Simulation interrupted by SIGINT.\n" and process.returncode == 130
    assert vortiq_ranks(folder) == []


def test_a_signal_to_mpirun_stops_every_rank(folder):
    """Open MPI's mpirun ends the job itself (SIGTERM to every rank): no rank is left, and the
    status is mpirun's, not 0."""
    process = start_long_run(folder, 3)
    process.send_signal(signal.SIGINT)
    process.communicate(timeout=60)
    assert process.returncode != 0
    assert vortiq_ranks(folder) == []


def run_in_rank_folders(folder, commands, ranks):
    """vortiq-mpi with every rank in its own folder, folder/rank<N>, each holding its own copy
    of the maps, as on hosts with disks of their own. Returns the result and the folders."""
    folders = [folder / f"rank{r}" for r in range(ranks)]
    for d in folders:
        d.mkdir()
        shutil.copytree(folder / "maps", d / "maps")
        (d / "echo.py").symlink_to(folder / "echo.py")
    return folders, lambda: subprocess.run(
        [RUN_MPI, str(ranks), str(IN_RANK_FOLDER), str(folder), str(VORTIQ_MPI)],
        input="\n".join(commands) + "\n", cwd=folders[0], capture_output=True, text=True,
        timeout=120, env=ENV)


def change_voxel(path, dtype):
    values = np.fromfile(path, dtype)
    values[SIZE * SIZE // 2 + SIZE // 2] += 1
    values.tofile(path)


# How the last rank's copy of the maps differs, and the map file that then differs (None: it
# holds the same data).
OTHER_COPY = {
    "one off-resonance voxel": (lambda maps: change_voxel(maps / "b0.raw", "<f4"), "maps/b0.raw"),
    "one coil voxel": (lambda maps: change_voxel(maps / "coil1.raw", "<c8"), "maps/coil1.raw"),
    "the same voxels, another NIfTI scaling": (
        lambda maps: save_t1(maps / "t1.nii", slope=1.5), "maps/t1.nii"),
    "a longer file of the same data": (
        lambda maps: open(maps / "b0.raw", "ab").write(b"\0" * 64), None),
    "one motion row": (lambda maps: (maps / "walk.txt").write_text(
        (maps / "walk.txt").read_text().replace("400 1.5", "400 1.6")), "maps/walk.txt"),
}


@pytest.mark.parametrize("case", sorted(OTHER_COPY))
def test_maps_that_differ_on_another_host_stop_the_start(folder, case):
    change, differs = OTHER_COPY[case]
    commands = [line.replace('"maps/t1.raw"', '"maps/t1.nii"') for line in PHANTOM[7:]] + [
        'set motion "maps/walk.txt"', 'set sequence "echo.py"', "start",
        'save complex "out${CHANNEL}.raw"']
    folders, run_job = run_in_rank_folders(folder, commands, 2)
    change(folders[1] / "maps")
    result = run_job()
    for d in folders:
        assert vortiq_ranks(d) == []
    if differs is None:
        assert (result.returncode, result.stderr) == (0, "")
        assert (folders[0] / "out1.raw").stat().st_size == SIZE * SIZE * 8
        return
    assert result.stderr == (f'Map file:"{differs}" differs between rank 0 on host "{HOST}" and '
                             f'rank 1 on host "{HOST}": every host must hold the same map '
                             "files.\n")
    assert result.returncode == 1
    # start's one line on the sub-voxels comes before the maps are read
    assert re.search(r"\nstart\n(info intravoxel [^\n]*\n)?$", result.stdout)
    assert not (folders[0] / "out0.raw").exists()


def test_a_lost_rank_is_named_by_rank_zero(folder):
    """A rank killed outright: Open MPI ends the job and says nothing under -q; rank 0 names
    the rank and its host."""
    process = start_long_run(folder, 2)
    os.kill(next(p for p in vortiq_ranks(folder) if rank_of(p) == 1), signal.SIGKILL)
    out, err = process.communicate(timeout=60)
    assert err == (f'Rank 1 on host "{HOST}" stopped during the simulation: the MPI job ends, '
                   "and its signal is not saved.\n")
    assert process.returncode != 0 and "finished" not in out
    assert vortiq_ranks(folder) == []


@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops AddressSanitizer itself")
def test_an_address_space_limit_too_small_for_the_start_is_refused(folder):
    """Under such a limit Open MPI's shared-memory start fails in one process and every rank
    waits for ever at the first call; the limited rank refuses before MPI starts, and mpirun
    ends the job."""
    result = subprocess.run(
        [RUN_MPI, "1", str(VORTIQ_MPI), ":", "-n", "1", "prlimit", "--as=120000000",
         str(VORTIQ_MPI)], input="show\n", cwd=folder, capture_output=True, text=True,
        timeout=60, env=ENV)
    assert result.stderr == (f'The address space of rank 1 on host "{HOST}" is limited to 114 MiB '
                             "(ulimit -v); vortiq-mpi needs at least 528 MiB with 2 ranks on the "
                             "host, or the MPI start-up can hang. Raise the limit.\n")
    assert (result.returncode, result.stdout) == (1, "")
    assert vortiq_ranks(folder) == []
