"""Every example script compiles and plays in the engine and acquires exactly the file its
viewer reads, the large variants included; the 256 x 256 variants also image a point source
at its place."""

import subprocess

import numpy as np
import pytest

import sequence_reference as ref
from conftest import BUILD_DIR, SEQUENCES, kspace_recon, viewer_sizes

VIEWERS = {
    "gradient_echo_2d.py": "kview_128x128_2D_Cartesian",
    "gradient_echo_2d_256.py": "kview_2",
    "gradient_echo_2d_t2star.py": "kview_128x128_2D_Cartesian",
    "spin_echo_2d.py": "kview_128x128_2D_Cartesian",
    "spin_echo_2d_t2w.py": "kview_128x128_2D_Cartesian",
    "spin_echo_2d_256.py": "kview_2",
    "spin_echo_multislice.py": "kview_128x128x24_2D_multislice",
    "spin_echo_multislice_256.py": "kview_multislice_256x256x24",
    "multi_echo_2d.py": "kview_128x128x16_2D_multiecho",
    "multi_echo_2d_256.py": "kview_multiecho_256x256x16",
    "fast_spin_echo_t2w.py": "kview_128x128_FSE_T2W",
    "fast_spin_echo_pdw.py": "kview_128x128_FSE_PDW",
    "fast_spin_echo_t2w_256.py": "kview_256x256_FSE_T2W",
    "fast_spin_echo_pdw_256.py": "kview_256x256_FSE_PDW",
    "fast_spin_echo_multislice_t2w.py": "kview_128x128x24_2D_multislice_FSE_T2W",
    "fast_spin_echo_multislice_pdw.py": "kview_128x128x24_2D_multislice_FSE_PDW",
    "fast_spin_echo_multislice_t2w_256.py": "kview_256x256x24_FSE_T2W",
    "fast_spin_echo_multislice_pdw_256.py": "kview_256x256x24_FSE_PDW",
    "echo_planar_2d.py": "kview_128x128_2D_EPI",
    "gradient_echo_3d.py": "kview_128x128x32_3D",
    "gradient_echo_3d_128.py": "kview_128x128x128_3D",
    "gradient_echo_3d_256x32.py": "kview_256x256x32_3D",
    "gradient_echo_3d_256.py": "kview_256x256x256_3D",
}


def run_engine(folder, maps, script, saves=()):
    """Plays `script` on a one-voxel phantom given as {map: value}; returns the signal. `saves`
    are further save commands after the signal's."""
    lines = ["clear", "set dim 1 1 1", "set actual-dim 1 1 1"]
    for name, value in maps.items():
        np.full(1, value, "<f4").tofile(folder / f"{name}.raw")
        lines.append(f'set {name} "{name}.raw"')
    lines += ['add b1- "one.raw"', f'set sequence "{SEQUENCES / script}"', "start",
              'save complex "signal${CHANNEL}.raw"', *saves, "quit"]
    np.ones(1, "<f4").tofile(folder / "one.raw")  # a receive channel of gain 1, phase 0
    done = subprocess.run([str(BUILD_DIR / "bin" / "vortiq")], input="\n".join(lines) + "\n",
                          text=True, cwd=folder, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return np.fromfile(folder / "signal0.raw", "<c8")


def test_every_example_has_a_viewer():
    scripts = {p.name for p in SEQUENCES.glob("*.py") if not p.name.startswith("sequence_")}
    # The radial sequence is reconstructed by recon, the phase contrast and the diffusion
    # weighting by their own scripts.
    assert scripts == set(VIEWERS) | {"radial_gradient_echo_2d.py", "phase_contrast_2d.py",
                                      "diffusion_spin_echo_epi.py"}


# An empty phantom (no proton density) plays the whole timeline at almost no cost: every
# acquisition still appends its samples, all zero.
@pytest.mark.parametrize("script", VIEWERS)
def test_acquires_the_viewers_file(tmp_path, script):
    n, depth, _ = viewer_sizes(VIEWERS[script])
    signal = run_engine(tmp_path, {"pd": 0.0, "t1": 1000.0, "t2": 100.0}, script)
    assert signal.size == n * n * depth


def test_radial_acquires_its_spokes(tmp_path):
    c = ref.script_constants(SEQUENCES / "radial_gradient_echo_2d.py")
    signal = run_engine(tmp_path, {"pd": 0.0, "t1": 1000.0, "t2": 100.0},
                        "radial_gradient_echo_2d.py")
    assert signal.size == c["SPOKES"] * c["MATRIX"] * c["OVERSAMPLING"]


# One isochromat 20 mm right of and 30 mm above the centre: with every line at its row and
# the receiver centring the field of view, its image is a peak at pixel (128 + 20, 128 - 30)
# of the 1 mm grid. Lines in a wrong order scramble the phase ramp along y and smear it.
@pytest.mark.parametrize("script", ["gradient_echo_2d_256.py", "spin_echo_2d_256.py",
                                    "fast_spin_echo_t2w_256.py", "fast_spin_echo_pdw_256.py"])
def test_point_source_lands_on_its_pixel(tmp_path, script):
    run_engine(tmp_path, {"pd": 1.0, "t1": 1000.0, "t2": 100.0, "gx": 20.0, "gy": -30.0,
                          "gz": 0.0}, script)
    image = kspace_recon(VIEWERS[script], tmp_path / "signal0.raw", tmp_path)[0]
    row, column = np.unravel_index(np.argmax(image), image.shape)
    assert (row, column) == (98, 148)
    # Measured: 0.997 (FSE, whose T2 steps spread a little along y) to 1.0 of the energy in
    # the 3 x 3 neighbourhood; T2W data through the PDW viewer leave 0.0005 there.
    peak = (image[97:100, 147:150] ** 2).sum() / (image ** 2).sum()
    assert peak > 0.9
