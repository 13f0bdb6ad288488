"""Phantom maps from NIfTI files: the same simulation from NIfTI maps (written by nibabel, with
their own types and scaling) and from raw maps of the values they stand for gives the same
signal, bit for bit; a file that does not fit is refused with a message naming both sides."""

import nibabel as nib
import numpy as np
import pytest

NX, NY, NZ = 6, 5, 3

def volume(seed):
    """Test values over the grid, in the raw files' layout (z, y, x)."""
    return np.random.default_rng(seed).integers(1, 100, size=(NZ, NY, NX)).astype(np.int16)


def save_nifti(path, zyx, version=1, endianness="<", **scaling):
    """nibabel arrays are (i, j, k) = (x, y, z), i fastest on disk like the raw files' x."""
    kind = nib.Nifti1Image if version == 1 else nib.Nifti2Image
    header = (nib.Nifti1Header if version == 1 else nib.Nifti2Header)(endianness=endianness)
    image = kind(np.ascontiguousarray(zyx.transpose(2, 1, 0)), np.eye(4), header=header)
    image.set_data_dtype(zyx.dtype.newbyteorder(endianness))
    if scaling:
        image.header.set_slope_inter(scaling["slope"], scaling["inter"])
    nib.save(image, str(path))
    return path


def simulate(vortiq, tmp_path, maps, name, script):
    lines = ["clear", f"set dim {NX} {NY} {NZ}", "set actual-dim 60 50 30"]
    lines += [f"{'add' if key == 'b1-' else 'set'} {key} {value}" for key, value in maps]
    result = vortiq("\n".join(lines) + f'\nset sequence "{script}"\nstart\n'
                    f'save complex "{tmp_path}/{name}.raw"\nquit\n')
    return result, tmp_path / f"{name}.raw"


@pytest.mark.parametrize("endianness", ["<", ">"], ids=["little-endian", "big-endian"])
@pytest.mark.parametrize("relaxation", ["finite", "infinite"])
def test_nifti_maps_equal_raw_maps(vortiq, tmp_path, fid_script, endianness, relaxation):
    """int16 proton density with the header's slope and intercept under the command's factor,
    a NIfTI-2 float64 T1, a gzipped T2 and a complex64 receive map, in either byte order. A free
    induction decay under a gradient along x, y and z at once: every voxel precesses at its own
    frequency, so a voxel read into the wrong place changes the signal. Infinite T1 and T2 (no
    relaxation, what the HDF5 importer writes for a rate of 0) stay infinite, as in raw maps."""
    script = fid_script(points=32, gradients={"GX": 1.0, "GY": 2.0, "GZ": 3.0})
    pd, t1, t2 = volume(1), volume(2) * 20.0, volume(3) * 1.0
    if relaxation == "infinite":
        t1[volume(6) % 2 == 0] = np.inf
        t2[volume(7) % 3 == 0] = np.inf
    gain = np.random.default_rng(4).uniform(0.5, 1.5, (NZ, NY, NX)).astype("<f4")
    phase = np.random.default_rng(5).uniform(-3, 3, (NZ, NY, NX)).astype("<f4")
    coil = (gain + 1j * phase).astype(np.complex64)

    # pd = (stored * 0.5 + 10) * 2, every step exact in binary.
    save_nifti(tmp_path / "pd.nii", pd, endianness=endianness, slope=0.5, inter=10.0)
    save_nifti(tmp_path / "t1.nii", t1.astype(np.float64), version=2, endianness=endianness)
    save_nifti(tmp_path / "t2.nii.gz", t2.astype(np.float32), endianness=endianness)
    save_nifti(tmp_path / "coil.nii", coil, endianness=endianness)
    nifti, nifti_signal = simulate(vortiq, tmp_path, [
        ("pd", f'"{tmp_path}/pd.nii" factor=2'), ("t1", f'"{tmp_path}/t1.nii"'),
        ("t2", f'"{tmp_path}/t2.nii.gz" dtype=float32'), ("b1-", f'"{tmp_path}/coil.nii"')],
        "nifti", script)
    assert nifti.returncode == 0, nifti.stderr.decode()

    ((pd * 0.5 + 10.0) * 2.0).astype("<f4").tofile(tmp_path / "pd.raw")
    t1.astype("<f4").tofile(tmp_path / "t1.raw")
    t2.astype("<f4").tofile(tmp_path / "t2.raw")
    np.stack([gain, phase], axis=-1).tofile(tmp_path / "coil.raw")
    raw, raw_signal = simulate(vortiq, tmp_path, [
        ("pd", f'"{tmp_path}/pd.raw"'), ("t1", f'"{tmp_path}/t1.raw"'),
        ("t2", f'"{tmp_path}/t2.raw"'), ("b1-", f'"{tmp_path}/coil.raw" dtype=complex64')], "raw",
        script)
    assert raw.returncode == 0, raw.stderr.decode()

    signal = np.fromfile(nifti_signal, "<c8")
    assert signal.size == 32 and np.abs(signal).min() > 0
    np.testing.assert_array_equal(signal, np.fromfile(raw_signal, "<c8"))


@pytest.mark.parametrize("case, message", [
    ("grid", 'Map file:"{d}/pd.nii" has the grid 5 x 6 x 3, but the phantom\'s dim is 6 x 5 x 3.'),
    ("dtype", 'Map file:"{d}/pd.nii" holds int16 data by its header, but the command says '
              'dtype=uint8.'),
    ("volumes", 'Map file:"{d}/pd.nii" holds 2 volumes; a map is one volume.'),
    ("rgb", 'Map file:"{d}/pd.nii" has the NIfTI data type RGB24, which a map cannot hold.'),
    ("complex pd", 'Map file:"{d}/pd.nii" has the complex type complex64, but this map needs a '
                   'real element type.'),
    ("scaled coil", 'Map file:"{d}/coil.nii" has an intensity scaling in its header, which is not '
                    'defined for a (gain, phase) map; store the values unscaled.'),
    ("not nifti", 'Failed to read file:"{d}/pd.nii".\nIt is not a readable NIfTI-1 or NIfTI-2 '
                  'file.'),
    # The reference library overruns its arrays (and ends the process) on such a header.
    ("nifti-2 dimensions", 'Failed to read file:"{d}/pd.nii".\nIts header gives 65539 '
                           'dimensions; a NIfTI image has 1 to 7.'),
    ("gzipped nifti-1 dimensions", 'Failed to read file:"{d}/pd.nii.gz".\nIts header gives 0 '
                                   'dimensions; a NIfTI image has 1 to 7.'),
])
def test_refused_files(vortiq, tmp_path, fid_script, case, message):
    path = tmp_path / "pd.nii"
    option = ""
    relaxation = save_nifti(tmp_path / "relaxation.nii", volume(2))
    maps = [(key, f'"{relaxation}"') for key in ("t1", "t2")]
    if case == "grid":
        save_nifti(path, volume(1).transpose(0, 2, 1))
    elif case == "dtype":
        save_nifti(path, volume(1))
        option = " dtype=uint8"
    elif case == "volumes":
        nib.save(nib.Nifti1Image(np.zeros((NX, NY, NZ, 2), np.float32), np.eye(4)), str(path))
    elif case == "rgb":
        rgb = np.zeros((NX, NY, NZ), dtype=[("R", "u1"), ("G", "u1"), ("B", "u1")])
        nib.save(nib.Nifti1Image(rgb, np.eye(4)), str(path))
    elif case == "complex pd":
        save_nifti(path, volume(1).astype(np.complex64))
    elif case == "scaled coil":
        maps.append(("pd", f'"{relaxation}"'))
        path = save_nifti(tmp_path / "coil.nii", volume(2), slope=2.0, inter=0.0)
    elif case == "nifti-2 dimensions":
        header = bytearray(save_nifti(path, volume(1), version=2).read_bytes())
        header[16:24] = (65539).to_bytes(8, "little")  # dim[0]
        path.write_bytes(bytes(header))
    elif case == "gzipped nifti-1 dimensions":
        import gzip
        header = bytearray(save_nifti(path, volume(1)).read_bytes())
        header[40:42] = (0).to_bytes(2, "little")  # dim[0]
        path = tmp_path / "pd.nii.gz"
        path.write_bytes(gzip.compress(bytes(header)))
    else:
        path.write_bytes(b"not a NIfTI file")
    key = "b1-" if case == "scaled coil" else "pd"
    result, _ = simulate(vortiq, tmp_path, maps + [(key, f'"{path}"{option}')], "none",
                         fid_script())
    assert result.returncode == 1
    assert result.stderr.decode().strip() == message.format(d=tmp_path)


NAN, INF = float("nan"), float("inf")


# Header fields patched in a scaled int16 file that nibabel wrote: (NIfTI version, byte offset,
# struct format, value), or a file cut short. Each reason follows the "Failed to read file" line;
# standard error holds nothing else (no line of the NIfTI library's own).
@pytest.mark.parametrize("version, at, form, value, reason", [
    (1, 108, "<f", 0.0, "Its header places the voxels at byte 0, but a NIfTI-1 file's voxels "
                        "start at byte 352 or later."),
    (1, 108, "<f", -16.0, "Its header places the voxels at byte -16, but a NIfTI-1 file's voxels "
                          "start at byte 352 or later."),
    (1, 108, "<f", NAN, "Its header places the voxels at byte nan, but a NIfTI-1 file's voxels "
                        "start at byte 352 or later."),
    (2, 168, "<q", 100, "Its header places the voxels at byte 100, but a NIfTI-2 file's voxels "
                        "start at byte 544 or later."),
    (1, 112, "<f", INF, "Its header gives the scaling slope inf, which is not a finite number."),
    (2, 176, "<d", -INF, "Its header gives the scaling slope -inf, which is not a finite number."),
    (1, 116, "<f", NAN, "Its header gives the scaling intercept nan, which is not a finite "
                        "number."),
    (2, 184, "<d", INF, "Its header gives the scaling intercept inf, which is not a finite "
                        "number."),
    (1, 42, "<h", -4, "Its header gives -4 voxels along the first dimension; an image has at "
                      "least 1."),
    (2, 24, "<q", 0, "Its header gives 0 voxels along the first dimension; an image has at "
                     "least 1."),
    (1, 70, "<h", 12345, "Its header gives the data type code 12345, which NIfTI does not "
                         "define."),
    (1, None, "cut", 400, "Its voxel data end before the 180 bytes its header gives."),
    (2, None, "cut", 300, "Its header ends after 300 of its 540 bytes."),
], ids=["offset 0", "negative offset", "NaN offset", "NIfTI-2 offset in the header",
        "infinite slope", "NIfTI-2 infinite slope", "NaN intercept", "NIfTI-2 infinite intercept",
        "negative size", "NIfTI-2 size 0", "unknown data type", "data cut short",
        "NIfTI-2 header cut short"])
def test_refused_headers(vortiq, tmp_path, fid_script, version, at, form, value, reason):
    import struct
    path = save_nifti(tmp_path / "pd.nii", volume(1), version=version, slope=2.0, inter=1.0)
    data = bytearray(path.read_bytes())
    if form == "cut":
        del data[value:]
    else:
        data[at:at + struct.calcsize(form)] = struct.pack(form, value)
    path.write_bytes(bytes(data))
    relaxation = save_nifti(tmp_path / "relaxation.nii", volume(2))
    maps = [(key, f'"{relaxation}"') for key in ("t1", "t2")] + [("pd", f'"{path}"')]
    result, _ = simulate(vortiq, tmp_path, maps, "none", fid_script())
    assert result.returncode == 1
    assert result.stderr.decode() == f'Failed to read file:"{path}".\n{reason}\n'
