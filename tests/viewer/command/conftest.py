import os
import pathlib

import pytest


@pytest.fixture(scope="session")
def build_dir():
    return pathlib.Path(os.environ.get("KIT_BUILD_DIR", "build"))


@pytest.fixture(scope="session")
def kspace_recon(build_dir):
    path = build_dir / "bin" / "kspace-recon"
    if not path.exists():
        pytest.fail(f"kspace-recon not built at {path}")
    return path
