"""A simulation that fails while it runs: the partial signal stays, the session goes on, and the
process ends with status 1 however it ends."""

import numpy as np
import pytest

# Four points are acquired, then a window with a negative sample spacing fails in the timeline
# walker (the compiler passes it on), so the run fails after the first window.
FAILING_SCRIPT = """\
import tamsel
with tamsel.Sequence("failing"):
    with tamsel.Block("b", 100.0):
        tamsel.RF(0.0, [1.0], 10.0)
        tamsel.AD(20.0, 4, 1.0)
        tamsel.AD(60.0, 2, -1.0)
    with tamsel.Main():
        tamsel.BlockRef("b")
"""

PHANTOM = ('set dim 1 1 1\nset actual-dim 1 1 1\nset pd "pd.raw"\nset t1 "t1.raw"\n'
           'set t2 "t2.raw"\nset sequence "failing.py"\nstart\n')

SAMPLE_LINE = ("The simulation ended early: the signal holds 4 of the 6 expected samples per "
               "receive channel.\n")


@pytest.fixture
def failing_run(tmp_path):
    for name, value in (("pd", 1.0), ("t1", 1000.0), ("t2", 100.0)):
        np.array([value], np.float32).tofile(tmp_path / (name + ".raw"))
    (tmp_path / "failing.py").write_text(FAILING_SCRIPT)
    return tmp_path


@pytest.mark.parametrize("ending", ["quit\n", "version\n", ""], ids=["quit", "end", "nothing"])
def test_failed_run_keeps_its_signal_and_ends_with_status_1(vortiq, failing_run, ending):
    result = vortiq(PHANTOM + 'save complex "out.raw"\n' + ending)
    err = result.stderr.decode()
    assert result.returncode == 1
    assert err == "Acquisition at 60 us has a negative sample spacing: -1.\n" + SAMPLE_LINE
    # the lines after start ran: the partial signal was saved, and the run was counted
    assert result.stdout.decode().endswith('save complex "out.raw"\n' + ending)
    signal = np.fromfile(failing_run / "out.raw", np.complex64)
    assert signal.shape == (4,) and np.all(np.isfinite(signal)) and np.any(signal != 0)
    assert "serial_id = 1" in (failing_run / "vortiq.ini").read_text()


def test_a_later_successful_run_does_not_clear_the_failure(vortiq, failing_run):
    (failing_run / "ok.py").write_text(FAILING_SCRIPT.replace("        tamsel.AD(60.0, 2, -1.0)\n", ""))
    result = vortiq(PHANTOM + 'set sequence "ok.py"\nstart\nquit\n')
    assert result.returncode == 1
    assert result.stderr.decode().endswith(SAMPLE_LINE)  # the good run added nothing
    assert result.stdout.decode().count("info simulation started.") == 2
