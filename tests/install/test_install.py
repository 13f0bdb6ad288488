"""The installed package from a folder outside the checkout: the engine command, the kit's one
version, the quickstart of the README and every tutorial notebook."""

import json
import re
import shutil
from pathlib import Path

import pytest

from conftest import KERNEL, SOURCE_DIR

NOTEBOOKS = sorted((SOURCE_DIR / "examples" / "notebooks").glob("*.ipynb"))
# What each tutorial must print besides its pictures (diagram, k-space, image at least).
PRINTS = {
    "quickstart": ["(4, 4096)", "complex64"],
    "pulseq_to_image": ["[BLOCKS]", "48 acquisitions", "<x>48</x>",
                        "largest difference from the image of the simulated signal: 0.0\n"],
    "contrast_and_noise": ["T2* predicts", "RF spoiling", "white matter SNR"],
    "motion": ["period_ms=30", "largest signal outside the head"],
}


def kit_version():
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"^project\(\S+ VERSION ([0-9.]+)", text, re.MULTILINE).group(1)


def test_engine_command_and_version(run_in_venv, venv):
    python = str(venv / "bin" / "python")
    assert shutil.which("vortiq", path=run_in_venv(["printenv", "PATH"]).stdout.strip()) == str(
        venv / "bin" / "vortiq")
    version = kit_version()
    for command in (["vortiq", "--version"], [python, "-m", "vortiq", "--version"]):
        done = run_in_venv(command)
        assert (done.returncode, done.stdout) == (0, f"vortiq {version}\n"), done.stderr
    done = run_in_venv([python, "-c", "import vortiq; print(vortiq.__version__)"])
    assert done.stdout == f"{version}\n", done.stderr
    # Standard input, standard error and the exit status are the engine's own.
    for command in (["vortiq"], [python, "-m", "vortiq"]):
        done = run_in_venv(command, input="version\nfrobnicate 1\n")
        assert (done.returncode, done.stdout) == (1, "version\nfrobnicate 1\n")
        assert 'Unknown command "frobnicate"' in done.stderr


def test_quickstart_from_any_folder(run_in_venv, venv, outside):
    """The phantom generator and the example sequences come with the package: from Python, and
    through the command language with the phantom's command file."""
    script = """
import numpy as np, vortiq
# One isochromat per voxel keeps it quick (it warns that the spoilers need more).
phantom = vortiq.phantoms.head(16, coils=2, subvoxels=(1, 1, 1))
sequence = vortiq.examples.sequence("gradient_echo_2d")
signal = vortiq.simulate(phantom, sequence, progress=False)
print(signal.shape, signal.dtype, bool(np.isfinite(signal).all()))
print(vortiq.phantoms.write_head("head", 16, coils=2, subvoxels=1))
print(vortiq.examples.sequence_path("spin_echo_2d"))
"""
    done = run_in_venv([str(venv / "bin" / "python"), "-c", script])
    assert done.returncode == 0, done.stderr[-3000:]
    lines = done.stdout.splitlines()
    assert lines[0] == "(2, 16384) complex64 True"
    commands, sequence_script = lines[1], lines[2]
    assert SOURCE_DIR.resolve() not in Path(sequence_script).parents
    session = (f"{(outside / commands).read_text()}set sequence \"{sequence_script}\"\nstart\n"
               "save complex \"se_coil${CHANNEL}.raw\"\n")
    done = run_in_venv(["vortiq"], input=session)
    assert done.returncode == 0, done.stderr[-3000:]
    sizes = [(outside / f"se_coil{k}.raw").stat().st_size for k in range(2)]
    assert sizes == [128 * 128 * 8] * 2


@pytest.mark.parametrize("notebook", NOTEBOOKS, ids=[n.stem for n in NOTEBOOKS])
def test_tutorial_runs(run_in_venv, venv, outside, notebook):
    copy = outside / notebook.name
    shutil.copy(notebook, copy)
    # Debian's notebook tools with the environment registered as a kernel, as the README says.
    done = run_in_venv(["/usr/bin/python3", "-m", "nbconvert", "--to", "notebook", "--execute",
                        "--inplace", f"--ExecutePreprocessor.kernel_name={KERNEL}",
                        "--ExecutePreprocessor.timeout=200", copy.name], timeout=260)
    assert done.returncode == 0, done.stderr[-3000:]
    cells = json.loads(copy.read_text())["cells"]
    outputs = [o for c in cells if c["cell_type"] == "code" for o in c["outputs"]]
    assert not [o for o in outputs if o["output_type"] == "error"]
    images = [o for o in outputs if "image/png" in o.get("data", {})]
    assert len(images) >= 3  # the sequence diagram, the k-space and the image
    texts = "".join("".join(o.get("data", {}).get("text/plain", "")) + "".join(o.get("text", ""))
                    for o in outputs)
    for expected in PRINTS.get(notebook.stem, []):
        assert expected in texts
