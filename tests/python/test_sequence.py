"""Sequences from scripts and from recording in this process; their waveforms and k-space."""

import os
import sys

import numpy as np
import pytest

import vortiq
from conftest import GAMMA, SOURCE_DIR, SmallEcho

SEQUENCES = SOURCE_DIR / "examples" / "sequences"


@pytest.mark.parametrize("spin_echo", [False, True])
def test_kspace_is_the_analytic_trapezoid_moments(spin_echo):
    """Every sample of the small echo lies on its Cartesian grid point; the refocusing pulse
    negates the prephaser's moment. Float64 throughout: the tolerance is rounding only."""
    echo = SmallEcho(spin_echo=spin_echo)
    k = echo.record().kspace()
    assert k.shape == (echo.n ** 2, 3)
    np.testing.assert_allclose(k, echo.expected_kspace(), rtol=0, atol=1e-12)


def test_kspace_is_what_the_engine_encodes():
    """One isochromat off the centre without off-resonance, its T2 short against TR (nothing
    is left of one repetition in the next) but long against a line: the engine's signal is
    exp(+2 pi i k.r) times the phase the excitation left, so the signal over the model has one
    phase for all samples (float32 phases: 1e-4 rad over up to 2 pi x 5 turns)."""
    echo = SmallEcho(tr=30000.0)
    sequence = echo.record()
    fraction = np.array([0.3, -0.2])  # the isochromat's position as a fraction of the FOV
    phantom = vortiq.Phantom(pd=[[1.0]], t1=1e9, t2=2.0, gx=fraction[0], gy=fraction[1],
                             fov_mm=(echo.fov, echo.fov, 5.0))
    signal = vortiq.simulate(phantom, sequence, progress=False)[0].astype(np.complex128)
    position = fraction * echo.fov
    model = np.exp(2j * np.pi * (sequence.kspace()[:, :2] @ position))
    ratio = signal / model
    np.testing.assert_allclose(np.angle(ratio / ratio[0]), 0.0, atol=1e-4)


def test_waveforms_follow_the_engine_ramp_rule():
    """Breakpoints of a trapezoid, a jump, and a ramp cut short by the next event (which
    ramps on from the amplitude reached); RF samples and acquisition times as recorded."""
    from vortiq import tamsel
    with tamsel.Sequence("ramps"):
        with tamsel.Block("b", 1000.0):
            tamsel.GX(100.0, 10.0, 100.0)   # up to 10 by 200
            tamsel.GX(300.0, 0.0, 100.0)    # down to 0 by 400
            tamsel.GY(500.0, 4.0)           # jump
            tamsel.GY(600.0, 0.0, 200.0)    # ramp towards 0 by 800 ...
            tamsel.GY(700.0, 6.0, 100.0)    # ... cut at 700 (amplitude 2), up to 6 by 800
            tamsel.RF(10.0, [1.0, 2.0j], 5.0)
            tamsel.AD(50.0, 3, 2.0)
        with tamsel.Main():
            tamsel.BlockRef("b")
    sequence = vortiq.Sequence.recorded()
    w = sequence.waveforms()

    def amplitude(t, axis):  # the right-hand value at t
        times = w.time
        i = np.searchsorted(times, t, "right") - 1
        if i + 1 < times.size and times[i + 1] > times[i]:
            f = (t - times[i]) / (times[i + 1] - times[i])
            return axis[i] + (axis[i + 1] - axis[i]) * f
        return axis[i]

    for t, gx in ((50, 0), (150, 5), (250, 10), (350, 5), (450, 0)):
        assert amplitude(t, w.gx) == pytest.approx(gx)
    for t, gy in ((499, 0), (500, 4), (650, 3), (700, 2), (750, 4), (900, 6)):
        assert amplitude(t, w.gy) == pytest.approx(gy)
    np.testing.assert_array_equal(w.gz, 0.0)
    np.testing.assert_array_equal(w.rf_time, [10.0, 15.0])
    np.testing.assert_array_equal(w.rf_duration, [5.0, 5.0])
    np.testing.assert_array_equal(w.rf, [1.0, 2.0j])
    np.testing.assert_array_equal(w.adc_time, [50.0, 52.0, 54.0])
    np.testing.assert_array_equal(w.rf_pulse, [0, 0])
    np.testing.assert_array_equal(w.adc_window, [0, 0, 0])
    windows = sequence.acquisition_windows()
    assert (windows.time.tolist(), windows.points.tolist(), windows.dwell.tolist()) == (
        [50.0], [3], [2.0])
    # Over a range: the gradients from its start to its end, the samples inside it.
    part = sequence.waveforms(t_range=(150.0, 650.0))
    assert (part.time[0], part.gx[0], part.time[-1], part.gy[-1]) == (150.0, 5.0, 650.0, 3.0)
    np.testing.assert_array_equal(part.time, [150, 200, 200, 300, 300, 400, 400, 500, 500,
                                              600, 600, 650])
    assert part.rf.size == part.adc_time.size == 0
    part = sequence.waveforms(t_range=(17.0, 52.0))
    np.testing.assert_array_equal(part.adc_time, [50, 52])
    np.testing.assert_array_equal(part.rf_time, [10, 15])  # the whole pulse it reaches into
    for bad, message in (((5.0, 1.0), "must not come before"), ((np.nan, 1.0), "must not come"),
                         ((1.0,), "expected \\(start, end\\)"), ("ab", "expected")):
        with pytest.raises(ValueError, match=message):
            sequence.waveforms(t_range=bad)
    assert sequence.duration == 1000.0
    # The moment of the trapezoid: (flat + ramp) x amplitude = 200 x 10.
    np.testing.assert_allclose(sequence.moments([450.0])[0], [2000.0, 0.0, 0.0])


def test_example_read_out_crosses_the_centre_at_its_documented_sample():
    """gradient_echo_2d.py: sample 64 of every line is kx = 0, line L at ky = (L - 64) / FOV."""
    k = vortiq.Sequence.from_script(SEQUENCES / "gradient_echo_2d.py").kspace()
    lines = k.reshape(128, 128, 3)
    np.testing.assert_allclose(lines[:, 64, 0], 0.0, atol=1e-9)
    np.testing.assert_allclose(lines[:, 0, 1], (np.arange(128) - 64) / 256.0, atol=1e-9)
    np.testing.assert_allclose(np.diff(lines[0, :, 0]), 1 / 256.0, rtol=1e-9)


def test_from_script_runs_in_the_script_folder_and_restores_it(tmp_path):
    folder = tmp_path / "seq"
    folder.mkdir()
    (folder / "helper.py").write_text("DURATION = 123.0\n")
    (folder / "s.py").write_text(
        "import os, tamsel, helper\nassert os.path.basename(os.getcwd()) == 'seq'\n"
        "with tamsel.Sequence('beside'):\n"
        "    with tamsel.Block('b', helper.DURATION):\n        tamsel.GX(0.0, 1.0)\n"
        "    with tamsel.Main():\n        tamsel.BlockRef('b')\n")
    before = os.getcwd()
    sequence = vortiq.Sequence.from_script(folder / "s.py")
    assert (sequence.name, sequence.duration) == ("beside", 123.0)
    assert sequence.file_name == str(folder / "s.py")
    assert os.getcwd() == before
    (folder / "fails.py").write_text("x = 1\nraise ValueError('from the script')\n")
    with pytest.raises(ValueError, match="from the script") as failure:
        vortiq.Sequence.from_script(folder / "fails.py")
    assert failure.traceback[-1].lineno == 1  # line 2 of the file, counted from 0
    assert os.getcwd() == before
    (folder / "none.py").write_text("x = 1\n")
    with pytest.raises(RuntimeError, match="completed no sequence"):
        vortiq.Sequence.from_script(folder / "none.py")


def test_recording_errors_are_the_module_errors():
    from vortiq import tamsel
    with pytest.raises(RuntimeError, match="tamsel runtime error occurred"):
        tamsel.GX(0.0, 1.0)  # no open block
    with pytest.raises(RuntimeError, match="No such block id"):
        with tamsel.Sequence("broken"):
            with tamsel.Main():
                tamsel.BlockRef("nowhere")
        vortiq.Sequence.recorded()
    # In a notebook as in a script: one line naming the argument and what it needs, and a table's
    # unknown loop with the line that recorded it.
    with pytest.raises(TypeError) as wrong:
        with tamsel.Sequence("wrong"):
            with tamsel.Block("adc", 1000.0):
                tamsel.AD(0.0, 64.0, 10.0)
    assert str(wrong.value) == ("AD(): points must be an integer or a table ([integers], "
                                "[loop ids]), not the float 64.0.")
    with tamsel.Sequence("unknown loop"):
        with tamsel.Block("b", 1000.0):
            line = sys._getframe().f_lineno + 1
            tamsel.GX(0.0, ([1.0, 2.0], ["pe"]))
        with tamsel.Main():
            with tamsel.Loop("line", 2):
                tamsel.BlockRef("b")
    with pytest.raises(RuntimeError) as unknown:
        vortiq.Sequence.recorded()
    assert str(unknown.value) == (
        f'tamsel runtime error occurred. The table recorded at "{__file__}", line {line}, names '
        'the loop "pe", but no loop around this placement has that id (the loops around it: '
        '"Main", "line").')


def test_recorded_equals_the_same_script(tmp_path):
    """A sequence recorded in this process compiles to the timeline of the same statements
    run as a script."""
    echo = SmallEcho(n=8)
    recorded = echo.record()
    script = tmp_path / "echo.py"
    script.write_text("import sys\nsys.path.insert(0, %r)\nfrom conftest import SmallEcho\n"
                      "SmallEcho(n=8).record()\n" % str(SOURCE_DIR / "tests" / "python"))
    scripted = vortiq.Sequence.from_script(script)
    a, b = recorded.waveforms(), scripted.waveforms()
    for field in ("time", "gx", "gy", "gz", "rf_time", "rf", "adc_time"):
        np.testing.assert_array_equal(getattr(a, field), getattr(b, field))
    assert scripted.duration == recorded.duration == 8 * 3000.0
    assert vortiq.tamsel is vortiq._core.tamsel
    assert GAMMA == vortiq.sequence.GAMMA_HZ_PER_UT


def test_labels_of_every_window_from_a_recording_and_a_pulseq_file():
    tamsel = vortiq.tamsel
    with tamsel.Sequence("labelled"):
        with tamsel.Block("line", 100.0):
            tamsel.AD(10.0, 4, 10.0, labels={"LIN": ([2, 0, 1], ["pe"]), "REV": 1})
        with tamsel.Main():
            with tamsel.Loop("pe", 3):
                tamsel.BlockRef("line")
    labels = vortiq.Sequence.recorded().labels()
    assert sorted(labels) == ["LIN", "REV"]
    assert labels["LIN"].tolist() == [2, 0, 1] and labels["REV"].tolist() == [1, 1, 1]
    gre = vortiq.Sequence.from_pulseq(SOURCE_DIR / "examples" / "pulseq" / "toolbox" / "gre.seq")
    assert gre.labels()["LIN"].tolist() == list(range(64))
    fid = vortiq.Sequence.from_pulseq(SOURCE_DIR / "examples" / "pulseq" / "toolbox" / "fid.seq")
    assert fid.labels() == {}
