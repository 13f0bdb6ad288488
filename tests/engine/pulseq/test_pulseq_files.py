"""The real Pulseq files against an independent reading: each loads, and its duration, event
counts and gradient moments at every acquisition sample match what a plain numpy reading of the
file gives. Also the command loop's handling of a .seq path."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

from shared_data import shared_folder

BUILD = pathlib.Path(os.environ.get("KIT_BUILD_DIR", "build")).resolve()
SHARED = shared_folder()
DUMP = BUILD / "tests" / "pulseq_timeline_dump"
VORTIQ = BUILD / "bin" / "vortiq"
GAMMA = 42.577478518e3  # Hz/m per mT/m

FILES = [SHARED / "pulseq" / n for n in
         ("gre.seq", "gre_v1.4.seq", "gre_v1.2.seq", "fid.seq", "epi_rs.seq",
          "seq_make_radial.seq")] + [SHARED / "epi-benchmark" / "epi_100x100_TE100_FOV230.seq"]


def read_sections(path):
    sections, name = {}, None
    for line in path.read_text().splitlines():
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0].startswith("["):
            name = words[0][1:-1]
            sections.setdefault(name, [])
        else:
            sections[name].append(words)
    return sections


def shapes_of(sections, plain_allowed):
    shapes, sid, count, packed = {}, None, None, []

    def finish():
        if sid is None:
            return
        if plain_allowed and len(packed) == count:
            shapes[sid] = np.array(packed)
            return
        out, i = [], 0
        while i < len(packed):
            if i + 1 < len(packed) and packed[i] == packed[i + 1]:
                out += [packed[i]] * (int(packed[i + 2]) + 2)
                i += 3
            else:
                out.append(packed[i])
                i += 1
        assert len(out) == count
        shapes[sid] = np.cumsum(out)

    for w in sections.get("SHAPES", []):
        if w[0] == "shape_id":
            finish()
            sid, count, packed = int(w[1]), None, []
        elif w[0] == "num_samples":
            count = int(w[1])
        else:
            packed += [float(x) for x in w]
    finish()
    return shapes


def quaternion_matrix(w, x, y, z):
    n = np.sqrt(w * w + x * x + y * y + z * z)
    w, x, y, z = w / n, x / n, y / n, z / n
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                     [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                     [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])


def independent_reading(path):
    """Duration, RF and ADC counts, and the moment (mT/m us) from 0 at each ADC sample."""
    s = read_sections(path)
    version = {w[0]: int(w[1]) for w in s["VERSION"]}
    minor = version["minor"]
    defs = {w[0]: w[1:] for w in s.get("DEFINITIONS", [])}
    grad_raster = float(defs.get("GradientRasterTime", ["1e-5"])[0]) * 1e6
    rf_raster = float(defs.get("RadiofrequencyRasterTime", ["1e-6"])[0]) * 1e6
    block_raster = float(defs.get("BlockDurationRaster", ["1e-5"])[0]) * 1e6
    shapes = shapes_of(s, minor >= 4)
    rf = {int(w[0]): [float(x) for x in w[1:-1]] if minor >= 5 else [float(x) for x in w[1:]]
          for w in s.get("RF", [])}
    grads = {}
    for w in s.get("TRAP", []):
        amp, rise, flat, fall, delay = (float(x) for x in w[1:])
        grads[int(w[0])] = ("trap", amp / GAMMA, rise, flat, fall, delay)
    for w in s.get("GRADIENTS", []):
        f = [float(x) for x in w[1:]]
        if minor >= 5:
            amp, first, last, shape, tshape, delay = f
        elif minor == 4:
            (amp, shape, tshape, delay), first, last = f, None, None
        else:
            (amp, shape, delay), tshape, first, last = f, 0, None, None
        grads[int(w[0])] = ("arb", amp / GAMMA, first, last, int(shape), int(tshape), delay)
    adcs = {}
    for w in s.get("ADC", []):
        f = [float(x) for x in w[1:]]
        num, dwell, delay = int(f[0]), f[1] * 1e-3, f[2]
        adcs[int(w[0])] = (num, dwell, delay, minor >= 5 and int(f[-1]) != 0)
    delays = {int(w[0]): float(w[1]) for w in s.get("DELAYS", [])}
    ext_entries = {int(w[0]): [int(x) for x in w[1:]] for w in s.get("EXTENSIONS", [])
                   if len(w) == 4 and w[0] != "extension"}
    rotations, names, current = {}, {}, None
    for w in s.get("EXTENSIONS", []):
        if w[0] == "extension":
            names[int(w[2])], current = w[1], w[1]
        elif current == "ROTATIONS":
            rotations[int(w[0])] = quaternion_matrix(*(float(x) for x in w[1:]))

    segments = [[], [], []]  # per physical axis: (t0, t1, v0, v1)
    samples, rf_count, adc_count, t = [], 0, 0, 0.0
    for b in s["BLOCKS"]:
        ids = [int(x) for x in b]
        rot = np.eye(3)
        e = ids[7] if len(ids) > 7 else 0
        while e:
            typ, ref, nxt = ext_entries[e]
            if names[typ] == "ROTATIONS":
                rot = rotations[ref]
            e = nxt
        longest = delays.get(ids[1], 0.0) if minor < 4 else 0.0
        if ids[2]:
            r = rf[ids[2]]
            n = len(shapes[int(r[1])])
            delay = r[5] if minor >= 5 else (r[4] if minor == 4 else r[3])
            tshape = int(r[3]) if minor >= 4 else 0
            length = shapes[tshape][-1] * rf_raster if tshape else n * rf_raster
            longest = max(longest, delay + length)
            rf_count += 1
        for axis, gid in enumerate(ids[3:6]):
            if not gid:
                continue
            g = grads[gid]
            if g[0] == "trap":
                _, a, rise, flat, fall, delay = g
                pts = [(0, 0), (rise, a), (rise + flat, a), (rise + flat + fall, 0)]
            else:
                _, a, first, last, shape, tshape, delay = g
                w = shapes[shape] * a
                if tshape > 0:
                    pts = list(zip(shapes[tshape] * grad_raster, w))
                else:
                    first = w[0] if first is None else first / GAMMA
                    last = w[-1] if last is None else last / GAMMA
                    centres = (np.arange(len(w)) + 0.5) * grad_raster
                    pts = [(0, first)] + list(zip(centres, w)) + \
                          [(len(w) * grad_raster, last)]
            pts = [(t + delay + p, v) for p, v in pts]
            longest = max(longest, pts[-1][0] - t)
            for (t0, v0), (t1, v1) in zip(pts[:-1], pts[1:]):
                for phys in range(3):
                    if rot[phys, axis] != 0:
                        segments[phys].append((t0, t1, rot[phys, axis] * v0,
                                               rot[phys, axis] * v1))
        if ids[6]:
            num, dwell, delay, split = adcs[ids[6]]
            samples.append(t + delay + (np.arange(num) + 0.5) * dwell)
            adc_count += num if split else 1
            longest = max(longest, delay + num * dwell)
        t += ids[1] * block_raster if minor >= 4 else longest

    # The acquisition samples, then 257 times evenly over the whole sequence.
    times = np.concatenate(samples + [t * np.arange(257) / 256])
    moments = np.zeros((len(times), 3))
    first_moments = np.zeros((len(times), 3))  # the integral of G(t) t from 0, mT/m us^2
    for phys in range(3):
        for t0, t1, v0, v1 in segments[phys]:
            if t1 <= t0:
                continue
            x = np.clip(times, t0, t1) - t0
            slope = (v1 - v0) / (t1 - t0)
            moments[:, phys] += v0 * x + slope * x * x / 2
            first_moments[:, phys] += v0 * t0 * x + (v0 + slope * t0) * x * x / 2 + \
                slope * x ** 3 / 3
    return dict(duration=t, rf=rf_count, adc=adc_count, times=times, moments=moments,
                first_moments=first_moments, samples=len(times) - 257)


def engine_reading(path):
    out = subprocess.run([DUMP, path], check=True, capture_output=True, text=True).stdout
    lines = out.splitlines()
    head = dict(line.split(" ", 1) for line in lines[:6])
    table = np.array([[float(x) for x in line.split()] for line in lines[6:]])
    return head, table


@pytest.mark.parametrize("path", FILES, ids=lambda p: p.name)
def test_real_file_matches_an_independent_reading(path):
    head, table = engine_reading(path)
    ref = independent_reading(path)
    assert float(head["duration"]) == pytest.approx(ref["duration"], rel=1e-12)
    assert int(head["rf"]) == ref["rf"]
    assert int(head["adc"]) == ref["adc"]
    assert int(head["samples"]) == ref["samples"]
    np.testing.assert_allclose(table[:, 0], ref["times"], rtol=0, atol=1e-6)
    # The engine sums its ramps in a different order over the whole sequence: allow the rounding
    # of about 1e5 terms of double precision on the largest moment.
    scale = max(1.0, np.abs(ref["moments"]).max())
    np.testing.assert_allclose(table[:, 1:], ref["moments"], rtol=0, atol=1e-9 * scale)


# The labels in the order the engine numbers them (vortiq::Label); NOSLC is the format text's
# spelling of NOSCL.
LABELS = ["LIN", "PAR", "SLC", "SEG", "REP", "AVG", "SET", "ECO", "PHS", "ACQ", "TRID", "NAV",
          "REV", "SMS", "REF", "IMA", "OFF", "NOISE", "PMC", "NOROT", "NOPOS", "NOSCL", "ONCE"]


def independent_labels(path):
    """The label values and named mask at every window, by the format's rule: per block every
    LABELSET, then every LABELINC; a per-sample phase shape gives one window per sample."""
    s = read_sections(path)
    minor = int({w[0]: w[1] for w in s["VERSION"]}["minor"])
    entries, objects, current = {}, {}, None
    for w in s.get("EXTENSIONS", []):
        if w[0] == "extension":
            current = (w[1], int(w[2]))
        elif current is None:
            entries[int(w[0])] = [int(x) for x in w[1:]]
        elif current[0] in ("LABELSET", "LABELINC"):
            name = "NOSCL" if w[2] == "NOSLC" else w[2]
            objects[(current[1], int(w[0]))] = (current[0], int(w[1]), LABELS.index(name))
    adcs = {int(w[0]): (int(w[1]), minor >= 5 and int(w[-1]) != 0) for w in s.get("ADC", [])}
    values, named, windows = [0] * len(LABELS), 0, []
    for b in s["BLOCKS"]:
        ids = [int(x) for x in b]
        said, e = [], ids[7] if len(ids) > 7 else 0
        while e:
            typ, ref, nxt = entries[e]
            if (typ, ref) in objects:
                said.append(objects[(typ, ref)])
            e = nxt
        for kind in ("LABELSET", "LABELINC"):
            for k, v, i in said:
                if k == kind:
                    values[i] = v if kind == "LABELSET" else values[i] + v
                    named |= 1 << i
        if ids[6]:
            num, split = adcs[ids[6]]
            windows += [values + [named]] * (num if split else 1)
    return np.array(windows, dtype=np.int64)


@pytest.mark.parametrize("path", [SHARED / "pulseq" / n for n in ("gre.seq", "epi_rs.seq")],
                         ids=lambda p: p.name)
def test_window_labels_match_an_independent_reading(path):
    out = subprocess.run([DUMP, "--labels", path], check=True, capture_output=True, text=True)
    engine = np.array([[int(x) for x in line.split()] for line in out.stdout.splitlines()])
    reference = independent_labels(path)
    assert engine.shape == reference.shape
    np.testing.assert_array_equal(engine, reference)
    assert len(set(engine[:, LABELS.index("LIN")])) > 1  # the file does move its lines


def run_vortiq(commands, cwd):
    return subprocess.run([VORTIQ], input=commands, capture_output=True, text=True, cwd=cwd)


def test_set_sequence_reads_seq_paths_and_names_the_faulty_line(tmp_path):
    gre = SHARED / "pulseq" / "gre.seq"
    broken = tmp_path / "broken.seq"
    broken.write_text(gre.read_text().replace("[TRAP]\n", "[TRAP]\n 99 1 2\n", 1))
    run = run_vortiq(f'set sequence "{gre}"\nvar NAME "${{SEQUENCE_NAME}}"\n'
                     f'set sequence "{broken}"\n', tmp_path)
    assert 'var NAME "gre"' in run.stdout
    assert run.returncode == 1
    line = gre.read_text().splitlines().index("[TRAP]") + 2
    assert run.stderr == (f'Invalid Pulseq file:"{broken}" [TRAP] line {line}: expected 6 '
                          f'fields (id amp rise flat fall delay), found 3.\n')
    run = run_vortiq(f'set sequence "{tmp_path}/none.seq"\n', tmp_path)
    assert run.stderr == f'Failed to read file:"{tmp_path}/none.seq".\nNo such file or directory\n'


# A gradient echo of N lines of N samples, written once as a Pulseq file and once with tamsel,
# with the same times and amplitudes: per line a 10-sample hard pulse (0-100 us), phase encoding
# and read prephasing trapezoids (100-600 us), the read-out trapezoid with its window (600-880
# us), then a wait to TR 5000 us.
N = 8
STEP = 1.0 / (42.577478518e-6 * 256.0)  # mT/m x us per cycle over 256 mm
READ = STEP / 10.0
PREPHASE = -(N // 2 * STEP + READ * 55.0) / 400.0
PULSE_UT = 58.7  # 10 x 10 us of it: 90 degrees

GRADIENT_ECHO_SCRIPT = f"""
import tamsel
N = {N}
with tamsel.Sequence("echo"):
    with tamsel.Block("line", 5000.0):
        tamsel.RF(0.0, [complex({PULSE_UT!r}, 0.0)] * 10, 10.0)
        tamsel.GX(100.0, {PREPHASE!r}, 100.0)
        tamsel.GX(500.0, 0.0, 100.0)
        tamsel.GY(100.0, ({[(n - N // 2) * STEP / 400.0 for n in range(N)]!r}, ["pe"]), 100.0)
        tamsel.GY(500.0, 0.0, 100.0)
        tamsel.GX(600.0, {READ!r}, 100.0)
        tamsel.GX(780.0, 0.0, 100.0)
        tamsel.AD(705.0, N, 10.0)
    with tamsel.Main():
        with tamsel.Loop("pe", N):
            tamsel.BlockRef("line")
"""


def gradient_echo_seq():
    hz = lambda mt: repr(mt * 42577.478518)
    traps = [f"1 {hz(PREPHASE)} 100 300 100 0", f"2 {hz(READ)} 100 80 100 0"]
    traps += [f"{3 + n} {hz((n - N // 2) * STEP / 400.0)} 100 300 100 0" for n in range(N)]
    blocks = []
    for n in range(N):
        b = 4 * n
        blocks += [f"{b + 1} 10 1 0 0 0 0 0", f"{b + 2} 50 0 1 {3 + n} 0 0 0",
                   f"{b + 3} 28 0 2 0 0 1 0", f"{b + 4} 412 0 0 0 0 0 0"]
    return "\n".join([
        "[VERSION]", "major 1", "minor 4", "revision 1", "[DEFINITIONS]", "AdcRasterTime 1e-07",
        "BlockDurationRaster 1e-05", "GradientRasterTime 1e-05", "Name echo",
        "RadiofrequencyRasterTime 1e-05", "[BLOCKS]", *blocks, "[RF]",
        f"1 {PULSE_UT * 42.577478518!r} 1 0 0 0 0 0", "[TRAP]", *traps, "[ADC]",
        f"1 {N} 10000 100 0 0", "[SHAPES]", "shape_id 1", "num_samples 10", "1", "0", "0", "7",
        ""])


def test_gradient_echo_from_a_seq_file_and_from_tamsel_give_the_same_signal(tmp_path):
    (tmp_path / "echo.py").write_text(GRADIENT_ECHO_SCRIPT)
    (tmp_path / "echo.seq").write_text(gradient_echo_seq())
    y, x = np.mgrid[0:N, 0:N]
    (0.5 + 0.5 * ((x + y) % 3 == 0)).astype("<f4").tofile(tmp_path / "pd.raw")
    np.full(N * N, 600.0, "<f4").tofile(tmp_path / "t1.raw")
    np.full(N * N, 80.0, "<f4").tofile(tmp_path / "t2.raw")
    signals = {}
    for name in ("echo.py", "echo.seq"):
        run = run_vortiq(f"set dim {N} {N} 1\nset actual-dim 256 256 5\nset pd \"pd.raw\"\n"
                         f"set t1 \"t1.raw\"\nset t2 \"t2.raw\"\nset sequence \"{name}\"\nstart\n"
                         f"save complex \"{name}.raw\"\n", tmp_path)
        assert run.returncode == 0, run.stderr
        signals[name] = np.fromfile(tmp_path / f"{name}.raw", "<c8").astype(complex)
    script, seq = signals["echo.py"], signals["echo.seq"]
    assert script.shape == (N * N,)
    # The amplitudes go through Hz and back (one rounding each way), the rest is identical:
    # agreement far inside float32 rounding of the accumulated phases.
    assert np.linalg.norm(seq - script) / np.linalg.norm(script) < 1e-5
    assert np.abs(script).min() > 0.5  # every sample sees transverse magnetisation
