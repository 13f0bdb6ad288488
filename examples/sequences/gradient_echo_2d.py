"""2D Cartesian spoiled gradient echo (FLASH type), 128 x 128.

Select it in vortiq with
    set sequence "examples/sequences/gradient_echo_2d.py"
and give the phantom the same in-plane extent as FOV_MM (set actual-dim 256 256 <z>).

Units: time in microseconds, gradients in mT/m, RF amplitude in microtesla, phase in radians.

k-space geometry (what a Cartesian reconstruction relies on)
  The engine turns a gradient moment M (mT/m x us) into the phase
      2 pi x GAMMA x 1e-6 x FOV_MM x f x M
  at the relative position f (-0.5 .. 0.5) across the field of view, so one k-space step,
  1/FOV, is a moment of 1 / (GAMMA x 1e-6 x FOV_MM).
  - Read-out along x: the plateau amplitude G_READ and the dwell time DWELL_US make one sample
    exactly one k-space step (G_READ x DWELL_US x GAMMA x 1e-6 x FOV_MM = 1). MATRIX samples per
    line, all on the plateau; the prephaser puts sample s at kx = s - MATRIX/2, so the echo top
    (kx = 0) is sample 64, at TE after the centre of the excitation pulse.
  - Phase encoding along y: line L (the L-th acquisition, counter L of loop "pe") is taken at
    ky = L - MATRIX/2, so line 0 is k-space row 0 (ky = -64) and the last line is ky = +63. The
    raw file therefore holds the rows in k-space order, MATRIX samples each.
  - kx and ky count from the end of the excitation pulse; the x and y gradients are off while
    it plays.
  - Sign: the engine adds the phase +2 pi (kx x + ky y) to every isochromat, so the image is
    the forward DFT of the centred k-space (an inverse DFT shows it point-reflected).
The DUMMY_SCANS repetitions before the first line drive the magnetisation towards its steady
state; they play everything but the acquisition and record nothing.

Spoiling: after every read-out the phase encoding is rewound and spoiler lobes along x and z
dephase SPOILER_CYCLES turns across a voxel (x) or across the slice (z), the same moment in every
repetition. Every isochromat then reaches a steady state that does not change from line to line,
so the image has no ghosts whatever the number of isochromats per voxel.
RF_SPOILING adds quadratic RF phase increments of 117 degrees (the receiver following the
transmitter). On a scanner that spoils the residual transverse magnetisation; in a simulation it
only does so with a near-continuous spread of phases inside every voxel. With a few isochromats
per voxel (subvoxel-dim 1 to 8) it leaves a line-to-line modulation that ghosts along the
phase-encoding direction, so it is off by default.
"""

import math

import tamsel

# Sequence parameters.
MATRIX = 128  # read-out samples per line and phase-encoding lines
FOV_MM = 256.0  # field of view along x and y, in mm
SLICE_MM = 5.0  # slice thickness, in mm
TR_US = 10000.0  # repetition time
TE_US = 4000.0  # echo time: excitation centre to the k-space centre sample
FLIP_DEG = 15.0  # flip angle
DWELL_US = 10.0  # read-out sample spacing (100 kHz, 781 Hz per pixel)
DUMMY_SCANS = 16  # repetitions without acquisition before the first line
SPOILER_CYCLES = 2.0  # dephasing turns per repetition across a voxel (x) or the slice (z)
RF_SPOILING = False  # quadratic RF phase cycling (see the notes above)

# Pulse and gradient shapes.
RF_US = 2000.0  # excitation pulse length
RF_PITCH_US = 10.0  # RF sample spacing
TIME_BANDWIDTH = 4.0  # sinc pulse: two zero crossings on either side
RAMP_US = 200.0  # every gradient ramp
ENCODE_FLAT_US = 600.0  # plateau of the prephaser, phase-encoding and spoiler lobes

GAMMA = 42.577478518  # proton gyromagnetic ratio, MHz/T
STEPS_PER_MOMENT = GAMMA * 1e-6 * FOV_MM  # k-space steps per mT/m x us
G_READ = 1.0 / (STEPS_PER_MOMENT * DWELL_US)  # mT/m
HALF = MATRIX // 2


def lobe_amplitude(moment):
    """Plateau amplitude of a trapezoid lobe (ENCODE_FLAT_US plateau) with the given area."""
    return moment / (ENCODE_FLAT_US + RAMP_US)


def trapezoid(grad, start, amplitude, flat):
    """A lobe that ramps to `amplitude` at `start` and back to 0 after the plateau `flat`."""
    grad(start, amplitude, RAMP_US)
    grad(start + RAMP_US + flat, 0.0, RAMP_US)


def sinc_pulse(duration, flip_rad):
    """Hann-windowed sinc samples in microtesla, scaled to nutate by `flip_rad` on resonance."""
    n = round(duration / RF_PITCH_US)
    shape = []
    for i in range(n):
        x = (i + 0.5) / n - 0.5
        arg = math.pi * TIME_BANDWIDTH * x
        sinc = 1.0 if arg == 0.0 else math.sin(arg) / arg
        shape.append(sinc * 0.5 * (1.0 + math.cos(2.0 * math.pi * x)))
    scale = flip_rad / (2.0 * math.pi * GAMMA * 1e-6 * RF_PITCH_US * sum(shape))
    return [complex(scale * s, 0.0) for s in shape]


def spoil_phase(n):
    """RF phase of repetition n: increments growing by 117 degrees each repetition."""
    return math.radians((117.0 * n * (n + 1) / 2.0) % 360.0)


# Timing, from the start of a repetition.
G_SLICE = TIME_BANDWIDTH / (RF_US * 1e-6) / (GAMMA * 1e6 * SLICE_MM * 1e-3) * 1e3  # mT/m
RF_CENTRE_US = RAMP_US + RF_US / 2.0
EXCITE_US = 2.0 * RAMP_US + RF_US
ENCODE_US = ENCODE_FLAT_US + 2.0 * RAMP_US
ECHO_SAMPLE_OFFSET_US = RAMP_US + HALF * DWELL_US  # read-out block start to sample 64
READOUT_START_US = RF_CENTRE_US + TE_US - ECHO_SAMPLE_OFFSET_US
READOUT_US = 2.0 * RAMP_US + MATRIX * DWELL_US
SPOIL_START_US = READOUT_START_US + READOUT_US

if READOUT_START_US < EXCITE_US + ENCODE_US:
    raise ValueError("TE_US is too short: the minimum is %.0f us"
                     % (EXCITE_US + ENCODE_US + ECHO_SAMPLE_OFFSET_US - RF_CENTRE_US))
if TR_US < SPOIL_START_US + ENCODE_US:
    raise ValueError("TR_US is too short: the minimum is %.0f us" % (SPOIL_START_US + ENCODE_US))

# Moments.
SLICE_REPHASE = -G_SLICE * (RF_US / 2.0 + RAMP_US / 2.0)  # from the pulse centre on
READ_PREPHASE = -G_READ * (RAMP_US / 2.0 + HALF * DWELL_US)
READ_AFTER_ECHO = G_READ * ((MATRIX - HALF) * DWELL_US + RAMP_US / 2.0)
SPOIL_X = SPOILER_CYCLES * MATRIX / STEPS_PER_MOMENT - READ_AFTER_ECHO
SPOIL_Z = SPOILER_CYCLES / (GAMMA * 1e-6 * SLICE_MM)
PHASE_ENCODE = [lobe_amplitude((line - HALF) / STEPS_PER_MOMENT) for line in range(MATRIX)]
EXCITATION = sinc_pulse(RF_US, math.radians(FLIP_DEG))


def define_repetition(suffix, loop_id, first_repetition, count, acquire):
    """Blocks of one repetition; tables select per counter of loop `loop_id`."""
    phases = 0.0
    if RF_SPOILING:
        phases = ([spoil_phase(first_repetition + n) for n in range(count)], [loop_id])
    encode = (PHASE_ENCODE, [loop_id]) if acquire else 0.0
    rewind = ([-a for a in PHASE_ENCODE], [loop_id]) if acquire else 0.0

    with tamsel.Block("excite" + suffix, EXCITE_US):
        trapezoid(tamsel.GZ, 0.0, G_SLICE, RF_US)
        tamsel.RF(RAMP_US, EXCITATION, RF_PITCH_US, phase=phases)

    with tamsel.Block("encode" + suffix, ENCODE_US):
        trapezoid(tamsel.GX, 0.0, lobe_amplitude(READ_PREPHASE), ENCODE_FLAT_US)
        trapezoid(tamsel.GY, 0.0, encode, ENCODE_FLAT_US)
        trapezoid(tamsel.GZ, 0.0, lobe_amplitude(SLICE_REPHASE), ENCODE_FLAT_US)

    with tamsel.Block("readout" + suffix, READOUT_US):
        trapezoid(tamsel.GX, 0.0, G_READ, MATRIX * DWELL_US)
        if acquire:
            tamsel.AD(RAMP_US, MATRIX, DWELL_US, phase=phases)

    with tamsel.Block("spoil" + suffix, ENCODE_US):
        trapezoid(tamsel.GX, 0.0, lobe_amplitude(SPOIL_X), ENCODE_FLAT_US)
        trapezoid(tamsel.GY, 0.0, rewind, ENCODE_FLAT_US)
        trapezoid(tamsel.GZ, 0.0, lobe_amplitude(SPOIL_Z), ENCODE_FLAT_US)


def repetition(suffix):
    tamsel.BlockRef("excite" + suffix)
    tamsel.BlockRef("encode" + suffix)
    tamsel.WaitUntil(READOUT_START_US)
    tamsel.BlockRef("readout" + suffix)
    tamsel.BlockRef("spoil" + suffix)
    tamsel.WaitUntil(TR_US)


with tamsel.Sequence("gradient echo 2d", version="1.0", author="vortiq examples",
                     description="2D Cartesian spoiled gradient echo, 128 x 128"):
    define_repetition("_dummy", "dummy", 0, DUMMY_SCANS, acquire=False)
    define_repetition("", "pe", DUMMY_SCANS, MATRIX, acquire=True)
    with tamsel.Main():
        with tamsel.Loop("dummy", DUMMY_SCANS):
            repetition("_dummy")
        with tamsel.Loop("pe", MATRIX):
            repetition("")
