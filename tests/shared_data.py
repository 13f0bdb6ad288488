"""Where the shared data lies (real Pulseq files, the EPI benchmark): the folder that
KIT_SHARED_DIR names, else `shared` beside the checkout. The tests, the fuzz seed script and the
benchmarks find it here and nowhere else."""

import os
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[1]
VARIABLE = "KIT_SHARED_DIR"


def shared_folder(*parts):
    """The shared data's folder, or the sub-folder `parts` of it; a missing one is an error
    naming it."""
    root = Path(os.environ[VARIABLE]) if os.environ.get(VARIABLE) else CHECKOUT.parent / "shared"
    folder = root.joinpath(*parts)
    if not folder.is_dir():
        raise FileNotFoundError(
            f"The shared data folder {folder} is missing: put the shared data beside the "
            f"checkout ({CHECKOUT.parent / 'shared'}) or name its folder in {VARIABLE}.")
    return folder
