"""`set subvoxel-dim auto`, `set intravoxel-samples-per-turn`, what `show` says about them and
the one line `start` prints: what auto chose, or that the sub-voxels cannot show the spoiling."""

import numpy as np
import pytest

GAMMA = 42.577478518
# Eight repetitions of a hard pulse and a spoiler winding 2 turns across a 2 mm voxel along x.
SPOILED = """import tamsel
with tamsel.Sequence("spoiled"):
    with tamsel.Block("tr", 5000.0):
        tamsel.RF(0.0, [5.0] * 10, 10.0)
        tamsel.GX(200.0, {amplitude!r}, 100.0)
        tamsel.GX(1200.0, 0.0, 100.0)
    with tamsel.Main():
        with tamsel.Loop("r", 8):
            tamsel.BlockRef("tr")
""".format(amplitude=2 / (GAMMA * 1e-6 * 2.0) / 1000.0)


@pytest.fixture
def spoiled(tmp_path):
    """A 4 x 4 x 1 phantom of 2 mm voxels and the spoiled sequence, as commands."""
    for name, value in (("pd", 1.0), ("t1", 1000.0), ("t2", 100.0)):
        np.full(16, value, "<f4").tofile(tmp_path / f"{name}.raw")
    (tmp_path / "spoiled.py").write_text(SPOILED)
    return ('set dim 4 4 1\nset actual-dim 8 8 5\nset pd "pd.raw"\nset t1 "t1.raw"\n'
            'set t2 "t2.raw"\nset sequence "spoiled.py"\n')


def info_lines(result):
    return [line for line in result.stdout.decode().splitlines() if line.startswith("info ")]


def test_show_reports_auto_and_what_it_chooses(vortiq, spoiled):
    out = vortiq("set subvoxel-dim auto\nset intravoxel-samples-per-turn 8\nshow\n"
                 "set subvoxel-dim 2 3 1\nshow\n" + spoiled + "show\n").stdout.decode()
    shows = out.split("\nshow\n")[1:]
    assert '\t\t"subvoxel-dim": auto,' in shows[0]
    assert '\t\t"intravoxel-samples-per-turn": 8,' in shows[0]
    assert '"intravoxel"' not in shows[0]  # no sequence: nothing to choose from
    assert '\t\t"subvoxel-dim": [2, 3, 1],' in shows[1]  # counts end auto
    assert ('\t"sequence": "spoiled.py",\n\t"intravoxel": { "turns-per-voxel": [2, 0, 0], '
            '"samples-per-turn": 8, "auto": [16, 1, 1], "points-per-voxel": 16, "max-points": 64, '
            '"capped": false, "under-sampled": "x"},\n\t"phantom": {'
            ) in shows[2]


@pytest.mark.parametrize("setting, line", [
    ("set subvoxel-dim auto\n",
     "info subvoxel-dim auto: 64 1 1 (the sequence twists a voxel by up to 2 turns along x "
     "between RF pulses; 32 samples per turn)."),
    ("set subvoxel-dim 4 4 1\n",
     "info intravoxel dephasing under-sampled along x: the sequence twists a voxel by up to 2 "
     "turns along x between RF pulses, and subvoxel-dim 4 4 1 cannot show it, so spoiled "
     "magnetisation stays coherent. Give set subvoxel-dim auto (here 64 1 1) before start."),
    ("set subvoxel-dim 64 1 1\n", None),
])
def test_start_says_what_auto_chose_or_that_the_spoiling_is_under_sampled(vortiq, spoiled,
                                                                          setting, line):
    result = vortiq(spoiled + setting + "start\n")
    assert result.returncode == 0 and result.stderr == b""
    info = info_lines(result)
    if line is None:
        assert info[0].startswith("info number of isochromats: ")
    else:
        assert info[0] == line
        assert info[1].startswith("info number of isochromats: ")
    count = 16 * (16 if "4 4 1" in setting else 64)
    assert info[info.index(next(i for i in info if "number" in i))] == \
        f"info number of isochromats: {count}"


# Past the cap the grid of 64 x 1 x 1 gives way to points along the twist: 32 phases per turn,
# and within 16 per voxel 16 of them.
def test_the_cap_on_points_per_voxel_says_what_it_leaves_out(vortiq, spoiled):
    result = vortiq(spoiled + "set subvoxel-dim auto\nset intravoxel-max-points 16\nshow\nstart\n")
    assert result.returncode == 0 and result.stderr == b""
    out = result.stdout.decode()
    assert ('"auto": "16 points along the twist", "points-per-voxel": 16, "max-points": 16, '
            '"capped": true, "under-sampled": "x"}') in out
    info = info_lines(result)
    assert info[0] == (
        "info subvoxel-dim auto: 16 points along the twist (the sequence twists a voxel by up to "
        "2 turns along x between RF pulses; 32 samples per turn would take 32 isochromats per "
        "voxel, over intravoxel-max-points 16): intravoxel dephasing under-sampled along x. Give "
        "set intravoxel-max-points 32 before start for all of it.")
    assert info[1] == "info number of isochromats: 256"  # 16 voxels of 16


@pytest.mark.parametrize("line, message", [
    ("set intravoxel-samples-per-turn 0\nstart\n",
     "Invalid intravoxel-samples-per-turn 0: it must be at least 1."),
    ("set subvoxel-dim auto\nset intravoxel-max-points 0\nstart\n",
     "Invalid intravoxel-max-points 0: it must be at least 1."),
    ("set intravoxel-samples-per-turn x\n", 'Malformed number: "x" is not an integer.'),
    ("set subvoxel-dim autox\n", 'Malformed number: "autox" is not an integer.'),
])
def test_bad_sampling_settings_are_errors(vortiq, spoiled, line, message):
    result = vortiq(spoiled + line)
    assert result.returncode == 1
    assert result.stderr.decode() == message + "\n"
