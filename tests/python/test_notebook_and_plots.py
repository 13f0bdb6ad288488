"""The quickstart notebook runs from top to bottom; the plots draw what the sequence holds."""

import json
import os
import subprocess
import sys

import matplotlib
import numpy as np
import pytest

matplotlib.use("Agg")

import vortiq  # noqa: E402
import vortiq.plot  # noqa: E402
from conftest import BUILD_DIR, SOURCE_DIR  # noqa: E402

NOTEBOOK = SOURCE_DIR / "examples" / "notebooks" / "quickstart.ipynb"


def test_quickstart_notebook_runs(tmp_path):
    out = tmp_path / "quickstart.ipynb"
    # The kernel's own inline backend draws the figures into the notebook.
    environment = {k: v for k, v in os.environ.items() if k != "MPLBACKEND"}
    environment.update(KIT_BUILD_DIR=str(BUILD_DIR), PYDEVD_DISABLE_FILE_VALIDATION="1")
    # On the sanitizer build: the notebook tools (zmq, sqlite, OpenSSL, libxml2) keep memory
    # until exit; the package's own leaks are checked in this test process.
    environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    done = subprocess.run([sys.executable, "-m", "nbconvert", "--to", "notebook", "--execute",
                           "--ExecutePreprocessor.timeout=240", "--output", str(out),
                           str(NOTEBOOK)], cwd=NOTEBOOK.parent, env=environment,
                          capture_output=True, text=True, timeout=280)
    assert done.returncode == 0, done.stderr[-3000:]
    cells = json.loads(out.read_text())["cells"]
    outputs = [o for c in cells if c["cell_type"] == "code" for o in c["outputs"]]
    assert not [o for o in outputs if o["output_type"] == "error"]
    images = [o for o in outputs if "image/png" in o.get("data", {})]
    assert len(images) == 3  # diagram, k-space, image
    texts = "".join("".join(o.get("data", {}).get("text/plain", "")) for o in outputs)
    assert "(4, 4096)" in texts and "complex64" in texts


def test_sequence_diagram_and_trajectory(small_echo):
    fig = vortiq.plot.sequence(small_echo, t_range=(0, 6000))
    axes = fig.axes
    assert [a.get_ylabel().split("\n")[0] for a in axes] == [
        "RF |B1|", "RF phase", "GX", "GY", "GZ", "ADC"]
    assert axes[-1].get_xlim() == (0.0, 6.0)  # milliseconds
    gx = axes[2].lines[0].get_ydata()
    w = small_echo.waveforms()
    assert np.nanmax(gx) == pytest.approx(w.gx.max())
    assert len(axes[-1].collections[0].get_paths()) == 2  # two read-out windows in 6 ms
    fig = vortiq.plot.kspace(small_echo, windows=slice(0, 3))
    lines = fig.axes[0].lines
    assert len(lines) == 6  # a line and its dots per window
    np.testing.assert_allclose(lines[0].get_xdata(), small_echo.kspace()[:16, 0])
    with pytest.raises(ValueError, match="t_range: the end must come after the start"):
        vortiq.plot.sequence(small_echo, t_range=(5, 5))
    with pytest.raises(ValueError, match="axes: expected two of"):
        vortiq.plot.kspace(small_echo, axes=("x", "x"))
