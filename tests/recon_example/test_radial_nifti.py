"""radial.py --nifti: the magnitude image read back with nibabel, with the .flt file's values,
the sequence's voxel size and an orientation matrix centring the field of view."""

import os
import subprocess
import sys
from pathlib import Path

import nibabel as nib
import numpy as np

BUILD_DIR = Path(os.environ.get("KIT_BUILD_DIR", "build")).resolve()
SOURCE_DIR = Path(__file__).resolve().parents[2]


def test_nifti_output_reads_back(tmp_path):
    rng = np.random.default_rng(3)
    samples = 233 * 256  # the radial example's spokes x samples
    (rng.normal(size=samples) + 1j * rng.normal(size=samples)).astype("<c8").tofile(
        tmp_path / "s.raw")
    result = subprocess.run(
        [sys.executable, str(SOURCE_DIR / "examples" / "recon" / "radial.py"),
         str(tmp_path / "s.raw"), "--out", str(tmp_path / "img"), "--iterations", "2",
         "--nifti", str(tmp_path / "img.nii.gz")],
        capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr

    image = nib.load(tmp_path / "img.nii.gz")
    flt = np.fromfile(tmp_path / "img.flt", "<f4").reshape(128, 128)  # (y, x)
    assert image.shape == (128, 128, 1)
    np.testing.assert_array_equal(np.asarray(image.dataobj)[:, :, 0].T, flt)
    # FOV_MM 256 over MATRIX 128, SLICE_MM 5.
    expected = np.diag([2.0, 2.0, 5.0, 1.0])
    expected[:3, 3] = [-128.0, -128.0, 0.0]
    np.testing.assert_allclose(image.affine, expected)
    assert image.header["qform_code"] == 1 and image.header["sform_code"] == 1
    assert image.header.get_xyzt_units()[0] == "mm"


def test_voxel_size_is_checked(tmp_path):
    result = subprocess.run(
        [sys.executable, str(SOURCE_DIR / "examples" / "recon" / "radial.py"), "x.raw",
         "--nifti", str(tmp_path / "a.nii"), "--voxel-size", "1", "0", "1"],
        capture_output=True, text=True, timeout=60)
    assert result.returncode == 2 and "--voxel-size needs" in result.stderr
