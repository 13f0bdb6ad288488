"""Orientation: the head phantom's asymmetric markers through vortiq and kspace-recon land on
the pixels the phantom puts them on, so a mirrored or point-reflected image fails. The skin
marker sits at positive x and negative y, the axis marker (volumes only) at positive z. Voxel
i of n lies (i - n/2) voxels from the centre (vortiq's default gradient maps); the viewers show
it at pixel (i - n/2) x voxel / pixel + M/2 along x (columns) and y (rows), and at partition
(i - n/2) x voxel / partition + Z/2 along z."""

import subprocess

import numpy as np
import pytest

import sequence_reference as ref
from conftest import BUILD_DIR, PHANTOMS, SEQUENCES, SIZE, VOXEL_MM, kspace_recon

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


def assert_markers_on_their_pixels(phantoms, name, image):
    """The brightest pixel away from the head and the other marker is one of each marker's
    pixels or next to one in-plane; a mirror image along any axis puts it 20 pixels or more
    (partitions: 2) away."""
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
        assert ref.dilate(mask(selected), 1)[found], (marker, found, np.argwhere(mask(selected)))


@pytest.mark.parametrize("script", CASES)
def test_markers_land_on_their_pixels(phantoms, run_example, script):
    config, name = CASES[script]
    _, image = run_example(phantoms[name], script, config)
    assert_markers_on_their_pixels(phantoms, name, image)


# Rotations of the slice about the centre of the field of view (voxel SIZE / 2 along x and y,
# the gradient maps' 0), as (angles about x, y, z in degrees) and where they take a voxel's
# in-plane offset (u, v) from it.
ROTATIONS = {
    "90 degrees about z": ((0, 0, 90), lambda u, v: (-v, u)),
    "180 degrees about x": ((180, 0, 0), lambda u, v: (u, -v)),
    "-90 degrees about z": ((0, 0, -90), lambda u, v: (v, -u)),
}
PLACES = dict(ROTATIONS, **{"unturned": ((0, 0, 0), lambda u, v: (u, v)),
                            "180 degrees about y": ((0, 180, 0), lambda u, v: (-u, v))})


def rotated_image(phantom, folder, angles):
    (folder / "turn.txt").write_text("0 0 0 0 %g %g %g\n" % angles)
    commands = phantom.commands + (f'set motion "{folder / "turn.txt"}"\n'
                                   f'set sequence "{SEQUENCES / "spin_echo_2d.py"}"\nstart\n'
                                   'save complex "signal${CHANNEL}.raw"\nquit\n')
    done = subprocess.run([str(BUILD_DIR / "bin" / "vortiq")], input=commands.encode(),
                          cwd=folder, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    return kspace_recon("kview_128x128_2D_Cartesian", folder / "signal0.raw", folder)


def turned_image(image, turn):
    """The image with every pixel moved as `turn` moves offsets from the centre pixel."""
    out = np.zeros_like(image)
    m = image.shape[-1]
    rows, columns = np.mgrid[0:m, 0:m]
    u, v = turn(columns - m // 2, rows - m // 2)
    inside = (abs(u) < m // 2) & (abs(v) < m // 2)
    out[:, v[inside] + m // 2, u[inside] + m // 2] = image[:, rows[inside], columns[inside]]
    return out


def correlation(a, b):
    a, b = (np.ravel(v) - np.mean(v) for v in (a, b))
    return float(a @ b / np.sqrt((a @ a) * (b @ b)))


@pytest.mark.parametrize("rotation", ROTATIONS)
def test_a_rotated_head_shows_its_marker_where_the_rotation_takes_it(phantoms, run_example,
                                                                     tmp_path, rotation):
    """The head turned by a held rotation (set motion) images as the still head's image
    turned so (a spin echo: one isochromat per voxel leaves a gradient echo's spoiling to the
    lie of the gradients across the skin), not as any other turn would have it, and its skin
    marker is the brightest pixel outside the turned head, at the turned voxels."""
    phantom = phantoms["slice"]
    angles, turn = ROTATIONS[rotation]
    _, still = run_example(phantom, "spin_echo_2d.py", "kview_128x128_2D_Cartesian")
    image = rotated_image(phantom, tmp_path, angles)
    for other, (_, other_turn) in PLACES.items():
        match = correlation(image, turned_image(still, other_turn))
        assert match > 0.99 if other == rotation else match < 0.9, (other, match)
    classes = ref.tissue_classes(phantom.folder, (SIZE, SIZE, 1))

    def mask(voxels):
        z, y, x = voxels
        u, v = turn(x - SIZE // 2, y - SIZE // 2)
        out = np.zeros(image.shape, bool)
        where = pixels_of("slice", (z, v + SIZE // 2, u + SIZE // 2), image.shape)
        out[tuple(np.rint(w).astype(int) for w in where)] = True
        return out

    head = mask(np.nonzero((classes > 0) & (classes != ref.MARKER)))
    found = ref.brightest_outside_head(image, head)
    assert ref.dilate(mask(np.nonzero(classes == ref.MARKER)), 1)[found], found
