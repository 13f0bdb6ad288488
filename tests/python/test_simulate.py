"""simulate() against the engine program: the same phantom and sequence give the same signal
bits, whichever way the phantom and the maps' element types are given."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import vortiq
from vortiq import tamsel
from conftest import BUILD_DIR, SOURCE_DIR
from shared_data import shared_folder

SEQUENCES = SOURCE_DIR / "examples" / "sequences"
PULSEQ = shared_folder("pulseq")
# Both paths run with the same OpenMP team size, so that the comparison does not rest on the
# engine's sums being independent of it.
THREADS = 2


def engine_signal(commands, script, folder, channels):
    """The signal files of `channels` receive channels that the engine writes for the commands
    plus the script, as a complex64 array (channels x samples)."""
    text = commands + f'set sequence "{script}"\nstart\nsave complex "signal${{CHANNEL}}.raw"\nquit\n'
    environment = dict(os.environ, OMP_NUM_THREADS=str(THREADS))
    done = subprocess.run([str(BUILD_DIR / "bin" / "vortiq")], input=text.encode(), cwd=folder,
                          env=environment, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    return np.stack([np.fromfile(folder / f"signal{c}.raw", "<c8") for c in range(channels)])


@pytest.mark.parametrize("script", ["gradient_echo_2d.py", "spin_echo_2d.py",
                                    "radial_gradient_echo_2d.py"])
def test_python_and_engine_give_identical_bits(head, script, tmp_path):
    """Three example sequences on the head with 2 x 2 sub-voxels and two coils: arrays, the
    command file and the engine program agree bit for bit."""
    expected = engine_signal(head.commands.read_text(), SEQUENCES / script, tmp_path, head.COILS)
    sequence = vortiq.Sequence.from_script(SEQUENCES / script)
    assert expected.shape == (head.COILS, sequence.acquisition_samples)
    from_arrays = vortiq.simulate(head.arrays(), sequence, threads=THREADS, progress=False)
    assert from_arrays.dtype == np.complex64
    assert np.array_equal(from_arrays.view(np.uint64), expected.view(np.uint64))
    from_commands = vortiq.simulate(vortiq.Phantom.from_commands(head.commands), sequence,
                                    threads=THREADS, progress=False)
    assert np.array_equal(from_commands.view(np.uint64), expected.view(np.uint64))


def test_pulseq_file_and_t2star_spread_give_the_engine_bits(head, tmp_path):
    """A Pulseq file read by Sequence.from_pulseq, on the head with a T2* map and four
    isochromats per sub-voxel (the command language's t2star and isochromats-per-voxel)."""
    t2star = (head.maps["t2"] * 0.5).astype(np.float32)
    t2star.tofile(tmp_path / "t2star.raw")
    commands = (head.commands.read_text() + f'set t2star "{tmp_path / "t2star.raw"}"\n'
                "set isochromats-per-voxel 4\n")
    script = PULSEQ / "gre.seq"
    expected = engine_signal(commands, script, tmp_path, head.COILS)
    sequence = vortiq.Sequence.from_pulseq(script)
    assert sequence.name == "gre" and expected.shape[1] == sequence.acquisition_samples
    signal = vortiq.simulate(head.arrays(t2star=t2star, isochromats_per_voxel=4), sequence,
                             threads=THREADS, progress=False)
    assert np.array_equal(signal.view(np.uint64), expected.view(np.uint64))
    (tmp_path / "p.vq").write_text(commands + "quit\n")
    from_commands = vortiq.simulate(vortiq.Phantom.from_commands(tmp_path / "p.vq"), sequence,
                                    threads=THREADS, progress=False)
    assert np.array_equal(from_commands.view(np.uint64), expected.view(np.uint64))
    with pytest.raises(RuntimeError, match='Failed to read file:".*absent.seq"'):
        vortiq.Sequence.from_pulseq(tmp_path / "absent.seq")


def small_maps(shape=(8, 8)):
    y, x = np.indices(shape)
    pd = ((x + y) % 4 + 1).astype(np.float32)
    pd[0, 0] = 0  # a voxel without isochromats
    t1 = (50 + 10 * x).astype(np.float32)  # within every integer type of the tests
    t2 = (10 + 10 * y).astype(np.float32)
    return pd, t1, t2


def run_small(sequence, **maps):
    phantom = vortiq.Phantom(fov_mm=(64.0, 64.0, 5.0), **maps)
    return vortiq.simulate(phantom, sequence, threads=THREADS, progress=False)


@pytest.mark.parametrize("dtype", [np.float64, np.int16, np.uint8, np.int8, np.int64, ">f4", ">i4"])
def test_map_dtypes_convert_like_raw_files(small_echo, dtype):
    """Integer-valued maps in any real dtype (either byte order) give the float32 result."""
    pd, t1, t2 = small_maps()
    reference = run_small(small_echo, pd=pd, t1=t1, t2=t2)
    converted = run_small(small_echo, pd=pd.astype(dtype), t1=t1.astype(dtype),
                          t2=t2.astype(dtype))
    assert np.array_equal(converted.view(np.uint64), reference.view(np.uint64))


def test_booleans_scalars_and_views(small_echo):
    pd, t1, t2 = small_maps()
    mask = pd > 0
    reference = run_small(small_echo, pd=mask.astype(np.float32), t1=np.full_like(t1, 700),
                          t2=t2)
    wide = np.zeros((8, 16), np.float64)
    wide[:, ::2] = t2  # a strided view of the right shape
    same = run_small(small_echo, pd=mask, t1=700, t2=wide[:, ::2])
    assert np.array_equal(same.view(np.uint64), reference.view(np.uint64))


def test_coil_maps_as_complex_arrays_or_gain_phase_pairs(small_echo):
    """A complex coil map c is the pair (|c|, angle(c)); a real map is a gain with phase 0."""
    pd, t1, t2 = small_maps()
    y, x = np.indices(pd.shape)
    coil = (0.5 + 0.05 * x) * np.exp(1j * 0.2 * y)
    gain, phase = np.abs(coil).astype(np.float32), np.angle(coil).astype(np.float32)
    as_complex = run_small(small_echo, pd=pd, t1=t1, t2=t2, b1_minus=[coil, gain, None])
    as_pairs = run_small(small_echo, pd=pd, t1=t1, t2=t2,
                         b1_minus=[(gain, phase), (gain, np.zeros_like(gain)),
                                   (np.ones_like(gain), np.zeros_like(gain))])
    assert as_complex.shape == (3, small_echo.acquisition_samples)
    assert np.array_equal(as_complex.view(np.uint64), as_pairs.view(np.uint64))
    # The unit coil is the default receive channel.
    default = run_small(small_echo, pd=pd, t1=t1, t2=t2)
    assert np.array_equal(default[0].view(np.uint64), as_pairs[2].view(np.uint64))


def test_three_dimensional_arrays_are_z_y_x(small_echo):
    """A [z, y, x] volume of one slice is the [y, x] slice."""
    pd, t1, t2 = small_maps()
    flat = run_small(small_echo, pd=pd, t1=t1, t2=t2)
    volume = run_small(small_echo, pd=pd[None], t1=t1[None], t2=t2[None])
    assert vortiq.Phantom(pd=pd[None], t1=t1[None], t2=t2[None]).dim == (8, 8, 1)
    assert np.array_equal(volume.view(np.uint64), flat.view(np.uint64))


PD, T1, T2 = small_maps()


@pytest.mark.parametrize("arguments, message", [
    (dict(pd=PD.astype(complex)), "pd: complex"),
    (dict(pd=PD[0]), "pd: expected a 2D"),
    (dict(pd=PD[:0]), "pd: the array is empty"),
    (dict(pd=np.array(["a"] * 4).reshape(2, 2)), "pd: expected real numbers"),
    (dict(t1=T1[:4]), r"t1: shape \(4, 8\) does not match"),
    (dict(t2=None), "t2: a map is required"),
    (dict(b0=np.zeros((8, 8), complex)), "b0: complex"),
    (dict(b1_plus=(PD, PD[:2])), r"b1_plus phase: shape \(2, 8\)"),
    (dict(b1_minus=(PD, PD)), "b1_minus: expected a list"),
    (dict(b1_minus=[PD, np.ones((4, 4), complex)]), r"b1_minus\[1\]: shape"),
    (dict(fov_mm=(64.0, 64.0)), "fov_mm: expected three numbers"),
    (dict(fov_mm=(64.0, np.inf, 5.0)), "fov_mm: expected finite"),
    (dict(fov_mm=(0, 1, 1)), r"fov_mm: expected finite positive lengths in mm, got \(0, 1, 1\)"),
    (dict(fov_mm=(1, -2.0, 1)), "fov_mm: expected finite positive"),
    (dict(subvoxels=(1, 2**31, 1)), "subvoxels: every count must be at most 2147483647"),
    (dict(subvoxels=(2, 0, 1)), "subvoxels: every count must be at least 1"),
    (dict(subvoxels=(2.5, 1, 1)), "subvoxels: expected three numbers"),
    (dict(isochromats_per_voxel=0), "isochromats_per_voxel: expected a count of at least 1"),
    (dict(isochromats_per_voxel=2**40), "isochromats_per_voxel: expected a count of at most "
                                        "2147483647, got 1099511627776"),
    (dict(t2star=T2[:2]), r"t2star: shape \(2, 8\) does not match"),
])
def test_array_errors_name_the_argument(arguments, message):
    maps = dict(pd=PD, t1=T1, t2=T2)
    maps.update(arguments)
    with pytest.raises(ValueError, match=message):
        vortiq.Phantom(**maps)


def test_call_errors(small_echo, tmp_path):
    phantom = vortiq.Phantom(pd=PD, t1=T1, t2=T2)
    with pytest.raises(ValueError, match="threads: expected a positive count"):
        vortiq.simulate(phantom, small_echo, threads=0, progress=False)
    with pytest.raises(ValueError, match="progress: expected True, False or a callable"):
        vortiq.simulate(phantom, small_echo, progress="yes")
    with pytest.raises(TypeError, match="sequence: expected a vortiq.Sequence"):
        vortiq.simulate(phantom, "gradient_echo_2d.py")
    with pytest.raises(TypeError, match="phantom: expected a vortiq.Phantom"):
        vortiq.simulate(PD, small_echo)
    # The engine's own messages: a map that is not set, a map file that is missing.
    for commands, message in (('set pd "missing.raw"\n', "No T1 map is set"),
                              ('set pd "missing.raw"\nset t1 "a"\nset t2 "b"\n',
                               'Failed to read file:"missing.raw"')):
        (tmp_path / "p.vq").write_text("set dim 4 4 1\n" + commands + "quit\n")
        with pytest.raises(RuntimeError, match=message):
            vortiq.simulate(vortiq.Phantom.from_commands(tmp_path / "p.vq"), small_echo,
                            progress=False)
    with pytest.raises(RuntimeError, match='Failed to read file:".*absent.vq"'):
        vortiq.Phantom.from_commands(tmp_path / "absent.vq")
    (tmp_path / "bad.vq").write_text("set dim 4 4 1\nfrobnicate\n")
    with pytest.raises(RuntimeError, match="Syntax error occurred in line: 2"):
        vortiq.Phantom.from_commands(tmp_path / "bad.vq")


def test_from_commands_reads_only_the_phantom(tmp_path):
    """Variables and comments as the engine prepares them; start, save, system and set
    sequence are passed over; quit ends the reading."""
    (tmp_path / "p.vq").write_text(
        'var N "6"\nset dim ${N} 4 1   # comment\nset subvoxel-dim 2 1 1\n'
        'set actual-dim 60 40 5\nsystem touch ran\nset sequence "none.py"\nstart\n'
        'save complex "x${CHANNEL}.raw"\nadd b1- "c.raw" dtype=complex64\nquit\nset dim 1 1 1\n')
    phantom = vortiq.Phantom.from_commands(tmp_path / "p.vq")
    assert phantom.dim == (6, 4, 1)
    assert phantom.subvoxels == (2, 1, 1)
    assert phantom.fov_mm == (60.0, 40.0, 5.0)
    assert phantom.receive_channels == 2
    assert not (tmp_path / "ran").exists()


def engine_session(folder, text):
    done = subprocess.run([str(BUILD_DIR / "bin" / "vortiq")], input=text.encode(), cwd=folder,
                          capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


@pytest.mark.parametrize("text", [
    'clear\nadd b1- "a.raw"\nadd b1- "b.raw"',  # the last line has no line feed
    'var N "6"\r\nset dim ${N} 4 1 # note\r\nset pd "p d.raw"  factor=2\r\n'
    'set b1+ "tx.raw" dtype=complex64 offset=-1.5e-3\n\t set t2 "t2.raw" order=xyz',
])
def test_from_commands_reads_a_file_as_the_engine_does(tmp_path, text):
    """The phantom equals the one the engine's `show` prints after the same lines."""
    (tmp_path / "p.vq").write_bytes(text.encode())
    described = vortiq.Phantom.from_commands(tmp_path / "p.vq")._description.describe()
    status, out, err = engine_session(tmp_path, text + "\nshow\n")
    assert (status, err) == (0, "")
    assert '\t"phantom": ' + described.replace("\n", "\n\t") + "\n}\n" in out


def test_from_commands_refuses_a_nul_byte_as_the_engine_does(tmp_path):
    text = 'set dim 4 4 1\nset pd "pd.raw\0.txt"\n'
    (tmp_path / "p.vq").write_bytes(text.encode())
    with pytest.raises(RuntimeError) as raised:
        vortiq.Phantom.from_commands(tmp_path / "p.vq")
    assert str(raised.value) == "Line 2 holds a NUL byte: no command accepts one."
    status, _, err = engine_session(tmp_path, text)
    assert (status, err) == (1, str(raised.value) + "\n")


def test_progress_callable_sees_the_run_to_its_end(small_echo):
    reports = []
    vortiq.simulate(vortiq.Phantom(pd=PD, t1=T1, t2=T2), small_echo,
                    progress=lambda *report: reports.append(report))
    fractions = [r[0] for r in reports]
    assert fractions == sorted(fractions) and reports[-1][0] == 1.0 and reports[-1][2]
    assert all(not r[2] for r in reports[:-1])


def test_text_progress_ends_with_the_finished_line(small_echo, capsys):
    """Outside a notebook the default progress is one line on standard error, rewritten in
    place and ended by the finished line; progress=False writes nothing."""
    phantom = vortiq.Phantom(pd=PD, t1=T1, t2=T2)
    vortiq.simulate(phantom, small_echo)
    err = capsys.readouterr().err
    assert err.startswith("\rsimulation ") and err.endswith("\n")
    assert err.splitlines()[-1].split("\r")[-1].startswith("simulation finished in ")
    vortiq.simulate(phantom, small_echo, progress=False)
    assert capsys.readouterr() == ("", "")


def test_runs_from_two_threads_give_the_same_signal(small_echo):
    import threading
    phantom = vortiq.Phantom(pd=PD, t1=T1, t2=T2)
    results = [None, None]

    def run(i):
        results[i] = vortiq.simulate(phantom, small_echo, progress=False)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert np.array_equal(results[0].view(np.uint64), results[1].view(np.uint64))
    import signal
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_threads_give_the_default_bits(small_echo):
    """64 x 64 voxels are 16 chunks of isochromats to share out: the signal is the same bits on
    any thread count, the default (all cores) included."""
    rng = np.random.default_rng(3)
    phantom = vortiq.Phantom(pd=rng.uniform(0.5, 1.5, (64, 64)), t1=800.0, t2=80.0,
                             b0=rng.uniform(-30, 30, (64, 64)), fov_mm=(64, 64, 5))
    default = vortiq.simulate(phantom, small_echo, progress=False)
    for threads in (1, 3, 16):
        signal = vortiq.simulate(phantom, small_echo, threads=threads, progress=False)
        assert np.array_equal(signal.view(np.uint64), default.view(np.uint64)), threads


def record_failing(with_failure):
    """Four points, then (with_failure) a window with a negative sample spacing, which the
    compiler passes on and the timeline walker refuses while the run plays."""
    with tamsel.Sequence("failing"):
        with tamsel.Block("b", 100.0):
            tamsel.RF(0.0, [1.0], 10.0)
            tamsel.AD(20.0, 4, 1.0)
            if with_failure:
                tamsel.AD(60.0, 2, -1.0)
        with tamsel.Main():
            tamsel.BlockRef("b")
    return vortiq.Sequence.recorded()


def test_a_run_that_ends_early_raises_run_failed_with_its_partial_signal():
    phantom = vortiq.Phantom(pd=PD, t1=T1, t2=T2, b1_minus=[None, (PD, T1 / 100)])
    complete = vortiq.simulate(phantom, record_failing(False), progress=False)
    with pytest.raises(vortiq.RunFailed) as raised:
        vortiq.simulate(phantom, record_failing(True), progress=False)
    failure = raised.value
    assert isinstance(failure, RuntimeError)
    assert failure.message == "Acquisition at 60 us has a negative sample spacing: -1."
    assert (failure.samples_held, failure.samples_expected) == (4, 6)
    assert str(failure) == (failure.message + " (the run ended early: the signal holds 4 of the "
                            "6 expected samples per receive channel)")
    assert failure.signal.dtype == np.complex64 and failure.signal.shape == (2, 4)
    assert np.array_equal(failure.signal.view(np.uint64), complete.view(np.uint64))


def test_a_progress_callable_that_simulates_again_gets_a_runtime_error(small_echo):
    """The call from the running thread would wait for itself: it raises at once, and the run
    goes on."""
    phantom = vortiq.Phantom(pd=PD, t1=T1, t2=T2)
    refused = []

    def progress(fraction, seconds, finished):
        if not refused:
            try:
                vortiq.simulate(phantom, small_echo, progress=False)
                refused.append(None)
            except RuntimeError as error:
                refused.append(str(error))

    signal = vortiq.simulate(phantom, small_echo, progress=progress)
    assert refused == ["vortiq.simulate or vortiq.check was called during a simulation on the "
                       "same thread (from its progress callable?): one run must end before the "
                       "next starts there."]
    expected = vortiq.simulate(phantom, small_echo, progress=False)
    assert np.array_equal(signal.view(np.uint64), expected.view(np.uint64))
