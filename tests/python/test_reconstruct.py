"""vortiq.reconstruct: the one call from a simulated signal to images, for example sequences
(Cartesian, multi-echo, radial) and the shared 64 x 64 Pulseq gradient echo, against the engine's
MRD file of the same run through kspace-recon --ismrmrd and, for Cartesian scans, BART's inverse
FFT of the k-space an independent reading of that file places; and an MRD file of another tool
with its own coil sensitivities."""

import subprocess

import numpy as np
import pytest

import mrd_reference as mrd
import vortiq
from conftest import BUILD_DIR, SOURCE_DIR
from shared_data import shared_folder

SEQUENCES = SOURCE_DIR / "examples" / "sequences"
CASES = {
    # name: (sequence file, axes of the image)
    "gradient echo": (SEQUENCES / "gradient_echo_2d.py", ("y", "x")),
    "multi-echo": (SEQUENCES / "multi_echo_2d.py", ("echo", "y", "x")),
    "radial": (SEQUENCES / "radial_gradient_echo_2d.py", ("y", "x")),
    "Pulseq gre.seq": (shared_folder("pulseq") / "gre.seq", ("y", "x")),
}


def sequence_of(path):
    return (vortiq.Sequence.from_pulseq(path) if path.suffix == ".seq"
            else vortiq.Sequence.from_script(path))


# The phantom's 2 x 2 sub-voxels under-sample the spoiling of some of these: the images are
# compared with each other, not with the physics.
@pytest.mark.filterwarnings("ignore::vortiq.IntravoxelWarning")
@pytest.mark.parametrize("case", CASES)
def test_one_call_gives_the_images_of_the_mrd_path(head, tmp_path, case):
    """The complex images of vortiq.reconstruct(vortiq.simulate(...), sequence) equal those of
    save ismrmrd and kspace-recon --ismrmrd of the same run (one reconstruction core, the same
    bits of signal); a Cartesian scan's also BART's centred inverse FFT, coil by coil combined by
    root-sum-of-squares, within float32 rounding."""
    path, axes = CASES[case]
    sequence = sequence_of(path)
    signal = vortiq.simulate(head.arrays(), sequence, threads=2, progress=False)
    image = vortiq.reconstruct(signal, sequence, phantom=head.arrays(), output="complex",
                               threads=2)
    assert image.axes == axes and image.dtype == np.complex64

    commands = head.commands.read_text() + (f'set sequence "{path}"\nstart\n'
                                            'save ismrmrd "scan.h5"\nquit\n')
    done = subprocess.run([str(BUILD_DIR / "bin" / "vortiq")], input=commands, text=True,
                          cwd=tmp_path, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    done = mrd.run_kspace_recon(BUILD_DIR, "--ismrmrd", tmp_path / "scan.h5", "--out", tmp_path,
                                "--threads", 2)
    assert done.returncode == 0, done.stderr
    from_file = mrd.result_volume(tmp_path, image.shape)
    scale = np.abs(from_file).max()
    assert np.abs(image - from_file).max() <= 1e-6 * scale

    header, heads, data, _ = mrd.read_mrd(tmp_path / "scan.h5")
    if mrd.value(header, "encoding/trajectory") != "cartesian":
        assert case == "radial"
        return
    kspace = mrd.place_cartesian(header, heads, data)
    (rx, ry, rz), _ = mrd.space(header, "reconSpace")
    coils = mrd.central(mrd.bart_inverse_fft(kspace, tmp_path), (rz, ry, rx))
    expected = np.sqrt((np.abs(coils) ** 2).sum(axis=0)).reshape(image.shape)
    assert np.abs(np.abs(image) - expected).max() <= 1e-5 * expected.max()
    if case == "Pulseq gre.seq":
        assert image.shape == (64, 64)
        # The file's FOV of 250 mm, from the steps of its moments: its gradient amplitudes
        # are printed to a few decimals.
        np.testing.assert_allclose(image.voxel_mm[:2], (250 / 64, 250 / 64), rtol=1e-4)


def test_mrd_file_of_another_tool_with_its_sensitivities_is_its_phantom(tmp_path):
    """ISMRMRD's Shepp-Logan generator: every coil's complex image equals the tool's, and their
    combination with the tool's sensitivities (sum of conj(S) image / sum |S|^2) is the phantom
    it started from, within float32 rounding."""
    path, coil_images, sensitivities, phantom = mrd.shepp_logan(tmp_path, 32, 4)
    coils = vortiq.reconstruct(path, output="coils", threads=2)
    assert coils.axes == ("coil", "repetition", "y", "x")
    assert np.abs(coils - coil_images[:, None]).max() <= 1e-5 * np.abs(coil_images).max()
    image = vortiq.reconstruct(str(path), coil_maps=sensitivities, output="complex", threads=2)
    assert image.axes == ("repetition", "y", "x")
    assert np.abs(image - phantom).max() <= 1e-5 * np.abs(phantom).max()


def test_a_cartesian_grid_given_as_a_trajectory_gives_the_cartesian_image(tmp_path):
    """The generator's file rewritten as non-Cartesian (trajectory "other", every sample's
    (kx, ky) in cycles per field of view): density compensation, the adjoint NUFFT and the
    scale give the Cartesian image, within the density's edge effect (its weights rise at the
    border of the sampled region: NRMSE 0.048, the scale 1.04, measured)."""
    import h5py

    path, _, _, _ = mrd.shepp_logan(tmp_path, 32, 4)
    gridded = tmp_path / "as_trajectory.h5"
    gridded.write_bytes(path.read_bytes())
    with h5py.File(gridded, "r+") as f:
        text = f["dataset/xml"][0]
        text = (text.decode() if isinstance(text, bytes) else text).replace(
            "<trajectory>cartesian<", "<trajectory>other<")
        del f["dataset/xml"]
        f.create_dataset("dataset/xml", data=[text])
        records = f["dataset/data"][:]
        heads = records["head"]
        for i, head in enumerate(heads):
            samples = np.arange(head["number_of_samples"]) - head["center_sample"]
            line = np.full(samples.size, head["idx"]["kspace_encode_step_1"] - 16.0)
            records["traj"][i] = np.stack([samples, line], axis=1).astype("<f4").ravel()
        dims = heads["trajectory_dimensions"]
        dims[:] = 2
        heads["trajectory_dimensions"] = dims
        records["head"] = heads
        f["dataset/data"][...] = records
    cartesian = vortiq.reconstruct(path, output="coils", threads=2)
    image = vortiq.reconstruct(gridded, output="coils", threads=2)
    assert image.shape == cartesian.shape
    assert np.linalg.norm(image - cartesian) < 0.06 * np.linalg.norm(cartesian)
