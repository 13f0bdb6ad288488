"""2D Cartesian spin echo, 128 x 128: a 90-degree excitation and a 180-degree refocusing pulse.

Select it in vortiq with
    set sequence "examples/sequences/spin_echo_2d.py"
and give the phantom the same in-plane extent as FOV_MM (set actual-dim 256 256 <z>).

Units: time in microseconds, gradients in mT/m, RF amplitude in microtesla, phase in radians.

k-space geometry (the same as in gradient_echo_2d.py)
  One k-space step, 1/FOV, is a gradient moment of 1 / (GAMMA x 1e-6 x FOV_MM) mT/m x us: the
  engine turns a moment M into the phase 2 pi x GAMMA x 1e-6 x FOV_MM x f x M at the relative
  position f (-0.5 .. 0.5) across the field of view.
  - Read-out along x: G_READ x DWELL_US is exactly one step; MATRIX samples per line, all on the
    plateau; sample s lies at kx = s - MATRIX/2, so the echo top (kx = 0) is sample 64, at TE
    after the centre of the 90-degree pulse. The refocusing pulse is centred at TE/2, so the
    spin echo and the gradient echo coincide and off-resonance is refocused at sample 64.
  - Phase encoding along y: line L (counter L of loop "pe") is taken at ky = L - MATRIX/2, line
    0 at ky = -64, the last at +63: the raw file holds the k-space rows in order.
  - The x and y encoding is played after the refocusing pulse and counts from its end; no x or
    y gradient is on between the two pulses, so the 180 inverts nothing of it.
  - Sign: the engine adds the phase +2 pi (kx x + ky y) to every isochromat, so the image is
    the forward DFT of the centred k-space (an inverse DFT shows it point-reflected).
The DUMMY_SCANS repetitions before the first line bring the longitudinal magnetisation to its
steady state; they acquire nothing.

Slice selection: both pulses are Hann-windowed sincs under a slice-select gradient along z; the
excitation is followed by its rephasing lobe, and the refocusing pulse sits between two equal
crusher lobes (CRUSHER_CYCLES turns across the slice each) that dephase any signal the 180 does
not refocus. A spoiler after every read-out dephases what is left before the next excitation.
"""

import math

import tamsel

# Sequence parameters.
MATRIX = 128  # read-out samples per line and phase-encoding lines
FOV_MM = 256.0  # field of view along x and y, in mm
SLICE_MM = 5.0  # slice thickness, in mm
TR_US = 500000.0  # repetition time
TE_US = 20000.0  # echo time: 90-degree pulse centre to the k-space centre sample
EXCITE_DEG = 90.0
REFOCUS_DEG = 180.0
DWELL_US = 10.0  # read-out sample spacing
DUMMY_SCANS = 2  # repetitions without acquisition before the first line
CRUSHER_CYCLES = 4.0  # turns across the slice of each crusher lobe
SPOILER_CYCLES = 2.0  # turns across a voxel (x) or the slice (z) after every read-out

# Pulse and gradient shapes.
EXCITE_RF_US = 2000.0
REFOCUS_RF_US = 4000.0
RF_PITCH_US = 10.0
TIME_BANDWIDTH = 4.0
RAMP_US = 200.0
LOBE_FLAT_US = 600.0  # plateau of the prephaser, phase-encoding, crusher and spoiler lobes

GAMMA = 42.577478518  # proton gyromagnetic ratio, MHz/T
STEPS_PER_MOMENT = GAMMA * 1e-6 * FOV_MM  # k-space steps per mT/m x us
G_READ = 1.0 / (STEPS_PER_MOMENT * DWELL_US)  # mT/m
HALF = MATRIX // 2


def lobe_amplitude(moment):
    """Plateau amplitude of a trapezoid lobe (LOBE_FLAT_US plateau) with the given area."""
    return moment / (LOBE_FLAT_US + RAMP_US)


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


def slice_gradient(duration):
    """Slice-select amplitude (mT/m) for a sinc of this length over SLICE_MM."""
    bandwidth_hz = TIME_BANDWIDTH / (duration * 1e-6)
    return bandwidth_hz / (GAMMA * 1e6 * SLICE_MM * 1e-3) * 1e3


LOBE_US = LOBE_FLAT_US + 2.0 * RAMP_US
G_EXCITE = slice_gradient(EXCITE_RF_US)
G_REFOCUS = slice_gradient(REFOCUS_RF_US)
CRUSHER = CRUSHER_CYCLES / (GAMMA * 1e-6 * SLICE_MM)

# Timing, from the start of a repetition.
EXCITE_CENTRE_US = RAMP_US + EXCITE_RF_US / 2.0
EXCITE_US = 2.0 * RAMP_US + EXCITE_RF_US + LOBE_US  # pulse, then its rephasing lobe
REFOCUS_RF_START_US = LOBE_US + RAMP_US  # within the refocus block: crusher, ramp, pulse
REFOCUS_CENTRE_OFFSET_US = REFOCUS_RF_START_US + REFOCUS_RF_US / 2.0
REFOCUS_US = 2.0 * LOBE_US + 2.0 * RAMP_US + REFOCUS_RF_US
REFOCUS_START_US = EXCITE_CENTRE_US + TE_US / 2.0 - REFOCUS_CENTRE_OFFSET_US
ENCODE_START_US = REFOCUS_START_US + REFOCUS_US
ECHO_SAMPLE_OFFSET_US = RAMP_US + HALF * DWELL_US  # read-out block start to sample 64
READOUT_START_US = EXCITE_CENTRE_US + TE_US - ECHO_SAMPLE_OFFSET_US
READOUT_US = 2.0 * RAMP_US + MATRIX * DWELL_US
SPOIL_START_US = READOUT_START_US + READOUT_US

if REFOCUS_START_US < EXCITE_US or READOUT_START_US < ENCODE_START_US + LOBE_US:
    minimum = 2.0 * max(EXCITE_US - EXCITE_CENTRE_US + REFOCUS_CENTRE_OFFSET_US,
                        REFOCUS_US - REFOCUS_CENTRE_OFFSET_US + LOBE_US + ECHO_SAMPLE_OFFSET_US)
    raise ValueError("TE_US is too short: the minimum is %.0f us" % minimum)
if TR_US < SPOIL_START_US + LOBE_US:
    raise ValueError("TR_US is too short: the minimum is %.0f us" % (SPOIL_START_US + LOBE_US))

# Moments.
SLICE_REPHASE = -G_EXCITE * (EXCITE_RF_US / 2.0 + RAMP_US / 2.0)
READ_PREPHASE = -G_READ * (RAMP_US / 2.0 + HALF * DWELL_US)
READ_AFTER_ECHO = G_READ * ((MATRIX - HALF) * DWELL_US + RAMP_US / 2.0)
SPOIL_X = SPOILER_CYCLES * MATRIX / STEPS_PER_MOMENT - READ_AFTER_ECHO
SPOIL_Z = SPOILER_CYCLES / (GAMMA * 1e-6 * SLICE_MM)
PHASE_ENCODE = ([lobe_amplitude((line - HALF) / STEPS_PER_MOMENT) for line in range(MATRIX)],
                ["pe"])

with tamsel.Sequence("spin echo 2d", version="1.0", author="vortiq examples",
                     description="2D Cartesian spin echo, 128 x 128"):
    with tamsel.Block("excite", EXCITE_US):
        trapezoid(tamsel.GZ, 0.0, G_EXCITE, EXCITE_RF_US)
        tamsel.RF(RAMP_US, sinc_pulse(EXCITE_RF_US, math.radians(EXCITE_DEG)), RF_PITCH_US)
        trapezoid(tamsel.GZ, 2.0 * RAMP_US + EXCITE_RF_US, lobe_amplitude(SLICE_REPHASE),
                  LOBE_FLAT_US)

    with tamsel.Block("refocus", REFOCUS_US):
        trapezoid(tamsel.GZ, 0.0, lobe_amplitude(CRUSHER), LOBE_FLAT_US)
        trapezoid(tamsel.GZ, LOBE_US, G_REFOCUS, REFOCUS_RF_US)
        # Phase 90 degrees: refocusing about y keeps the echo's phase that of the excitation.
        tamsel.RF(REFOCUS_RF_START_US, sinc_pulse(REFOCUS_RF_US, math.radians(REFOCUS_DEG)),
                  RF_PITCH_US, phase=math.pi / 2.0)
        trapezoid(tamsel.GZ, LOBE_US + 2.0 * RAMP_US + REFOCUS_RF_US, lobe_amplitude(CRUSHER),
                  LOBE_FLAT_US)

    for suffix, acquire in (("", True), ("_dummy", False)):
        with tamsel.Block("encode" + suffix, LOBE_US):
            trapezoid(tamsel.GX, 0.0, lobe_amplitude(READ_PREPHASE), LOBE_FLAT_US)
            trapezoid(tamsel.GY, 0.0, PHASE_ENCODE if acquire else 0.0, LOBE_FLAT_US)
        with tamsel.Block("readout" + suffix, READOUT_US):
            trapezoid(tamsel.GX, 0.0, G_READ, MATRIX * DWELL_US)
            if acquire:
                tamsel.AD(RAMP_US, MATRIX, DWELL_US)

    with tamsel.Block("spoil", LOBE_US):
        trapezoid(tamsel.GX, 0.0, lobe_amplitude(SPOIL_X), LOBE_FLAT_US)
        trapezoid(tamsel.GZ, 0.0, lobe_amplitude(SPOIL_Z), LOBE_FLAT_US)

    def repetition(suffix):
        tamsel.BlockRef("excite")
        tamsel.WaitUntil(REFOCUS_START_US)
        tamsel.BlockRef("refocus")
        tamsel.BlockRef("encode" + suffix)
        tamsel.WaitUntil(READOUT_START_US)
        tamsel.BlockRef("readout" + suffix)
        tamsel.BlockRef("spoil")
        tamsel.WaitUntil(TR_US)

    with tamsel.Main():
        with tamsel.Loop("dummy", DUMMY_SCANS):
            repetition("_dummy")
        with tamsel.Loop("pe", MATRIX):
            repetition("")
