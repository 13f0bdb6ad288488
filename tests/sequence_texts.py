"""Sequence scripts the process-level tests write into their folders."""


def gradient_echo(lines, name, rf_amplitude, line_us):
    """A Cartesian gradient echo of `lines` lines of `lines` samples, one k-space step per sample
    for a 256 mm field of view. The encoding lobes are trapezoids of 100 us ramps and a 300 us
    plateau (area 400 x amplitude); an RF of 10 samples of `rf_amplitude` starts each line."""
    return f"""
import tamsel
N = {lines}
STEP = 1.0 / (42.577478518e-6 * 256.0)
with tamsel.Sequence({name!r}, author="test suite"):
    with tamsel.Block("line", {line_us!r}):
        tamsel.RF(0.0, [{rf_amplitude!r}] * 10, 10.0)
        tamsel.GY(150.0, ([(n - N // 2) * STEP / 400.0 for n in range(N)], ["pe"]), 100.0)
        tamsel.GY(550.0, 0.0, 100.0)
        tamsel.GX(150.0, -(N // 2 * STEP + STEP / 10.0 * 50.0) / 400.0, 100.0)
        tamsel.GX(550.0, 0.0, 100.0)
        tamsel.GX(700.0, STEP / 10.0, 100.0)
        tamsel.AD(800.0, N, 10.0)
        tamsel.GX(800.0 + 10.0 * N, 0.0, 100.0)
    with tamsel.Main():
        with tamsel.Loop("pe", N):
            tamsel.BlockRef("line")
"""


def long_run(repetitions):
    """Many long RF pulses: a run that lasts far longer than the tests wait."""
    return f"""
import tamsel
with tamsel.Sequence("long run"):
    with tamsel.Block("pulse", 5000.0):
        tamsel.RF(0.0, [complex(0.5, 0.0)] * 256, 4.0)
    with tamsel.Main():
        with tamsel.Loop("rep", {repetitions}):
            tamsel.BlockRef("pulse")
"""
