#!/usr/bin/env python3
"""What moving tissue costs: vortiq runs of the library's 2D gradient echo and echo-planar
sequences on a 128 x 128 head phantom (2 x 2 sub-voxels) still, translating, on a rigid path
that also turns, with that path and four receive coils that stay with the scanner, and with flow
through a band of vessels, each against the still run of the same phantom measured in the same process, runs
interleaved (the engine's own "info time", so start-up, map reading and script compilation stay
out). The best of --repeat runs of each counts.

    /usr/bin/python3 bench/engine/motion_bench.py [--build build] [--repeat 5] [--threads 1]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

KIT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(KIT / "examples" / "phantoms"))

import head_phantom  # noqa: E402

SEQUENCES = KIT / "examples" / "sequences"
SIZE = 128

# A nod over the scan: translation and rotation changing all the time, in both sequences; and
# its translation alone.
NOD = "".join(f"{t} {0.5 * np.sin(t / 90):.4f} {1.5 * np.sin(t / 140):.4f} 0 "
              f"{2 * np.sin(t / 200):.4f} 0 {3 * np.sin(t / 110):.4f}\n"
              for t in range(0, 4001, 10))
SHIFT = "".join(f"{t} {0.5 * np.sin(t / 90):.4f} {1.5 * np.sin(t / 140):.4f} 0 0 0 0\n"
                for t in range(0, 4001, 10))


def write_case(folder, coils):
    head_phantom.write_phantom(folder, SIZE, 1, coils, 3.0, 256.0, 5.0, 2)
    (folder / "nod.txt").write_text(NOD)
    (folder / "shift.txt").write_text(SHIFT)
    y, x = np.mgrid[0:SIZE, 0:SIZE]
    vessels = (np.abs(x - SIZE // 2) < 3) | (np.abs(y - SIZE // 3) < 2)
    np.where(vessels, 400.0, 0.0).astype("<f4").tofile(folder / "vz.raw")
    np.where(vessels, 150.0, 0.0).astype("<f4").tofile(folder / "vx.raw")


CASES = {
    # name: (coils, extra commands)
    "still": (1, ""),
    "translating": (1, 'set motion "shift.txt"\n'),
    "rigid": (1, 'set motion "nod.txt"\n'),
    "still, 4 coils": (4, ""),
    "rigid, 4 coils": (4, 'set motion "nod.txt"\n'),
    "flow": (1, 'set vx "vx.raw"\nset vz "vz.raw"\n'),
}
AGAINST = {"translating": "still", "rigid": "still", "rigid, 4 coils": "still, 4 coils", "flow": "still"}


def run_ms(vortiq, folder, extra, script, threads):
    commands = (folder / "phantom.vq").read_text() + extra + (
        f'set sequence "{script}"\nstart\nquit\n')
    done = subprocess.run([str(vortiq)], input=commands, text=True, capture_output=True,
                          cwd=folder, check=True, env=dict(os.environ, OMP_NUM_THREADS=threads))
    return int(re.search(r"info time: (\d+)msec", done.stdout).group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=KIT / "build")
    parser.add_argument("--repeat", type=int, default=5, help="runs per case; the best counts")
    parser.add_argument("--threads", default="1")
    args = parser.parse_args()
    vortiq = args.build.resolve() / "bin" / "vortiq"
    with tempfile.TemporaryDirectory() as tmp:
        folders = {}
        for coils in (1, 4):
            folders[coils] = Path(tmp) / f"coils{coils}"
            write_case(folders[coils], coils)
        for script in ("gradient_echo_2d.py", "echo_planar_2d.py"):
            best = {}
            for _ in range(args.repeat):
                for name, (coils, extra) in CASES.items():
                    ms = run_ms(vortiq, folders[coils], extra, SEQUENCES / script, args.threads)
                    best[name] = min(best.get(name, ms), ms)
            print(f"{script} ({args.threads} thread(s)): " +
                  ", ".join(f"{name} {ms} ms" for name, ms in best.items()))
            for name, still in AGAINST.items():
                print(f"  {name}: {best[name] / best[still]:.3f} x {still}")


if __name__ == "__main__":
    main()
