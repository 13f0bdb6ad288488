"""Phantoms from other simulators' HDF5 sample files, as vortiq maps and a ready command file.

    /usr/bin/python3 examples/phantoms/import_sample_h5.py SAMPLE.h5 --out DIR [--format nifti]
        [--isochromats N]

The sample format (HDF5 group `sample`): `data` of shape (y, x, 5) for a slice, or (z, y, x, 5)
for a volume, holding per grid point M0, 1/T1 and 1/T2 (per millisecond), 1/T2* and the
off-resonance in rad/s; `resolution` (mm per grid point along x, y, z) and `offset` (mm). Grid
point (ix, iy, iz) sits at x = (ix - (Nx - 1)/2) * resolution + offset, likewise y and z.

Written into DIR, as float32 raw maps (x fastest) or NIfTI-1 files (--format nifti, through
nibabel):
    pd      M0 (points with M0 = 0 hold no spin and are dropped by vortiq)
    t1, t2  1 / rate in ms (a rate of 0 gives infinity: no relaxation)
    b0      off-resonance in Hz (rad/s divided by 2 pi)
    t2star  1 / (1/T2*) in ms, when any point has a non-zero 1/T2*
    gx, gy, gz  the positions above as fractions of the field of view, so every spin sits where
            the sample file puts it rather than on vortiq's default grid positions (which put
            point i at i - N/2, half a point away for even N)
    coil0   a uniform receive coil (gain 1, phase 0)
    phantom.vq  the commands that load them; actual-dim is the grid times the resolution.

1/T2* becomes vortiq's t2star map: with `isochromats-per-voxel` N > 1 (--isochromats N, written
into phantom.vq) every point holds N isochromats spread over the Lorentzian line of
R2' = 1/T2* - 1/T2, so a gradient echo decays with T2*; with N = 1 (the default) the map is
loaded but spreads nothing. A point whose T2* is not below its T2 (a rate of 0 among them) gets
no spread.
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
        if np.any(r2star[m0 != 0]):
            maps["t2star"] = 1.0 / r2star
    fov = np.array([nx, ny, nz]) * resolution
    for axis, (name, n) in enumerate((("gx", nx), ("gy", ny), ("gz", nz))):
        position = (np.arange(n) - (n - 1) / 2) * resolution[axis] + offset[axis]
        shape = [1, 1, 1]
        shape[2 - axis] = n
        maps[name] = np.broadcast_to((position / fov[axis]).reshape(shape), m0.shape)
    return maps, fov


def save_map(folder, name, values, file_format):
    """float32 raw (x fastest) or a NIfTI-1 file of the (z, y, x) array; returns the file name."""
    if file_format == "raw":
        values.astype("<f4").tofile(folder / f"{name}.raw")
        return f"{name}.raw"
    import nibabel

    nibabel.save(nibabel.Nifti1Image(np.ascontiguousarray(values.transpose(2, 1, 0), "<f4"),
                                     np.eye(4)), str(folder / f"{name}.nii"))
    return f"{name}.nii"


def convert(sample, out, file_format="raw", isochromats=1):
    """Writes the maps and phantom.vq (with `isochromats` per voxel over the T2* line); returns
    the maps (z, y, x) and the field of view."""
    data, resolution, offset = read_sample(sample)
    maps, fov = sample_maps(data, resolution, offset)
    if "t2star" in maps and isochromats == 1:
        print(f"{sample}: the T2* map is loaded; it spreads isochromats with --isochromats N > 1",
              file=sys.stderr)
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
        f"set isochromats-per-voxel {isochromats}",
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
    parser.add_argument("--isochromats", type=int, default=1,
                        help="isochromats per point over the T2* line (default 1: no spread)")
    args = parser.parse_args()
    if args.isochromats < 1:
        parser.error("--isochromats must be at least 1")
    try:
        convert(args.sample, args.out, args.format, args.isochromats)
    except (OSError, ValueError, KeyError) as error:
        sys.exit(f"import_sample_h5: {error}")
    print(f"phantom written to {args.out}/ (load it with {args.out}/phantom.vq)")


if __name__ == "__main__":
    main()
