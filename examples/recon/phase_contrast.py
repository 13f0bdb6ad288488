#!/usr/bin/env python3
"""Velocity map of a phase-contrast acquisition simulated by vortiq.

    /usr/bin/python3 examples/recon/phase_contrast.py SIGNAL.raw [--out velocity]
        [--truth vz.raw]

SIGNAL.raw is one receive channel saved by `save complex` after
examples/sequences/phase_contrast_2d.py: MATRIX rows, each acquired twice in a row (first
moment -M1/2, then +M1/2 along z), MATRIX samples a line. The script

1. splits the lines into the two encodings' k-spaces,
2. transforms each with a plain forward FFT (the sequence centres the field of view in the
   receiver, so the image comes out centred and upright, pixel (x, y) at the phantom's voxel
   (x, y)),
3. takes the phase of image 1 against image 0, pixel by pixel: pi v / VENC for the velocity v
   along z, everything the two acquisitions share (coil phase, off-resonance, the first moments
   of the slice selection and the read-out) cancelled,
4. masks the pixels below a tenth of the largest magnitude (noise-free, their phase is that of
   ringing) and scales to mm/s.

It writes OUT.flt (float32 velocity in mm/s, NaN where masked, row 0 = y index 0) and OUT.png
(magnitude and velocity side by side); --truth (a vz map of the phantom, the centre layer
taken, one voxel per pixel) adds the difference and prints its statistics.
"""

import argparse
import sys
from pathlib import Path

import numpy as np

KIT = Path(__file__).resolve().parents[2]
SEQUENCE = KIT / "examples" / "sequences" / "phase_contrast_2d.py"
sys.path.insert(0, str(KIT / "examples" / "tools"))

from script_constants import script_constants  # noqa: E402


def protocol():
    """MATRIX and VENC_MM_S of the sequence script."""
    constants = script_constants(SEQUENCE)
    return int(constants["MATRIX"]), float(constants["VENC_MM_S"])


def encoding_images(signal, matrix):
    """The two encodings' complex images, [y, x] each."""
    lines = np.asarray(signal).reshape(matrix, 2, matrix)
    return [np.fft.fft2(lines[:, e, :]) for e in range(2)]


def velocity_map(signal, matrix, venc, threshold=0.1):
    """Velocity along z (mm/s) per pixel, NaN below `threshold` of the largest magnitude; and
    the magnitude image (the mean of the two encodings')."""
    first, second = encoding_images(signal, matrix)
    magnitude = 0.5 * (np.abs(first) + np.abs(second))
    velocity = np.angle(second * np.conj(first)) / np.pi * venc
    velocity[magnitude < threshold * magnitude.max()] = np.nan
    return velocity, magnitude


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("signal", type=Path)
    parser.add_argument("--out", type=Path, default=Path("velocity"))
    parser.add_argument("--truth", type=Path, help="the phantom's vz map (raw float32)")
    args = parser.parse_args()
    matrix, venc = protocol()
    velocity, magnitude = velocity_map(np.fromfile(args.signal, "<c8"), matrix, venc)
    velocity.astype("<f4").tofile(args.out.with_suffix(".flt"))
    panels = [("magnitude", magnitude, "gray", None), ("velocity (mm/s)", velocity, "RdBu_r",
                                                        (-venc, venc))]
    if args.truth:
        truth = np.fromfile(args.truth, "<f4").reshape(-1, matrix, matrix)
        truth = truth[truth.shape[0] // 2]
        error = velocity - truth
        inside = np.isfinite(error) & (truth != 0)
        print(f"vessel pixels: {inside.sum()}, error mean {np.mean(error[inside]):+.2f} mm/s, "
              f"rms {np.sqrt(np.mean(error[inside] ** 2)):.2f} mm/s, largest "
              f"{np.max(np.abs(error[inside])):.2f} mm/s (VENC {venc:g} mm/s)")
        panels.append(("measured - true (mm/s)", error, "RdBu_r", (-0.05 * venc, 0.05 * venc)))
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, len(panels), figsize=(3.6 * len(panels), 3.4))
    for ax, (title, image, cmap, limits) in zip(axes, panels):
        shown = ax.imshow(image, cmap=cmap, origin="lower",
                          **({"vmin": limits[0], "vmax": limits[1]} if limits else {}))
        ax.set_title(title, fontsize=9)
        ax.axis("off")
        if limits:
            fig.colorbar(shown, ax=ax, fraction=0.046)
    fig.tight_layout()
    fig.savefig(args.out.with_suffix(".png"), dpi=80)
    print(f"wrote {args.out.with_suffix('.flt')} and {args.out.with_suffix('.png')}")


if __name__ == "__main__":
    main()
