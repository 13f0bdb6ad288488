"""Receive-coil maps under sub-voxels: the head phantom's four coils have phases that wrap by
a whole turn between the two central rows (and columns) of voxels. Blended linearly, the
sub-voxels between such voxels got a phase near 0 and cancelled each other, leaving a dark
cross through the root-sum-of-squares image (rows and columns at 0.47 against 0.57 beside
them before the mend, measured); blended along the shorter arc, the centre is as bright as
its surroundings."""

import subprocess

import numpy as np

from conftest import BUILD_DIR, SEQUENCES, _head_phantom_module, kspace_recon

SIZE, COILS, SUBVOXELS = 64, 4, 4  # 4 mm voxels on the 256 mm field of view: 2 x 2 pixels


def test_four_coil_image_has_no_dark_cross(tmp_path):
    _head_phantom_module().write_phantom(tmp_path / "phantom", SIZE, 1, coils=COILS,
                                         field=1.5, fov=256.0, thickness=5.0,
                                         subvoxels=SUBVOXELS)
    commands = (tmp_path / "phantom" / "phantom.vq").read_text() + (
        f'set sequence "{SEQUENCES / "spin_echo_2d.py"}"\nstart\n'
        'save complex "signal${CHANNEL}.raw"\nquit\n')
    done = subprocess.run([str(BUILD_DIR / "bin" / "vortiq")], input=commands.encode(),
                          cwd=tmp_path, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    rss = np.sqrt(sum(kspace_recon("kview_128x128_2D_Cartesian", tmp_path / f"signal{c}.raw",
                                   tmp_path / f"coil{c}")[0] ** 2 for c in range(COILS)))
    # Voxel 31 (the last before the wrap) sits at pixel 62 and its sub-voxels reach pixel 63.
    # Window: white matter between the ventricles, uniform along both axes.
    window = slice(60, 68)
    for name, profile in (("row", rss[56:72, window].mean(axis=1)),
                          ("column", rss[window, 56:72].mean(axis=0))):
        centre = profile[6:9]  # pixels 62 to 64
        beside = profile[[4, 5, 9, 10]].mean()  # pixels 60, 61, 65 and 66
        assert np.all(np.abs(centre / beside - 1) < 0.02), (name, centre, beside)
