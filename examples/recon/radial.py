#!/usr/bin/env python3
"""Reconstructs a radial acquisition simulated by vortiq with the `recon` module.

    /usr/bin/python3 examples/recon/radial.py SIGNAL.raw [--out image] [--iterations 100]
        [--nifti image.nii] [--voxel-size X Y Z]

SIGNAL.raw is one receive channel saved by `save complex` after
examples/sequences/radial_gradient_echo_2d.py (spokes one after another). The script

1. rebuilds the trajectory of that sequence from the constants at its top (kx, ky of every
   sample, in cells of a MATRIX x MATRIX grid over the field of view),
2. estimates sampling-density weights with recon.density on the twice oversampled grid the
   next step grids onto,
3. reconstructs with recon.nufft_adjoint: the weighted samples gridded onto that grid
   (2 MATRIX x 2 MATRIX), a single-precision FFT on all threads with the engine's sign
   convention, the central MATRIX x MATRIX pixels kept and divided by the analytic Fourier
   transform of the Kaiser-Bessel kernel (deapodisation).

Why it is done this way: gridding convolves k-space with the kernel, so the image comes out
multiplied by the kernel's Fourier transform, which falls towards the edges of the field of
view. Dividing by the FFT of `recon.kaiser_bessel` sampled on a grid without oversampling is not
enough: that kernel is only three taps wide there, its transform is a poor copy of the
continuous one and the error at the edges of the field of view exceeds 100 %. The analytic
transform of the continuous kernel, together with a twice oversampled grid (which keeps the
image edges away from the transform's steep fall and its aliased side lobes), brings the error
to about 1 %.

It writes OUT.flt (float32 magnitude, MATRIX x MATRIX, row 0 at the top) and OUT.png; with
--nifti also a NIfTI-1 file of the magnitude (through nibabel) whose orientation matrix puts
pixel (i, j) at ((i, j) - MATRIX/2) voxels from the field-of-view centre.
"""

import argparse
import math
import sys
from pathlib import Path

import numpy as np

KIT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(KIT / "examples" / "sequences"))
sys.path.insert(0, str(KIT / "examples" / "tools"))
sys.path.insert(0, str(KIT / "build" / "python"))

import recon  # noqa: E402  (the kit's module from build/python, or an installed one)
from png import to_grey, write_png  # noqa: E402
from script_constants import script_constants  # noqa: E402
from sequence_blocks import radial_trajectory  # noqa: E402

SEQUENCE = KIT / "examples" / "sequences" / "radial_gradient_echo_2d.py"

def oversampled(k, oversampling):
    """Coordinates in cells of the oversampled grid, as one row of float32."""
    return (np.asarray(k, np.float64) * oversampling).astype(np.float32).ravel()


def density_weights(kx, ky, matrix, oversampling=2, kernel_width=4, iterations=100):
    """Sampling-density weights of the trajectory on the oversampled grid; they depend on the
    trajectory only, so one set serves every receive channel."""
    grid = oversampling * matrix
    return recon.density(oversampled(kx, oversampling), oversampled(ky, oversampling),
                         (grid, grid), iteration=iterations, kernel_width=kernel_width)


def reconstruct(signal, kx, ky, matrix, oversampling=2, kernel_width=4, iterations=100,
                weights=None):
    """Image (complex, matrix x matrix, row 0 at the top) from samples at (kx, ky) in grid
    cells of a matrix x matrix grid; any array shapes, samples matched element by element.
    `weights` from density_weights (computed here when not given)."""
    if weights is None:
        weights = density_weights(kx, ky, matrix, oversampling, kernel_width, iterations)
    trajectory = np.stack([np.ravel(kx), np.ravel(ky)], -1)
    # The engine adds +2 pi k.r; nufft_adjoint sums exp(-2 pi i k.r), its adjoint.
    return recon.nufft_adjoint(np.asarray(signal, np.complex64).ravel(), trajectory,
                               (matrix, matrix), weights=np.ravel(weights),
                               oversampling=oversampling, kernel_width=kernel_width)


def sequence_trajectory(script=SEQUENCE):
    """(kx, ky, matrix) of the radial example sequence, from the constants at its top."""
    c = script_constants(script)
    samples = c["MATRIX"] * c["OVERSAMPLING"]
    kx, ky = radial_trajectory(c["SPOKES"], samples, c["OVERSAMPLING"], c["GOLDEN_ANGLE"])
    return kx, ky, c["MATRIX"]


def reconstruct_files(paths, iterations=100):
    """Complex images of signal files (one per coil) of the radial example sequence."""
    kx, ky, matrix = sequence_trajectory()
    signals = [np.fromfile(path, dtype="<c8") for path in paths]
    for path, signal in zip(paths, signals):
        if signal.size != kx.size:
            sys.exit(f"{path}: {signal.size} samples, but {SEQUENCE.name} acquires "
                     f"{kx.shape[0]} spokes x {kx.shape[1]} = {kx.size}")
    weights = density_weights(kx, ky, matrix, iterations=iterations)
    return [reconstruct(signal, kx, ky, matrix, weights=weights) for signal in signals]


def nifti_image(image, voxel_mm):
    """The magnitude image as a NIfTI-1 image: voxel (i, j) is image column i and row j, placed
    at ((i, j) - matrix/2) voxels from the field-of-view centre, as kspace-recon places its
    pixels."""
    import nibabel

    data = np.abs(image).T[:, :, None].astype("<f4")  # (x, y, z)
    affine = np.diag([*voxel_mm, 1.0])
    affine[:3, 3] = [-(n // 2) * size for n, size in zip(data.shape, voxel_mm)]
    result = nibabel.Nifti1Image(data, affine)
    result.header.set_xyzt_units("mm")
    result.header.set_qform(affine, code=1)  # scanner-based: the image's own axes
    result.header.set_sform(affine, code=1)
    return result


def main():
    parser = argparse.ArgumentParser(description="radial reconstruction with recon")
    parser.add_argument("signal", type=Path, help="raw complex64 signal file of one channel")
    parser.add_argument("--out", type=Path, default=Path("radial_image"),
                        help="output name without extension (writes .flt and .png)")
    parser.add_argument("--iterations", type=int, default=100, help="density iterations")
    parser.add_argument("--nifti", type=Path, help="also write the magnitude as NIfTI-1 (.nii, .nii.gz)")
    parser.add_argument("--voxel-size", type=float, nargs=3, metavar=("X", "Y", "Z"),
                        help="NIfTI voxel size in mm (default: the sequence's FOV_MM / MATRIX "
                             "in-plane and SLICE_MM)")
    args = parser.parse_args()
    if args.voxel_size is None:
        c = script_constants(SEQUENCE)
        args.voxel_size = [c["FOV_MM"] / c["MATRIX"]] * 2 + [c["SLICE_MM"]]
    if not all(math.isfinite(v) and v > 0 for v in args.voxel_size):
        parser.error("--voxel-size needs three positive sizes in mm")

    image = np.abs(reconstruct_files([args.signal], args.iterations)[0])
    args.out.parent.mkdir(parents=True, exist_ok=True)
    image.astype("<f4").tofile(args.out.with_suffix(".flt"))
    write_png(args.out.with_suffix(".png"), to_grey(image))
    print(f"radial image written to {args.out}.flt and {args.out}.png")
    if args.nifti:
        import nibabel

        args.nifti.parent.mkdir(parents=True, exist_ok=True)
        nibabel.save(nifti_image(image, args.voxel_size), str(args.nifti))
        print(f"NIfTI image written to {args.nifti}")


if __name__ == "__main__":
    main()
