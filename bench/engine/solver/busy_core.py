#!/usr/bin/python3
"""Threaded runs with one busy core: the quiet time of a run on T cores, and its time while a
busy loop holds one of those cores, for a small phantom with many acquisition windows and for
the 1-million-isochromat gradient echo. Prints each case's median over --rounds, and the ratios
busy / quiet and busy / one thread. Given several --vortiq builds (today's and another, say), it
measures them in turn, case by case, so that their rows come from the same minutes.

    bench/engine/solver/busy_core.py [--vortiq build/bin/vortiq ...] [--rounds 5] [--cores 4,all]
                                     [--cases small,medium,large]
"""

import argparse
import os
import re
import statistics
import subprocess
import tempfile
from pathlib import Path

import numpy as np

SMALL = """\
import tamsel
with tamsel.Sequence("windows"):
    with tamsel.Block("b", 2000.0):
        tamsel.RF(0.0, [0.05] * 8, 10.0)
        tamsel.GX(100.0, 1.0)
        tamsel.AD(120.0, 128, 10.0)
    with tamsel.Main():
        with tamsel.Loop("l", 400):
            tamsel.BlockRef("b")
"""

LARGE = """\
import math
import tamsel
with tamsel.Sequence("gre"):
    with tamsel.Block("line", 8000.0):
        tamsel.RF(0.0, [0.02 * math.sin(math.pi * (i + 0.5) / 256) for i in range(256)], 4.0)
        tamsel.GX(1200.0, -1.0, 100.0)
        tamsel.GX(2400.0, 1.0, 100.0)
        tamsel.AD(2600.0, 256, 10.0)
        tamsel.GX(5200.0, 0.0, 100.0)
    with tamsel.Main():
        with tamsel.Loop("pe", 32):
            tamsel.BlockRef("line")
"""


def write_case(folder, name, size, subvoxels, script):
    case = folder / name
    case.mkdir()
    n = size * size
    for map_name, value in (("pd", 1.0), ("t1", 900.0), ("t2", 90.0)):
        np.full(n, value, np.float32).tofile(case / (map_name + ".raw"))
    (case / "seq.py").write_text(script)
    (case / "run.vq").write_text(
        "set dim %d %d 1\nset subvoxel-dim %d %d 1\nset actual-dim 256 256 1\n"
        'set pd "pd.raw"\nset t1 "t1.raw"\nset t2 "t2.raw"\nset sequence "seq.py"\nstart\n'
        % (size, size, subvoxels, subvoxels))
    return case


def run_ms(vortiq, case, cores):
    env = dict(os.environ, OMP_NUM_THREADS=str(len(cores)))
    done = subprocess.run(["taskset", "-c", ",".join(map(str, cores)), vortiq, "run.vq"],
                          cwd=case, env=env, capture_output=True, text=True, check=True)
    return int(re.search(r"info time: (\d+)msec", done.stdout).group(1))


def median_ms(vortiq, case, cores, rounds, busy_core=None):
    busy = None
    if busy_core is not None:
        busy = subprocess.Popen(["taskset", "-c", str(busy_core), "/usr/bin/python3", "-c",
                                 "while True: pass"])
    try:
        return statistics.median(run_ms(vortiq, case, cores) for _ in range(rounds))
    finally:
        if busy:
            busy.kill()
            busy.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vortiq", action="append",
                        help="a build's program (again for another build); default build/bin/vortiq")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cores", default="4,all")
    parser.add_argument("--cases", default="small,medium,large")
    args = parser.parse_args()
    builds = [str(Path(b).resolve()) for b in
              args.vortiq or [Path(__file__).resolve().parents[3] / "build/bin/vortiq"]]
    available = sorted(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        shapes = {"small": ("small phantom, 400 windows", 8, 1, SMALL),
                  "medium": ("64 x 64 phantom, 400 windows", 64, 1, SMALL),
                  "large": ("1M isochromats, 32 lines", 256, 4, LARGE)}
        print("%-28s %5s %9s %9s %9s %11s %11s  %s" % ("case", "T", "quiet ms", "busy ms",
                                                       "1 thr ms", "busy/quiet", "busy/1 thr",
                                                       "build"))
        for key in args.cases.split(","):
            name, size, subvoxels, script = shapes[key]
            case = write_case(folder, key, size, subvoxels, script)
            for word in args.cores.split(","):
                t = len(available) if word == "all" else min(int(word), len(available))
                cores = available[:t]
                for vortiq in builds:
                    single = median_ms(vortiq, case, available[:1], args.rounds)
                    quiet = median_ms(vortiq, case, cores, args.rounds)
                    busy = median_ms(vortiq, case, cores, args.rounds, busy_core=cores[-1])
                    print("%-28s %5d %9.0f %9.0f %9.0f %11.2f %11.2f  %s" % (
                        name, t, quiet, busy, single, busy / max(quiet, 1),
                        busy / max(single, 1), vortiq), flush=True)


if __name__ == "__main__":
    main()
