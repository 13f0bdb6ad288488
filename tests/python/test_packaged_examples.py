"""What the package carries from examples/: the head phantom, the sequence library, the Pulseq
files and the engine program, found by name, with clear errors for a wrong one."""

import numpy as np
import pytest

import vortiq
from conftest import SOURCE_DIR
import head_phantom  # the generator in examples/phantoms, which the package carries


def test_head_is_the_generator_s_phantom():
    maps = vortiq.phantoms.head_maps(24, coils=2, field=3.0, fov_mm=200.0, thickness_mm=3.0)
    classes = head_phantom.tissue_map(24, 1)
    pd, t1, t2 = head_phantom.tissue_values(classes, 3.0)
    np.testing.assert_array_equal(maps["t1"], t1[0])
    np.testing.assert_array_equal(maps["t2star"], head_phantom.t2star_values(classes, t2, 3.0)[0])
    gain, phase = maps["coils"][1]
    np.testing.assert_array_equal(gain, head_phantom.coil_sensitivities(24, 1, 2)[1, 0, ..., 0])
    assert maps["fov_mm"] == (200.0, 200.0, 3.0)
    phantom = vortiq.phantoms.head(24, depth=4, coils=2)
    assert (phantom.dim, phantom.fov_mm, phantom.receive_channels) == (
        (24, 24, 4), (256.0, 256.0, 4 * 256.0 / 24), 2)
    with pytest.raises(ValueError, match="field: expected 1.5 or 3.0 tesla"):
        vortiq.phantoms.head(16, field=7.0)


def test_examples_by_name():
    names = vortiq.examples.sequence_names()
    on_disk = {p.stem for p in (SOURCE_DIR / "examples" / "sequences").glob("*.py")}
    assert set(names) == on_disk - {"sequence_blocks", "sequence_library"}
    assert vortiq.examples.sequence("spin_echo_2d").acquisition_samples == 128 * 128
    seq_files = {p.relative_to(SOURCE_DIR / "examples" / "pulseq").with_suffix("").as_posix()
                 for p in (SOURCE_DIR / "examples" / "pulseq").rglob("*.seq")}
    assert set(vortiq.examples.pulseq_names()) == seq_files
    for find in (vortiq.examples.sequence_path, vortiq.examples.pulseq_path):
        with pytest.raises(ValueError, match="no example .* 'nonesuch'; there are: "):
            find("nonesuch")
    library = vortiq.examples.library()
    library.gradient_echo("small", "16 x 16", matrix=16, fov_mm=128.0, slice_mm=5.0, tr=8000.0,
                          te=3000.0, flip_deg=20.0, dwell=20.0, dummy_scans=2,
                          system=library.CLINICAL_SYSTEM)
    assert vortiq.Sequence.recorded().acquisition_samples == 16 * 16


def test_engine_program_missing(monkeypatch, tmp_path):
    assert vortiq.engine_program.path().is_file()
    monkeypatch.setattr(vortiq.engine_program, "PROGRAM", tmp_path / "bin" / "vortiq")
    with pytest.raises(FileNotFoundError, match="engine program .* is missing or not executable"):
        vortiq.engine_program.path()
