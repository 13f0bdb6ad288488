"""The example sequence families: each function records one complete tamsel sequence from the
protocol parameters a script passes in. The scripts beside this module are the protocols; see
docs/sequences.md for the catalogue and sequence_blocks.py for the geometry and the centring.

Timing conventions shared by all families: every time is counted from the start of the block
or loop iteration it belongs to; echo times count from the centre of the excitation pulse to
the k-space centre sample; k-space positions count from the end of the last RF pulse.
Every family's keyword defaults are part of its protocol: a script sets what differs. Every
family takes the scanner as `system`, the keyword arguments of tamsel.System (CLINICAL_SYSTEM for
all the examples): the sequence is checked against its rasters and limits when it compiles.
"""

import math

import sequence_blocks as sb
from sequence_blocks import tamsel  # None outside vortiq: the families can be inspected only
from sequence_blocks import CLINICAL_SYSTEM  # noqa: F401 (the scripts take it from here)


def _require(condition, message, *values):
    if not condition:
        raise ValueError(message % values)


def _z_spoiler(excitation, cycles, thickness_mm, lattice_mm):
    """The z spoiler after a slice-selective excitation: at least `cycles` turns across
    `thickness_mm`, and together with the slice-select lobe up to the pulse centre (the one z
    moment of a repetition nothing rewinds; it equals the part after the centre) a whole
    number of turns across `lattice_mm`, the spacing of slices or partitions."""
    before = excitation.moment_after_centre()
    return sb.whole_turns(before + sb.cycles_moment(cycles, thickness_mm), lattice_mm) - before


def _loop_sizes(loops):
    """The loop ids of a table and the radix of each, dropping loops of one iteration."""
    return [(loop_id, size) for loop_id, size in loops if size > 1]


def _nested(loops, body):
    """Records `body` inside the loops (outermost first); loops of one iteration are left
    out, so a single slice or echo prints no progress counter of its own."""
    if not loops:
        body()
        return
    (loop_id, size), rest = loops[0], loops[1:]
    with tamsel.Loop(loop_id, size):
        _nested(rest, body)


# --- gradient echo (2D slice or 3D slab) ---------------------------------------------------

def gradient_echo(name, description, matrix, fov_mm, slice_mm, tr, te, flip_deg, dwell,
                  dummy_scans, system, spoiler_cycles=2.0, rf_spoiling=False, rf_duration=2000.0,
                  rf_pitch=10.0, time_bandwidth=4.0, ramp=200.0, encode_flat=600.0,
                  partitions=1, partition_fov_mm=None, centre_fov=True, venc_mm_s=None,
                  venc_axis="z"):
    """Spoiled gradient echo, Cartesian. 2D (partitions 1): `slice_mm` is the slice; 3D: a
    slab `slice_mm` thick is excited and `partition_fov_mm` along z is phase-encoded in
    `partitions` partitions, which the file holds one after another (partition outer, row
    inner: the viewers' volume order).
    Repetition n (dummies first) has the RF spoiling phase of n when `rf_spoiling` is set; the
    receiver follows the transmitter and adds the FOV centring.
    Phase contrast (`venc_mm_s`): every line twice, first with the velocity encoding -1/2, then
    +1/2, along `venc_axis` (a bipolar pair of lobes after the excitation, see
    `_GradientEcho`), so line 2 L + e holds row L of encoding e; the phase of image 1 over
    image 0 is pi v / venc for the velocity v along the axis."""
    g = _GradientEcho(matrix, fov_mm, slice_mm, tr, te, flip_deg, dwell, spoiler_cycles,
                      rf_duration, rf_pitch, time_bandwidth, ramp, encode_flat, partitions,
                      partition_fov_mm or slice_mm, system, venc_mm_s, venc_axis)
    encodings = 2 if venc_mm_s else 1
    loops = _loop_sizes([("partition", partitions), ("pe", matrix), ("venc", encodings)])
    ids = [loop_id for loop_id, _ in loops]
    lines = [(p, row) for p in range(partitions) for row in range(matrix)
             for _ in range(encodings)]
    dummy_phases = [sb.spoil_phase(n) for n in range(dummy_scans)]
    rf_phases = [sb.spoil_phase(dummy_scans + n) for n in range(len(lines))]
    if not rf_spoiling:
        dummy_phases, rf_phases = [0.0], [0.0] * len(lines)
    centring = sb.centring_phases(p + row for p, row in lines) if centre_fov \
        else [0.0] * len(lines)
    receiver = [a + b for a, b in zip(rf_phases, centring)]

    with tamsel.Sequence(name, version="1.0", author="vortiq examples",
                         description=description, system=tamsel.System(**system)):
        g.define_repetition("_dummy", _constant_or_table(dummy_phases, ["dummy"]), None)
        g.define_repetition("", _constant_or_table(rf_phases, ids),
                            _constant_or_table(receiver, ids),
                            sb.centring_frequency(dwell) if centre_fov else 0.0)
        with tamsel.Main():
            with tamsel.Loop("dummy", dummy_scans):
                g.repetition("_dummy")
            _nested(loops, lambda: g.repetition(""))


def _constant_or_table(values, loop_ids):
    """A plain value when every entry is the same, else a parametric table over `loop_ids`."""
    if all(v == values[0] for v in values):
        return values[0]
    return (list(values), list(loop_ids))


class _GradientEcho:
    """Moments, timing and blocks of one gradient-echo repetition."""

    def __init__(self, matrix, fov_mm, slice_mm, tr, te, flip_deg, dwell, spoiler_cycles,
                 rf_duration, rf_pitch, time_bandwidth, ramp, encode_flat, partitions,
                 partition_fov_mm, system, venc_mm_s=None, venc_axis="z"):
        self.tr = tr
        self.excitation = sb.SliceSelection(slice_mm, rf_duration, rf_pitch, time_bandwidth,
                                            math.radians(flip_deg), ramp)
        self.readout = sb.Readout(matrix, fov_mm, dwell, ramp, system)
        self.read_prephase = -self.readout.moment_to_echo
        self.slice_rephase = -self.excitation.moment_after_centre()
        # Over a repetition the spoilers wind spoiler_cycles turns, whole ones, across a pixel
        # (x) and across the slice (z; a partition in 3D).
        self.spoil_x = (spoiler_cycles * matrix * sb.step_moment(fov_mm)
                        - self.readout.moment_after_echo)
        z_voxel = slice_mm if partitions == 1 else partition_fov_mm / partitions
        self.spoil_z = _z_spoiler(self.excitation, spoiler_cycles, z_voxel, z_voxel)
        step_y, step_z = sb.step_moment(fov_mm), sb.step_moment(partition_fov_mm)
        self.phase_encode = [k * step_y for k in sb.encoding_steps(matrix)]
        self.partition_encode = [k * step_z for k in sb.encoding_steps(partitions)]
        # One lobe timing for the encoding lobes and one for the spoilers, each long enough for
        # the largest moment it carries.
        self.lobe = sb.Lobe(encode_flat, ramp).fitted(
            [self.read_prephase] + self.phase_encode
            + [self.slice_rephase + k for k in self.partition_encode], system)
        self.spoiler = sb.Lobe(encode_flat, ramp).fitted(
            [self.spoil_x] + self.phase_encode
            + [self.spoil_z - k for k in self.partition_encode], system)

        # Velocity encoding: two lobes of areas a and -a back to back, D = their duration
        # apart, have the first moment -a D and no moment. Encodings -1/2 and +1/2 of the
        # first moment m differ by m, a phase difference 2 pi GAMMA 1e-12 v m (v in mm/s,
        # m in mT/m x us^2), which is pi at v = venc. A lobe lengthened for the system holds
        # the smaller area of its longer spacing too.
        self.venc_axis = venc_axis
        self.bipolar = None
        if venc_mm_s:
            first_moment = 1.0 / (2.0 * sb.GAMMA * 1e-12 * venc_mm_s)
            lobe = sb.Lobe(encode_flat, ramp)
            self.bipolar_lobe = lobe.fitted([0.5 * first_moment / lobe.duration], system)
            self.bipolar = 0.5 * first_moment / self.bipolar_lobe.duration

        rf_centre = self.excitation.centre_offset()
        self.readout_start = sb.raster_ceil(rf_centre + te - self.readout.echo_offset, system)
        encode_end = (self.excitation.block_duration + self.lobe.duration
                      + (2.0 * self.bipolar_lobe.duration if self.bipolar else 0.0))
        _require(self.readout_start >= encode_end, "TE_US is too short: the minimum is %.0f us",
                 encode_end + self.readout.echo_offset - rf_centre)
        spoil_end = self.readout_start + self.readout.duration + self.spoiler.duration
        _require(tr >= spoil_end, "TR_US is too short: the minimum is %.0f us", spoil_end)

    def define_repetition(self, suffix, rf_phase, receiver_phase, receiver_frequency=0.0):
        """Blocks of one repetition. `receiver_phase` None: a repetition that encodes and
        acquires nothing (a dummy scan)."""
        acquire = receiver_phase is not None
        pe = self.phase_encode if acquire else [0.0]
        kz = self.partition_encode if acquire else [0.0]
        with tamsel.Block("excite" + suffix, self.excitation.block_duration):
            self.excitation.record(0.0, phase=rf_phase)
        if self.bipolar:
            self._define_velocity_encoding(suffix, acquire)
        with tamsel.Block("encode" + suffix, self.lobe.duration):
            self.lobe.record(tamsel.GX, 0.0, self.read_prephase)
            self.lobe.record(tamsel.GY, 0.0, self._encoding(pe, 1.0, 0.0, "pe"))
            self.lobe.record(tamsel.GZ, 0.0,
                             self._encoding(kz, 1.0, self.slice_rephase, "partition"))
        with tamsel.Block("readout" + suffix, self.readout.duration):
            self.readout.record(0.0, acquire, phase=receiver_phase,
                                frequency=receiver_frequency)
        with tamsel.Block("spoil" + suffix, self.spoiler.duration):
            self.spoiler.record(tamsel.GX, 0.0, self.spoil_x)
            self.spoiler.record(tamsel.GY, 0.0,
                                self._encoding(pe, -1.0, 0.0, "pe", self.spoiler))
            self.spoiler.record(tamsel.GZ, 0.0,
                                self._encoding(kz, -1.0, self.spoil_z, "partition", self.spoiler))

    def _define_velocity_encoding(self, suffix, acquire):
        """The bipolar pair: areas +a then -a (first moment -m/2) for encoding 0, -a then +a
        (+m/2) for encoding 1; a dummy scan takes encoding 0."""
        channel = {"x": tamsel.GX, "y": tamsel.GY, "z": tamsel.GZ}[self.venc_axis]
        lobe = self.bipolar_lobe
        if acquire:
            first = lobe.table([self.bipolar, -self.bipolar], ["venc"])
            second = lobe.table([-self.bipolar, self.bipolar], ["venc"])
        else:
            first, second = self.bipolar, -self.bipolar
        with tamsel.Block("venc" + suffix, 2.0 * lobe.duration):
            lobe.record(channel, 0.0, first)
            lobe.record(channel, lobe.duration, second)

    def _encoding(self, moments, sign, offset, loop_id, lobe=None):
        """The amplitude of `lobe` (the encoding lobe by default) for offset + sign x moment, a
        table over `loop_id` when the moments vary."""
        values = [offset + sign * m for m in moments]
        if len(values) == 1:
            return values[0]
        return (lobe or self.lobe).table(values, [loop_id])

    def repetition(self, suffix):
        tamsel.BlockRef("excite" + suffix)
        if self.bipolar:
            tamsel.BlockRef("venc" + suffix)
        tamsel.BlockRef("encode" + suffix)
        tamsel.WaitUntil(self.readout_start)
        tamsel.BlockRef("readout" + suffix)
        tamsel.BlockRef("spoil" + suffix)
        tamsel.WaitUntil(self.tr)


# --- spin-echo trains: spin echo, multi-slice, multi-echo, fast spin echo -----------------

def spin_echo_train(name, description, matrix, fov_mm, slice_mm, tr, echo_spacing, dwell,
                    dummy_scans, rows, system, shot_loop=("pe", None), echoes=1, slices=1,
                    slice_spacing_mm=None, excite_deg=90.0, refocus_deg=180.0,
                    crusher_cycles=4.0, spoiler_cycles=2.0, excite_rf=2000.0,
                    refocus_rf=4000.0, rf_pitch=10.0, time_bandwidth=4.0, ramp=200.0,
                    lobe_flat=600.0, centre_fov=True):
    """A 90-degree excitation and `echoes` refocusing pulses, `echo_spacing` apart (echo n at
    n x echo_spacing after the excitation centre), CPMG: the refocusing pulses turn about the
    axis of the excited magnetisation.

    Lines: for each iteration of the shot loop (`shot_loop` = (id, size); size None means
    `matrix`), every slice in turn, every echo in turn: line L = (shot x slices + slice) x
    echoes + echo, the order of the interleaved and fast spin echo viewers. `rows(shot, echo)`
    gives the k-space row of each line. Every echo interval is balanced along x and y (the
    phase encoding is rewound before the next pulse), so the train keeps the CPMG condition.
    Slices sit `slice_spacing_mm` apart along z (slice_positions), spread evenly over TR."""
    shot_id, shots = shot_loop[0], shot_loop[1] or matrix
    t = _SpinEchoTrain(matrix, fov_mm, slice_mm, tr, echo_spacing, dwell, echoes, slices,
                       slice_spacing_mm or slice_mm, excite_deg, refocus_deg, crusher_cycles,
                       spoiler_cycles, excite_rf, refocus_rf, rf_pitch, time_bandwidth, ramp,
                       lobe_flat, system)
    train = _loop_sizes([(shot_id, shots), ("echo", echoes)])
    line_rows = [rows(shot, echo) for shot in range(shots) for echo in range(echoes)]
    receiver = sb.centring_phases(line_rows) if centre_fov else [0.0]
    table_ids = [loop_id for loop_id, _ in train]

    with tamsel.Sequence(name, version="1.0", author="vortiq examples",
                         description=description, system=tamsel.System(**system)):
        t.define_pulses()
        t.define_echo("_dummy", None, None)
        t.define_echo("", _constant_or_table([t.step_y * (r - matrix // 2) for r in line_rows],
                                             table_ids),
                      (_constant_or_table(receiver, table_ids),
                       sb.centring_frequency(dwell) if centre_fov else 0.0))
        slice_loop = _loop_sizes([("slice", slices)])
        echo_loop = _loop_sizes([("echo", echoes)])
        with tamsel.Main():
            with tamsel.Loop("dummy", dummy_scans):
                t.repetition("_dummy", slice_loop, echo_loop)
            with tamsel.Loop(shot_id, shots):
                t.repetition("", slice_loop, echo_loop)


class _SpinEchoTrain:
    """Timing, moments and blocks of a slice slot: excitation, refocusing train, spoiler."""

    def __init__(self, matrix, fov_mm, slice_mm, tr, echo_spacing, dwell, echoes, slices,
                 slice_spacing_mm, excite_deg, refocus_deg, crusher_cycles, spoiler_cycles,
                 excite_rf, refocus_rf, rf_pitch, time_bandwidth, ramp, lobe_flat, system):
        self.tr = tr
        self.echo_spacing = echo_spacing
        self.slices = slices
        self.positions = sb.slice_positions(slices, slice_spacing_mm)
        self.excitation = sb.SliceSelection(slice_mm, excite_rf, rf_pitch, time_bandwidth,
                                            math.radians(excite_deg), ramp)
        self.refocusing = sb.SliceSelection(slice_mm, refocus_rf, rf_pitch, time_bandwidth,
                                            math.radians(refocus_deg), ramp)
        self.readout = sb.Readout(matrix, fov_mm, dwell, ramp, system)
        self.step_y = sb.step_moment(fov_mm)
        self.spoil_x = spoiler_cycles * matrix * sb.step_moment(fov_mm)
        # z moments in whole turns across the slice spacing: from one refocusing pulse centre
        # to the next (two crushers and the pulse's lobe), and over the whole slot.
        refocus_lobe = self.refocusing.gradient * (refocus_rf + ramp)
        minimum = 2.0 * sb.cycles_moment(crusher_cycles, slice_mm) + refocus_lobe
        self.crusher = (sb.whole_turns(minimum, slice_spacing_mm) - refocus_lobe) / 2.0
        self.spoil_z = _z_spoiler(self.excitation, spoiler_cycles, slice_mm, slice_spacing_mm)
        # One lobe timing for the encoding and crusher lobes and one for the spoilers, each long
        # enough for the largest moment it carries.
        self.lobe = sb.Lobe(lobe_flat, ramp).fitted(
            [self.crusher, self.excitation.moment_after_centre(),
             self.step_y * (matrix - matrix // 2), self.readout.moment_to_echo,
             self.readout.moment_after_echo], system)
        self.spoiler = sb.Lobe(lobe_flat, ramp).fitted([self.spoil_x, self.spoil_z], system)
        self.slot_start = sb.raster_floor(tr / slices, system)  # TR spread over the slices

        # Within a slot: the excitation centre; within an echo iteration (which starts with
        # its refocusing block): the pulse centre and the read-out start.
        self.excite_centre = self.excitation.centre_offset()
        self.excite_duration = self.excitation.block_duration + self.lobe.duration
        self.refocus_centre = self.lobe.duration + self.refocusing.centre_offset()
        self.refocus_duration = 2.0 * self.lobe.duration + self.refocusing.block_duration
        self.first_refocus = self.excite_centre + echo_spacing / 2.0 - self.refocus_centre
        self.readout_start = sb.raster_ceil(
            self.refocus_centre + echo_spacing / 2.0 - self.readout.echo_offset, system)
        before_echo = self.refocus_duration + self.lobe.duration + self.readout.echo_offset
        after_echo = (self.readout.duration - self.readout.echo_offset + self.lobe.duration
                      + self.refocus_centre)
        minimum = 2.0 * max(before_echo - self.refocus_centre, after_echo,
                            self.excite_duration - self.excite_centre + self.refocus_centre)
        _require(echo_spacing >= minimum, "The echo spacing (TE_US for a single echo) of %.0f "
                 "us is too short: the minimum is %.0f us", echo_spacing, minimum)
        self.slot = self.first_refocus + echoes * echo_spacing + self.spoiler.duration
        _require(tr >= slices * self.slot, "TR_US is too short for %d slice(s): the minimum is "
                 "%.0f us", slices, slices * self.slot)

    def _rf_positions(self):
        return self.positions if self.slices > 1 else [0.0]

    def define_pulses(self):
        with tamsel.Block("excite", self.excite_duration):
            self.excitation.record(0.0, positions_mm=self._rf_positions())
            self.lobe.record(tamsel.GZ, self.excitation.block_duration,
                             -self.excitation.moment_after_centre())
        with tamsel.Block("refocus", self.refocus_duration):
            self.lobe.record(tamsel.GZ, 0.0, self.crusher)
            # Phase 90 degrees: refocusing about y, the axis of the excited magnetisation.
            self.refocusing.record(self.lobe.duration, phase=math.pi / 2.0,
                                   positions_mm=self._rf_positions())
            self.lobe.record(tamsel.GZ, self.lobe.duration + self.refocusing.block_duration,
                             self.crusher)
        with tamsel.Block("spoil", self.spoiler.duration):
            self.spoiler.record(tamsel.GX, 0.0, self.spoil_x)
            self.spoiler.record(tamsel.GZ, 0.0, self.spoil_z)

    def define_echo(self, suffix, encode, receiver):
        """Encode, read and rewind blocks of one echo. `encode`: the phase-encoding moment
        (number or table of moments), None for a dummy echo; `receiver`: (phase, frequency)
        of the acquisition, None to acquire nothing."""
        pe = 0.0 if encode is None else encode
        if isinstance(pe, tuple):
            forward, backward = self.lobe.table(pe[0], pe[1]), self.lobe.table(
                [-m for m in pe[0]], pe[1])
        else:
            forward, backward = pe, -pe
        with tamsel.Block("encode" + suffix, self.lobe.duration):
            self.lobe.record(tamsel.GX, 0.0, -self.readout.moment_to_echo)
            self.lobe.record(tamsel.GY, 0.0, forward)
        with tamsel.Block("readout" + suffix, self.readout.duration):
            phase, frequency = receiver if receiver is not None else (0.0, 0.0)
            self.readout.record(0.0, receiver is not None, phase=phase, frequency=frequency)
        with tamsel.Block("rewind" + suffix, self.lobe.duration):
            self.lobe.record(tamsel.GX, 0.0, -self.readout.moment_after_echo)
            self.lobe.record(tamsel.GY, 0.0, backward)

    def echo(self, suffix):
        """One echo interval, from the start of its refocusing block to the next one's. The
        waits are relative: with a single echo there is no loop iteration to measure from."""
        tamsel.BlockRef("refocus")
        tamsel.BlockRef("encode" + suffix)
        tamsel.WaitFor(self.readout_start - self.refocus_duration - self.lobe.duration)
        tamsel.BlockRef("readout" + suffix)
        tamsel.BlockRef("rewind" + suffix)
        tamsel.WaitFor(self.echo_spacing - self.readout_start - self.readout.duration
                       - self.lobe.duration)

    def slot_body(self, suffix, echo_loop):
        tamsel.BlockRef("excite")
        tamsel.WaitUntil(self.first_refocus)
        _nested(echo_loop, lambda: self.echo(suffix))
        tamsel.BlockRef("spoil")

    def repetition(self, suffix, slice_loop, echo_loop):
        if slice_loop:
            with tamsel.Loop("slice", self.slices):
                self.slot_body(suffix, echo_loop)
                tamsel.WaitUntil(self.slot_start)
        else:
            self.slot_body(suffix, echo_loop)
        tamsel.WaitUntil(self.tr)


def spin_echo(name, description, matrix, **protocol):
    """Spin echo, one line per repetition and slice: line L = row x slices + slice (loop "pe"
    outside, "slice" inside), the order of the Cartesian and multi-slice viewers."""
    spin_echo_train(name, description, matrix, rows=lambda row, echo: row, **protocol)


def multi_echo(name, description, matrix, echoes, **protocol):
    """CPMG multi-echo spin echo: every echo of a repetition reads the same row, and the file
    holds, for each row, one line of every echo in turn (the multi-echo viewers' order)."""
    spin_echo_train(name, description, matrix, rows=lambda row, echo: row, echoes=echoes,
                    **protocol)


def fast_spin_echo(name, description, matrix, weighting, slices=1, tr=4000000.0,
                   echo_spacing=12000.0, fov_mm=256.0, slice_mm=5.0, slice_spacing_mm=6.0,
                   dwell=10.0, dummy_scans=1, excite_rf=2000.0, refocus_rf=2000.0,
                   rf_pitch=5.0, lobe_flat=400.0, **shapes):
    """Fast spin echo with trains of eight echoes, matrix/8 shots per slice (loop "shot"), the
    rows in the fast spin echo viewers' order: "T2W" puts the last echo (TE 8 x echo spacing)
    at the k-space centre, "PDW" the first (TE one echo spacing). Several slices sit
    `slice_spacing_mm` apart, one train each per TR."""
    sb.fast_spin_echo_row(matrix, weighting, 0, 0)  # rejects an unknown weighting early
    spin_echo_train(name, description, matrix,
                    rows=lambda shot, echo: sb.fast_spin_echo_row(matrix, weighting, shot, echo),
                    shot_loop=("shot", matrix // 8), echoes=8, slices=slices, tr=tr,
                    echo_spacing=echo_spacing, fov_mm=fov_mm, slice_mm=slice_mm,
                    slice_spacing_mm=slice_spacing_mm, dwell=dwell, dummy_scans=dummy_scans,
                    excite_rf=excite_rf, refocus_rf=refocus_rf, rf_pitch=rf_pitch,
                    lobe_flat=lobe_flat, **shapes)


# --- echo-planar imaging -------------------------------------------------------------------

def _record_epi_line(readout, matrix, step, ramp, dwell, centre_fov):
    """The block "line" of an echo-planar train, iteration L of loop "line": the read-out of
    polarity (-1)^L and the phase-encoding blip of one step where its gradient crosses zero
    (none after the last line), with the receiver's FOV centring."""
    polarity = [readout.amplitude if line % 2 == 0 else -readout.amplitude
                for line in range(matrix)]
    blips = [step / ramp] * (matrix - 1) + [0.0]  # a triangle of one step; none after the last
    receiver = (sb.centring_phases(range(matrix)), ["line"]) if centre_fov else 0.0
    with tamsel.Block("line", readout.duration):
        readout.record(0.0, True, amplitude=(polarity, ["line"]), phase=receiver,
                       frequency=sb.centring_frequency(dwell) if centre_fov else 0.0)
        # The blip peaks where the read-out gradient crosses zero, between two lines.
        sb.triangle(tamsel.GY, readout.duration - ramp, (blips, ["line"]), ramp)


def echo_planar(name, description, matrix, fov_mm, slice_mm, te, flip_deg, dwell, ramp, system,
                rf_duration=2000.0, rf_pitch=10.0, time_bandwidth=4.0, prephase_flat=400.0,
                centre_fov=True):
    """Single-shot gradient-echo EPI: one excitation, then `matrix` read-outs of alternating
    polarity with a phase-encoding blip between them. Line L is read forward (sample s at
    kx = s - matrix/2) when L is even and backward (sample s at kx = matrix/2 - s) when L is
    odd, at ky = L - matrix/2: the order of the echo-planar viewer, which reverses the odd
    lines. TE runs from the excitation centre to the centre sample of line matrix/2."""
    excitation = sb.SliceSelection(slice_mm, rf_duration, rf_pitch, time_bandwidth,
                                   math.radians(flip_deg), ramp)
    readout = sb.Readout(matrix, fov_mm, dwell, ramp, system)
    step = sb.step_moment(fov_mm)
    prephase = sb.Lobe(prephase_flat, ramp).fitted(
        [readout.moment_to_echo, (matrix // 2) * step, excitation.moment_after_centre()], system)
    train_start = sb.raster_ceil(excitation.centre_offset() + te
                                 - (matrix // 2) * readout.duration - readout.echo_offset, system)
    earliest = excitation.block_duration + prephase.duration
    _require(train_start >= earliest, "TE_US is too short: the minimum is %.0f us",
             te + earliest - train_start)
    with tamsel.Sequence(name, version="1.0", author="vortiq examples",
                         description=description, system=tamsel.System(**system)):
        with tamsel.Block("excite", excitation.block_duration):
            excitation.record(0.0)
        with tamsel.Block("prephase", prephase.duration):
            prephase.record(tamsel.GX, 0.0, -readout.moment_to_echo)
            prephase.record(tamsel.GY, 0.0, -(matrix // 2) * step)
            prephase.record(tamsel.GZ, 0.0, -excitation.moment_after_centre())
        _record_epi_line(readout, matrix, step, ramp, dwell, centre_fov)
        with tamsel.Main():
            tamsel.BlockRef("excite")
            tamsel.BlockRef("prephase")
            tamsel.WaitUntil(train_start)
            with tamsel.Loop("line", matrix):
                tamsel.BlockRef("line")


# --- radial gradient echo ------------------------------------------------------------------

def radial_gradient_echo(name, description, matrix, spokes, oversampling, golden_angle, fov_mm,
                         slice_mm, tr, te, flip_deg, dwell, dummy_scans, spoiler_cycles, system,
                         rf_duration=2000.0, rf_pitch=10.0, time_bandwidth=4.0, ramp=200.0,
                         encode_flat=600.0):
    """2D radial gradient echo through the k-space centre: spoke j along the angle
    sb.radial_angles(spokes, golden_angle)[j], matrix x oversampling samples per spoke, sample
    s at the radius (s - samples/2) / oversampling grid cells of a matrix x matrix grid over
    fov_mm (sb.radial_trajectory gives the coordinates). After the echo the read-out is
    rewound along the spoke, so every repetition is balanced in-plane; spoilers along x and z
    wind whole turns. The dummy scans play spoke 0 without acquiring."""
    samples = matrix * oversampling
    angles = sb.radial_angles(spokes, golden_angle)
    excitation = sb.SliceSelection(slice_mm, rf_duration, rf_pitch, time_bandwidth,
                                   math.radians(flip_deg), ramp)
    # 1/oversampling steps per sample
    readout = sb.Readout(samples, fov_mm * oversampling, dwell, ramp, system)
    spoil_z = _z_spoiler(excitation, spoiler_cycles, slice_mm, slice_mm)
    spoil_x = spoiler_cycles * matrix * sb.step_moment(fov_mm)
    lobe = sb.Lobe(encode_flat, ramp).fitted(
        [readout.moment_to_echo, readout.moment_after_echo, spoil_z,
         excitation.moment_after_centre()], system)
    spoiler = sb.Lobe(encode_flat, ramp).fitted([spoil_x], system)
    readout_start = sb.raster_ceil(excitation.centre_offset() + te - readout.echo_offset, system)
    earliest = excitation.block_duration + lobe.duration
    _require(readout_start >= earliest, "TE_US is too short: the minimum is %.0f us",
             te + earliest - readout_start)
    spoil_start = readout_start + readout.duration
    _require(tr >= spoil_start + lobe.duration + spoiler.duration,
             "TR_US is too short: the minimum is %.0f us",
             spoil_start + lobe.duration + spoiler.duration)

    def along(amplitude):
        """GX and GY tables of a lobe of `amplitude` along every spoke."""
        return (([amplitude * math.cos(a) for a in angles], ["spoke"]),
                ([amplitude * math.sin(a) for a in angles], ["spoke"]))

    def spoke_lobes(start, amplitude, flat, spoke_ramp):
        for channel, table in zip((tamsel.GX, tamsel.GY), along(amplitude)):
            sb.trapezoid(channel, start, table, flat, spoke_ramp)

    with tamsel.Sequence(name, version="1.0", author="vortiq examples",
                         description=description, system=tamsel.System(**system)):
        with tamsel.Block("excite", excitation.block_duration):
            excitation.record(0.0)
        with tamsel.Block("encode", lobe.duration):
            spoke_lobes(0.0, lobe.amplitude(-readout.moment_to_echo), lobe.flat, lobe.ramp)
            lobe.record(tamsel.GZ, 0.0, -excitation.moment_after_centre())
        for suffix, acquire in (("", True), ("_dummy", False)):
            with tamsel.Block("readout" + suffix, readout.duration):
                spoke_lobes(0.0, readout.amplitude, readout.plateau, ramp)
                if acquire:
                    tamsel.AD(readout.first_sample, samples, dwell)
        with tamsel.Block("rewind", lobe.duration):
            spoke_lobes(0.0, lobe.amplitude(-readout.moment_after_echo), lobe.flat, lobe.ramp)
            lobe.record(tamsel.GZ, 0.0, spoil_z)
        with tamsel.Block("spoil", spoiler.duration):
            spoiler.record(tamsel.GX, 0.0, spoil_x)

        def repetition(suffix):
            tamsel.BlockRef("excite")
            tamsel.BlockRef("encode")
            tamsel.WaitUntil(readout_start)
            tamsel.BlockRef("readout" + suffix)
            tamsel.BlockRef("rewind")
            tamsel.BlockRef("spoil")
            tamsel.WaitUntil(tr)

        with tamsel.Main():
            with tamsel.Loop("dummy", dummy_scans):
                with tamsel.Constant("spoke", spokes, 0):
                    repetition("_dummy")
            with tamsel.Loop("spoke", spokes):
                repetition("")


# --- diffusion-weighted spin-echo EPI -----------------------------------------------------

def trapezoid_pair_b_value(amplitude, flat, ramp, separation):
    """b in s/mm^2 of two equal trapezoids (plateau `amplitude` mT/m, `flat` and `ramp` in us)
    whose starts lie `separation` us apart on either side of a refocusing pulse, by the
    Stejskal-Tanner integral with linear ramps: gamma^2 G^2 (d^2 (D - d/3) + r^3/30 - d r^2/6),
    d = flat + ramp the lobe's duration to the start of its ramp down, D the separation."""
    gamma = 2.0 * math.pi * sb.GAMMA * 1e6  # rad/s/T
    g = amplitude * 1e-3 * 1e-3  # T/mm
    d, r, big = (flat + ramp) * 1e-6, ramp * 1e-6, separation * 1e-6
    return gamma ** 2 * g ** 2 * (d ** 2 * (big - d / 3.0) + r ** 3 / 30.0 - d * r ** 2 / 6.0)


def diffusion_spin_echo_epi(name, description, matrix, fov_mm, slice_mm, tr, te, b_value,
                            dwell, ramp, system, diffusion_flat=20000.0, diffusion_ramp=400.0,
                            rf_duration=2000.0, rf_pitch=10.0, time_bandwidth=4.0,
                            crusher_cycles=2.0, lobe_flat=400.0, centre_fov=True):
    """Single-shot diffusion-weighted spin-echo EPI of one slice, five volumes one TR apart
    (loop "volume"): a first one at b = 0 that brings the magnetisation to the steady state of
    the later ones (every tissue then starts each volume from the same longitudinal
    magnetisation; without it the first volume's CSF, T1 4 s, would hold twice the signal),
    then b = 0 and b = `b_value` along x, y and z. A 90-degree excitation, the
    first diffusion lobe, the 180-degree refocusing pulse between z crushers at TE/2, the second
    lobe, then the echo-planar train of echo_planar, its centre line at TE. The two lobes have
    the timing `diffusion_flat` and `diffusion_ramp`; their amplitude is chosen so that the
    pair's b-value (trapezoid_pair_b_value) is exactly `b_value`; the imaging gradients add a
    few s/mm^2 of their own to every volume alike."""
    excitation = sb.SliceSelection(slice_mm, rf_duration, rf_pitch, time_bandwidth,
                                   math.pi / 2, ramp)
    refocusing = sb.SliceSelection(slice_mm, rf_duration, rf_pitch, time_bandwidth, math.pi, ramp)
    readout = sb.Readout(matrix, fov_mm, dwell, ramp, system)
    step = sb.step_moment(fov_mm)
    crusher = sb.cycles_moment(crusher_cycles, slice_mm)
    lobe = sb.Lobe(lobe_flat, ramp).fitted(
        [crusher, excitation.moment_after_centre(), readout.moment_to_echo,
         (matrix // 2) * step], system)
    refocus_duration = 2.0 * lobe.duration + refocusing.block_duration
    excite_centre = excitation.centre_offset()
    # Times from the start of the volume: the refocusing block centred at TE/2, the first lobe
    # after the slice rephaser, the second right after the refocusing block, the train's centre
    # line at TE.
    refocus_start = sb.raster_ceil(excite_centre + te / 2.0 - lobe.duration
                                   - refocusing.centre_offset(), system)
    first_lobe = excitation.block_duration + lobe.duration
    lobe_length = diffusion_flat + 2.0 * diffusion_ramp
    second_lobe = refocus_start + refocus_duration
    train_start = sb.raster_ceil(excite_centre + te - (matrix // 2) * readout.duration
                                 - readout.echo_offset, system)
    _require(first_lobe + lobe_length <= refocus_start,
             "TE_US is too short for the diffusion lobes: the minimum is %.0f us",
             te + 2.0 * (first_lobe + lobe_length - refocus_start))
    _require(second_lobe + lobe_length + lobe.duration <= train_start,
             "TE_US is too short for the read-out: the minimum is %.0f us",
             te + 2.0 * (second_lobe + lobe_length + lobe.duration - train_start))
    separation = second_lobe - first_lobe
    unit = trapezoid_pair_b_value(1.0, diffusion_flat, diffusion_ramp, separation)
    amplitude = math.sqrt(b_value / unit)
    _require(amplitude <= system["max_gradient"],
             "B_VALUE needs diffusion lobes of %.1f mT/m, above the system's limit", amplitude)
    directions = [(0, 0, 0), (0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]

    prephase = second_lobe + lobe_length
    with tamsel.Sequence(name, version="1.0", author="vortiq examples",
                         description=description, system=tamsel.System(**system)):
        with tamsel.Block("prepare", prephase + lobe.duration):
            excitation.record(0.0)
            lobe.record(tamsel.GZ, excitation.block_duration, -excitation.moment_after_centre())
            for axis, channel in enumerate((tamsel.GX, tamsel.GY, tamsel.GZ)):
                table = ([amplitude * d[axis] for d in directions], ["volume"])
                for start in (first_lobe, second_lobe):
                    sb.trapezoid(channel, start, table, diffusion_flat, diffusion_ramp)
            lobe.record(tamsel.GZ, refocus_start, crusher)
            refocusing.record(refocus_start + lobe.duration, phase=math.pi / 2)
            lobe.record(tamsel.GZ, refocus_start + lobe.duration + refocusing.block_duration,
                        crusher)
            lobe.record(tamsel.GX, prephase, -readout.moment_to_echo)
            lobe.record(tamsel.GY, prephase, -(matrix // 2) * step)
        _record_epi_line(readout, matrix, step, ramp, dwell, centre_fov)
        with tamsel.Main():
            with tamsel.Loop("volume", len(directions)):
                tamsel.BlockRef("prepare")
                tamsel.WaitUntil(train_start)
                with tamsel.Loop("line", matrix):
                    tamsel.BlockRef("line")
                tamsel.WaitUntil(tr)
