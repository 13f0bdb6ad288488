"""The real Pulseq files against an independent reading: each loads, and its duration, event
counts and gradient moments at every acquisition sample match what a plain numpy reading of the
file gives. Also the command loop's handling of a .seq path."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

BUILD = pathlib.Path(os.environ.get("KIT_BUILD_DIR", "build")).resolve()
SHARED = pathlib.Path(os.environ.get("KIT_SOURCE_DIR", ".")).resolve().parent.parent / "shared"
SHARED = SHARED if SHARED.is_dir() else pathlib.Path("/work/shared")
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
    for phys in range(3):
        for t0, t1, v0, v1 in segments[phys]:
            if t1 <= t0:
                continue
            x = np.clip(times, t0, t1) - t0
            moments[:, phys] += v0 * x + (v1 - v0) / (t1 - t0) * x * x / 2
    return dict(duration=t, rf=rf_count, adc=adc_count, times=times, moments=moments,
                samples=len(times) - 257)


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
    assert run.stderr == f'Failed to read file:"{tmp_path}/none.seq".\n'
