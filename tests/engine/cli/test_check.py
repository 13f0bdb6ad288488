"""The preflight `check` and `set system`: what a run would need and meet, reported without
running it, as `info check:` lines; status 1 only when nothing can be checked."""

import subprocess

import numpy as np
import pytest
from conftest import BUILD_DIR

N = 8  # the phantom is N x N x 1

# Two lines of a gradient echo: a hard pulse, then a read-out trapezoid of AMP mT/m ramped
# over RAMP us, with eight samples 10 us apart.
SCRIPT = """import tamsel
with tamsel.Sequence("check"):
    with tamsel.Block("excite", 200.0):
        tamsel.RF({rf_time}, [2.0] * 10, 10.0)
    with tamsel.Block("read", 600.0):
        tamsel.GX(0.0, {amp}, {ramp})
        tamsel.GX(300.0, 0.0, {ramp})
        tamsel.AD(150.0, 8, 10.0)
    with tamsel.Main():
        with tamsel.Loop("line", 2):
            tamsel.BlockRef("excite")
            tamsel.BlockRef("read")
"""

CLEAN = dict(rf_time=0.0, amp=10.0, ramp=100.0)  # 100 T/m/s, on every raster


def write_case(folder, maps=None, script=None):
    """Maps of an N x N disc (pd, t1, t2 as float32; `maps` replaces or adds files by name with
    arrays or raw bytes) and the script; returns the commands that describe them."""
    y, x = np.mgrid[:N, :N]
    disc = ((x - N / 2) ** 2 + (y - N / 2) ** 2 < (N / 3) ** 2).astype(np.float32)
    files = {"pd.raw": disc, "t1.raw": disc * 900 + 1, "t2.raw": disc * 90 + 1}
    files.update(maps or {})
    for name, content in files.items():
        if content is not None:
            (folder / name).write_bytes(content if isinstance(content, bytes) else
                                        content.astype(np.float32).tobytes())
    (folder / "seq.py").write_text(SCRIPT.format(**(script or CLEAN)))
    return (f"set dim {N} {N} 1\nset actual-dim 64 64 5\n"
            'set pd "pd.raw"\nset t1 "t1.raw"\nset t2 "t2.raw"\nset sequence "seq.py"\n')


def check_lines(result):
    """The lines after the echo of `check`, which must all be report lines."""
    out = result.stdout.decode().split("\n")
    report = out[out.index("check") + 1:]
    report = report[:next(i for i, line in enumerate(report) if not line.startswith("info check:"))]
    return report


# Each case: extra commands (and file changes or a script), and report lines that must appear.
CASES = {
    "clean": (
        "set system max-gradient=40 max-slew=150\n", {}, CLEAN,
        ["info check: grid: 8 x 8 x 1 voxels of 8 x 8 x 5 mm (field of view 64 x 64 x 5 mm); "
         "1 x 1 x 1 sub-voxels per voxel, 1 isochromat per sub-voxel",
         "info check: isochromats: 21 of the 64 grid points hold proton density (256 with the "
         "padding to blocks of 256); 1 receive channel",
         'info check: sequence: "seq.py" lasts 1.6 ms: 2 RF pulses, 2 acquisition windows, '
         "16 samples per receive channel",
         "info check: Pulseq: every event sits on the format's rasters; save sequence would "
         "write the file",
         "info check: system: every gradient stays within max-gradient 40 mT/m and max-slew "
         "150 T/m/s",
         "info check: 1 problem found (intravoxel)"]),
    "raster-off event": (
        "", {}, dict(CLEAN, rf_time=12.5),
        ["info check: Pulseq: save sequence would refuse the sequence: 2 events do not fit the "
         "format's rasters and blocks",
         "info check:   the RF pulse at 12.5 us starts off the 1 us RF raster",
         "info check:   the RF pulse at 812.5 us starts off the 1 us RF raster",
         "info check: 1 problem found (intravoxel)"]),
    "over-limit event": (
        "set system max-gradient=40\nset system max-slew=150\n", {},
        dict(CLEAN, amp=50.0, ramp=100.0),
        ["info check: problem: system: 2 events exceed max-gradient 40 mT/m",
         "info check:   the x gradient exceeds it from 280 us, up to 50 mT/m",
         "info check:   the x gradient exceeds it from 1080 us, up to 50 mT/m",
         "info check: problem: system: 4 events exceed max-slew 150 T/m/s",
         "info check:   the x gradient ramps at 500 T/m/s from 200 us to 300 us (0 to 50 mT/m)",
         "info check:   the x gradient ramps at 500 T/m/s from 500 us to 600 us (50 to 0 mT/m)",
         "info check: 3 problems found (intravoxel, system)"]),
    "jump over the slew limit": (
        "set system max-slew=150\n", {}, dict(CLEAN, ramp=0.0),
        ["info check: problem: system: 4 events exceed max-slew 150 T/m/s",
         "info check:   the x gradient jumps from 0 to 10 mT/m at 200 us"]),
    "larger map": (
        "", {"pd.raw": np.ones(4 * N * N)}, CLEAN,
        ["info check: map pd: pd.raw holds 1024 bytes; the 8 x 8 x 1 float32 grid reads the "
         "first 256",
         "info check: 1 problem found (intravoxel)"]),
    "missing and short maps": (
        'set b0 "missing.raw"\nadd b1- "coil.raw" dtype=complex64\n',
        {"coil.raw": np.ones(N * N)}, CLEAN,
        ['info check: problem: map b0: Failed to read file:"missing.raw". No such file or '
         "directory",
         'info check: problem: map b1- 1: File:"coil.raw" size is smaller than expected. It '
         "holds 256 bytes; the 8 x 8 x 1 complex64 grid needs 512.",
         "info check: 3 problems found (map b0, map b1- 1, intravoxel)"]),
    "unset maps": (
        "clear\nset dim 8 8 1\nset pd \"pd.raw\"\nset sequence \"seq.py\"\n", {}, CLEAN,
        ['info check: problem: map t1: no map is set; start needs one: set t1 "file"',
         'info check: problem: map t2: no map is set; start needs one: set t2 "file"',
         'info check: problem: receive channels: none: the run would acquire nothing; add b1- '
         '"file" gives one (clear removes the default channel)',
         "info check: 4 problems found (map t1, map t2, intravoxel, receive channels)"]),
    # Each line's read-out winds 1.02 turns across a voxel along x that nothing rewinds.
    "under-sampled axis": (
        "set subvoxel-dim 4 4 1\n", {}, CLEAN,
        ["info check: intravoxel: the sequence twists a voxel by up to 1.02 turns along x between "
         "RF pulses; subvoxel-dim auto places 33 1 1 (32 samples per turn)",
         "info check: problem: intravoxel: intravoxel dephasing under-sampled along x: the "
         "sequence twists a voxel by up to 1.02 turns along x between RF pulses, and "
         "subvoxel-dim 4 4 1 cannot show it, so spoiled magnetisation stays coherent. Give set "
         "subvoxel-dim auto (here 33 1 1) before start.",
         "info check: 1 problem found (intravoxel)"]),
    "auto": (
        "set subvoxel-dim auto\n", {}, CLEAN,
        ["info check: grid: 8 x 8 x 1 voxels of 8 x 8 x 5 mm (field of view 64 x 64 x 5 mm); "
         "33 x 1 x 1 sub-voxels per voxel, 1 isochromat per sub-voxel",
         "info check: intravoxel: the sequence twists a voxel by up to 1.02 turns along x between "
         "RF pulses; subvoxel-dim auto places 33 1 1 (32 samples per turn), as this run does",
         "info check: no problems found"]),
    # Within intravoxel-max-points 16 the grid of 33 does not fit: points along the twist.
    "auto, points": (
        "set subvoxel-dim auto\nset intravoxel-max-points 16\n", {}, CLEAN,
        ["info check: grid: 8 x 8 x 1 voxels of 8 x 8 x 5 mm (field of view 64 x 64 x 5 mm); "
         "16 sub-voxel points per voxel, 1 isochromat per sub-voxel",
         "info check: intravoxel: the sequence twists a voxel by up to 1.02 turns along x between "
         "RF pulses; subvoxel-dim auto places 16 points along the twist (32 samples per turn, "
         "capped at intravoxel-max-points 16), as this run does"]),
    "unreadable proton density": (
        "", {"pd.raw": b"\0" * 8}, CLEAN,
        ["info check: isochromats: not known: the proton density map does not read",
         "info check: run time: not known: the isochromat count is not known"]),
}


@pytest.mark.parametrize("case", list(CASES))
def test_check_reports_without_running(vortiq, tmp_path, case):
    commands, maps, script, expected = CASES[case]
    setup = write_case(tmp_path, maps, script)
    result = vortiq(setup + commands + "check\nquit\n")
    assert result.returncode == 0, result.stderr.decode()
    assert result.stderr == b""
    lines = check_lines(result)
    for line in expected:
        assert line in lines, "\n".join(lines)
    topics = [line.split(":")[1].strip() for line in lines]
    assert topics[:1] == ["grid"] and "run time" in " ".join(lines)
    assert not (tmp_path / "vortiq.ini").exists()  # nothing ran


def test_check_names_what_the_run_would_need(vortiq, tmp_path):
    lines = check_lines(vortiq(write_case(tmp_path) + "add b1- \"\"\ncheck\n"))
    memory = next(line for line in lines if line.startswith("info check: memory: "))
    # 256 isochromats x (12 + 2 x 2 channels) floats, and 16 samples x 2 channels x 16 bytes.
    assert memory.startswith("info check: memory: 16.5 KiB: isochromat arrays 16 KiB, signals "
                             "512 bytes; the machine has ")
    time = next(line for line in lines if line.startswith("info check: run time: about "))
    assert " on 1 thread (" in time and "isochromat-samples/s, measured just now" in time


def test_check_measures_on_the_threads_the_run_would_use(tmp_path):
    """vortiq --threads N: the run time is measured and reported for N threads (64 x 64
    voxels are 16 chunks of isochromats, enough for three)."""
    commands = write_case(tmp_path, {"pd.raw": np.ones((64, 64)), "t1.raw": np.full((64, 64), 900),
                                     "t2.raw": np.full((64, 64), 90)})
    commands = commands.replace(f"set dim {N} {N} 1", "set dim 64 64 1")
    done = subprocess.run([str(BUILD_DIR / "bin" / "vortiq"), "--threads", "3"],
                          input=(commands + "check\n").encode(), cwd=tmp_path,
                          capture_output=True, timeout=60)
    time = next(line for line in check_lines(done) if line.startswith("info check: run time: "))
    assert " on 3 threads (" in time


def test_raster_findings_are_the_writers_refusal(vortiq, tmp_path):
    setup = write_case(tmp_path, script=dict(CLEAN, rf_time=12.5))
    result = vortiq(setup + 'save sequence "out.seq"\n')
    assert result.returncode == 1
    assert result.stderr.decode() == ("Cannot write the sequence as Pulseq: the RF pulse at 12.5 us "
                                      "starts off the 1 us RF raster.\n")


@pytest.mark.parametrize("commands, message", [
    ("set dim 8 0 1\n", "Invalid phantom dim 8 x 0 x 1: every size must be at least 1."),
    ("clear\nset dim 8 8 1\nset pd \"pd.raw\"\n",
     'No sequence selected: give set sequence "file" before check.'),
])
def test_check_fails_only_when_nothing_can_be_checked(vortiq, tmp_path, commands, message):
    setup = write_case(tmp_path)
    result = vortiq(setup + commands + "check\nshow\n")
    assert result.returncode == 1
    assert result.stderr.decode() == message + "\n"
    out = result.stdout.decode()
    assert '"sequence"' not in out.split("check\n")[1]  # nothing after check ran
    if "clear" in commands:  # the phantom was still checked
        assert "info check: grid: 8 x 8 x 1 voxels" in out


def test_set_system_is_shown_and_each_limit_replaces_its_own(vortiq):
    out = vortiq("show\nset system max-gradient = 40\nshow\n"
                 "set system max-slew=150.5 max-slew=9 max-gradient=45\nshow\n").stdout.decode()
    first, second, third = out.split("show\n")[1:]
    assert '"system"' not in first
    assert '\t"system": { "max-gradient": 40 },\n\t"phantom": {' in second
    assert '\t"system": { "max-gradient": 45, "max-slew": 150.5 },\n' in third


@pytest.mark.parametrize("line, message", [
    ("set system max-gradient=40,max-slew=150",
     'Malformed number: "max-gradient=40,max-slew=150" is not a finite real number.'),
    ("set system max-gradient=abc", 'Malformed number: "max-gradient=abc" is not a finite real '
                                    "number."),
    ("set system max-slew=nan", 'Malformed number: "max-slew=nan" is not a finite real number.'),
    ("set system max-gradient=1e999",
     'Number out of range: "max-gradient=1e999" does not fit a 64-bit float.'),
    ("set system max-slew=0",
     'Invalid system limit "max-slew=0": a limit is a positive number of T/m/s.'),
    ("set system max-gradient=-40",
     'Invalid system limit "max-gradient=-40": a limit is a positive number of mT/m.'),
])
def test_set_system_refuses_malformed_limits(vortiq, line, message):
    result = vortiq(line + "\nshow\n")
    assert result.returncode == 1
    assert result.stderr.decode() == message + "\n"


FOV_SEQ = """[VERSION]
major 1
minor 4
revision 1
[DEFINITIONS]
AdcRasterTime 1e-07
BlockDurationRaster 1e-05
FOV 0.25 0.25 0.003
GradientRasterTime 1e-05
RadiofrequencyRasterTime 1e-06
[BLOCKS]
1 10 0 0 0 0 1 0
[ADC]
1 8 10000 0 0 0
"""


@pytest.mark.parametrize("extent, shown, found", [
    ("", '"sequence-fov-note": "the phantom\'s actual-dim [256, 256, 256] differs: set actual-dim '
         '250 250 3 simulates the sequence\'s field of view",',
     "info check: FOV: the sequence's field of view is 250 x 250 x 3 mm; the phantom spans 256 x "
     "256 x 256 mm (set actual-dim 250 250 3 images it at the sequence's scale)"),
    ("set actual-dim 250 250 3\n", None,
     "info check: FOV: the sequence's field of view is 250 x 250 x 3 mm, as the phantom's (set "
     "actual-dim)"),
])
def test_show_and_check_report_the_files_fov(vortiq, tmp_path, extent, shown, found):
    (tmp_path / "fov.seq").write_text(FOV_SEQ)
    out = vortiq(f'set dim 4 4 1\n{extent}set sequence "fov.seq"\nshow\ncheck\n').stdout.decode()
    assert '\t"sequence-fov": [250, 250, 3],\n' in out
    assert (shown in out) if shown else ("sequence-fov-note" not in out)
    assert found in out.split("\n")


def test_check_takes_the_limits_a_script_declares(vortiq, tmp_path):
    setup = write_case(tmp_path)
    (tmp_path / "seq.py").write_text(SCRIPT.format(**CLEAN).replace(
        'tamsel.Sequence("check")', 'tamsel.Sequence("check", system=tamsel.System(max_slew=90))'
    ).replace('tamsel.GX(0.0, 10.0, 100.0)', 'tamsel.GX(0.0, 8.0, 100.0)'))
    lines = check_lines(vortiq(setup + "check\n"))
    assert ("info check: system: every gradient stays within max-slew 90 T/m/s (the sequence's "
            "system)") in lines
    # set system takes precedence over the script's.
    lines = check_lines(vortiq(setup + "set system max-slew=50\ncheck\n"))
    assert "info check: problem: system: 4 events exceed max-slew 50 T/m/s" in lines
