#!/usr/bin/env python3
"""Flow phantom for vortiq: a disk of static tissue in the slice at z = 0, crossed by two vessels
running along z, an artery with parabolic (laminar) flow towards +z and a vein with plug flow
towards -z, plus a command file that loads the maps and the velocity map `vz`.

    /usr/bin/python3 examples/phantoms/flow_phantom.py --out /tmp/flow
    /usr/bin/python3 examples/phantoms/flow_phantom.py --size 64 --fov 128 --out /tmp/flow64

Files written into --out (little-endian float32, x fastest, then y, then z): pd.raw, t1.raw
(ms), t2.raw (ms), vz.raw (mm/s), one.raw (a uniform receive coil) and phantom.vq. Voxel
(x, y, z) sits at (i - n/2) voxels from the centre, as vortiq's default gradient maps put it.
Along z the phantom has --depth layers of --thickness mm, each split into --subvoxels-z
isochromats; the static tissue fills the centre layer (the slice a 2D sequence of that
thickness excites), the vessels every layer. Blood that leaves the phantom at one face comes
back in at the other with its equilibrium magnetisation and flows on into the slice: every
repetition brings fresh spins into it (inflow), as a long vessel does. See
docs/phase_contrast.md for a velocity map of it.
"""

import argparse
from pathlib import Path

import numpy as np

# Tissue at 1.5 T: (pd, T1 ms, T2 ms).
STATIC = (0.8, 900.0, 50.0)  # muscle-like
BLOOD = (0.9, 1500.0, 250.0)
BODY_RADIUS = 0.7  # of the half field of view
# The vessels: centre (x, y) as fractions of the half field of view, radius in mm, the speed
# at the centre (mm/s, + towards +z) and the profile.
VESSELS = [
    ((0.3, 0.0), 10.0, 400.0, "parabolic"),
    ((-0.3, 0.1), 8.0, -150.0, "plug"),
]


def pixel_positions(size, fov):
    """x and y of every voxel centre (mm), arrays indexed [y, x]."""
    axis = (np.arange(size) - size // 2) * (fov / size)
    return np.meshgrid(axis, axis)


def velocity_map(size, fov, vessels=VESSELS):
    """vz (mm/s) of every voxel: inside a vessel of radius R at distance r from its axis,
    peak x (1 - r^2 / R^2) for parabolic flow and the peak for plug flow; 0 elsewhere."""
    x, y = pixel_positions(size, fov)
    vz = np.zeros((size, size))
    for (cx, cy), radius, peak, profile in vessels:
        r2 = ((x - cx * fov / 2) ** 2 + (y - cy * fov / 2) ** 2) / radius ** 2
        inside = r2 < 1.0
        vz[inside] = peak * (1.0 - r2[inside]) if profile == "parabolic" else peak
    return vz


def write_phantom(out, size=128, fov=256.0, thickness=5.0, subvoxels_z=32, depth=5,
                  vessels=VESSELS, body_radius=BODY_RADIUS):
    """Writes the maps and phantom.vq into `out`; returns the maps by name, [z, y, x]."""
    out.mkdir(parents=True, exist_ok=True)
    x, y = pixel_positions(size, fov)
    body = x ** 2 + y ** 2 < (body_radius * fov / 2) ** 2
    vz = velocity_map(size, fov, vessels)
    vessel = vz != 0
    centre = np.arange(depth)[:, None, None] == depth // 2
    maps = {}
    for k, name in enumerate(("pd", "t1", "t2")):
        maps[name] = np.where(vessel, BLOOD[k], np.where(body & centre, STATIC[k], 0.0))
    maps["vz"] = np.broadcast_to(vz, (depth, size, size))
    for name, values in maps.items():
        values.astype("<f4").tofile(out / f"{name}.raw")
    np.ones((depth, size, size), "<f4").tofile(out / "one.raw")
    lines = [
        f"clear  # flow phantom {size} x {size} x {depth}, two vessels through the slice",
        f'var PHANTOM "{out.resolve()}"',
        f"set dim {size} {size} {depth}",
        f"set subvoxel-dim 1 1 {subvoxels_z}",
        f"set actual-dim {fov:g} {fov:g} {depth * thickness:g}",
        'add b1- "${PHANTOM}/one.raw"',
    ] + [f'set {name} "${{PHANTOM}}/{name}.raw"' for name in maps]
    (out / "phantom.vq").write_text("\n".join(lines) + "\n")
    return maps


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=128, help="in-plane matrix (default 128)")
    parser.add_argument("--fov", type=float, default=256.0, help="field of view in mm")
    parser.add_argument("--thickness", type=float, default=5.0, help="slab thickness, mm")
    parser.add_argument("--subvoxels-z", type=int, default=32,
                        help="isochromats through a layer (default 32)")
    parser.add_argument("--depth", type=int, default=5,
                        help="layers along z, the slice at the centre (default 5, odd)")
    parser.add_argument("--out", type=Path, required=True, help="output folder")
    args = parser.parse_args()
    if args.size < 8 or args.subvoxels_z < 1 or args.thickness <= 0 or args.fov <= 0 \
            or args.depth < 1 or args.depth % 2 == 0:
        parser.error("--size must be at least 8, --subvoxels-z at least 1, --depth odd, "
                     "lengths positive")
    write_phantom(args.out, args.size, args.fov, args.thickness, args.subvoxels_z, args.depth)
    print(f"flow phantom written to {args.out}/ (load it with {args.out}/phantom.vq)")


if __name__ == "__main__":
    main()
