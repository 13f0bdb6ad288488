"""python -m vortiq: the engine program, as the `vortiq` command."""

from .engine_program import main

main()
