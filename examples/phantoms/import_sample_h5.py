"""Phantoms from other simulators' HDF5 sample files, as vortiq maps and a ready command file.

    /usr/bin/python3 examples/phantoms/import_sample_h5.py SAMPLE.h5 --out DIR [--format nifti]

The sample format (HDF5 group `sample`): `data` of shape (y, x, 5) for a slice, or (z, y, x, 5)
for a volume, holding per grid point M0, 1/T1 and 1/T2 (per millisecond), 1/T2* and the
off-resonance in rad/s; `resolution` (mm per grid point along x, y, z) and `offset` (mm). Grid
point (ix, iy, iz) sits at x = (ix - (Nx - 1)/2) * resolution + offset, likewise y and z.

Written into DIR, as float32 raw maps (x fastest) or NIfTI-1 files (--format nifti, through
nibabel):
    pd      M0 (points with M0 = 0 hold no spin and are dropped by vortiq)
    t1, t2  1 / rate in ms (a rate of 0 gives infinity: no relaxation)
    b0      off-resonance in Hz (rad/s divided by 2 pi)
    gx, gy, gz  the positions above as fractions of the field of view, so every spin sits where
            the sample file puts it rather than on vortiq's default grid positions (which put
            point i at i - N/2, half a point away for even N)
    coil0   a uniform receive coil (gain 1, phase 0)
    phantom.vq  the commands that load them; actual-dim is the grid times the resolution.

1/T2* has no counterpart in vortiq (which simulates T2 decay and the off-resonance map, not an
unresolved spread of frequencies inside a point); a file with non-zero 1/T2* is converted with a
warning on standard error and those values are left out.
"""

import argparse
import sys
from pathlib import Path

import numpy as np


def read_sample(path):
    """(quantities, resolution, offset): quantities of shape (z, y, x, 5) as float64."""
    import h5py

    with h5py.File(path, "r") as f:
        if "sample/data" not in f:
            raise ValueError(f"{path}: no dataset sample/data (not a sample file)")
        data = np.asarray(f["sample/data"], np.float64)
        resolution = np.asarray(f["sample/resolution"], np.float64).ravel() \
            if "sample/resolution" in f else np.ones(3)
        offset = np.asarray(f["sample/offset"], np.float64).ravel() \
            if "sample/offset" in f else np.zeros(3)
    if data.ndim == 3:
        data = data[None]
    if data.ndim != 4 or data.shape[-1] != 5:
        raise ValueError(f"{path}: sample/data has shape {data.shape}; expected (y, x, 5) or "
                         "(z, y, x, 5)")
    if resolution.size != 3 or offset.size != 3 or not np.all(resolution > 0):
        raise ValueError(f"{path}: resolution {resolution} and offset {offset} must be three "
                         "values each, the resolution positive")
    return data, resolution, offset


def sample_maps(data, resolution, offset):
    """The vortiq maps, each of shape (z, y, x), and the field of view in mm."""
    nz, ny, nx, _ = data.shape
    m0, r1, r2, r2star, off_resonance = np.moveaxis(data, -1, 0)
    with np.errstate(divide="ignore"):
        maps = {"pd": m0, "t1": 1.0 / r1, "t2": 1.0 / r2, "b0": off_resonance / (2 * np.pi)}
    fov = np.array([nx, ny, nz]) * resolution
    for axis, (name, n) in enumerate((("gx", nx), ("gy", ny), ("gz", nz))):
        position = (np.arange(n) - (n - 1) / 2) * resolution[axis] + offset[axis]
        shape = [1, 1, 1]
        shape[2 - axis] = n
        maps[name] = np.broadcast_to((position / fov[axis]).reshape(shape), m0.shape)
    return maps, fov, bool(np.any(r2star[m0 != 0]))


def save_map(folder, name, values, file_format):
    """float32 raw (x fastest) or a NIfTI-1 file of the (z, y, x) array; returns the file name."""
    if file_format == "raw":
        values.astype("<f4").tofile(folder / f"{name}.raw")
        return f"{name}.raw"
    import nibabel

    nibabel.save(nibabel.Nifti1Image(np.ascontiguousarray(values.transpose(2, 1, 0), "<f4"),
                                     np.eye(4)), str(folder / f"{name}.nii"))
    return f"{name}.nii"


def convert(sample, out, file_format="raw"):
    """Writes the maps and phantom.vq; returns the maps (z, y, x) and the field of view."""
    data, resolution, offset = read_sample(sample)
    maps, fov, has_r2star = sample_maps(data, resolution, offset)
    if has_r2star:
        print(f"{sample}: 1/T2* is not simulated by vortiq and was left out", file=sys.stderr)
    out.mkdir(parents=True, exist_ok=True)
    files = {name: save_map(out, name, values, file_format) for name, values in maps.items()}
    coil = np.stack([np.ones_like(maps["pd"]), np.zeros_like(maps["pd"])], axis=-1)
    coil.astype("<f4").tofile(out / "coil0.raw")
    nz, ny, nx = maps["pd"].shape
    lines = [
        f"clear  # {Path(sample).name}: {nx} x {ny} x {nz} points, "
        f"{int(np.count_nonzero(maps['pd']))} spins",
        f'var PHANTOM "{out.resolve()}"',
        f"set dim {nx} {ny} {nz}",
        "set subvoxel-dim 1 1 1",
        f"set actual-dim {fov[0]:g} {fov[1]:g} {fov[2]:g}",
    ] + [f'set {name} "${{PHANTOM}}/{file}"' for name, file in files.items()] + [
        'add b1- "${PHANTOM}/coil0.raw" dtype=complex64']
    (out / "phantom.vq").write_text("\n".join(lines) + "\n")
    return maps, fov


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("sample", type=Path, help="HDF5 sample file")
    parser.add_argument("--out", type=Path, required=True, help="output folder")
    parser.add_argument("--format", choices=("raw", "nifti"), default="raw",
                        help="map files: float32 raw (default) or NIfTI-1")
    args = parser.parse_args()
    try:
        convert(args.sample, args.out, args.format)
    except (OSError, ValueError, KeyError) as error:
        sys.exit(f"import_sample_h5: {error}")
    print(f"phantom written to {args.out}/ (load it with {args.out}/phantom.vq)")


if __name__ == "__main__":
    main()
