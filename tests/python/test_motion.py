"""Moving phantoms from Python: vortiq.RigidMotion and the velocity maps give the engine
program's bits, and a table or map the engine cannot use is refused naming what is wrong."""

import numpy as np
import pytest

import vortiq
from conftest import SOURCE_DIR
from test_simulate import PD, T1, T2, THREADS, engine_signal

SCRIPT = SOURCE_DIR / "examples" / "sequences" / "gradient_echo_2d.py"
# The head's 2 x 2 sub-voxels do not sample the example's spoiling: the comparison is of bits.
pytestmark = pytest.mark.filterwarnings("ignore::vortiq.IntravoxelWarning")

# Half a millimetre of nodding and a slow turn over the gradient echo's 128 lines.
TIMES = [0.0, 120.0, 260.0, 400.0]
TRANSLATION = [[0, 0, 0], [0.5, -0.8, 0.2], [-0.3, 0.6, 0], [0, 0, 0]]
ROTATION = [[0, 0, 0], [1.0, 0, 3.0], [0, -1.5, 5.0], [0, 0, 4.0]]


def table_text():
    rows = ["0 0 0"]  # the other simulator's leading line, passed over
    for t, d, a in zip(TIMES, TRANSLATION, ROTATION):
        rows.append(" ".join(str(v) for v in [t, *d, *a]))
    return "\n".join(rows) + "\n"


@pytest.mark.parametrize("period_ms", [None, 500.0])
def test_motion_and_flow_give_the_engine_bits(head, tmp_path, period_ms):
    """The head with two coils, turning and translating, a band of it flowing: the engine
    program (set motion, set vx, set vy), the arrays and the command file agree bit for bit."""
    (tmp_path / "walk.txt").write_text(table_text())
    shape = head.maps["pd"].shape
    y, x = np.indices(shape)
    vx = np.where(abs(y - 16) < 4, 300.0, 0.0).astype(np.float32)  # mm/s
    vy = np.where(abs(x - 12) < 3, -150.0, 0.0).astype(np.float32)
    vx.tofile(tmp_path / "vx.raw")
    vy.tofile(tmp_path / "vy.raw")
    period = "" if period_ms is None else f" period={period_ms:g}"
    commands = (head.commands.read_text() + f'set motion "{tmp_path / "walk.txt"}"{period}\n'
                f'set vx "{tmp_path / "vx.raw"}"\nset vy "{tmp_path / "vy.raw"}"\n')
    expected = engine_signal(commands, SCRIPT, tmp_path, head.COILS)
    sequence = vortiq.Sequence.from_script(SCRIPT)
    motion = vortiq.RigidMotion(TIMES, TRANSLATION, ROTATION, period_ms=period_ms)
    arrays = head.arrays(motion=motion, velocity=(vx, vy, None))
    assert arrays.motion is motion
    signal = vortiq.simulate(arrays, sequence, threads=THREADS, progress=False)
    assert np.array_equal(signal.view(np.uint64), expected.view(np.uint64))
    (tmp_path / "p.vq").write_text(commands + "quit\n")
    from_commands = vortiq.simulate(vortiq.Phantom.from_commands(tmp_path / "p.vq"), sequence,
                                    threads=THREADS, progress=False)
    assert np.array_equal(from_commands.view(np.uint64), expected.view(np.uint64))
    # The table read from the file is the one given as arrays.
    read = vortiq.RigidMotion.from_file(tmp_path / "walk.txt", period_ms=period_ms)
    assert np.array_equal(read.times_ms, TIMES) and read.period_ms == period_ms
    np.testing.assert_allclose(read.rotation_deg, ROTATION, rtol=1e-15)
    # The motion matters: the still head gives another signal.
    still = vortiq.simulate(head.arrays(), sequence, threads=THREADS, progress=False)
    assert np.abs(still - signal).max() > 1e-3 * np.abs(still).max()


@pytest.mark.parametrize("arguments, message", [
    (([0, 1], [[0, 0, 0]] * 2, [[0, 0, 0]] * 3), "2 times, 2 translations and 3 rotations"),
    (([[0, 1]], [[0, 0, 0]], [[0, 0, 0]]), r"times_ms: expected a 1D array"),
    (([0, 1], [[0, 0]] * 2, [[0, 0, 0]] * 2), r"translation_mm: expected an \(n, 3\) array"),
    (([0, 1], [[0, 0, 0]] * 2, [["a", 0, 0]] * 2), "rotation_deg: expected real numbers"),
    (([], np.zeros((0, 3)), np.zeros((0, 3))), "it holds no rows"),
    (([0, 2, 1], [[0, 0, 0]] * 3, [[0, 0, 0]] * 3),
     "row 3: time 1 ms comes after the previous row's 2 ms: times must increase"),
    (([0, 1, 1], [[0, 0, 0]] * 3, [[0, 0, 0]] * 3), "row 3: time 1 ms repeats"),
    (([0, 1], [[0, 0, 0], [0, np.inf, 0]], [[0, 0, 0]] * 2),
     r"row 2: the translation y is not finite \(inf\)"),
    (([0, np.nan], [[0, 0, 0]] * 2, [[0, 0, 0]] * 2), "row 2: the time is not finite"),
])
def test_unusable_tables_are_refused_naming_the_row(arguments, message):
    with pytest.raises(ValueError, match=message):
        vortiq.RigidMotion(*arguments)


@pytest.mark.parametrize("period_ms, message", [
    (1.5, "row 2: time 2 ms lies beyond the period of 1.5 ms"),
    (0.0, "the period 0 ms is not a positive finite time"),
    (-3, "the period -3 ms is not a positive finite time"),
    ("10", "period_ms: expected a time in ms or None"),
])
def test_periods_must_cover_the_table(period_ms, message):
    with pytest.raises(ValueError, match=message):
        vortiq.RigidMotion([0, 2], [[0, 0, 0]] * 2, [[0, 0, 0]] * 2, period_ms=period_ms)


def test_trajectory_file_errors_name_file_and_line(tmp_path):
    (tmp_path / "bad.txt").write_text("0 0 0 0 0 0 0\n1 0 x 0 0 0 0\n")
    with pytest.raises(ValueError, match=r'Invalid motion file:".*bad.txt" line 2: "x" is not a '
                                         r"number \(column 3, the translation y\)"):
        vortiq.RigidMotion.from_file(tmp_path / "bad.txt")
    with pytest.raises(ValueError, match='Failed to read file:".*absent.txt"'):
        vortiq.RigidMotion.from_file(tmp_path / "absent.txt")


@pytest.mark.parametrize("velocity, message", [
    ((PD[:4], None, None), r"velocity vx: shape \(4, 8\) does not match the shape \(8, 8\) of pd"),
    ((None, PD.astype(complex), None), "velocity vy: complex values"),
    ((1.0, 2.0), r"velocity: expected \(vx, vy, vz\)"),
    (np.zeros((3, 8, 8)), r"velocity: expected \(vx, vy, vz\)"),
])
def test_velocity_maps_are_checked_like_the_other_maps(velocity, message):
    with pytest.raises(ValueError, match=message):
        vortiq.Phantom(pd=PD, t1=T1, t2=T2, velocity=velocity)
    with pytest.raises(TypeError, match="motion: expected a vortiq.RigidMotion"):
        vortiq.Phantom(pd=PD, t1=T1, t2=T2, motion=[0, 1])
