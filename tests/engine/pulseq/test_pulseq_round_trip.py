"""Pulseq out and back in: a shared file read and written keeps its blocks, events, shapes,
labels and definitions, and reads back to the same timeline and signal; the version is the least
that holds the sequence, or the one asked for; every example sequence saved and read back has
its timeline and simulates to the same signal. Every file written reads with a strict reader of
the format's types."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import pulseq_strict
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


SHARED_FILES = ["gre.seq", "gre_v1.4.seq", "gre_v1.2.seq", "fid.seq", "epi_rs.seq",
                "seq_make_radial.seq", "../epi-benchmark/epi_100x100_TE100_FOV230.seq"]


def save(source, written, cwd, options="", before=""):
    """Writes `source` (a script or a Pulseq file) with save sequence; every file the kit writes
    must read strictly. Returns the strict reading."""
    run = vortiq(f'{before}set sequence "{source}"\nsave sequence "{written}"{options}\n', cwd)
    assert run.returncode == 0, run.stderr
    return pulseq_strict.read(written)


def assert_same_timeline(original, written, from_script=False):
    """Duration, counts, gradient moments at every sample and over the whole sequence, every
    pulse (with the time k-space counts from) and window, and every window's labels. A script's
    timeline ends where its main loop does, the file at the end of its last block: from a script
    the duration and the moments over the whole sequence are not compared."""
    before, after = dump(original), dump(written)
    counts = slice(1, 5) if from_script else slice(0, 5)
    assert before[counts] == after[counts]  # duration and counts
    # The waveforms are the same piecewise-linear functions, up to the rounding of sums over the
    # whole sequence.
    end = 6 + int(before[4].split()[1]) if from_script else None
    a, b = numbers(before[6:end]), numbers(after[6:end])
    if len(a):
        np.testing.assert_allclose(b, a, rtol=0, atol=1e-9 * max(1.0, np.abs(a).max()))
    # The pulses and windows: same times, spacings and k-space reference times. The sums of a
    # pulse's samples agree to the shapes' rounding (1e-12) of the sum of their magnitudes, which
    # is at most sqrt(energy x duration): a pulse aimed off resonance sums to almost nothing.
    events_before, events_after = dump(original, "--events"), dump(written, "--events")
    assert [e.split()[0] for e in events_before] == [e.split()[0] for e in events_after]
    kind = lambda lines, k: numbers([e for e in lines if e.startswith(k)])
    np.testing.assert_allclose(kind(events_after, "adc"), kind(events_before, "adc"), rtol=1e-9,
                               atol=1e-9)
    rf, rf_written = kind(events_before, "rf"), kind(events_after, "rf")
    if len(rf):
        rest = [0, 1, 2, 5, 6]  # time, pitch, samples, energy, reference time
        np.testing.assert_allclose(rf_written[:, rest], rf[:, rest], rtol=1e-9, atol=1e-9)
        bound = 1e-12 * np.sqrt(rf[:, 5] * rf[:, 1] * rf[:, 2])[:, None]
        assert (np.abs(rf_written[:, 3:5] - rf[:, 3:5]) <= bound + 1e-12).all()
    assert dump(original, "--labels") == dump(written, "--labels")


@pytest.mark.parametrize("name", SHARED_FILES)
def test_shared_file_written_keeps_what_it_said(tmp_path, name):
    original = SHARED / "pulseq" / name
    written = tmp_path / "written.seq"
    a = pulseq_strict.by_name(pulseq_strict.read(original))
    b = pulseq_strict.by_name(save(original, written, tmp_path))
    old = pulseq_strict.read(original)["version"][1] < 4
    # The same blocks and events, each under its own id; durations made explicit from 1.4 on.
    assert [x["id"] for x in b["blocks"]] == [x["id"] for x in a["blocks"]]
    assert [(x["events"], x["ext"]) for x in b["blocks"]] == \
        [(x["events"], x["ext"]) for x in a["blocks"]]
    if not old:
        assert [x["duration"] for x in b["blocks"]] == [x["duration"] for x in a["blocks"]]
    assert b["rf"] == a["rf"] and b["trap"] == a["trap"] and b["adc"] == a["adc"]
    assert b["gradients"] == a["gradients"]
    assert b["shapes"] == a["shapes"]  # every decompressed sample, bit for bit
    assert b["extensions"] == a["extensions"] and b["kinds"] == a["kinds"]
    # Every definition as it was; a file before 1.4 gains the rasters 1.4 requires.
    assert {k: v for k, v in b["definitions"].items() if k in a["definitions"]} == \
        a["definitions"]
    assert set(b["definitions"]) - set(a["definitions"]) <= (RASTERS if old else set())
    assert_same_timeline(original, written)
    # And so the same signal, bit for bit: the file compiles to the same events.
    direct, back = simulate(tmp_path, original, "direct"), simulate(tmp_path, written, "back")
    assert np.array_equal(back, direct)
    # Written again it says the same, character for character.
    again = tmp_path / "again.seq"
    save(written, again, tmp_path)
    assert again.read_text() == written.read_text()


RASTERS = {"AdcRasterTime", "BlockDurationRaster", "GradientRasterTime",
           "RadiofrequencyRasterTime"}


@pytest.mark.parametrize("source, options, version", [
    ("pulseq/epi_rs.seq", "", (1, 5, 1)),   # per-sample receiver phase, ppm offsets
    ("pulseq/gre.seq", "", (1, 5, 1)),      # RF use letters
    ("pulseq/gre.seq", " version=1.4", (1, 4, 1)),
    ("pulseq/gre_v1.4.seq", "", (1, 4, 1)),
    ("pulseq/gre_v1.4.seq", " version=1.5", (1, 5, 1)),
    ("pulseq/gre_v1.2.seq", "", (1, 4, 1)),
    ("gradient_echo_2d.py", "", (1, 4, 1)),
    ("gradient_echo_2d.py", " version=1.5", (1, 5, 1)),
])
def test_version_is_the_least_that_holds_the_sequence_or_the_one_asked(tmp_path, source,
                                                                       options, version):
    path = EXAMPLES / source if source.endswith(".py") else SHARED / source
    written = tmp_path / "written.seq"
    assert save(path, written, tmp_path, options)["version"] == version
    if source.endswith(".seq"):
        assert_same_timeline(path, written)


@pytest.mark.parametrize("source, options, message", [
    ("epi_rs.seq", " version=1.4", "version 1.4 cannot hold the RF event 1 ([RF] line 477), "
                                   "which has an offset in ppm; version 1.5 can."),
    ("seq_make_radial.seq", " version=1.4", "version 1.4 cannot hold the extension ROTATIONS"),
    ("gre.seq", " version=1.3", 'Invalid Pulseq version "1.3": save sequence writes '
                                "version=1.4 or version=1.5."),
])
def test_a_version_that_cannot_hold_the_sequence_is_refused(tmp_path, source, options, message):
    written = tmp_path / "w.seq"
    run = vortiq(f'set sequence "{SHARED / "pulseq" / source}"\n'
                 f'save sequence "{written}"{options}\n', tmp_path)
    assert run.returncode == 1
    assert message in run.stderr
    assert not written.exists()


def test_fov_is_written_from_actual_dim_else_as_the_file_said(tmp_path):
    gre = SHARED / "pulseq" / "gre.seq"
    script = EXAMPLES / "gradient_echo_2d.py"
    cases = [(gre, "", "0.25 0.25 0.003"), (gre, "set actual-dim 200 220 5\n", "0.2 0.22 0.005"),
             (script, "", None), (script, "set actual-dim 256 256 5\n", "0.256 0.256 0.005")]
    for source, before, fov in cases:
        written = tmp_path / "fov.seq"
        assert save(source, written, tmp_path, before=before)["definitions"].get("FOV") == fov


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
    save("labelled.py", written, tmp_path)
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


# Helpers that other scripts import, and the largest variants of sequences tested at a smaller
# matrix, which run the same code for many more repetitions.
SKIPPED = {"sequence_blocks.py", "sequence_library.py", "gradient_echo_3d_256.py",
           "gradient_echo_3d_128.py", "fast_spin_echo_multislice_pdw_256.py",
           "multi_echo_2d_256.py"}


LIBRARY = {"sequence_blocks.py", "sequence_library.py"}


@pytest.mark.parametrize("script", sorted(p.name for p in EXAMPLES.glob("*.py")
                                          if p.name not in LIBRARY))
def test_every_example_writes_the_timeline_it_compiles(tmp_path, script):
    """Written and read back, every example has its pulses, windows and labels, and at every
    sample its gradient moment; those of more than 100,000 samples only their counts, as the
    same code writes them and their moments would print millions of lines."""
    written = tmp_path / "written.seq"
    save(EXAMPLES / script, written, tmp_path)
    before, after = dump(EXAMPLES / script, "--summary"), dump(written, "--summary")
    assert before[1:] == after[1:]
    if int(before[4].split()[1]) <= 100_000:
        assert_same_timeline(EXAMPLES / script, written, from_script=True)


@pytest.mark.parametrize("script", sorted(p.name for p in EXAMPLES.glob("*.py")
                                          if p.name not in SKIPPED))
def test_example_saved_and_read_back_simulates_to_the_same_signal(tmp_path, script):
    written = tmp_path / "written.seq"
    save(EXAMPLES / script, written, tmp_path)
    direct = simulate(tmp_path, EXAMPLES / script, "direct")
    back = simulate(tmp_path, written, "back")
    assert back.shape == direct.shape
    # Both runs compute in float32 from the same double-precision timeline, except that pulses
    # sampled coarser than 1 us are replayed in 1 us steps: agreement to float32 rounding of the
    # per-sample phases accumulated over the run.
    error = np.linalg.norm(back - direct) / np.linalg.norm(direct)
    assert error < 1e-4
