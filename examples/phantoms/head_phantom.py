#!/usr/bin/env python3
"""Numerical head phantom for vortiq: raw maps of proton density, T1, T2, off-resonance and
receive-coil sensitivities, plus a ready command file that loads them.

    /usr/bin/python3 examples/phantoms/head_phantom.py --size 128 --coils 4 --out /tmp/head
    /usr/bin/python3 examples/phantoms/head_phantom.py --size 128 --depth 32 --field 3 --out /tmp/head3d

The head is built from ellipses (ellipsoids in 3D) in the spirit of the Shepp-Logan phantom:
skin/muscle, a fat layer (scalp), the skull (no signal), a CSF rim, grey matter, white matter,
two ventricles and two small deep-grey nuclei. Every voxel holds one tissue class.

The head is left-right symmetric, so two markers tell the orientation of an image: a bright
capsule on the skin in the quadrant of positive x and negative y (MARKERS: at x = +0.62,
y = -0.74 of the half field of view, around the central plane), and in a volume a second one
on the z axis at positive z, a rod from inside the brain out through the top of the head.
Both are of the "marker" class, doped water that is bright in every contrast.

Files written into --out (all little-endian, x fastest, then y, then z):
    pd.raw, t1.raw (ms), t2.raw (ms), b0.raw (Hz)      float32 (no b0.raw with --no-b0)
    t2star.raw (ms)                                     float32
    gz.raw                                              float32, only with --z-centre
    coil<k>.raw                                         complex64 as (gain, phase in radians)
    tissue.raw                                          uint8 class index (see TISSUES)
    diffusion.raw (mm^2/s)                              float32 (DIFFUSIVITY; for set diffusion)
    phantom.vq                                          vortiq commands loading all of the above

Voxel (x, y, z) sits where vortiq's default gradient maps put it: at (i - n/2) voxels from the
centre along each axis. In-plane voxels are FOV/size wide; along z a volume (--depth > 1) has
cubic voxels unless --voxel-z sets their size, so that a multi-slice or 3D test phantom can
hold one voxel per slice or partition (--depth 4 --voxel-z 24: four slices 24 mm apart).
--z-centre moves the phantom along z (a gz map of the shifted positions), for example onto an
off-centre slice of a multi-slice stack.
"""

import argparse
import math
from pathlib import Path

import numpy as np

# Relaxation times in ms, rounded from the literature:
#   white and grey matter, skeletal muscle: Stanisz GJ et al., "T1, T2 relaxation and
#     magnetization transfer in tissue at 3T", Magn Reson Med 54:507-512 (2005), which also
#     reports 1.5 T values;
#   subcutaneous fat: Gold GE et al., "Musculoskeletal MRI at 3.0 T: relaxation times and image
#     contrast", AJR 183:343-351 (2004);
#   CSF: Lu H et al., "Routine clinical brain MRI sequences for use at 3.0 Tesla", J Magn Reson
#     Imaging 22:13-22 (2005) (T1), with the commonly used T2 of about 2 s.
# Proton densities are relative to water (CSF = 1).
TISSUES = {
    #  name           index  pd    T1@1.5T T2@1.5T  T1@3T  T2@3T
    "background":    (0,   0.00,    0.0,    0.0,    0.0,   0.0),
    "skin/muscle":   (1,   0.72, 1060.0,   35.0, 1412.0,  50.0),
    "fat":           (2,   0.90,  343.0,   58.0,  382.0,  68.0),
    "skull":         (3,   0.00,    0.0,    0.0,    0.0,   0.0),
    "csf":           (4,   1.00, 4000.0, 2000.0, 4163.0, 2000.0),
    "grey matter":   (5,   0.83, 1124.0,   95.0, 1820.0,  99.0),
    "white matter":  (6,   0.71,  884.0,   72.0, 1084.0,  69.0),
    # Not tissue: a fiducial of water doped to a short T1 (chosen values, not measured ones).
    "marker":        (7,   1.00,  300.0,  200.0,  300.0, 200.0),
}

# T2* in ms at 1.5 T and 3 T, grey and white matter from Peters AM et al., "T2* measurements
# in human brain at 1.5, 3 and 7 T", Magn Reson Imaging 25:748-753 (2007). The other classes
# take their T2 (no intravoxel spread): CSF, whose T2* depends on flow, and the extracranial
# tissues, for which the kit quotes no value.
T2STAR = {
    #  name           T2*@1.5T  T2*@3T
    "grey matter":   (84.0,    66.0),
    "white matter":  (66.2,    53.2),
}

# Diffusivity in mm^2/s (37 degrees C), written as diffusion.raw for `set diffusion`:
#   CSF: free water at body temperature, 3.0e-3 (Mills R, "Self-diffusion in normal and heavy
#     water in the range 1-45 degrees", J Phys Chem 77:685-688 (1973));
#   grey and white matter: Helenius J et al., "Diffusion-weighted MR imaging in normal human
#     brains in various age groups", AJNR 23:194-199 (2002): average ADC 0.89e-3 in cortical
#     and 0.75e-3 in deep grey matter (the phantom's one grey class takes 0.80e-3), 0.70e-3 in
#     white matter;
#   muscle, fat and the marker: chosen round values (muscle about 1.5e-3, fat barely diffuses,
#     the marker is water at room temperature), not measured ones.
DIFFUSIVITY = {
    "background": 0.0, "skin/muscle": 1.5e-3, "fat": 0.02e-3, "skull": 0.0, "csf": 3.0e-3,
    "grey matter": 0.80e-3, "white matter": 0.70e-3, "marker": 2.0e-3,
}

# Ellipses in normalised coordinates (-1..1 across the field of view): centre (x, y), semi-axes
# (a, b), rotation in degrees, tissue. Later shapes paint over earlier ones.
SHAPES_2D = [
    ((0.00, 0.00), (0.80, 0.92), 0, "skin/muscle"),
    ((0.00, 0.00), (0.76, 0.88), 0, "fat"),
    ((0.00, 0.00), (0.71, 0.83), 0, "skull"),
    ((0.00, 0.00), (0.66, 0.78), 0, "csf"),
    ((0.00, 0.00), (0.63, 0.75), 0, "grey matter"),
    ((0.00, 0.00), (0.53, 0.65), 0, "white matter"),
    ((-0.15, -0.08), (0.07, 0.26), 18, "csf"),     # lateral ventricles
    ((0.15, -0.08), (0.07, 0.26), -18, "csf"),
    ((-0.24, 0.22), (0.07, 0.10), 0, "grey matter"),  # deep grey nuclei
    ((0.24, 0.22), (0.07, 0.10), 0, "grey matter"),
    ((0.00, 0.52), (0.04, 0.04), 0, "csf"),         # fourth ventricle
]

# The orientation markers, painted last: centre (x, y, z) and semi-axes (a, b, c), normalised
# like the shapes. The first sits on the skin, outside the head, where nothing else gives
# signal; the second, on the z axis, covers neither the central plane nor any negative z, so
# a 2D phantom (z = 0) holds the first one only. Both reach at least one voxel of a 32 x 32 x 3
# test volume.
MARKERS = [
    ((0.62, -0.74, 0.0), (0.07, 0.07, 0.40)),
    ((0.0, 0.0, 0.80), (0.07, 0.07, 0.35)),
]


def grid(size, depth):
    """Voxel centre coordinates in -1..1 (x, y) and -1..1 (z), arrays of shape (z, y, x)."""
    axis = (np.arange(size) - size // 2 + 0.5) / (size / 2)
    zaxis = (np.arange(depth) - depth // 2 + 0.5) / (depth / 2) if depth > 1 else np.zeros(1)
    z, y, x = np.meshgrid(zaxis, axis, axis, indexing="ij")
    return x, y, z


def tissue_map(size, depth):
    """uint8 class index per voxel, shape (z, y, x)."""
    x, y, z = grid(size, depth)
    classes = np.zeros(x.shape, np.uint8)
    for (cx, cy), (a, b), angle, tissue in SHAPES_2D:
        t = math.radians(angle)
        u = (x - cx) * math.cos(t) + (y - cy) * math.sin(t)
        v = -(x - cx) * math.sin(t) + (y - cy) * math.cos(t)
        # In 3D the head is an ellipsoid; the inner shapes shrink towards the top and bottom.
        c = 0.95 if a > 0.3 else 0.6
        inside = (u / a) ** 2 + (v / b) ** 2 + (z / c) ** 2 <= 1.0
        classes[inside] = TISSUES[tissue][0]
    for (cx, cy, cz), (a, b, c) in MARKERS:
        inside = ((x - cx) / a) ** 2 + ((y - cy) / b) ** 2 + ((z - cz) / c) ** 2 <= 1.0
        classes[inside] = TISSUES["marker"][0]
    return classes


def tissue_values(classes, field):
    """pd, T1 (ms), T2 (ms) float32 maps for the field strength 1.5 or 3 (tesla)."""
    column = {1.5: (2, 3), 3.0: (4, 5)}[field]  # in (index, pd, T1, T2, T1, T2)
    pd, t1, t2 = (np.zeros(classes.shape, np.float32) for _ in range(3))
    for row in TISSUES.values():
        mask = classes == row[0]
        pd[mask], t1[mask], t2[mask] = row[1], row[column[0]], row[column[1]]
    return pd, t1, t2


def t2star_values(classes, t2, field):
    """T2* (ms) float32 map: T2STAR where the literature gives it, T2 elsewhere."""
    t2star = t2.copy()
    for tissue, values in T2STAR.items():
        t2star[classes == TISSUES[tissue][0]] = values[0 if field == 1.5 else 1]
    return t2star


def diffusion_values(classes):
    """Diffusivity (mm^2/s) float32 map of DIFFUSIVITY."""
    d = np.zeros(classes.shape, np.float32)
    for tissue, value in DIFFUSIVITY.items():
        d[classes == TISSUES[tissue][0]] = value
    return d


def off_resonance(size, depth, field):
    """A smooth off-resonance map in Hz: a linear shim residual plus a bump in front of the
    brain where the frontal sinuses sit, scaled with the field strength."""
    x, y, z = grid(size, depth)
    scale = field / 1.5
    shim = 4.0 * x - 3.0 * y + 2.0 * z
    sinus = 25.0 * np.exp(-((x / 0.25) ** 2 + ((y + 0.70) / 0.15) ** 2 + (z / 0.5) ** 2))
    return (scale * (shim + sinus)).astype(np.float32)


def coil_sensitivities(size, depth, coils):
    """(gain, phase) per coil, shape (coils, z, y, x, 2), float32.

    Loops evenly spaced on a circle of radius 1.1 around the head; the gain falls off like the
    on-axis field of a loop of radius 0.8, (1 + (d/0.8)^2)^-1.5, normalised so the
    root-sum-of-squares is 1 at the centre; the phase turns with the angle seen from the coil,
    like a real loop's B1- phase. One coil is the ideal uniform receiver (gain 1, phase 0)."""
    x, y, z = grid(size, depth)
    out = np.zeros((coils,) + x.shape + (2,), np.float32)
    if coils == 1:
        out[0, ..., 0] = 1.0
        return out
    for k in range(coils):
        angle = 2 * math.pi * k / coils
        cx, cy = 1.1 * math.cos(angle), 1.1 * math.sin(angle)
        d2 = (x - cx) ** 2 + (y - cy) ** 2 + z ** 2
        out[k, ..., 0] = (1.0 + d2 / 0.64) ** -1.5
        out[k, ..., 1] = np.angle(np.exp(1j * (np.arctan2(y - cy, x - cx) - angle)))
    centre_rss = math.sqrt(coils) * (1.0 + 1.1 ** 2 / 0.64) ** -1.5
    out[..., 0] /= centre_rss
    return out


def z_extent(size, depth, fov, thickness, voxel_z):
    """Extent of the phantom along z in mm: the slice thickness in 2D, else depth voxels."""
    if depth == 1:
        return thickness
    return depth * (voxel_z if voxel_z is not None else fov / size)


def z_positions(depth, extent, z_centre):
    """gz map values (position along z as a fraction of the extent) of vortiq's default grid,
    (z - depth/2) / depth, moved by z_centre mm; shape (depth, 1, 1)."""
    relative = (np.arange(depth) - depth // 2) / depth + z_centre / extent
    return relative.astype(np.float32).reshape(depth, 1, 1)


# A gradient spoiler dephases a voxel only through isochromats spread along its axis: 32 per
# turn across the voxel bring an RF-spoiled gradient echo to the Ernst steady state within 1 %
# (16: 2.5 %; see docs/sequences.md, "Spoiling that reaches the textbook").
SUBVOXELS_PER_SPOILER_TURN = 32


def spoiler_subvoxels(turns):
    """Sub-voxels along a spoiler's axis for a spoiler of `turns` turns per voxel."""
    return max(1, math.ceil(SUBVOXELS_PER_SPOILER_TURN * turns))


def write_phantom(out, size, depth, coils, field, fov, thickness, subvoxels, voxel_z=None,
                  b0=True, z_centre=0.0, isochromats=1, subvoxels_x=None):
    """Writes the maps and phantom.vq into `out`; `subvoxels` per voxel along x and y, or
    `subvoxels_x` along x when given (for a spoiler along x: spoiler_subvoxels), or "auto":
    vortiq then places them from the sequence, along the axes its spoilers twist."""
    out.mkdir(parents=True, exist_ok=True)
    classes = tissue_map(size, depth)
    pd, t1, t2 = tissue_values(classes, field)
    maps = {"pd": pd, "t1": t1, "t2": t2, "t2star": t2star_values(classes, t2, field)}
    if b0:
        maps["b0"] = off_resonance(size, depth, field)
    sz = z_extent(size, depth, fov, thickness, voxel_z)
    if z_centre:
        maps["gz"] = np.broadcast_to(z_positions(depth, sz, z_centre), pd.shape)
    for name, values in maps.items():
        values.astype("<f4").tofile(out / f"{name}.raw")
    classes.tofile(out / "tissue.raw")
    # Not set by phantom.vq (diffusion makes every gradient sequence take random steps): a run
    # that wants it adds set diffusion "${PHANTOM}/diffusion.raw".
    diffusion_values(classes).astype("<f4").tofile(out / "diffusion.raw")
    sens = coil_sensitivities(size, depth, coils)
    for k in range(coils):
        sens[k].astype("<f4").tofile(out / f"coil{k}.raw")

    # vortiq rejects a line holding only a comment, so the title rides on the first command.
    lines = [
        f"clear  # head phantom {size} x {size} x {depth}, {field} T, {coils} receive coil(s)",
        f'var PHANTOM "{out.resolve()}"',
        f"set dim {size} {size} {depth}",
        "set subvoxel-dim auto" if subvoxels == "auto"
        else f"set subvoxel-dim {subvoxels_x or subvoxels} {subvoxels} 1",
        f"set isochromats-per-voxel {isochromats}",
        f"set actual-dim {fov:g} {fov:g} {sz:g}",
    ] + [f'set {name} "${{PHANTOM}}/{name}.raw"' for name in maps] + [
        f'add b1- "${{PHANTOM}}/coil{k}.raw" dtype=complex64' for k in range(coils)]
    (out / "phantom.vq").write_text("\n".join(lines) + "\n")
    return maps, sens


def subvoxel_count(text):
    """--subvoxels: "auto" or a count of at least 1."""
    if text == "auto":
        return text
    try:
        count = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected auto or a count, got {text!r}") from None
    if count < 1:
        raise argparse.ArgumentTypeError(f"expected a count of at least 1, got {count}")
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=128, help="in-plane matrix (default 128)")
    parser.add_argument("--depth", type=int, default=1, help="slices along z (default 1: 2D)")
    parser.add_argument("--coils", type=int, default=1, choices=(1, 4, 8))
    parser.add_argument("--field", type=float, default=1.5, choices=(1.5, 3.0))
    parser.add_argument("--fov", type=float, default=256.0, help="field of view in mm")
    parser.add_argument("--thickness", type=float, default=5.0, help="2D slice thickness, mm")
    parser.add_argument("--voxel-z", type=float, default=None,
                        help="z voxel size in mm when --depth > 1 (default: the in-plane size)")
    parser.add_argument("--subvoxels", type=subvoxel_count, default="auto",
                        help="isochromats per voxel side in-plane, or auto (the default): "
                             "vortiq places them from the sequence's spoilers and crushers")
    parser.add_argument("--isochromats", type=int, default=1,
                        help="isochromats per sub-voxel spread over the T2* line (default 1: "
                             "no T2* decay); see docs/simulation.md")
    parser.add_argument("--spoiler-turns", type=float, default=None,
                        help="turns per voxel of the sequence's spoiler along x: sets "
                             f"{SUBVOXELS_PER_SPOILER_TURN} sub-voxels per turn along x so that "
                             "it dephases (the example library's gradient echoes: 2)")
    parser.add_argument("--no-b0", action="store_true", help="no off-resonance map (0 Hz)")
    parser.add_argument("--z-centre", type=float, default=0.0,
                        help="position of the phantom's centre along z, mm (default 0)")
    parser.add_argument("--out", type=Path, required=True, help="output folder")
    args = parser.parse_args()
    if args.size < 2 or args.depth < 1 or args.isochromats < 1:
        parser.error("--size must be at least 2, --depth and --isochromats at least 1")
    if args.spoiler_turns and args.subvoxels == "auto":
        args.subvoxels = 1  # the sub-voxels along x that --spoiler-turns asks for, 1 along y
    if args.voxel_z is not None and args.voxel_z <= 0:
        parser.error("--voxel-z must be positive")
    write_phantom(args.out, args.size, args.depth, args.coils, args.field, args.fov,
                  args.thickness, args.subvoxels, voxel_z=args.voxel_z, b0=not args.no_b0,
                  z_centre=args.z_centre, isochromats=args.isochromats,
                  subvoxels_x=spoiler_subvoxels(args.spoiler_turns)
                  if args.spoiler_turns else None)
    print(f"head phantom written to {args.out}/ (load it with {args.out}/phantom.vq)")


if __name__ == "__main__":
    main()
