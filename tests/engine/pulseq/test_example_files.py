"""The Pulseq files the kit ships: the example sequences' files are what the kit writes from the
scripts now (written again, byte for byte), every shipped file reads with the strict reader and
in the engine, and the toolbox files are the shared ones."""

import os
import pathlib
import subprocess

import pytest

import pulseq_strict
from shared_data import shared_folder

BUILD = pathlib.Path(os.environ.get("KIT_BUILD_DIR", "build")).resolve()
SOURCE = pathlib.Path(os.environ.get("KIT_SOURCE_DIR", ".")).resolve()
FOLDER = SOURCE / "examples" / "pulseq"
SHIPPED = sorted(FOLDER.glob("*.seq")) + sorted((FOLDER / "toolbox").glob("*.seq"))


def test_the_example_files_are_what_the_kit_writes_now(tmp_path):
    commands = (FOLDER / "write_examples.vq").read_text()
    written = commands.replace('"examples/pulseq/', f'"{tmp_path}/')
    run = subprocess.run([BUILD / "bin" / "vortiq"], input=written, text=True, cwd=SOURCE,
                         capture_output=True, env=dict(os.environ, OMP_NUM_THREADS="1"))
    assert run.returncode == 0, run.stderr
    names = sorted(p.name for p in tmp_path.glob("*.seq"))
    assert names == sorted(p.name for p in FOLDER.glob("*.seq"))
    for name in names:
        assert (tmp_path / name).read_bytes() == (FOLDER / name).read_bytes(), (
            f"{name} is stale: run build/bin/vortiq examples/pulseq/write_examples.vq")


@pytest.mark.parametrize("path", SHIPPED, ids=lambda p: p.name)
def test_every_shipped_file_reads_strictly_and_in_the_engine(path):
    records = pulseq_strict.read(path)
    assert records["blocks"]
    run = subprocess.run([BUILD / "bin" / "vortiq"], input=f'set sequence "{path}"\nshow\n',
                         text=True, capture_output=True)
    assert run.returncode == 0, run.stderr


def test_the_toolbox_files_are_the_shared_ones():
    for path in (FOLDER / "toolbox").glob("*.seq"):
        assert path.read_bytes() == (shared_folder("pulseq") / path.name).read_bytes()
    assert (FOLDER / "toolbox" / "LICENSE").read_bytes() == \
        (shared_folder("pulseq") / "LICENSE").read_bytes()
