"""Pulseq out and back in: the shared files read, written and read again give the same timeline;
every example sequence that the format can hold, saved and read back, simulates to the same
signal; the ones it cannot hold are refused naming the first offending event."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

from shared_data import shared_folder

BUILD = pathlib.Path(os.environ.get("KIT_BUILD_DIR", "build")).resolve()
SOURCE = pathlib.Path(os.environ.get("KIT_SOURCE_DIR", ".")).resolve()
SHARED = shared_folder()
DUMP = BUILD / "tests" / "pulseq_timeline_dump"
VORTIQ = BUILD / "bin" / "vortiq"
EXAMPLES = SOURCE / "examples" / "sequences"


def vortiq(commands, cwd):
    # One thread: these runs are small, and a team of threads only waits on a busy machine.
    env = dict(os.environ, OMP_NUM_THREADS="1")
    return subprocess.run([VORTIQ], input=commands, capture_output=True, text=True, cwd=cwd,
                          env=env)


def dump(path, *options):
    out = subprocess.run([DUMP, *options, path], check=True, capture_output=True, text=True)
    return out.stdout.splitlines()


def numbers(lines):
    return np.array([[float(x) for x in line.split()[1:]] for line in lines])


@pytest.mark.parametrize("name", ["gre.seq", "gre_v1.4.seq", "gre_v1.2.seq", "fid.seq",
                                  "seq_make_radial.seq", "../epi-benchmark/"
                                  "epi_100x100_TE100_FOV230.seq"])
def test_shared_file_written_and_read_again_gives_the_same_timeline(tmp_path, name):
    original = SHARED / "pulseq" / name
    written = tmp_path / "written.seq"
    run = vortiq(f'set sequence "{original}"\nsave sequence "{written}"\n', tmp_path)
    assert run.returncode == 0, run.stderr
    before, after = dump(original), dump(written)
    assert before[:6] == after[:6]  # duration, counts, name
    # Moments at every sample and over the whole sequence: the waveforms are the same
    # piecewise-linear functions, up to the rounding of sums over the whole sequence.
    a, b = numbers(before[6:]), numbers(after[6:])
    np.testing.assert_allclose(b, a, rtol=0, atol=1e-9 * max(1.0, np.abs(a).max()))
    # The pulses and windows: same times and spacings; RF sums to the shapes' rounding (1e-12).
    events_before, events_after = dump(original, "--events"), dump(written, "--events")
    assert [e.split()[0] for e in events_before] == [e.split()[0] for e in events_after]
    np.testing.assert_allclose(numbers(events_after), numbers(events_before), rtol=1e-9,
                               atol=1e-9)


def test_per_sample_receiver_phase_is_refused_by_the_1_4_writer(tmp_path):
    # epi_rs.seq modulates its receiver's phase per sample (a 1.5 feature): read as one window
    # per sample, which 1.4 can only hold as windows closer than a block apart.
    run = vortiq(f'set sequence "{SHARED / "pulseq" / "epi_rs.seq"}"\n'
                 f'save sequence "{tmp_path / "w.seq"}"\n', tmp_path)
    assert run.returncode == 1
    assert run.stderr.startswith("Cannot write the sequence as Pulseq: the acquisition at ")
    assert not (tmp_path / "w.seq").exists()


LABELLED_SCRIPT = """
import tamsel
with tamsel.Sequence("labelled"):
    with tamsel.Block("noise", 100.0):
        tamsel.AD(10.0, 8, 10.0, labels={"NOISE": 1})
    with tamsel.Block("line", 200.0):
        tamsel.GX(0.0, 1.0, 20.0)
        tamsel.GX(150.0, 0.0, 20.0)
        tamsel.AD(20.0, 8, 10.0, labels={"NOISE": 0, "LIN": ([3, 0, 2, 1], ["pe"]),
                                         "REV": ([0, 1], ["pe"])})
    with tamsel.Main():
        tamsel.BlockRef("noise")
        with tamsel.Loop("pe", 4):
            tamsel.BlockRef("line")
"""


def test_script_labels_are_written_and_read_back(tmp_path):
    (tmp_path / "labelled.py").write_text(LABELLED_SCRIPT)
    written = tmp_path / "labelled.seq"
    run = vortiq(f'set sequence "labelled.py"\nsave sequence "{written}"\n', tmp_path)
    assert run.returncode == 0, run.stderr
    labels = np.array([[int(x) for x in line.split()] for line in dump(written, "--labels")])
    lin, rev, noise = labels[:, 0], labels[:, 12], labels[:, 17]
    assert lin.tolist() == [0, 3, 0, 2, 1]
    assert rev.tolist() == [0, 0, 1, 0, 1]
    assert noise.tolist() == [1, 0, 0, 0, 0]
    assert "extension LABELSET" in written.read_text()


def test_save_sequence_without_one_is_an_error(tmp_path):
    run = vortiq(f'save sequence "{tmp_path / "w.seq"}"\n', tmp_path)
    assert run.stderr == "No sequence to save: select one with set sequence first.\n"


def simulate(tmp_path, sequence, label):
    """A 6 x 6 x 2 grid over the examples' usual field of view, so that every gradient axis
    matters; returns the complex signal."""
    maps = tmp_path / "maps"
    if not maps.exists():
        maps.mkdir()
        rng = np.random.default_rng(7)
        rng.uniform(0.5, 1.0, 72).astype("<f4").tofile(maps / "pd.raw")
        rng.uniform(300, 1500, 72).astype("<f4").tofile(maps / "t1.raw")
        rng.uniform(40, 200, 72).astype("<f4").tofile(maps / "t2.raw")
        rng.uniform(-20, 20, 72).astype("<f4").tofile(maps / "b0.raw")
    commands = (f"set dim 6 6 2\nset actual-dim 256 256 5\n"
                + "".join(f'set {m} "{maps}/{m}.raw"\n' for m in ("pd", "t1", "t2", "b0"))
                + f'set sequence "{sequence}"\nstart\nsave complex "{tmp_path}/{label}.raw"\n')
    run = vortiq(commands, tmp_path)
    assert run.returncode == 0, run.stderr
    return np.fromfile(tmp_path / f"{label}.raw", "<c8").astype(complex)


# Examples whose times lie off the format's rasters: fractional repetition times and echo-planar
# ramps that end between 10 us raster points.
OFF_RASTER = {
    "echo_planar_2d.py": "the x gradient has a corner at 4616 us, off the 10 us gradient raster",
    "fast_spin_echo_multislice_t2w.py": "the RF pulse at 166866.66666666666 us starts off the 1 us",
    "fast_spin_echo_multislice_t2w_256.py": "the RF pulse at 166866.66666666666 us starts off",
    "spin_echo_multislice_256.py": "the RF pulse at 29366.666666666668 us starts off the 1 us",
}
# Helpers that other scripts import, and the largest variants of sequences tested at a smaller
# matrix, which run the same code for many more repetitions.
SKIPPED = {"sequence_blocks.py", "sequence_library.py", "gradient_echo_3d_256.py",
           "gradient_echo_3d_128.py", "fast_spin_echo_multislice_pdw_256.py",
           "multi_echo_2d_256.py"}


@pytest.mark.parametrize("script", sorted(p.name for p in EXAMPLES.glob("*.py")
                                          if p.name not in SKIPPED))
def test_example_saved_and_read_back_simulates_to_the_same_signal(tmp_path, script):
    written = tmp_path / "written.seq"
    run = vortiq(f'set sequence "{EXAMPLES / script}"\nsave sequence "{written}"\n', tmp_path)
    if script in OFF_RASTER:
        assert run.returncode == 1
        assert OFF_RASTER[script] in run.stderr
        return
    assert run.returncode == 0, run.stderr
    direct = simulate(tmp_path, EXAMPLES / script, "direct")
    back = simulate(tmp_path, written, "back")
    assert back.shape == direct.shape
    # Both runs compute in float32 from the same double-precision timeline, except that pulses
    # sampled coarser than 1 us are replayed in 1 us steps: agreement to float32 rounding of the
    # per-sample phases accumulated over the run.
    error = np.linalg.norm(back - direct) / np.linalg.norm(direct)
    assert error < 1e-4
