"""kspace-recon --nifti and --nifti-complex read back with nibabel: the values of the raw result
files, the volume's shape, its voxel sizes and an orientation matrix that puts pixel (i, j, k)
at ((i, j, k) - size/2) voxels from the field-of-view centre."""

import subprocess

import nibabel as nib
import numpy as np
import pytest


def run(kspace_recon, *args, cwd=None):
    return subprocess.run([str(kspace_recon), *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, timeout=60)


@pytest.mark.parametrize("name, shape, voxel, suffix", [
    ("kview_128x128_2D_Cartesian", (1, 128, 128), None, ".nii"),
    ("kview_128x128x32_3D", (32, 128, 128), ("2", "1.5", "4"), ".nii.gz"),
])
def test_volumes_read_back(kspace_recon, tmp_path, name, shape, voxel, suffix):
    rng = np.random.default_rng(1)
    samples = (rng.normal(size=np.prod(shape)) + 1j * rng.normal(size=np.prod(shape)))
    samples.astype(np.complex64).tofile(tmp_path / "k.raw")
    args = ["--config", name, tmp_path / "k.raw", "--out", tmp_path,
            "--nifti", tmp_path / f"mag{suffix}", "--nifti-complex", tmp_path / f"cplx{suffix}"]
    if voxel:
        args += ["--voxel-size", *voxel]
    result = run(kspace_recon, *args)
    assert result.returncode == 0, result.stderr

    def flt(what):
        return np.fromfile(tmp_path / f"{what}.flt", "<f4").reshape(shape)

    sizes = [float(v) for v in voxel] if voxel else [1.0, 1.0, 1.0]
    expected_affine = np.diag(sizes + [1.0])
    expected_affine[:3, 3] = [-(n // 2) * s for n, s in zip(shape[::-1], sizes)]
    magnitude = nib.load(tmp_path / f"mag{suffix}")
    complex_image = nib.load(tmp_path / f"cplx{suffix}")
    for image in (magnitude, complex_image):
        assert isinstance(image, nib.Nifti1Image)
        assert image.shape == shape[::-1]  # (x, y, z)
        np.testing.assert_array_equal(image.header.get_zooms(), sizes)
        assert image.header.get_xyzt_units()[0] == "mm"
        for code in (image.header["qform_code"], image.header["sform_code"]):
            assert code == 1  # scanner-based axes: the volume's own
        np.testing.assert_allclose(image.header.get_qform(), expected_affine, atol=1e-6)
        np.testing.assert_allclose(image.header.get_sform(), expected_affine, atol=1e-6)

    np.testing.assert_array_equal(np.asarray(magnitude.dataobj).transpose(2, 1, 0), flt("abs"))
    data = np.asarray(complex_image.dataobj).transpose(2, 1, 0)
    assert data.dtype == np.complex64
    np.testing.assert_array_equal(data.real, flt("real"))
    np.testing.assert_array_equal(data.imag, flt("imag"))


@pytest.mark.parametrize("sizes", [("1", "0", "1"), ("1", "-2", "1"), ("1", "x", "1"),
                                   ("1", "inf", "1"), ("1", "1")])
def test_voxel_sizes_are_checked(kspace_recon, tmp_path, sizes):
    result = run(kspace_recon, "--config", "kview_128x128_2D_Cartesian", tmp_path / "k.raw",
                 "--nifti", tmp_path / "a.nii", "--voxel-size", *sizes)
    assert result.returncode == 2
    assert "--voxel-size needs" in result.stderr
    assert not (tmp_path / "a.nii").exists()


def test_unwritable_nifti_is_an_error(kspace_recon, tmp_path):
    np.zeros(128 * 128, np.complex64).tofile(tmp_path / "k.raw")
    target = tmp_path / "missing" / "a.nii"
    result = run(kspace_recon, "--config", "kview_128x128_2D_Cartesian", tmp_path / "k.raw",
                 "--out", tmp_path, "--nifti", target)
    assert result.returncode == 1
    assert f'cannot write NIfTI file:"{target}"' in result.stderr
