"""The diffusion example: the head phantom's diffusion map through examples/sequences/
diffusion_spin_echo_epi.py and the ADC of examples/recon/diffusion_adc.py, tissue by tissue,
against the phantom's own diffusivities."""

import importlib.util
import os
import subprocess
from pathlib import Path

import numpy as np

SOURCE_DIR = Path(os.environ["KIT_SOURCE_DIR"])
BUILD_DIR = Path(os.environ["KIT_BUILD_DIR"])
SEQUENCES = SOURCE_DIR / "examples" / "sequences"


def _module(path):
    spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_adc_of_each_brain_tissue_matches_the_phantom(tmp_path):
    phantom = _module(SOURCE_DIR / "examples" / "phantoms" / "head_phantom.py")
    recon = _module(SOURCE_DIR / "examples" / "recon" / "diffusion_adc.py")
    matrix, b_value = recon.protocol()
    # The docs' case at a quarter of its ensemble: 2 x 2 x 16 isochromats per voxel.
    phantom.write_phantom(tmp_path, matrix, 1, coils=1, field=1.5, fov=256.0, thickness=5.0,
                          subvoxels=2, isochromats=16)
    commands = (tmp_path / "phantom.vq").read_text() + (
        f'set diffusion "{tmp_path / "diffusion.raw"}"\n'
        f'set sequence "{SEQUENCES / "diffusion_spin_echo_epi.py"}"\nstart\n'
        'save complex "signal${CHANNEL}.raw"\nquit\n')
    done = subprocess.run([str(BUILD_DIR / "bin" / "vortiq")], input=commands, text=True,
                          cwd=tmp_path, capture_output=True, timeout=280)
    assert done.returncode == 0, done.stderr
    signal = np.fromfile(tmp_path / "signal0.raw", "<c8")
    truth = np.fromfile(tmp_path / "diffusion.raw", "<f4").reshape(matrix, matrix)
    # The bounds: white matter (744 interior pixels of 64 isochromats, bD = 0.7) holds its ADC
    # to 0.5 % (one standard error of the ensemble): the 3 % goal; grey matter (200 pixels, a
    # one-pixel ring and the nuclei) to 1 %, plus its point-spread mixing with white matter of
    # about 2 %; CSF (52 pixels, bD = 3) only to 5 %: three standard errors. docs/diffusion.md
    # gives the figures of the full ensemble.
    for tissue, bound in (("white matter", 0.03), ("grey matter", 0.05), ("csf", 0.15)):
        d = phantom.DIFFUSIVITY[tissue]
        mask = recon.interior(truth == np.float32(d))
        assert mask.sum() > 40, tissue
        adc = recon.by_region(signal, matrix, b_value, mask)
        assert abs(adc / d - 1) < bound, (tissue, adc)
    # The map itself: finite where the head gives signal, and CSF brighter than the brain.
    adc, magnitude = recon.adc_map(signal, matrix, b_value)
    csf = recon.interior(truth == np.float32(3.0e-3))
    white = recon.interior(truth == np.float32(0.7e-3))
    assert np.nanmedian(adc[csf]) > 2 * np.nanmedian(adc[white])
    assert magnitude.shape == (4, matrix, matrix)
