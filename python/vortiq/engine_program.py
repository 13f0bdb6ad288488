"""The engine program `vortiq` that this package carries: its path, and a start that hands it
this process (the `vortiq` command of an install and `python -m vortiq`)."""

import os
import sys
from pathlib import Path

# The build puts the engine beside the package's modules; pip installs that tree as it is.
PROGRAM = Path(__file__).resolve().parent / "bin" / "vortiq"


def path():
    """The engine program's path; FileNotFoundError (naming it) when this package has none."""
    if not os.access(PROGRAM, os.X_OK):
        raise FileNotFoundError(f"the engine program {PROGRAM} is missing or not executable: "
                                "rebuild the kit or reinstall the package")
    return PROGRAM


def main():
    """Runs the engine with this process's arguments, standard streams and exit status."""
    try:
        program = path()
    except FileNotFoundError as error:
        sys.exit(f"vortiq: {error}")
    os.execv(program, [str(program)] + sys.argv[1:])
