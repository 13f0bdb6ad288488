"""Every example sequence through save ismrmrd and kspace-recon --ismrmrd, on the runs of the
other example tests: the file's counters place every line where the viewer puts it, so the
Cartesian images equal BART's centred unitary inverse FFT of the k-space an independent reading
of the file places, and their magnitude the viewer's; the orientation markers land on their
pixels; the radial image matches a direct adjoint sum of the file's samples."""

import numpy as np
import pytest

import mrd_reference as mrd
from conftest import BUILD_DIR, viewer_sizes
from test_cartesian import CASES, layout_of
from test_orientation import CASES as ORIENTATION_CASES
from test_orientation import assert_markers_on_their_pixels
from test_timelines import VIEWERS, run_engine


def reconstruct(folder, tmp_path, *args):
    """kspace-recon --ismrmrd on a run's file; two threads, as the machine is shared (the
    images do not depend on the count)."""
    out = tmp_path / "mrd"
    done = mrd.run_kspace_recon(BUILD_DIR, "--ismrmrd", folder / "scan.h5", "--out", out,
                                "--threads", 2, *args)
    assert done.returncode == 0 and done.stdout == "" and done.stderr == "", done.stderr
    return out


@pytest.mark.parametrize("script", CASES)
def test_cartesian_examples_equal_bart_and_the_viewer(phantoms, example_run, tmp_path, script):
    case = CASES[script]
    _, viewer, folder = example_run(phantoms[case.phantom], script, case.config)
    out = reconstruct(folder, tmp_path)
    header, heads, data, _ = mrd.read_mrd(folder / "scan.h5")
    assert mrd.value(header, "encoding/trajectory") == "cartesian"
    kspace = mrd.place_cartesian(header, heads, data)
    (rx, ry, rz), _ = mrd.space(header, "reconSpace")
    expected = mrd.central(mrd.bart_inverse_fft(kspace, tmp_path)[0], (rz, ry, rx))
    image = mrd.result_volume(out, expected.shape)
    # FFTW's and BART's single-precision transforms of values of order 1: a few epsilons
    # per stage, far below 1e-5 of the largest pixel.
    assert np.abs(image - expected).max() <= 1e-5 * np.abs(expected).max()

    # The viewer's volume: slices, echoes or partitions along its z. The echo-planar viewer
    # interpolates onto 256 x 256 by zero-filling: its even pixels are half the 128 image's.
    magnitude = np.abs(image).reshape(-1, ry, rx)
    if layout_of(case.config) == "EchoPlanar":
        viewer, magnitude = viewer[:, ::2, ::2], magnitude / 2
    assert np.abs(magnitude - viewer).max() <= 1e-5 * viewer.max()


@pytest.mark.parametrize("script", ORIENTATION_CASES)
def test_markers_land_on_their_pixels(phantoms, example_run, tmp_path, script):
    config, name = ORIENTATION_CASES[script]
    _, viewer, folder = example_run(phantoms[name], script, config)
    out = reconstruct(folder, tmp_path)
    image = np.abs(mrd.result_volume(out, viewer.shape))
    assert_markers_on_their_pixels(phantoms, name, image)


def test_radial_example_matches_an_adjoint_sum(phantoms, example_run, tmp_path):
    """Gridding with the kit's density compensation and deapodisation against the adjoint of
    the signal equation summed over every sample of the file, weighted by the radial ramp
    |k| (a quarter step at the centre). They differ by the weights: the kit's, optimised so the
    gridded weights come to 1 on every cell, are not the ramp (the same gridding with ramp
    weights gives NRMSE 0.007). Measured NRMSE 0.11 over the head."""
    _, _, folder = example_run(phantoms["slice"], "radial_gradient_echo_2d.py")
    out = reconstruct(folder, tmp_path, "--png", tmp_path / "radial.png")
    header, heads, data, traj = mrd.read_mrd(folder / "scan.h5")
    assert mrd.value(header, "encoding/trajectory") == "other"
    (nx, ny, _), fov = mrd.space(header, "reconSpace")
    assert (nx, ny) == (32, 32) and fov[:2] == (64.0, 64.0)  # the phantom's 2 mm voxels
    k = np.concatenate(traj)
    samples = np.concatenate([d[0] for d in data])
    weights = np.maximum(np.hypot(k[:, 0], k[:, 1]), 0.25)
    reference = mrd.adjoint_sum(samples * weights, k, (ny, nx))
    image = mrd.result_volume(out, (ny, nx))
    head = np.abs(reference) > 0.1 * np.abs(reference).max()
    assert mrd.nrmse(image, reference, head) < 0.12
    assert (tmp_path / "radial.png").read_bytes().startswith(b"\x89PNG")


def viewer_place(config, sizes, line):
    """(z, row) where the viewer puts file line `line`: its documented line orders; `sizes` are
    its (N, Z, M)."""
    n, depth, _ = sizes
    layout = layout_of(config)
    if layout in ("Cartesian", "EchoPlanar"):
        return 0, line
    if layout == "Interleaved":
        return line % depth, line // depth
    if layout == "Volume":
        return line // n, line % n
    train, echo = divmod(line, 8)
    z, shot, h = train % depth, train // depth, n // 16
    if "T2W" in config:
        return z, h * echo + shot if shot < h else (n - h) - h * echo + (shot - h)
    return z, (n // 2 - h) - h * echo + shot if shot < h else n // 2 + h * echo + (shot - h)


# The 256 x 256 x 256 volume (65536 lines, a 134 MB file) is left out: its family code and line
# order are those of the 256 x 256 x 32 one.
@pytest.mark.parametrize("script", [s for s in VIEWERS if s != "gradient_echo_3d_256.py"])
def test_counters_place_every_line_where_its_viewer_does(tmp_path, script):
    """On an empty phantom (the whole timeline at almost no cost): the counters the export
    derives for every example put every acquisition at the slice, echo or partition and the
    row the viewer's line order gives its line."""
    config = VIEWERS[script]
    run_engine(tmp_path, {"pd": 0.0, "t1": 1000.0, "t2": 100.0}, script,
               ['save ismrmrd "scan.h5"'])
    header, heads, _, _ = mrd.read_mrd(tmp_path / "scan.h5")
    idx = heads["idx"]
    layout = layout_of(config)
    z = {"Volume": idx["kspace_encode_step_2"], "Interleaved": idx["slice"] + idx["contrast"]}
    found = np.stack([z.get(layout, idx["slice"]), idx["kspace_encode_step_1"]], axis=1)
    sizes = viewer_sizes(config)
    expected = np.array([viewer_place(config, sizes, line) for line in range(len(heads))])
    np.testing.assert_array_equal(found, expected)
    n, depth, _ = sizes
    assert len(heads) == n * depth
    assert mrd.value(header, "encoding/encodingLimits/kspace_encoding_step_1/center") == str(n // 2)
