"""An independent reading of MRD files for the tests: the acquisitions through h5py, Cartesian
k-space placed by the counters from the format's rules (k = 0 at the limits' centre and at each
line's centre sample), BART's centred unitary inverse FFT of it, and a direct adjoint sum for
non-Cartesian trajectories. Nothing here uses the kit's own reconstruction."""

import os
import shutil
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np

MRD = "{http://www.ismrm.org/ISMRMRD}"
# Flags (bit n - 1 for flag n) of acquisitions that hold no image data.
NOT_IMAGE = sum(1 << (n - 1) for n in (19, 20, 23, 24, 26, 27, 28, 29, 30, 31))
REVERSE = 1 << 21


def outside_tool_environment():
    """The environment for tools that are not the kit's (BART, ISMRMRD's generator): without the
    sanitizer runtime the suite preloads for the kit's own modules, under which they hang."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def read_mrd(path):
    """The header (an XML tree), the acquisition headers, the samples as (channels, samples)
    arrays and the trajectories as (samples, dimensions) arrays."""
    import h5py

    with h5py.File(path, "r") as f:
        xml = f["dataset/xml"][0]
        acquisitions = f["dataset/data"][:]
    header = ET.fromstring(xml.decode() if isinstance(xml, bytes) else xml)
    heads = acquisitions["head"]
    data, traj = [], []
    for head, d, t in zip(heads, acquisitions["data"], acquisitions["traj"]):
        pairs = np.asarray(d, "<f4").reshape(head["active_channels"], head["number_of_samples"], 2)
        data.append(pairs[..., 0] + 1j * pairs[..., 1])
        traj.append(np.asarray(t, "<f4").reshape(head["number_of_samples"],
                                                 head["trajectory_dimensions"]))
    return header, heads, data, traj


def value(header, path, default=None):
    node = header.find("/".join(MRD + part for part in path.split("/")))
    return default if node is None else node.text


def space(header, which):
    """(matrix x, y, z), (field of view x, y, z) of the encoded or recon space."""
    matrix = tuple(int(value(header, f"encoding/{which}/matrixSize/{a}")) for a in "xyz")
    fov = tuple(float(value(header, f"encoding/{which}/fieldOfView_mm/{a}")) for a in "xyz")
    return matrix, fov


def place_cartesian(header, heads, data):
    """k-space (coils, frames, z, y, x) of a Cartesian file, frames (repetition, contrast,
    slice) with the slice fastest, unsampled points 0."""
    (nx, ny, nz), _ = space(header, "encodedSpace")
    centre1 = int(value(header, "encoding/encodingLimits/kspace_encoding_step_1/center", ny // 2))
    centre2 = int(value(header, "encoding/encodingLimits/kspace_encoding_step_2/center", nz // 2))
    use = [i for i, h in enumerate(heads) if not int(h["flags"]) & NOT_IMAGE]
    idx = heads["idx"][use]
    slices, contrasts, reps = (int(idx[n].max()) + 1 for n in ("slice", "contrast", "repetition"))
    coils = data[use[0]].shape[0]
    k = np.zeros((coils, reps * contrasts * slices, nz, ny, nx), complex)
    for i in use:
        h = heads[i]
        c = h["idx"]
        frame = (int(c["repetition"]) * contrasts + int(c["contrast"])) * slices + int(c["slice"])
        y = int(c["kspace_encode_step_1"]) - centre1 + ny // 2
        z = int(c["kspace_encode_step_2"]) - centre2 + nz // 2 if nz > 1 else 0
        line = data[i]
        if int(h["flags"]) & REVERSE:  # read backwards: the k order of the samples reversed
            line = line[:, ::-1]
            centre = line.shape[1] - 1 - int(h["center_sample"])
        else:
            centre = int(h["center_sample"])
        columns = (np.arange(line.shape[1]) - centre + nx // 2) % nx  # k wraps in a DFT
        k[:, frame, z, y, columns] = line
    return k


def write_cfl(name, array):
    array = np.asarray(array, np.complex64)
    Path(f"{name}.hdr").write_text("# Dimensions\n" + " ".join(map(str, array.shape)) + "\n")
    array.ravel(order="F").tofile(f"{name}.cfl")


def read_cfl(name):
    dims = [int(v) for v in Path(f"{name}.hdr").read_text().split("\n")[1].split()]
    return np.fromfile(f"{name}.cfl", np.complex64).reshape(dims, order="F")


def bart_inverse_fft(kspace, folder):
    """BART's centred unitary inverse FFT (`bart fft -u -i`) over the last three axes of
    (coils, frames, z, y, x), each axis longer than 1."""
    coils, frames, nz, ny, nx = kspace.shape
    # BART's dimensions: x, y, z first, then the coils (3) and the frames (10).
    cfl = kspace.transpose(4, 3, 2, 0, 1).reshape(nx, ny, nz, coils, 1, 1, 1, 1, 1, 1, frames)
    write_cfl(folder / "k", cfl)
    axes = 1 | 2 | (4 if nz > 1 else 0)
    subprocess.run(["bart", "fft", "-u", "-i", str(axes), str(folder / "k"), str(folder / "i")],
                   check=True, capture_output=True, timeout=120, env=outside_tool_environment())
    image = read_cfl(folder / "i").reshape(nx, ny, nz, coils, frames)
    return image.transpose(3, 4, 2, 1, 0)


def central(image, shape):
    """The central part of the last axes of `image`, kept about index n // 2."""
    slices = [slice(None)] * (image.ndim - len(shape))
    for n, m in zip(image.shape[-len(shape):], shape):
        slices.append(slice(n // 2 - m // 2, n // 2 - m // 2 + m))
    return image[tuple(slices)]


def adjoint_sum(samples, traj, shape):
    """sum_s samples_s exp(+2 pi i k_s . r / n) at every pixel r of a centred 2D grid, k in
    cycles per field of view: the adjoint of the MRD signal equation, summed directly."""
    ny, nx = shape
    ex = np.exp(2j * np.pi * np.outer(traj[:, 0], np.arange(nx) - nx // 2) / nx)
    ey = np.exp(2j * np.pi * np.outer(traj[:, 1], np.arange(ny) - ny // 2) / ny)
    return (ey * samples[:, None]).T @ ex  # [y, x]


def nrmse(image, reference, mask):
    """||a image - reference|| / ||reference|| over the mask, with the best real scale a."""
    x, y = np.abs(image[mask]), np.abs(reference[mask])
    return np.linalg.norm(x * (x @ y) / (x @ x) - y) / np.linalg.norm(y)


def run_kspace_recon(build_dir, *args, cwd=None):
    return subprocess.run([str(Path(build_dir) / "bin" / "kspace-recon"), *map(str, args)],
                          capture_output=True, text=True, timeout=300, cwd=cwd)


def result_volume(folder, frames_shape):
    """The complex image of kspace-recon's result files, reshaped."""
    re = np.fromfile(Path(folder) / "real.flt", "<f4")
    im = np.fromfile(Path(folder) / "imag.flt", "<f4")
    return (re + 1j * im).reshape(frames_shape)


def shepp_logan(folder, matrix, coils):
    """An MRD file of ISMRMRD's own generator (Debian's ismrmrd-tools): a matrix x matrix scan
    of `coils` coils (read-out oversampled twice), two repetitions and a noise calibration
    acquisition, without noise. Returns its path and the generator's coil images (cropped to
    the field of view), sensitivities (coils, y, x) and phantom (y, x) that made its k-space."""
    import h5py

    tool = shutil.which("ismrmrd_generate_cartesian_shepp_logan")
    assert tool, "ismrmrd_generate_cartesian_shepp_logan (ismrmrd-tools) is not installed"
    path = Path(folder) / "shepp_logan.h5"
    subprocess.run([tool, "-m", str(matrix), "-c", str(coils), "-r", "2", "-n", "0", "-C", "-o",
                    str(path)], check=True, capture_output=True, timeout=60,
                   env=outside_tool_environment())
    with h5py.File(path, "r") as f:
        coil_images, sensitivities, phantom = (
            f[f"dataset/{name}"][0]["real"] + 1j * f[f"dataset/{name}"][0]["imag"]
            for name in ("coil_images", "csm", "phantom"))
    crop = slice(matrix // 2, matrix // 2 + matrix)  # the read-out's oversampling removed
    return path, coil_images[..., crop], sensitivities, phantom
