"""vortiq.check(): the engine's preflight report on array phantoms and command-file phantoms,
against independent counts and against the program's own `check` lines."""

import subprocess

import numpy as np
import pytest

import vortiq
from conftest import BUILD_DIR, SmallEcho


def test_array_phantom_report(small_echo):
    pd = np.zeros((16, 16), np.float32)
    pd[3:11, 5:9] = 1.0
    pd[0, 0] = np.nan  # kept, as the engine keeps NaN proton density
    phantom = vortiq.Phantom(pd=pd, t1=900.0, t2=80.0, fov_mm=(64.0, 64.0, 5.0),
                             b1_minus=[None, None])
    report = vortiq.check(phantom, small_echo)
    topics = [f.topic for f in report.findings]
    assert topics == ["grid", "isochromats", "memory", "sequence", "intravoxel", "intravoxel",
                      "run time", "Pulseq", "system"]
    # The echo leaves its read and phase moments unbalanced, which one isochromat cannot show.
    assert [p.topic for p in report.problems] == ["intravoxel"]
    assert str(report).endswith("1 problem found (intravoxel)\n")
    isochromats = report.findings[1].text
    kept = np.count_nonzero(pd)  # 33: the rectangle and the NaN voxel
    assert isochromats.startswith(f"{kept} of the 256 grid points hold proton density (256 with")
    assert isochromats.endswith("; 2 receive channels")
    # 256 isochromats x (12 + 2 x 2) floats; 256 samples x 2 channels x complex128.
    assert report.findings[2].text.startswith("24 KiB: isochromat arrays 16 KiB, signals 8 KiB;")
    assert all(f.kind == "fact" for f in report.findings if f not in report.problems)
    assert repr(report) == str(report).rstrip("\n")


def test_limits_are_checked_against_the_known_trapezoids(small_echo):
    echo = SmallEcho()  # the fixture's sequence: its read-out amplitude and ramps are known
    phantom = vortiq.Phantom(pd=np.ones((16, 16)), t1=900.0, t2=80.0, fov_mm=(64.0, 64.0, 5.0))
    below = echo.read * 0.9
    report = vortiq.check(phantom, small_echo, max_gradient=below, max_slew=1e6)
    [problem] = [p for p in report.problems if p.topic != "intravoxel"]
    assert problem.topic == "system"
    assert problem.text == f"16 events exceed max-gradient {below:.6g} mT/m"
    assert len(problem.details) == 11 and problem.details[-1] == "... and 6 more"
    assert problem.details[0].startswith("the x gradient exceeds it from ")
    assert problem.details[0].endswith(f", up to {echo.read:.6g} mT/m")
    slew = echo.read / echo.RAMP * 1e3  # T/m/s of the read-out's ramps
    within = vortiq.check(phantom, small_echo, max_gradient=2 * echo.read, max_slew=slew * 1.01)
    assert [p.topic for p in within.problems] == ["intravoxel"]
    assert within.findings[-1].text.startswith("every gradient stays within max-gradient ")


def test_command_file_phantom_matches_the_programs_check(head, tmp_path):
    script = tmp_path / "fid.py"
    script.write_text("import tamsel\n"
                      'with tamsel.Sequence("fid"):\n'
                      '    with tamsel.Block("excite", 100.0):\n'
                      "        tamsel.RF(0.0, [5.0] * 10, 10.0)\n"
                      '    with tamsel.Block("acquire", 500.0):\n'
                      "        tamsel.AD(0.0, 32, 10.0)\n"
                      "    with tamsel.Main():\n"
                      '        tamsel.BlockRef("excite")\n'
                      '        tamsel.BlockRef("acquire")\n')
    phantom = vortiq.Phantom.from_commands(head.commands)
    report = vortiq.check(phantom, vortiq.Sequence.from_script(script), max_slew=100.0)
    program = subprocess.run(
        [str(BUILD_DIR / "bin" / "vortiq"), str(head.commands), "-"], capture_output=True,
        input=f'set sequence "{script}"\nset system max-slew=100\ncheck\n'.encode(), timeout=60)
    assert program.returncode == 0, program.stderr.decode()
    lines = [line[len("info check: "):] for line in program.stdout.decode().split("\n")
             if line.startswith("info check: ")]
    # Every line but the measured run time is the same text.
    ours = str(report).rstrip("\n").split("\n")
    assert [line for line in ours if not line.startswith("run time")] == \
        [line for line in lines if not line.startswith("run time")]
    assert len(ours) == len(lines)


def test_check_errors(small_echo, tmp_path):
    phantom = vortiq.Phantom(pd=np.ones((4, 4)), t1=900.0, t2=80.0)
    with pytest.raises(TypeError, match="sequence: expected a vortiq.Sequence"):
        vortiq.check(phantom, "gre.seq")
    with pytest.raises(TypeError, match="phantom: expected a vortiq.Phantom"):
        vortiq.check(None, small_echo)
    for bad in (0, -1.0, float("nan"), float("inf"), True, "40"):
        with pytest.raises(ValueError, match="max_gradient: expected a positive finite number"):
            vortiq.check(phantom, small_echo, max_gradient=bad)
    commands = tmp_path / "zero.vq"
    commands.write_text("set dim 4 0 1\n")
    with pytest.raises(ValueError, match=r"Invalid phantom dim 4 x 0 x 1"):
        vortiq.check(vortiq.Phantom.from_commands(commands), small_echo)
