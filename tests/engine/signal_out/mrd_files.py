"""Reading ISMRMRD files back through h5py (mrd_reference's reading), the test phantom's
markers, and example scripts with changed constants."""

import os
from pathlib import Path

from mrd_reference import read_mrd  # noqa: F401 (the tests import it from here)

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
