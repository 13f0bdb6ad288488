#!/usr/bin/env python3
"""Runs every tutorial notebook in examples/notebooks/ (or those named) in a scratch folder and
writes its pictures, in the order the notebook draws them, to docs/images/tutorials/ as
<notebook>_<n>.png, for docs/tutorials.md.

    /usr/bin/python3 examples/tools/tutorial_pictures.py [--kernel NAME] [notebook.ipynb ...]

The kernel must import vortiq: a registered environment (--kernel, see the README) or, with
the default kernel, PYTHONPATH naming build/python by its absolute path.
"""

import argparse
import base64
import json
import subprocess
import sys
import tempfile
from pathlib import Path

KIT = Path(__file__).resolve().parents[2]


def pictures(notebook):
    """The PNG outputs of an executed notebook, in cell order."""
    cells = json.loads(notebook.read_text())["cells"]
    for cell in cells:
        for output in cell.get("outputs", []):
            if output.get("output_type") == "error":
                sys.exit(f"{notebook.name}: {output['ename']}: {output['evalue']}")
            if "image/png" in output.get("data", {}):
                yield base64.b64decode(output["data"]["image/png"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kernel", help="the notebook kernel to run them in")
    parser.add_argument("notebooks", nargs="*", type=Path,
                        default=sorted((KIT / "examples" / "notebooks").glob("*.ipynb")))
    args = parser.parse_args()
    out = KIT / "docs" / "images" / "tutorials"
    out.mkdir(parents=True, exist_ok=True)
    for notebook in args.notebooks:
        with tempfile.TemporaryDirectory() as scratch:
            executed = Path(scratch) / notebook.name  # the kernel runs in the scratch folder
            executed.write_bytes(notebook.read_bytes())
            command = [sys.executable, "-m", "nbconvert", "--to", "notebook", "--execute",
                       "--inplace", executed.name]
            if args.kernel:
                command.insert(-1, f"--ExecutePreprocessor.kernel_name={args.kernel}")
            done = subprocess.run(command, cwd=scratch, capture_output=True, text=True)
            if done.returncode:
                sys.exit(f"{notebook.name} failed:\n{done.stderr[-3000:]}")
            for old in out.glob(f"{notebook.stem}_*.png"):
                old.unlink()
            for n, png in enumerate(pictures(executed)):
                (out / f"{notebook.stem}_{n}.png").write_bytes(png)
                print(f"wrote {out / f'{notebook.stem}_{n}.png'}")


if __name__ == "__main__":
    main()
