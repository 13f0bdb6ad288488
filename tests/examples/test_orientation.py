"""Orientation: the head phantom's asymmetric markers through vortiq and kspace-recon land on
the pixels the phantom puts them on, so a mirrored or point-reflected image fails. The skin
marker sits at positive x and negative y, the axis marker (volumes only) at positive z. Voxel
i of n lies (i - n/2) voxels from the centre (vortiq's default gradient maps); the viewers show
it at pixel (i - n/2) x voxel / pixel + M/2 along x (columns) and y (rows), and at partition
(i - n/2) x voxel / partition + Z/2 along z."""

import numpy as np
import pytest

import sequence_reference as ref
from conftest import PHANTOMS, SIZE, VOXEL_MM

PARTITION_MM = 4.0  # gradient_echo_3d.py: 32 partitions over 128 mm

CASES = {
    # script: (viewer, phantom)
    "gradient_echo_2d.py": ("kview_128x128_2D_Cartesian", "slice"),
    "gradient_echo_3d.py": ("kview_128x128x32_3D", "partitions"),
}


def pixels_of(phantom_name, voxels, image_shape):
    """Image (partition, row, column) of phantom voxels given as (z, y, x) index arrays."""
    depth, voxel_z, _ = PHANTOMS[phantom_name]
    z, y, x = (np.asarray(v, float) for v in voxels)
    partition = (z - depth // 2) * (voxel_z or 0.0) / PARTITION_MM + image_shape[0] // 2
    row, column = ((v - SIZE // 2) + image_shape[-1] // 2 for v in (y, x))  # 2 mm pixels
    return partition, row, column


@pytest.mark.parametrize("script", CASES)
def test_markers_land_on_their_pixels(phantoms, run_example, script):
    config, name = CASES[script]
    _, image = run_example(phantoms[name], script, config)
    classes = ref.tissue_classes(phantoms[name].folder, (SIZE, SIZE, PHANTOMS[name][0]))
    voxels = np.nonzero(classes == ref.MARKER)
    on_axis = voxels[2] < SIZE // 2 + 4  # the skin marker lies far out at positive x
    markers = {"skin": ~on_axis, "axis": on_axis}
    if PHANTOMS[name][0] == 1:
        assert not on_axis.any(), "a 2D phantom holds the skin marker only"
        del markers["axis"]

    def mask(selected):
        out = np.zeros(image.shape, bool)
        where = pixels_of(name, [v[selected] for v in voxels], image.shape)
        out[tuple(np.rint(w).astype(int) for w in where)] = True
        return out

    tissue = np.nonzero((classes > 0) & (classes != ref.MARKER))
    head = np.zeros(image.shape, bool)
    head[tuple(np.rint(w).astype(int) for w in pixels_of(name, tissue, image.shape))] = True
    for marker, selected in markers.items():
        found = ref.brightest_outside_head(image, head | mask(~selected))
        # The brightest pixel away from the head and the other marker is one of the marker's
        # pixels or next to one in-plane; a mirror image along any axis puts it 20 pixels or
        # more (partitions: 2) away.
        assert ref.dilate(mask(selected), 1)[found], (marker, found, np.argwhere(mask(selected)))
