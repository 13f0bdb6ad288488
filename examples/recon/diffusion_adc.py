#!/usr/bin/env python3
"""Apparent-diffusion-coefficient map of the diffusion-weighted spin-echo EPI simulated by vortiq.

    /usr/bin/python3 examples/recon/diffusion_adc.py SIGNAL.raw [--out adc] [--truth diffusion.raw]

SIGNAL.raw is one receive channel saved by `save complex` after
examples/sequences/diffusion_spin_echo_epi.py: five volumes of MATRIX echo-planar lines (a
first one that only brings the magnetisation to its steady state, then b = 0 and B_VALUE along
x, y and z), MATRIX samples a line, odd lines read backward. The script

1. reverses the odd lines about their centre sample (column MATRIX/2 + x takes sample
   (MATRIX - x) mod MATRIX of a backward line, as the echo-planar viewer does) and transforms
   each volume with a plain forward FFT (the sequence centres the field of view in the
   receiver, so pixel (x, y) lies at the phantom's voxel (x, y));
2. takes each diffusion-weighted pixel's part along its b = 0 pixel's phase, S_axis =
   Re(D conj(B0)) / |B0|: the simulated voxel is a mean of exp(i phi) over its isochromats,
   whose expectation exp(-b D) is real, so that this part is an unbiased estimate where the
   magnitude |D| would not be (it cannot fall below the ensemble's 1/sqrt(N) noise);
3. takes ADC_axis = ln(|B0| / S_axis) / b per pixel and the mean of the three axes (the trace
   ADC, the isotropic diffusivity), and masks the pixels below a twentieth of the largest b = 0
   magnitude and those whose S_axis is not positive (noise);
4. for a region (a tissue), the same of the region's summed signals: by_region.

It writes OUT.flt (float32 ADC in mm^2/s, NaN where masked, row 0 = y index 0) and OUT.png (b = 0,
the three diffusion-weighted images and the ADC); --truth (the phantom's diffusion map, one voxel
per pixel) prints the ADC of each diffusivity's region (its interior: by_region) against it.
"""

import argparse
import sys
from pathlib import Path

import numpy as np

KIT = Path(__file__).resolve().parents[2]
SEQUENCE = KIT / "examples" / "sequences" / "diffusion_spin_echo_epi.py"
sys.path.insert(0, str(KIT / "examples" / "tools"))

from script_constants import script_constants  # noqa: E402


def protocol():
    """MATRIX and B_VALUE of the sequence script."""
    constants = script_constants(SEQUENCE)
    return int(constants["MATRIX"]), float(constants["B_VALUE"])


def volume_images(signal, matrix):
    """The four used volumes' complex images (b = 0, x, y, z), [volume][y, x]."""
    lines = np.asarray(signal).reshape(5, matrix, matrix)[1:].copy()
    backward = (matrix - np.arange(matrix)) % matrix
    lines[:, 1::2, :] = lines[:, 1::2, backward]
    return np.fft.fft2(lines, axes=(1, 2))


def weighted_parts(images):
    """|B0| and the three diffusion-weighted images' parts along the b = 0 phase."""
    b0 = np.abs(images[0])
    unit = np.conj(images[0]) / np.where(b0 > 0, b0, 1)
    return b0, [np.real(images[a] * unit) for a in (1, 2, 3)]


def trace_adc(b0, parts, b_value):
    """The mean over the three axes of ln(b0 / part) / b; NaN where a part is not positive."""
    with np.errstate(divide="ignore", invalid="ignore"):
        logs = [np.where(p > 0, np.log(b0 / p), np.nan) for p in parts]
    return np.mean(logs, axis=0) / b_value


def adc_map(signal, matrix, b_value, threshold=0.05):
    """The trace ADC (mm^2/s) per pixel, NaN where masked, and the four magnitude images."""
    images = volume_images(signal, matrix)
    b0, parts = weighted_parts(images)
    adc = trace_adc(b0, parts, b_value)
    adc[b0 < threshold * b0.max()] = np.nan
    return adc, np.abs(images)


def by_region(signal, matrix, b_value, mask):
    """The trace ADC of the region `mask` (a boolean [y, x] image) from its summed signals."""
    b0, parts = weighted_parts(volume_images(signal, matrix))
    return float(trace_adc(b0[mask].sum(), [p[mask].sum() for p in parts], b_value))


def interior(mask, pixels=1):
    """`mask` without the pixels within `pixels` of its edge (edges blur into their
    neighbours through the echo train's point-spread function)."""
    inner = mask.copy()
    for _ in range(pixels):
        shrunk = inner.copy()
        for axis in (0, 1):
            for shift in (1, -1):
                shrunk &= np.roll(inner, shift, axis=axis)
        inner = shrunk
    return inner


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("signal", type=Path)
    parser.add_argument("--out", default="adc")
    parser.add_argument("--truth", type=Path)
    args = parser.parse_args()
    matrix, b_value = protocol()
    adc, magnitude = adc_map(np.fromfile(args.signal, "<c8"), matrix, b_value)
    adc.astype("<f4").tofile(f"{args.out}.flt")
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(1, 5, figsize=(15, 3.4))
    titles = ["b = 0", "b = %g, x" % b_value, "y", "z", "ADC (mm²/s)"]
    for axis, image, title in zip(axes, list(magnitude) + [adc], titles):
        shown = axis.imshow(image, origin="lower", cmap="gray",
                            vmax=3.2e-3 if title.startswith("ADC") else None)
        axis.set_title(title)
        axis.axis("off")
    figure.colorbar(shown, ax=axes[-1], fraction=0.046)
    figure.savefig(f"{args.out}.png", dpi=100, bbox_inches="tight")
    if args.truth:
        truth = np.fromfile(args.truth, "<f4").reshape(matrix, matrix)
        signal = np.fromfile(args.signal, "<c8")
        for value in np.unique(truth[truth > 0]):
            mask = interior(truth == value)
            if mask.any():
                found = by_region(signal, matrix, b_value, mask)
                print("D %.3g mm^2/s: %d interior pixels, ADC %.4g (%+.1f %%)"
                      % (value, mask.sum(), found, 100 * (found / value - 1)))


if __name__ == "__main__":
    main()
