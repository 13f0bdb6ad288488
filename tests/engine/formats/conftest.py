"""A small asymmetric phantom and the helpers that read ISMRMRD files back through h5py."""

import os
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(os.environ.get("KIT_SOURCE_DIR", Path(__file__).resolve().parents[3]))

MRD = "{http://www.ismrm.org/ISMRMRD}"

# Two dots of different brightness in different quadrants: a mirror, a transpose or a point
# reflection moves the bright one onto a pixel the phantom leaves empty.
MARKERS = {(90, 40): 1.0, (20, 100): 0.5}  # (x, y): proton density


@pytest.fixture
def marker_phantom(tmp_path):
    """Writes a 128 x 128 x 1 phantom of the two markers and returns its command lines. T2 of
    2 ms leaves no transverse magnetisation from one 10 ms repetition to the next, so a single
    isochromat per voxel gives a clean point spread."""

    def make(size=128, coils=1):
        folder = tmp_path / "phantom"
        folder.mkdir(exist_ok=True)
        pd = np.zeros((1, size, size), "<f4")
        for (x, y), value in MARKERS.items():
            pd[0, y * size // 128, x * size // 128] = value
        pd.tofile(folder / "pd.raw")
        np.full_like(pd, 1000.0).tofile(folder / "t1.raw")
        np.full_like(pd, 2.0).tofile(folder / "t2.raw")
        lines = [f"set dim {size} {size} 1", "set actual-dim 256 256 5",
                 f'set pd "{folder}/pd.raw"', f'set t1 "{folder}/t1.raw"',
                 f'set t2 "{folder}/t2.raw"']
        if coils > 1:
            lines.insert(0, "clear")
            for c in range(coils):
                # Distinct constant gains and phases tell the channels apart.
                coil = np.stack([np.full(pd.shape, 1.0 + c, "<f4"),
                                 np.full(pd.shape, 0.5 * c, "<f4")], axis=-1)
                coil.tofile(folder / f"coil{c}.raw")
                lines.append(f'add b1- "{folder}/coil{c}.raw" dtype=complex64')
        return "\n".join(lines) + "\n"

    return make


def example_variant(tmp_path, name, replace=()):
    """A copy of an example sequence script with some of its constants changed, importable from
    a temporary folder."""
    text = (SOURCE_DIR / "examples" / "sequences" / name).read_text()
    for old, new in replace:
        assert old in text
        text = text.replace(old, new)
    path = tmp_path / name
    path.write_text(f"import sys\nsys.path.insert(0, {str(SOURCE_DIR / 'examples' / 'sequences')!r})\n"
                    + text)
    return path


def read_mrd(path):
    """The header (an XML tree), the acquisition headers, the samples as complex arrays of
    (channels, samples) and the trajectories as (samples, dimensions) arrays."""
    import h5py

    with h5py.File(path, "r") as f:
        xml = f["dataset/xml"][0]
        acquisitions = f["dataset/data"][:]
    header = ET.fromstring(xml.decode() if isinstance(xml, bytes) else xml)
    heads = acquisitions["head"]
    data, traj = [], []
    for head, d, t in zip(heads, acquisitions["data"], acquisitions["traj"]):
        pairs = np.asarray(d, "<f4").reshape(head["active_channels"], head["number_of_samples"], 2)
        data.append(pairs[..., 0] + 1j * pairs[..., 1])
        traj.append(np.asarray(t, "<f4").reshape(head["number_of_samples"],
                                                 head["trajectory_dimensions"]))
    return header, heads, data, traj


def header_value(header, path):
    node = header.find("/".join(MRD + part for part in path.split("/")))
    assert node is not None, path
    return node.text
