"""kspace-recon as a user runs it: results against numpy, the PNG panels, the errors, and the
nineteen programs each carrying exactly its own configuration."""

import resource
import struct
import subprocess
import zlib

import numpy as np
import pytest

import kview_reference as ref

RESULTS = ("abs.flt", "phase.flt", "real.flt", "imag.flt")


def phantom_kspace(name, seed=0):
    """Samples in the file's order: a disc-and-rectangle phantom's k-space plus a little noise,
    so that placement errors move structure and the noise catches swapped lines."""
    N, _, Z, _, _, _, _, _ = ref.CONFIGS[name]
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:N, 0:N] - N / 2
    image = (x**2 + y**2 < (N / 3) ** 2) * 1.0 + ((abs(x - 10) < 8) & (abs(y + 5) < 20)) * 2.0
    k = np.fft.fft2(image) / N
    samples = np.tile(k.ravel(), Z).astype(np.complex128)
    samples += rng.normal(0, 0.1, samples.size) + 1j * rng.normal(0, 0.1, samples.size)
    return samples.astype(np.complex64)


def run(kspace_recon, *args, cwd=None):
    return subprocess.run([str(kspace_recon), *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, timeout=60)


def read_results(folder):
    return [np.fromfile(folder / name, dtype="<f4") for name in RESULTS]


def decode_png(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, chunks = 8, {}
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert crc == zlib.crc32(kind + body), kind
        chunks[kind] = chunks.get(kind, b"") + body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    assert (depth, colour, interlace) == (8, 0, 0)
    raw = np.frombuffer(zlib.decompress(chunks[b"IDAT"]), np.uint8).reshape(height, width + 1)
    assert not raw[:, 0].any()  # filter type 0 on every row
    return raw[:, 1:]


@pytest.mark.parametrize("name", sorted(ref.CONFIGS))
def test_results_match_numpy_and_png_shows_the_panels(kspace_recon, tmp_path, name):
    samples = phantom_kspace(name)
    samples.tofile(tmp_path / "k.flt")
    out = tmp_path / "out"
    done = run(kspace_recon, "--config", name, tmp_path / "k.flt", "--out", out,
               "--png", tmp_path / "panels.png")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "" and done.stderr == ""
    mag, phase, re, im = read_results(out)
    N, M, Z = ref.CONFIGS[name][:3]
    assert all(a.size == Z * M * M for a in (mag, phase, re, im))

    # A float32 radix-2 transform of values of order 1 errs by a few float epsilons times the
    # RMS of the data per stage; 2e-6 of the largest value is well above that (log2 of 256^3
    # stages at most) and far below any misplaced line.
    expected = ref.reconstruct(name, samples.astype(np.complex128)).ravel()
    tolerance = 2e-6 * np.abs(expected).max()
    np.testing.assert_allclose(re, expected.real, rtol=0, atol=tolerance)
    np.testing.assert_allclose(im, expected.imag, rtol=0, atol=tolerance)

    # Magnitude and phase are the float64 formulas of the stored float32 parts, rounded once.
    re64, im64 = re.astype(np.float64), im.astype(np.float64)
    np.testing.assert_array_equal(mag, np.sqrt(re64 * re64 + im64 * im64).astype(np.float32))
    np.testing.assert_array_max_ulp(phase, (np.arctan2(im64, re64) * 1000.0).astype(np.float32),
                                    maxulp=1)

    # The PNG: 512 x 512, magnitude and phase on top, real and negated imaginary below, each
    # panel 256 x 256 (128 images doubled), in the window palette's greys.
    pixels = decode_png(tmp_path / "panels.png")
    assert pixels.shape == (512, 512)
    for index, panel in enumerate(ref.display(name, mag, phase, re, im)):
        top, left = 256 * (index // 2), 256 * (index % 2)
        shown = pixels[top:top + 256, left:left + 256]
        scale = 256 // M
        expected_panel = (np.kron(panel, np.ones((scale, scale), np.uint8)) & 0xFE
                          if scale > 1 else panel[::M // 256, ::M // 256] & 0xFE)
        np.testing.assert_array_equal(shown, expected_panel, err_msg=f"panel {index}")
    assert len(np.unique(pixels)) > 20


def test_results_go_to_the_working_directory_by_default(kspace_recon, tmp_path):
    phantom_kspace("kview_128x128_FSE_T2W").tofile(tmp_path / "k.flt")
    done = run(kspace_recon, "--config", "128x128_FSE_T2W", "k.flt", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    for name in RESULTS:
        assert (tmp_path / name).stat().st_size == 65536


def test_list_names_the_nineteen_programs(kspace_recon, build_dir):
    done = run(kspace_recon, "--list")
    assert done.returncode == 0
    rows = [line.split("\t") for line in done.stdout.splitlines()]
    assert len(rows) == 19
    names = [row[0] for row in rows]
    assert len(set(names)) == 19
    assert "kview_2" in names and "kview_256x256x256_3D" in names
    for row in rows:
        assert row[-1].startswith("Image reconstruction and display for ")
        assert (build_dir / "bin" / row[0]).exists(), row[0]


def test_each_program_carries_exactly_its_own_record(kspace_recon, build_dir):
    titles = {row.split("\t")[0]: row.split("\t")[-1].encode()
              for row in run(kspace_recon, "--list").stdout.splitlines()}
    for name, title in titles.items():
        binary = (build_dir / "bin" / name).read_bytes()
        carried = [other for other, t in titles.items() if t + b"\0" in binary]
        assert carried == [name], f"{name} carries {carried}"


def test_unknown_configuration_is_refused(kspace_recon, tmp_path):
    (tmp_path / "k.flt").write_bytes(b"\0" * 64)
    done = run(kspace_recon, "--config", "kview_3", tmp_path / "k.flt", cwd=tmp_path)
    assert done.returncode != 0
    assert 'unknown configuration "kview_3"' in done.stderr
    assert not (tmp_path / "abs.flt").exists()


@pytest.mark.parametrize("target", ["missing.flt", "."])
def test_unreadable_input_is_refused(kspace_recon, tmp_path, target):
    done = run(kspace_recon, "--config", "kview_2", target, cwd=tmp_path)
    assert done.returncode == 1
    assert f':"{target}"' in done.stderr and "kspace-recon: cannot" in done.stderr
    assert not (tmp_path / "abs.flt").exists()


@pytest.mark.parametrize("samples, fits", [(8192, "it fits no configuration"),
                                           (16385, "it fits no configuration"),
                                           (65536, "it fits kview_2 kview_256x256_FSE_PDW "
                                                   "kview_256x256_FSE_T2W\n")])
def test_file_of_another_size_is_an_error(kspace_recon, tmp_path, samples, fits):
    """A file written for another configuration (or cut short) is refused, naming the ones it
    fits, instead of being read with zeros or in part; nothing is written."""
    name = "kview_128x128_2D_Cartesian"
    samples = np.resize(phantom_kspace(name), samples)
    samples.tofile(tmp_path / "other.flt")
    done = run(kspace_recon, "--config", name, "other.flt", cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.startswith(f'kspace-recon: file:"other.flt" holds {samples.nbytes} bytes, '
                                  f"but {name} reads 131072 (128 x 128 x 1 complex samples); ")
    assert fits in done.stderr
    assert not (tmp_path / "abs.flt").exists()


def test_unwritable_output_is_an_error(kspace_recon, tmp_path):
    phantom_kspace("kview_128x128_FSE_T2W").tofile(tmp_path / "k.flt")
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "phase.flt").mkdir()
    done = run(kspace_recon, "--config", "kview_128x128_FSE_T2W", "k.flt", "--out", "out",
               cwd=tmp_path)
    assert done.returncode == 1
    assert done.stdout == ""
    assert done.stderr == 'kspace-recon: cannot open result file:"out/phase.flt": Is a directory\n'


@pytest.mark.parametrize("args", [[], ["--config"], ["--config", "kview_2"], ["--bogus"],
                                  ["--config", "kview_2", "a", "b"]])
def test_usage_errors(kspace_recon, args):
    done = run(kspace_recon, *args)
    assert done.returncode == 2
    assert done.stderr.startswith("kspace-recon: ") and "usage:" in done.stderr


def test_failed_save_leaves_the_previous_results_whole(kspace_recon, tmp_path):
    name = "kview_128x128_FSE_T2W"
    phantom_kspace(name, seed=1).tofile(tmp_path / "old.flt")
    phantom_kspace(name, seed=2).tofile(tmp_path / "new.flt")
    assert run(kspace_recon, "--config", name, "old.flt", cwd=tmp_path).returncode == 0
    previous = {n: (tmp_path / n).read_bytes() for n in RESULTS}
    (tmp_path / "imag.flt").unlink()
    (tmp_path / "imag.flt").symlink_to("/dev/full")
    done = run(kspace_recon, "--config", name, "new.flt", cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr == ('kspace-recon: cannot write result file:"imag.flt": '
                           'No space left on device\n')
    for n in RESULTS[:3]:
        assert (tmp_path / n).read_bytes() == previous[n], n
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["old.flt", "new.flt", *RESULTS])


@pytest.mark.parametrize("limit, extra, failure", [
    (40 * 512, [], 'cannot write result file:"abs.flt": File too large'),  # ulimit -f 40
    (65536 + 64, ["--nifti", "volume.nii"],
     'cannot write NIfTI file:"volume.nii": write: File too large'),
])
def test_a_file_size_limit_fails_the_save_with_a_message(kspace_recon, tmp_path, limit, extra,
                                                          failure):
    """The process is not killed by SIGXFSZ: it says which file, keeps every previous file
    whole and leaves no temporary file. A 128 x 128 result file is 64 KiB; its NIfTI volume has
    a header more."""
    name = "kview_128x128_FSE_T2W"
    phantom_kspace(name, seed=1).tofile(tmp_path / "k.flt")
    previous = {n: b"previous" for n in (*RESULTS, "volume.nii")}
    for n, data in previous.items():
        (tmp_path / n).write_bytes(data)
    done = subprocess.run(
        [str(kspace_recon), "--config", name, "k.flt", *extra], capture_output=True, text=True,
        cwd=tmp_path, timeout=60,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
    assert (done.returncode, done.stderr) == (1, f"kspace-recon: {failure}\n")
    kept = ["volume.nii"] if extra else [*RESULTS, "volume.nii"]
    for n in kept:
        assert (tmp_path / n).read_bytes() == previous[n], n
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["k.flt", *previous])


def test_threads_give_the_same_results(kspace_recon, tmp_path):
    name = "kview_128x128x24_2D_multislice"
    phantom_kspace(name, seed=3).tofile(tmp_path / "k.flt")
    results = []
    for args in ([], ["--threads", "1"], ["--threads", "5"]):
        out = tmp_path / f"out{len(results)}"
        done = run(kspace_recon, "--config", name, "k.flt", "--out", out, *args, cwd=tmp_path)
        assert (done.returncode, done.stderr) == (0, "")
        results.append([(out / n).read_bytes() for n in RESULTS])
    assert results[1] == results[0] and results[2] == results[0]
    done = run(kspace_recon, "--config", name, "k.flt", "--threads", "0", cwd=tmp_path)
    assert done.returncode == 2
    assert done.stderr.startswith('kspace-recon: --threads needs a positive count, not "0"\n')
