"""Reading ISMRMRD files back through h5py, the test phantom's markers, and example scripts
with changed constants."""

import os
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np

SOURCE_DIR = Path(os.environ.get("KIT_SOURCE_DIR", Path(__file__).resolve().parents[3]))

MRD = "{http://www.ismrm.org/ISMRMRD}"

# Two dots of different brightness in different quadrants: a mirror, a transpose or a point
# reflection moves the bright one onto a pixel the phantom leaves empty.
MARKERS = {(90, 40): 1.0, (20, 100): 0.5}  # (x, y): proton density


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


def check_header_with_library(path, folder):
    """The header as ismrmrd_test_xml (ismrmrd-tools) reads it: the library's parser must take
    it (it aborts on a missing or malformed required element). The tool writes its copies of
    the header into its working directory, the test's folder."""
    import shutil
    import subprocess

    import h5py

    tool = shutil.which("ismrmrd_test_xml")
    assert tool, "ismrmrd-tools is not installed"
    with h5py.File(path, "r") as f:
        xml = f["dataset/xml"][0]
    header_file = Path(folder) / "header.xml"
    header_file.write_bytes(xml if isinstance(xml, bytes) else xml.encode())
    result = subprocess.run([tool, str(header_file)], capture_output=True, timeout=60,
                            cwd=folder)
    assert result.returncode == 0, result.stderr.decode()


def header_value(header, path):
    node = header.find("/".join(MRD + part for part in path.split("/")))
    assert node is not None, path
    return node.text
