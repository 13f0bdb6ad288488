#!/usr/bin/env python3
"""Cost of `set isochromats-per-voxel N`: one vortiq run of the 2D gradient echo example on a
64 x 64 head phantom with a T2* map for N = 1, 4 and 16, each against N times the run with
N = 1 measured in the same process (the engine's own "info time", so start-up and script
compilation stay out). A ratio of 1.00 means N isochromats cost exactly N times one.

    /usr/bin/python3 bench/engine/isochromats_per_voxel_bench.py [--build build] [--repeat 3]
"""

import argparse
import re
import subprocess
import sys
import tempfile
from pathlib import Path

KIT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(KIT / "examples" / "phantoms"))

import head_phantom  # noqa: E402

SCRIPT = KIT / "examples" / "sequences" / "gradient_echo_2d.py"


def run_ms(vortiq, folder, isochromats):
    commands = (folder / "phantom.vq").read_text() + (
        f"set isochromats-per-voxel {isochromats}\n"
        f'set sequence "{SCRIPT}"\nstart\nquit\n')
    done = subprocess.run([str(vortiq)], input=commands, text=True, capture_output=True,
                          cwd=folder, check=True)
    count = re.search(r"info number of isochromats: (\d+)", done.stdout).group(1)
    return int(re.search(r"info time: (\d+)msec", done.stdout).group(1)), int(count)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=KIT / "build")
    parser.add_argument("--repeat", type=int, default=3, help="runs per N; the best counts")
    args = parser.parse_args()
    vortiq = args.build.resolve() / "bin" / "vortiq"
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        head_phantom.write_phantom(folder, 64, 1, 1, 3.0, 256.0, 5.0, 1)
        best = {}
        for _ in range(args.repeat):
            for n in (1, 4, 16):
                ms, count = run_ms(vortiq, folder, n)
                best[n] = min(best.get(n, (ms, count)), (ms, count))
    base = best[1][0]
    for n, (ms, count) in best.items():
        print(f"N = {n:2d}: {count:8d} isochromats, {ms:6d} ms, "
              f"{ms / (n * base):.2f} x N times the N = 1 run")


if __name__ == "__main__":
    main()
