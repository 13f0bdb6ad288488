"""Benchmark sequence: 3D gradient echo, 256 x 256 phase-encoding steps (65,536 repetitions of
30 events each, a 300-sample RF pulse per repetition). Not tuned for imaging."""

import math

import tamsel

LINES, PARTITIONS, RF_SAMPLES, READOUT = 256, 256, 300, 256
RAMP, FLAT, DWELL, TR = 100.0, 400.0, 5.0, 5000.0


def lobe(grad, start, value):
    grad(start, value, RAMP)
    grad(start + RAMP + FLAT, 0.0, RAMP)


def encoding(steps, scale, loop):
    return ([scale * (i - steps // 2) for i in range(steps)], [loop])


def sinc(i):
    arg = math.pi * 4.0 * ((i + 0.5) / RF_SAMPLES - 0.5)
    return 2.0 * (1.0 if arg == 0.0 else math.sin(arg) / arg)


SPOIL = ([math.radians((117.0 * (n * (n + 1) // 2)) % 360.0) for n in range(LINES * PARTITIONS)],
         ["pe2", "pe1"])

with tamsel.Sequence("gradient echo 3d"):
    with tamsel.Block("excite", 2.0 * RAMP + RF_SAMPLES * 10.0):
        tamsel.GZ(0.0, [0.5, 1.5, 3.0, 4.5, 5.5, 6.0, 6.0, 6.0, 5.5, 4.5, 3.0, 1.5, 0.0], 250.0, 20.0)
        tamsel.RF(RAMP, [complex(sinc(i), 0.0) for i in range(RF_SAMPLES)], 10.0, phase=SPOIL)
    with tamsel.Block("encode", 2.0 * RAMP + FLAT):
        lobe(tamsel.GX, 0.0, -10.0)
        lobe(tamsel.GY, 0.0, encoding(LINES, 0.05, "pe1"))
        lobe(tamsel.GZ, 0.0, encoding(PARTITIONS, 0.05, "pe2"))
    with tamsel.Block("readout", 2.0 * RAMP + READOUT * DWELL):
        tamsel.GX(0.0, 8.0, RAMP)
        tamsel.GX(RAMP + READOUT * DWELL, 0.0, RAMP)
        tamsel.AD(RAMP, READOUT, DWELL, phase=SPOIL)
    with tamsel.Block("spoil", 2.0 * RAMP + FLAT):
        lobe(tamsel.GX, 0.0, 20.0)
        lobe(tamsel.GY, 0.0, encoding(LINES, -0.05, "pe1"))
        lobe(tamsel.GZ, 0.0, encoding(PARTITIONS, -0.05, "pe2"))
    with tamsel.Main():
        with tamsel.Loop("pe2", PARTITIONS):
            with tamsel.Loop("pe1", LINES):
                for block in ("excite", "encode", "readout", "spoil"):
                    tamsel.BlockRef(block)
                tamsel.WaitUntil(TR)
