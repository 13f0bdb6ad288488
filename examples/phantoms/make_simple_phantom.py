#!/usr/bin/env python3
"""A small disc phantom for the example simulations: raw float32 maps of proton density (pd.raw),
T1 and T2 in milliseconds (t1.raw, t2.raw), x fastest, one slice, and two receive-coil maps
(coil0.raw, coil1.raw: complex64 pairs of gain and phase in radians).

    /usr/bin/python3 examples/phantoms/make_simple_phantom.py OUTPUT_DIR [--size N]

The disc fills most of the field of view with white-matter-like tissue and holds four inserts,
each with its own contrast: a grey-matter ring, a muscle-like block, a fat-like spot and an
empty hole (no proton density: the simulation drops those points). Give the engine the
same grid (set dim N N 1) and a field of view to match the sequences (set actual-dim 256 256 5).
The coils sit left and right of the disc: their gain falls off with the distance from the coil
and their phase turns across the field of view, in opposite directions.
"""

import argparse
import pathlib

import numpy as np

# (proton density, T1 ms, T2 ms) of each compartment, about as at 1.5 T. There is no free fluid
# (CSF: T1 4000, T2 2000): its magnetisation outlives many repetitions, so with the few
# isochromats per voxel of a quick example the simple gradient spoilers cannot dephase it and
# it ghosts along the phase-encoding direction (that is the physics of the sequence, not a
# fault: add such a compartment, or more sub-voxels, to see it).
TISSUES = {
    "white": (0.7, 600.0, 80.0),
    "grey": (0.8, 950.0, 100.0),
    "muscle": (0.75, 900.0, 50.0),
    "fat": (0.9, 250.0, 60.0),
}


def make_maps(size):
    """pd, t1, t2 arrays of shape (size, size), indexed [y, x]."""
    coords = (np.arange(size) + 0.5) / size - 0.5  # relative position, -0.5 .. 0.5
    y, x = np.meshgrid(coords, coords, indexing="ij")
    pd = np.zeros((size, size), np.float32)
    t1 = np.zeros_like(pd)
    t2 = np.zeros_like(pd)

    def paint(mask, tissue):
        pd[mask], t1[mask], t2[mask] = TISSUES[tissue]

    radius = np.hypot(x, y)
    paint(radius < 0.42, "white")
    paint((radius > 0.30) & (radius < 0.34), "grey")
    paint((np.abs(x + 0.12) < 0.08) & (np.abs(y - 0.10) < 0.05), "muscle")
    paint(np.hypot(x - 0.14, y + 0.12) < 0.06, "fat")
    hole = np.hypot(x - 0.12, y - 0.14) < 0.04
    pd[hole] = t1[hole] = t2[hole] = 0.0
    return pd, t1, t2


def make_coils(size):
    """Two complex64 maps of (gain, phase) pairs, shape (size, size, 2), indexed [y, x]."""
    coords = (np.arange(size) + 0.5) / size - 0.5
    y, x = np.meshgrid(coords, coords, indexing="ij")
    coils = []
    for side in (-1.0, 1.0):
        distance = np.hypot(x - 0.6 * side, y)
        gain = 1.0 / (1.0 + (distance / 0.35) ** 2)
        phase = side * np.pi * 0.5 * x
        coils.append(np.stack([gain, phase], axis=-1).astype("<f4"))
    return coils


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", type=pathlib.Path, help="directory for the .raw maps")
    parser.add_argument("--size", type=int, default=128, help="voxels along x and y (128)")
    args = parser.parse_args()
    if args.size < 8:
        parser.error("--size must be at least 8")
    args.output.mkdir(parents=True, exist_ok=True)
    for name, values in zip(("pd", "t1", "t2"), make_maps(args.size)):
        values.astype("<f4").tofile(args.output / f"{name}.raw")
    for index, coil in enumerate(make_coils(args.size)):
        coil.tofile(args.output / f"coil{index}.raw")
    print(f"wrote {args.size} x {args.size} maps to {args.output}")


if __name__ == "__main__":
    main()
