"""Every Cartesian example sequence, simulated on a small head phantom and reconstructed with
its viewer configuration, against the image the independent model (sequence_reference.py)
predicts for the same protocol: the phantom's contrast through the sequence's timing, encoded
in the viewer's line order, with the receiver's FOV centring."""

import inspect
import math

import numpy as np
import pytest

import sequence_library
import sequence_reference as ref
from conftest import SEQUENCES


def protocol(script, family):
    """The script's constants, completed by the family function's keyword defaults (under the
    script's upper-case names where it has them)."""
    defaults = {name: p.default for name, p in inspect.signature(family).parameters.items()
                if p.default is not p.empty}
    constants = ref.script_constants(SEQUENCES / script)
    aliases = {"FOV_MM": "fov_mm", "DWELL_US": "dwell", "DUMMY_SCANS": "dummy_scans",
               "SLICE_SPACING_MM": "slice_spacing_mm", "SLICES": "slices", "TR_US": "tr",
               "ECHO_SPACING_US": "echo_spacing", "PARTITION_FOV_MM": "partition_fov_mm"}
    for upper, lower in aliases.items():
        if upper not in constants and lower in defaults:
            constants[upper] = defaults[lower]
    return constants


def receiver_lines(iso, magnetisation, rows, p, partitions=None, fov_z=None):
    """The centred samples of every line (acquisition order) from the echo magnetisation."""
    n = p["MATRIX"]
    kx = np.arange(n) - n // 2
    kz = np.zeros(len(rows)) if partitions is None \
        else np.asarray(partitions) - p["PARTITIONS"] // 2
    lines = ref.acquire(iso, magnetisation, kx, np.asarray(rows) - n // 2, kz, kx * p["DWELL_US"],
                        p["FOV_MM"], fov_z)
    return ref.centre(lines, rows, partitions) if p.get("CENTRE_FOV", True) else lines


def gradient_echo_lines(iso, p):
    """One excitation per repetition, dummies first; partition outer, row inner."""
    partitions = p.get("PARTITIONS", 1)
    n, dummies = p["MATRIX"], p["DUMMY_SCANS"]
    spoil = (lambda r: math.radians((117.0 * r * (r + 1) / 2.0) % 360.0)) \
        if p.get("RF_SPOILING") else None
    echo = ref.hard_pulse_echoes(iso, [(0.0, math.radians(p["FLIP_DEG"]), 0.0)], [p["TE_US"]],
                                 p["TR_US"], dummies + partitions * n, spoil)[dummies:, 0]
    rows = np.tile(np.arange(n), partitions)
    if partitions == 1:
        return receiver_lines(iso, echo, rows, p)
    return receiver_lines(iso, echo, rows, p, np.repeat(np.arange(partitions), n),
                          p["PARTITION_FOV_MM"])


def spin_echo_lines(iso, p, echoes=1, row_of=lambda shot, echo: shot, shots=None):
    """90x, then refocusing pulses about y half an echo spacing before each echo; lines in
    the order shot, slice, echo, the slices TR/slices apart. The phantom's tissue sits in one
    slice, whose magnetisation every slice's echoes read: its own, and what is left of it in
    the others (one isochromat per voxel does not dephase)."""
    n, dummies, slices = p["MATRIX"], p["DUMMY_SCANS"], p.get("SLICES", 1)
    shots = shots or n
    spacing = p.get("ECHO_SPACING_US", p.get("TE_US"))
    own = np.unique(np.rint(iso.z / p.get("SLICE_SPACING_MM", 1.0)).astype(int)) + slices // 2
    assert own.size == 1, "the model needs the tissue in one slice"
    slot = p["TR_US"] / slices
    pulses = [(0.0, math.pi / 2, 0.0)] + [((e + 0.5) * spacing, math.pi, math.pi / 2)
                                          for e in range(echoes)]
    echo_times = [(s - own[0]) * slot + (e + 1) * spacing
                  for s in range(slices) for e in range(echoes)]
    echo = ref.hard_pulse_echoes(iso, pulses, echo_times, p["TR_US"], dummies + shots)[dummies:]
    order = [(shot, s, e) for shot in range(shots) for s in range(slices) for e in range(echoes)]
    magnetisation = np.array([echo[shot, s * echoes + e] for shot, s, e in order])
    rows = [row_of(shot, e) for shot, _, e in order]
    return receiver_lines(iso, magnetisation, rows, p)


def fast_spin_echo_lines(iso, p):
    n = p["MATRIX"]
    return spin_echo_lines(iso, p, 8, lambda shot, e: ref.fast_spin_echo_row(
        n, p["WEIGHTING"], shot, e), n // 8)


def echo_planar_lines(iso, p):
    """One excitation; line L is centred (L - 64) echo spacings from TE, read forward when L is
    even and backward when it is odd."""
    n, dwell = p["MATRIX"], p["DWELL_US"]
    spacing = 2 * p["RAMP_US"] + n * dwell
    echo = ref.hard_pulse_echoes(iso, [(0.0, math.radians(p["FLIP_DEG"]), 0.0)], [p["TE_US"]],
                                 1e9, 1)[0, 0]
    lines = np.arange(n)
    magnetisation = echo * iso.evolution((lines - n // 2) * spacing)
    s = np.arange(n)
    kx = np.array([s - n // 2, n // 2 - s])  # even lines forward, odd lines backward
    dt = np.array([(s - n // 2) * dwell] * 2)
    samples = ref.acquire(iso, magnetisation, kx, lines - n // 2, np.zeros(n), dt, p["FOV_MM"])
    return ref.centre(samples, lines)


class Case:
    """An example script with its viewer configuration, test phantom, sequence family (for its
    defaults) and model; `ghost_limit`: the largest ghost ratio (outside / inside the head)
    allowed, for the sequences whose images carry artefacts by design."""

    def __init__(self, config, phantom, family, model, ghost_limit=None):
        self.config, self.phantom, self.family, self.model = config, phantom, family, model
        self.ghost_limit = ghost_limit


lib = sequence_library
CASES = {
    "gradient_echo_2d.py": Case("kview_128x128_2D_Cartesian", "slice", lib.gradient_echo,
                                gradient_echo_lines),
    "gradient_echo_2d_t2star.py": Case("kview_128x128_2D_Cartesian", "slice", lib.gradient_echo,
                                       gradient_echo_lines),
    "spin_echo_2d.py": Case("kview_128x128_2D_Cartesian", "slice", lib.spin_echo,
                            spin_echo_lines),
    "spin_echo_2d_t2w.py": Case("kview_128x128_2D_Cartesian", "slice", lib.spin_echo,
                                spin_echo_lines),
    "multi_echo_2d.py": Case("kview_128x128x16_2D_multiecho", "slice", lib.multi_echo,
                             lambda iso, p: spin_echo_lines(iso, p, p["ECHOES"])),
    "gradient_echo_3d.py": Case("kview_128x128x32_3D", "partitions", lib.gradient_echo,
                                gradient_echo_lines),
    # Ghost limit 0.04: measured 0.016 (T2W), 0.012 (PDW) and 0.017 (EPI), about what the
    # plain spin echo shows (0.022, CSF still settling over the first lines); the T2W lines
    # through the PDW viewer (or the reverse) give 0.19 to 0.21, EPI without its odd lines
    # reversed 0.16.
    "fast_spin_echo_t2w.py": Case("kview_128x128_FSE_T2W", "slice", lib.fast_spin_echo,
                                  fast_spin_echo_lines, ghost_limit=0.04),
    "fast_spin_echo_pdw.py": Case("kview_128x128_FSE_PDW", "slice", lib.fast_spin_echo,
                                  fast_spin_echo_lines, ghost_limit=0.04),
    "echo_planar_2d.py": Case("kview_128x128_2D_EPI", "slice", lib.echo_planar,
                              echo_planar_lines, ghost_limit=0.04),
}

MULTISLICE = {
    "spin_echo_multislice.py": Case("kview_128x128x24_2D_multislice", "slice 6 of 24",
                                    lib.spin_echo, spin_echo_lines),
    "fast_spin_echo_multislice_t2w.py": Case("kview_128x128x24_2D_multislice_FSE_T2W",
                                             "slice 6 of 24", lib.fast_spin_echo,
                                             fast_spin_echo_lines),
    "fast_spin_echo_multislice_pdw.py": Case("kview_128x128x24_2D_multislice_FSE_PDW",
                                             "slice 6 of 24", lib.fast_spin_echo,
                                             fast_spin_echo_lines),
}


def layout_of(config):
    for word, layout in (("FSE", "FastSpinEcho"), ("EPI", "EchoPlanar"), ("3D", "Volume"),
                         ("multi", "Interleaved")):
        if word in config:
            return layout
    return "Cartesian"


def simulate_and_model(phantoms, run_example, script, case):
    """(engine magnitude, model magnitude, protocol) of the script on its phantom."""
    p = protocol(script, case.family)
    iso = phantoms[case.phantom].iso
    signal, image = run_example(phantoms[case.phantom], script, case.config)
    lines = case.model(iso, p)
    assert signal.size == lines.size, "the sequence acquires a different number of samples"
    layout = layout_of(case.config)
    kspace = ref.place(layout, lines, p["MATRIX"], image.shape[0], p.get("WEIGHTING"))
    return image, np.abs(ref.reconstruct(kspace, layout == "Volume")), p


def head_pixels(iso, image):
    """Mask of the pixels that hold the phantom's isochromats (2 mm voxels on a 256 mm image:
    voxel i at pixel (i - 16) x scale + M/2)."""
    size = image.shape[-1]
    scale = size // 128
    rows = np.rint(iso.y / 2.0).astype(int) * scale + size // 2
    columns = np.rint(iso.x / 2.0).astype(int) * scale + size // 2
    mask = np.zeros(image.shape[-2:], bool)
    mask[rows, columns] = True
    return mask


# A correct sequence matches the model to 0.9999 and better (measured, docs/sequences.md);
# a misplaced line, a half-FOV shift or the wrong echo at the k-space centre drops well below
# 0.95.
@pytest.mark.parametrize("script", CASES)
def test_image_matches_the_model(phantoms, run_example, script):
    case = CASES[script]
    image, expected, _ = simulate_and_model(phantoms, run_example, script, case)
    assert ref.correlation(image, expected) > 0.95
    if case.ghost_limit is not None:
        mask = head_pixels(phantoms[case.phantom].iso, image[0])
        if image.shape[-1] == 256:  # EPI: the interpolated image; the mask on its own grid
            mask = ref.dilate(mask, 1)
        assert ref.ghost_ratio(image[0], mask) < case.ghost_limit


# With tissue in slice 6 only, that slice holds its image and the 23 others what is left of
# its magnetisation at their echoes: its energy, relative to slice 6, tells the slice timing.
@pytest.mark.parametrize("script", MULTISLICE)
def test_multislice_slice_6_and_its_residue(phantoms, run_example, script):
    case = MULTISLICE[script]
    image, expected, _ = simulate_and_model(phantoms, run_example, script, case)
    # Measured 0.997 to 0.999: what the lattice leaves of other pathways, which the model's
    # perfect pulses do not have.
    assert ref.correlation(image[6], expected[6]) > 0.95
    energy, model_energy = ((v ** 2).sum(axis=(1, 2)) for v in (image, expected))
    assert np.argmax(energy) == 6
    # Measured within 0.006 of the model (slice 6 = 1); slices read in another order, or a
    # slot away from their place, move the entries by 0.02 and more.
    np.testing.assert_allclose(energy / energy[6], model_energy / model_energy[6], atol=0.015)
