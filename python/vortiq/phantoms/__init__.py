"""Digital phantoms: the kit's numerical head (examples/phantoms/head_phantom.py, carried in the
package as `vortiq.phantoms.head_phantom`).

    phantom = vortiq.phantoms.head(64)                  # a vortiq.Phantom, 4 coils, 256 mm
    vortiq.phantoms.write_head("my_phantom", 128)       # raw maps + my_phantom/phantom.vq
"""

from pathlib import Path

from ..phantom import Phantom
from . import head_phantom

__all__ = ["head", "head_maps", "head_phantom", "write_head"]


def head_maps(size=64, depth=1, coils=4, field=1.5, fov_mm=256.0, thickness_mm=5.0):
    """The head phantom's maps as numpy arrays ([y, x] for one slice, else [z, y, x]): "pd",
    "t1", "t2", "t2star" (ms), "b0" (Hz), "tissue" (the class index of every voxel),
    "coils" ((gain, phase) pairs, one per coil) and "fov_mm" (x, y, z). The arguments are
    head()'s."""
    if field not in (1.5, 3.0):
        raise ValueError(f"field: expected 1.5 or 3.0 tesla, got {field!r}")
    if size < 2 or depth < 1 or coils < 1:
        raise ValueError(f"expected size >= 2, depth >= 1 and coils >= 1, got {size}, {depth}, "
                         f"{coils}")
    classes = head_phantom.tissue_map(size, depth)
    pd, t1, t2 = head_phantom.tissue_values(classes, field)
    maps = {"pd": pd, "t1": t1, "t2": t2, "t2star": head_phantom.t2star_values(classes, t2, field),
            "b0": head_phantom.off_resonance(size, depth, field), "tissue": classes}
    sensitivities = head_phantom.coil_sensitivities(size, depth, coils)
    if depth == 1:  # one slice: arrays [y, x]
        maps = {name: values[0] for name, values in maps.items()}
        sensitivities = sensitivities[:, 0]
    maps["coils"] = [(c[..., 0], c[..., 1]) for c in sensitivities]
    maps["fov_mm"] = (fov_mm, fov_mm, head_phantom.z_extent(size, depth, fov_mm, thickness_mm,
                                                            None))
    return maps


def head(size=64, depth=1, coils=4, field=1.5, fov_mm=256.0, thickness_mm=5.0, b0=True,
         t2star=True, subvoxels="auto", isochromats_per_voxel=1, **phantom_options):
    """The head phantom as a vortiq.Phantom: `size` x `size` voxels in-plane over `fov_mm`,
    `depth` slices (one: a 2D slab of `thickness_mm`, else voxels as wide as in-plane), tissue
    values for `field` (1.5 or 3 tesla), `coils` receive coils (1: a uniform receiver), the
    off-resonance map when `b0`, the T2* map when `t2star` (it acts through
    `isochromats_per_voxel` > 1), sub-voxels "auto" (placed from the sequence) or three counts;
    `phantom_options` go to vortiq.Phantom as they are (motion=, velocity=, diffusion=, ...).
    The same maps as arrays: head_maps()."""
    maps = head_maps(size, depth, coils, field, fov_mm, thickness_mm)
    return Phantom(pd=maps["pd"], t1=maps["t1"], t2=maps["t2"],
                   t2star=maps["t2star"] if t2star else None, b0=maps["b0"] if b0 else None,
                   b1_minus=maps["coils"], fov_mm=maps["fov_mm"], subvoxels=subvoxels,
                   isochromats_per_voxel=isochromats_per_voxel, **phantom_options)


def write_head(folder, size=128, depth=1, coils=4, field=1.5, fov_mm=256.0, thickness_mm=5.0,
               subvoxels="auto"):
    """Writes the head phantom's raw maps and `phantom.vq` (the commands that load them) into
    `folder`, as examples/phantoms/head_phantom.py does; returns the command file's path."""
    folder = Path(folder)
    head_phantom.write_phantom(folder, size, depth, coils, field, fov_mm, thickness_mm,
                               subvoxels)
    return folder / "phantom.vq"
