"""Building blocks shared by the example sequences: k-space geometry, gradient lobes, RF pulses,
slice selection, the viewers' line orders, receiver FOV centring and the radial trajectory.

Units are those of tamsel: time in microseconds, gradients in mT/m, RF amplitude in microtesla,
frequencies in kilohertz, phases in radians, lengths in millimetres.

The functions that record items (`trapezoid`, `Readout.record`, ...) call tamsel and only work
inside a script that vortiq runs; everything else is plain arithmetic, so numpy code outside
the engine can import this module for the trajectories and line orders:

    import sys; sys.path.insert(0, "examples/sequences")
    from sequence_blocks import radial_trajectory

k-space geometry. The engine turns a gradient moment M (mT/m x us) into the phase
2 pi x GAMMA x 1e-6 x FOV_MM x f x M at the relative position f (-0.5 .. 0.5) across the field of
view and adds +2 pi (kx x + ky y) to every isochromat, so the image is the forward DFT of the
centred k-space. One k-space step (1/FOV) is the moment 1 / (GAMMA x 1e-6 x FOV_MM).

FOV centring. The viewers transform without shifting the zero frequency and hold k-space row 0
(ky = -N/2) at index 0, so a plain acquisition shows the object moved by half the field of view
along every encoded axis. The sequences shift the field of view back through the receiver, as
scanners do: a receiver frequency of half the sampling rate (`centring_frequency`) multiplies
sample s by (-1)^s (half a FOV along the read-out), and a receiver phase of pi on every other
phase-encoding row or partition (`centring_phases`) does the same along y and z. The magnitude
is then centred and upright; real and imaginary parts keep a (-1)^(x+y) checkerboard, which the
magnitude does not see.
"""

import math

try:
    import tamsel  # present inside vortiq only
except ImportError:  # plain Python: geometry and trajectories still work
    tamsel = None

GAMMA = 42.577478518  # proton gyromagnetic ratio, MHz/T

# A typical clinical gradient system, as the standard gradients of a whole-body 1.5 T or 3 T
# scanner: 40 mT/m and 150 T/m/s per axis, on the rasters Pulseq files usually declare (gradients
# 10 us, RF 1 us, ADC 0.1 us, blocks 10 us). The keyword arguments of tamsel.System.
CLINICAL_SYSTEM = dict(max_gradient=40.0, max_slew=150.0, gradient_raster=10.0, rf_raster=1.0,
                       adc_raster=0.1, block_raster=10.0)
GOLDEN_ANGLE_RAD = math.pi / ((1.0 + math.sqrt(5.0)) / 2.0)  # 111.25 degrees between spokes


# --- k-space geometry ----------------------------------------------------------------------

def steps_per_moment(fov_mm):
    """k-space steps (1/FOV) per gradient moment of 1 mT/m x us."""
    return GAMMA * 1e-6 * fov_mm


def step_moment(fov_mm):
    """The gradient moment (mT/m x us) of one k-space step across `fov_mm`."""
    return 1.0 / steps_per_moment(fov_mm)


def read_gradient(fov_mm, dwell_us, step=1.0):
    """Read-out amplitude (mT/m) that moves `step` k-space steps per dwell time."""
    return step * step_moment(fov_mm) / dwell_us


def encoding_steps(matrix):
    """k-space position of line (or partition) L in steps: L - matrix/2, row 0 first."""
    return [line - matrix // 2 for line in range(matrix)]


# --- gradient lobes ------------------------------------------------------------------------

def trapezoid(channel, start, amplitude, flat, ramp):
    """Records a lobe on `channel` (tamsel.GX, ...): ramp to `amplitude` from `start`, hold
    for `flat`, ramp back to 0. `amplitude` may be a parametric table."""
    channel(start, amplitude, ramp)
    channel(start + ramp + flat, 0.0, ramp)


def triangle(channel, start, amplitude, ramp):
    """Records a triangular blip: up to `amplitude` over `ramp`, straight back down."""
    channel(start, amplitude, ramp)
    channel(start + ramp, 0.0, ramp)


class Lobe:
    """A trapezoid of fixed timing whose amplitude is chosen for the moment it must carry."""

    def __init__(self, flat, ramp):
        self.flat = flat
        self.ramp = ramp
        self.duration = flat + 2.0 * ramp

    def amplitude(self, moment):
        """Plateau amplitude (mT/m) for the area `moment` (mT/m x us)."""
        return moment / (self.flat + self.ramp)

    def fitted(self, moments, system):
        """This lobe where the largest of `moments` keeps within the system's max_gradient and,
        on these ramps, its max_slew (`system`: the keyword arguments of tamsel.System); else
        the shortest lobe that holds it, as tamsel.Trapezoid designs it."""
        largest = max(abs(m) for m in moments)
        limit = min(system["max_gradient"], system["max_slew"] * 1e-3 * self.ramp)
        if largest / (self.flat + self.ramp) <= limit * (1.0 + 1e-9):
            return self
        shortest = tamsel.Trapezoid(tamsel.System(**system), area=largest)
        return Lobe(shortest.flat_time, shortest.rise_time)

    def table(self, moments, loops):
        """A parametric amplitude table: one entry per moment, selected by `loops`."""
        return ([self.amplitude(m) for m in moments], list(loops))

    def record(self, channel, start, moment):
        """Records the lobe; `moment` is a number or a parametric table of amplitudes."""
        amplitude = moment if isinstance(moment, tuple) else self.amplitude(moment)
        trapezoid(channel, start, amplitude, self.flat, self.ramp)


# --- RF pulses and slice selection ---------------------------------------------------------

def sinc_pulse(duration, flip_rad, pitch, time_bandwidth):
    """Hann-windowed sinc samples in microtesla, scaled to nutate by `flip_rad` on resonance;
    `time_bandwidth` zero crossings in all (two on either side for 4)."""
    n = round(duration / pitch)
    shape = []
    for i in range(n):
        x = (i + 0.5) / n - 0.5
        arg = math.pi * time_bandwidth * x
        sinc = 1.0 if arg == 0.0 else math.sin(arg) / arg
        shape.append(sinc * 0.5 * (1.0 + math.cos(2.0 * math.pi * x)))
    scale = flip_rad / (2.0 * math.pi * GAMMA * 1e-6 * pitch * sum(shape))
    return [complex(scale * s, 0.0) for s in shape]


def centred_rf_phase(phase, frequency_khz, samples, pitch):
    """The `phase` argument of tamsel.RF that gives a pulse shifted by `frequency_khz` the
    phase `phase` at its centre. The engine ramps the phase from the first sample on; with the
    reference at the centre an off-centre slice sees its pulses exactly as the centre slice
    does, which keeps refocusing trains (CPMG) coherent in every slice."""
    return phase - 2.0 * math.pi * frequency_khz / 1000.0 * pitch * (samples - 1) / 2.0


class SliceSelection:
    """A sinc pulse under a slice-select gradient along z.

    The slice at `position_mm` is selected by shifting the RF frequency by
    GAMMA x G x position (`frequency`); its pulse keeps its phase at the centre."""

    def __init__(self, thickness_mm, duration, pitch, time_bandwidth, flip_rad, ramp):
        self.duration = duration
        self.pitch = pitch
        self.ramp = ramp
        self.samples = sinc_pulse(duration, flip_rad, pitch, time_bandwidth)
        bandwidth_hz = time_bandwidth / (duration * 1e-6)
        self.gradient = bandwidth_hz / (GAMMA * 1e6 * thickness_mm * 1e-3) * 1e3  # mT/m
        self.block_duration = 2.0 * ramp + duration

    def frequency(self, position_mm):
        """RF frequency offset in kHz that centres the slice on `position_mm` (along z)."""
        return GAMMA * self.gradient * position_mm * 1e-3

    def hold_compensation(self, frequency_khz):
        """Each RF sample is held for a whole pitch while its phase steps from sample to
        sample: a slice at `frequency_khz` sees the amplitude averaged over the phase turned
        within one sample, sinc(f x pitch). The factor that restores the nominal flip angle."""
        turns = frequency_khz * self.pitch / 1000.0
        return 1.0 if turns == 0.0 else math.pi * turns / math.sin(math.pi * turns)

    def check_raster(self, frequency_khz):
        """Offsets beyond half the RF sampling rate alias; at most 0.15 turns per sample keeps
        the hold loss (compensated) below 4 %."""
        turns = frequency_khz * self.pitch / 1000.0
        if turns > 0.15:
            raise ValueError("RF_PITCH_US of %g us is too coarse for a slice offset of %.1f kHz:"
                             " at most %.1f us" % (self.pitch, frequency_khz,
                                                    150.0 / frequency_khz))

    def centre_offset(self):
        """Time from the start of the slice-select lobe to the pulse centre."""
        return self.ramp + self.duration / 2.0

    def moment_after_centre(self):
        """z moment from the pulse centre to the end of the lobe (what a rephaser undoes)."""
        return self.gradient * (self.duration / 2.0 + self.ramp / 2.0)

    def record(self, start, phase=0.0, positions_mm=(0.0,), slice_loop="slice"):
        """Records the lobe and the pulse at `start`. `phase` is a number or a parametric
        table (RF spoiling); several positions make frequency and phase tables over
        `slice_loop`, one entry per slice."""
        trapezoid(tamsel.GZ, start, self.gradient, self.duration, self.ramp)
        n = len(self.samples)
        frequencies = [self.frequency(z) for z in positions_mm]
        self.check_raster(max(abs(f) for f in frequencies))
        factors = [self.hold_compensation(f) for f in frequencies]
        if len(positions_mm) == 1:
            f = frequencies[0]
            if isinstance(phase, tuple):
                phase = ([centred_rf_phase(p, f, n, self.pitch) for p in phase[0]], phase[1])
            else:
                phase = centred_rf_phase(phase, f, n, self.pitch)
            tamsel.RF(start + self.ramp, self.samples, self.pitch, factor=factors[0],
                      phase=phase, frequency=f)
            return
        if isinstance(phase, tuple):
            raise ValueError("a phase table needs a single slice")
        phases = [centred_rf_phase(phase, f, n, self.pitch) for f in frequencies]
        tamsel.RF(start + self.ramp, self.samples, self.pitch, factor=(factors, [slice_loop]),
                  phase=(phases, [slice_loop]), frequency=(frequencies, [slice_loop]))


def slice_positions(slices, spacing_mm):
    """Centres of `slices` slices, `spacing_mm` apart: slice s at (s - slices/2) x spacing, the
    position convention of the phantom's voxels and of the image pixels."""
    return [(s - slices // 2) * spacing_mm for s in range(slices)]


def cycles_moment(cycles, length_mm):
    """The moment that winds the phase `cycles` turns across `length_mm`."""
    return cycles / (GAMMA * 1e-6 * length_mm)


def whole_turns(moment, length_mm):
    """`moment` rounded up to a whole number of turns across `length_mm`. Spoilers and
    crushers rounded this way leave no net phase at points `length_mm` apart (a phantom with
    one isochromat per slice or partition), so such a phantom sees every off-centre slice
    exactly as the centre one."""
    turns = moment * GAMMA * 1e-6 * length_mm
    return cycles_moment(math.ceil(turns - 1e-9), length_mm)


# --- read-out ------------------------------------------------------------------------------

class Readout:
    """A Cartesian read-out along x: `matrix` samples on the plateau, one k-space step apart.

    Sample s of a forward read-out lies at kx = s - matrix/2 once the prephaser has played;
    a reversed one (polarity -1) starts at kx = +matrix/2 and moves down one step per sample.
    The k-space centre sample is sample matrix/2, `echo_offset` after the block start.
    The plateau lasts matrix x dwell rounded up to the system's gradient raster, the samples in
    its middle, so that forward and reversed read-outs meet the same k-space columns; where the
    first sample's dwell time would then not start on a whole microsecond (the Pulseq format
    places sample n at (n + 0.5) dwell times after a delay of whole microseconds), the samples
    move on by half a dwell time."""

    def __init__(self, matrix, fov_mm, dwell, ramp, system):
        self.matrix = matrix
        self.dwell = dwell
        self.ramp = ramp
        self.amplitude = read_gradient(fov_mm, dwell)
        self.plateau = raster_ceil(matrix * dwell, system)
        self.duration = 2.0 * ramp + self.plateau
        offset = (self.plateau - matrix * dwell) / 2.0  # plateau start to the first sample
        if not (ramp + offset - dwell / 2.0).is_integer():
            offset += dwell / 2.0
        self.first_sample = ramp + offset
        centre = offset + matrix // 2 * dwell  # plateau start to the centre sample
        self.echo_offset = ramp + centre
        # Moments from the block start to the centre sample, and from there to the block end.
        self.moment_to_echo = self.amplitude * (ramp / 2.0 + centre)
        self.moment_after_echo = self.amplitude * (self.plateau - centre + ramp / 2.0)

    def record(self, start, acquire, amplitude=None, phase=0.0, frequency=0.0):
        """Records the read-out lobe at `start` (amplitude: a number or a table; default the
        forward plateau) and, if `acquire`, the acquisition window on its plateau."""
        trapezoid(tamsel.GX, start, self.amplitude if amplitude is None else amplitude,
                  self.plateau, self.ramp)
        if acquire:
            tamsel.AD(start + self.first_sample, self.matrix, self.dwell, phase=phase,
                      frequency=frequency)


# --- the system's rasters -----------------------------------------------------------------

def raster_ceil(t, system):
    """`t` rounded up to the system's gradient raster (a time within 1e-6 rasters of a raster
    point counts as on it)."""
    raster = system["gradient_raster"]
    return math.ceil(t / raster - 1e-6) * raster


def raster_floor(t, system):
    """`t` rounded down to the system's gradient raster."""
    raster = system["gradient_raster"]
    return math.floor(t / raster + 1e-6) * raster


# --- receiver FOV centring -----------------------------------------------------------------

def centring_frequency(dwell):
    """Receiver frequency (kHz) of half the sampling rate: sample s is multiplied by (-1)^s,
    which moves the image by half the field of view along the read-out."""
    return 500.0 / dwell


def centring_phases(parities):
    """Receiver phases: pi where the k-space row (plus partition) index is odd, else 0."""
    return [math.pi if parity % 2 else 0.0 for parity in parities]


def spoil_phase(n):
    """RF spoiling: the phase of repetition n, increments growing by 117 degrees."""
    return math.radians((117.0 * n * (n + 1) / 2.0) % 360.0)


# --- the viewers' line orders --------------------------------------------------------------

def fast_spin_echo_row(matrix, weighting, shot, echo):
    """k-space row that the fast spin echo viewers give echo `echo` of shot `shot` (trains of
    eight, matrix/8 shots per slice, h = matrix/16): "T2W" puts the last echoes at the centre,
    "PDW" the first ones."""
    h = matrix // 16
    if weighting == "T2W":
        return h * echo + shot if shot < h else (matrix - h) - h * echo + (shot - h)
    if weighting == "PDW":
        if shot < h:
            return (matrix // 2 - h) - h * echo + shot
        return matrix // 2 + h * echo + (shot - h)
    raise ValueError('weighting must be "T2W" or "PDW", not %r' % (weighting,))


# --- radial trajectory ---------------------------------------------------------------------

def radial_angles(spokes, golden_angle=True):
    """Spoke angles in radians from the kx axis: golden-angle steps (111.25 degrees, modulo
    pi) or `spokes` even steps over pi."""
    if golden_angle:
        return [(j * GOLDEN_ANGLE_RAD) % math.pi for j in range(spokes)]
    return [j * math.pi / spokes for j in range(spokes)]


def radial_trajectory(spokes, samples, oversampling=2, golden_angle=True):
    """kx, ky of every sample of a radial acquisition, in grid cells of the reconstruction
    grid (0 at the centre, the convention of `recon.gridding`), as two numpy arrays of shape
    (spokes, samples) in acquisition order: sample s of spoke j lies at the radius
    (s - samples/2) / oversampling along the angle of spoke j, so a grid of
    samples / oversampling cells spans the field of view."""
    import numpy as np

    angles = np.asarray(radial_angles(spokes, golden_angle))[:, None]
    radius = (np.arange(samples)[None, :] - samples // 2) / oversampling
    return radius * np.cos(angles), radius * np.sin(angles)
