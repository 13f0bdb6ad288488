"""`save ismrmrd`: the file read back through h5py and the format's own tools (the header
parser of ismrmrd_test_xml, the reconstruction of ismrmrd_recon_cartesian_2d), against the raw
signal files of the same run."""

import shutil
import subprocess

import numpy as np
import pytest

from mrd_files import (MARKERS, SOURCE_DIR, check_header_with_library, example_variant,
                       header_value, read_mrd)

# Flags of the acquisition header (bit n - 1 for flag n).
FIRST_IN_SLICE, LAST_IN_SLICE = 1 << 6, 1 << 7
FIRST_IN_REPETITION, LAST_IN_REPETITION, LAST_IN_MEASUREMENT = 1 << 12, 1 << 13, 1 << 24
GAMMA = 42.577478518  # MHz per tesla


def run(vortiq, tmp_path, phantom, script, coils=1, before=""):
    result = vortiq(phantom + before + f'set sequence "{script}"\nstart\n'
                    f'save ismrmrd "{tmp_path}/out/scan.h5"\n'
                    f'save complex "{tmp_path}/out/ch${{CHANNEL}}.raw"\nquit\n')
    assert result.returncode == 0, result.stderr.decode()
    raw = [np.fromfile(tmp_path / "out" / f"ch{c}.raw", "<c8") for c in range(coils)]
    return tmp_path / "out" / "scan.h5", raw


def brightest(image):
    row, column = np.unravel_index(np.argmax(np.abs(image)), image.shape)
    return int(column), int(row)


@pytest.mark.parametrize("centre_fov", [True, False])
def test_cartesian_gradient_echo(vortiq, tmp_path, marker_phantom, centre_fov):
    """Samples are the conjugate of the raw file's, with the example's receiver centring for the
    viewers taken out; the header describes the 128 x 128 scan, and the centred inverse FFT and
    the format's own reconstruction program put the bright marker on its pixel either way."""
    script = example_variant(tmp_path, "gradient_echo_2d.py",
                             [] if centre_fov else [("CENTRE_FOV = True", "CENTRE_FOV = False")])
    path, (raw,) = run(vortiq, tmp_path, marker_phantom(), script)
    header, heads, data, traj = read_mrd(path)
    check_header_with_library(path, tmp_path)

    assert header_value(header, "acquisitionSystemInformation/receiverChannels") == "1"
    assert header_value(header, "encoding/trajectory") == "cartesian"
    assert header_value(header, "experimentalConditions/H1resonanceFrequency_Hz") == \
        str(round(GAMMA * 1e6 * 1.5))
    for space in ("encodedSpace", "reconSpace"):
        assert [header_value(header, f"encoding/{space}/matrixSize/{a}") for a in "xyz"] == \
            ["128", "128", "1"]
        assert [float(header_value(header, f"encoding/{space}/fieldOfView_mm/{a}"))
                for a in "xyz"] == [256, 256, 5]
    assert [header_value(header, f"encoding/encodingLimits/kspace_encoding_step_1/{f}")
            for f in ("minimum", "maximum", "center")] == ["0", "127", "64"]

    assert len(heads) == 128
    assert list(heads["idx"]["kspace_encode_step_1"]) == list(range(128))
    assert set(heads["number_of_samples"]) == {128} and set(heads["center_sample"]) == {64}
    assert set(heads["sample_time_us"]) == {10.0} and set(heads["trajectory_dimensions"]) == {0}
    assert heads["flags"][0] == FIRST_IN_SLICE | FIRST_IN_REPETITION
    assert heads["flags"][-1] == LAST_IN_SLICE | LAST_IN_REPETITION | LAST_IN_MEASUREMENT
    assert not heads["flags"][1:-1].any()

    kspace = np.stack([d[0] for d in data])
    centring = np.outer((-1.0) ** np.arange(128), (-1.0) ** np.arange(128)) if centre_fov else 1
    np.testing.assert_array_equal(kspace, np.conj(raw).reshape(128, 128) * centring)

    image = np.fft.fftshift(np.fft.ifft2(np.fft.ifftshift(kspace)))
    assert brightest(image) == (90, 40)
    dim = image[100, 20] / np.abs(image).max()
    assert abs(abs(dim) - MARKERS[(20, 100)]) < 0.1

    tool = shutil.which("ismrmrd_recon_cartesian_2d")
    assert tool, "ismrmrd-tools is not installed"
    subprocess.run([tool, str(path)], check=True, capture_output=True, timeout=60)
    import h5py

    with h5py.File(path, "r") as f:
        recon = np.array(f["dataset/cpp/data"]).squeeze()
    assert brightest(recon) == (90, 40)


@pytest.mark.parametrize("given, definition, expected", [
    ("", None, 1.5), ("set field 3\n", None, 3.0), ("", "0.55", 0.55),
    ("set field 7\n", "0.55", 7.0)])
def test_main_field(vortiq, tmp_path, marker_phantom, given, definition, expected):
    """`set field T`, else a Pulseq file's B0 definition, else 1.5 T, says the resonance
    frequency of the header."""
    from shared_data import shared_folder

    text = (shared_folder("pulseq") / "fid.seq").read_text()
    if definition is not None:
        text = text.replace("[DEFINITIONS]\n", f"[DEFINITIONS]\nB0 {definition}\n", 1)
    sequence = tmp_path / "fid.seq"
    sequence.write_text(text)
    path, _ = run(vortiq, tmp_path, marker_phantom(size=8), sequence, before=given)
    header = read_mrd(path)[0]
    assert header_value(header, "experimentalConditions/H1resonanceFrequency_Hz") == \
        str(round(GAMMA * 1e6 * expected))
    assert float(header_value(header, "acquisitionSystemInformation/systemFieldStrength_T")) == \
        pytest.approx(expected)


@pytest.mark.parametrize("line, message", [
    ("set field 0", "the main field is a positive number of tesla"),
    ("set field -1.5", "the main field is a positive number of tesla"),
    ("set field 1.5T", "Malformed number"),
    ("set field", "Syntax error"),
    ("set field 1.5 3", "Syntax error")])
def test_main_field_errors(vortiq, line, message):
    result = vortiq(line + "\nquit\n")
    assert result.returncode == 1 and message in result.stderr.decode()


def test_radial_trajectory_and_channels(vortiq, tmp_path, marker_phantom):
    """Every spoke of the radial example carries the trajectory its sequence helper gives, in
    cycles per field of view, and every channel's samples in channel order."""
    import importlib.util

    spec = importlib.util.spec_from_file_location(
        "sequence_blocks", SOURCE_DIR / "examples" / "sequences" / "sequence_blocks.py")
    blocks = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(blocks)

    script = example_variant(tmp_path, "radial_gradient_echo_2d.py",
                             [("DUMMY_SCANS = 500", "DUMMY_SCANS = 0")])
    path, raw = run(vortiq, tmp_path, marker_phantom(size=64, coils=3), script, coils=3)
    header, heads, data, traj = read_mrd(path)
    check_header_with_library(path, tmp_path)

    assert header_value(header, "encoding/trajectory") == "other"
    assert header_value(header, "acquisitionSystemInformation/receiverChannels") == "3"
    assert len(heads) == 233 and set(heads["trajectory_dimensions"]) == {2}
    assert set(heads["center_sample"]) == {128}
    kx, ky = blocks.radial_trajectory(233, 256, 2, True)
    np.testing.assert_allclose(np.stack([t[:, 0] for t in traj]), kx, atol=1e-3)
    np.testing.assert_allclose(np.stack([t[:, 1] for t in traj]), ky, atol=1e-3)
    for c in range(3):
        np.testing.assert_array_equal(np.concatenate([d[c] for d in data]), np.conj(raw[c]))

    # The adjoint of S(k) = sum m(r) exp(-2 pi i k.r), by direct summation over the exported
    # samples and trajectory with ramp density weights, puts the bright marker on its pixel.
    k = np.concatenate(traj)  # (samples, 2), cycles per field of view
    weighted = np.concatenate([d[0] for d in data]) * np.hypot(k[:, 0], k[:, 1])
    offsets = np.arange(64) - 32  # pixel i at (i - N/2) pixels from the centre
    along_x, along_y = (np.exp(2j * np.pi * np.outer(k[:, a], offsets) / 64) for a in (0, 1))
    image = (along_y * weighted[:, None]).T @ along_x  # [row y, column x], separable sum
    assert brightest(image) == (45, 20)


def test_paths_no_run_and_saving_again(vortiq, tmp_path, marker_phantom, fid_script):
    """Before any run it is an error and nothing is written, as for `save complex`; saving twice
    to one path replaces the file (the library alone would append a second copy of every
    acquisition); a per-channel path is refused with a clear message."""
    result = vortiq(f'save ismrmrd "{tmp_path}/none.h5"\nquit\n')
    assert result.returncode == 1 and not (tmp_path / "none.h5").exists()

    script = fid_script()
    save = f'save ismrmrd "{tmp_path}/again.h5"\n'
    result = vortiq(marker_phantom(size=16) + f'set sequence "{script}"\nstart\n' + save * 2)
    assert result.returncode == 0, result.stderr.decode()
    assert len(read_mrd(tmp_path / "again.h5")[1]) == 1
    assert [p.name for p in tmp_path.glob("again*")] == ["again.h5"]  # no temporary left

    result = vortiq(marker_phantom(size=16) + f'set sequence "{script}"\nstart\n'
                    f'save ismrmrd "{tmp_path}/ch${{CHANNEL}}.h5"\nquit\n')
    assert result.returncode == 1
    assert "must not contain \"${CHANNEL}\"" in result.stderr.decode()
    assert list(tmp_path.glob("ch*")) == []


def test_failed_run_exports_its_complete_windows(vortiq, tmp_path, marker_phantom):
    """The second window has a negative sample spacing and fails the run after the first: the
    export holds the first window and does not stop at the one that failed."""
    script = tmp_path / "failing.py"
    script.write_text("import tamsel\n"
                      'with tamsel.Sequence("failing"):\n'
                      '    with tamsel.Block("b", 100.0):\n'
                      "        tamsel.RF(0.0, [1.0], 10.0)\n"
                      "        tamsel.AD(20.0, 4, 1.0)\n"
                      "        tamsel.AD(60.0, 2, -1.0)\n"
                      "    with tamsel.Main():\n"
                      '        tamsel.BlockRef("b")\n')
    result = vortiq(marker_phantom(size=16) + f'set sequence "{script}"\nstart\n'
                    f'save ismrmrd "{tmp_path}/partial.h5"\nsave complex "{tmp_path}/p.raw"\n'
                    "quit\n")
    assert result.returncode == 1 and b"ended early" in result.stderr
    _, heads, data, _ = read_mrd(tmp_path / "partial.h5")
    assert len(heads) == 1 and heads["number_of_samples"][0] == 4
    np.testing.assert_array_equal(data[0][0], np.conj(np.fromfile(tmp_path / "p.raw", "<c8")))
