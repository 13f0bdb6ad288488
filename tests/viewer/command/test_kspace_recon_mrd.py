"""kspace-recon --ismrmrd on MRD files written by another tool: ISMRMRD's own Shepp-Logan
generator (Debian's ismrmrd-tools), whose file also holds the coil images it made the k-space
from; and that file spoilt in every way a reader meets: each refused with one line naming what
is missing or wrong, exit status 1 and nothing written."""

import shutil
import subprocess

import numpy as np
import pytest

import mrd_reference as mrd

MATRIX, COILS = 32, 4


@pytest.fixture(scope="module")
def shepp_logan(tmp_path_factory):
    return mrd.shepp_logan(tmp_path_factory.mktemp("shepp_logan"), MATRIX, COILS)


def run(kspace_recon, *args, cwd):
    return subprocess.run([str(kspace_recon.resolve()), *map(str, args)], capture_output=True,
                          text=True, timeout=120, cwd=cwd)


def test_shepp_logan_of_another_tool_gives_its_coil_images(kspace_recon, tmp_path, shepp_logan):
    """Both repetitions: the root-sum-of-squares of the tool's own coil images, in float32
    rounding (its FFT and ours, unitary both, on values of order 1); the noise acquisition left
    out. The NIfTI volume holds the repetitions as its fourth axis, voxels of FOV / matrix."""
    import nibabel

    path, coil_images, _, _ = shepp_logan
    done = run(kspace_recon, "--ismrmrd", path, "--nifti", "sl.nii", "--threads", 2,
               cwd=tmp_path)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    image = np.fromfile(tmp_path / "abs.flt", "<f4").reshape(2, MATRIX, MATRIX)
    expected = np.sqrt((np.abs(coil_images) ** 2).sum(axis=0))
    for repetition in image:
        assert np.abs(repetition - expected).max() <= 1e-5 * expected.max()
    volume = nibabel.load(tmp_path / "sl.nii")
    header, _, _, _ = mrd.read_mrd(path)
    _, fov = mrd.space(header, "reconSpace")
    assert volume.shape == (MATRIX, MATRIX, 1, 2)
    np.testing.assert_allclose(volume.header.get_zooms()[:2], np.array(fov[:2]) / MATRIX)
    np.testing.assert_allclose(volume.get_fdata()[..., 0, 1].T, expected, rtol=0,
                               atol=1e-5 * expected.max())


def replace_heads(f, change):
    table = f["dataset/data"]
    records = table[:]
    heads = records["head"]
    change(heads)
    records["head"] = heads
    table[...] = records


def replace_header(f, change):
    text = f["dataset/xml"][0]
    text = change(text.decode() if isinstance(text, bytes) else text)
    del f["dataset/xml"]
    f.create_dataset("dataset/xml", data=[text])  # h5py writes it as UTF-8, unlike the tool


def one_counter(heads, name, value, at=-1):
    idx = heads["idx"]
    counters = idx[name]
    counters[at] = value
    idx[name] = counters
    heads["idx"] = idx


def line_counters_all_zero(heads):
    idx = heads["idx"]
    idx["kspace_encode_step_1"] = 0
    heads["idx"] = idx


def one_acquisition_of_one_channel(heads):
    channels = heads["active_channels"]
    channels[5] = 1
    heads["active_channels"] = channels


def free_space_of_no_size(f):
    """Every global heap collection's free-space object (index 0) given size 0: HDF5 walks a
    collection object by object when it loads it, and would step by 0 bytes for ever."""
    f.flush()
    path = f.filename
    f.close()
    data = bytearray(open(path, "rb").read())
    at = data.find(b"GCOL")
    while at >= 0:
        size = int.from_bytes(data[at + 8:at + 16], "little")
        o = at + 16
        while o + 16 <= at + size:
            index, length = int.from_bytes(data[o:o + 2], "little"), o + 8
            if index == 0:
                data[length:length + 8] = bytes(8)
                break
            o += 16 + (int.from_bytes(data[length:length + 8], "little") + 7) // 8 * 8
        at = data.find(b"GCOL", at + 4)
    open(path, "wb").write(data)


# name: (what is done to the file, the message after 'MRD file:"scan.h5" ')
SPOILT = {
    "no counters": (lambda f: replace_heads(f, line_counters_all_zero),
                    "has no counters that tell its lines apart: acquisition 2 fills line 0"),
    "counter past the limits": (
        lambda f: replace_heads(f, lambda h: one_counter(h, "kspace_encode_step_1", MATRIX + 3)),
        f"has inconsistent limits: acquisition {2 * MATRIX} has kspace_encode_step_1 "
        f"{MATRIX + 3}, but the header's encoding limits allow 0 to {MATRIX - 1}"),
    "limits short of the counters": (
        lambda f: replace_header(f, lambda x: x.replace(f"<maximum>{MATRIX - 1}</maximum>",
                                                        "<maximum>7</maximum>", 1)),
        "has inconsistent limits: acquisition 9 has kspace_encode_step_1 8, but the header's "
        "encoding limits allow 0 to 7"),
    "no trajectory": (
        lambda f: replace_header(f, lambda x: x.replace("<trajectory>cartesian<",
                                                        "<trajectory>radial<")),
        "has no trajectory for its non-Cartesian data: acquisition 1 has trajectory_dimensions 0"),
    "samples short of the channels": (
        lambda f: replace_heads(f, one_acquisition_of_one_channel),
        f"acquisition 5 holds {2 * 2 * MATRIX * COILS} floats of samples where its header says "
        f"{2 * MATRIX} samples of 1 channels ({4 * MATRIX})"),
    "no acquisitions": (lambda f: f["dataset"].__delitem__("data"),
                        'has no acquisitions (the dataset "/dataset/data" is missing)'),
    "no header": (lambda f: f["dataset"].__delitem__("xml"),
                  'has no header (the dataset "/dataset/xml" is missing)'),
    "header cut short": (lambda f: replace_header(f, lambda x: x[: len(x) // 2]),
                         "has a header that is not a valid MRD header"),
    "no dataset group": (lambda f: f.move("dataset", "other"),
                         'has no group "dataset" (an MRD file keeps its dataset there)'),
    "heap that never ends": (free_space_of_no_size,
                             'has an unreadable header ("/dataset/xml": its text is not whole in '
                             "the file's heap, which is damaged)"),
}


@pytest.mark.parametrize("spoilt", SPOILT)
def test_spoilt_file_is_refused_naming_what_is_wrong(kspace_recon, tmp_path, shepp_logan,
                                                     spoilt):
    import h5py

    change, message = SPOILT[spoilt]
    shutil.copy(shepp_logan[0], tmp_path / "scan.h5")
    with h5py.File(tmp_path / "scan.h5", "r+") as f:
        change(f)
    done = run(kspace_recon, "--ismrmrd", "scan.h5", "--out", "out", cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.startswith(f'kspace-recon: MRD file:"scan.h5" {message}'), done.stderr
    assert done.stderr.count("\n") == 1
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("keep", [0, 1000, 0.5, 0.9])
def test_truncated_or_foreign_file_is_refused(kspace_recon, tmp_path, shepp_logan, keep):
    """Cut anywhere (an HDF5 file keeps its index at the end), or not HDF5 at all."""
    whole = shepp_logan[0].read_bytes()
    size = int(keep * len(whole)) if isinstance(keep, float) else keep
    (tmp_path / "scan.h5").write_bytes(whole[:size] if size else b"# not HDF5\n")
    done = run(kspace_recon, "--ismrmrd", "scan.h5", cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr == ('kspace-recon: MRD file:"scan.h5" cannot be read: it is not an HDF5 '
                           "file, or it is truncated.\n"), done.stderr
    assert not (tmp_path / "abs.flt").exists()
