#!/usr/bin/python3
"""Scaling of vortiq-mpi on one machine, against plain vortiq with all cores.

    /usr/bin/python3 bench/engine/mpi/mpi_scaling.py [BUILD_DIR] [--lines 32] [--cores N]
                                                     [--repeat 2] [--skip-weak]

A phantom of 256 x 256 voxels with 8 x 8 sub-voxels (4,194,304 isochromats, every point
kept) and a 2D gradient echo of --lines lines of 256 samples (RF pulses of 10 samples):

- reference: plain vortiq with OMP_NUM_THREADS = cores;
- strong scaling: K ranks x 1 thread for K = 1, 2, 4, ... up to the cores, and mixes of
  K ranks x T threads with K T = cores;
- weak scaling: K ranks x 1 thread with K times the phantom rows, so every rank keeps the
  share of K = 1.

Times are the engine's own "info time:" lines (the run, without reading the maps) and the
wall time of the whole process; every figure is the best of --repeat runs, and the ratios
compare runs made in this invocation. Ranks run unbound (--bind-to none), so each rank's
OpenMP threads spread over the machine. The end projects the 256^3 3D case (2 x 2 x 2
sub-voxels, 256 x 256 phase encodes of 256 samples) onto N such machines from the measured
rate of the best all-core run.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

SOURCE = Path(__file__).resolve().parents[3]
RUN_MPI = SOURCE / "tests" / "engine" / "mpi" / "run_mpi.sh"
COLUMNS = 256
RF_SAMPLES = 10

SEQUENCE = """
import tamsel
N = {lines}
STEP = 1.0 / (42.577478518e-6 * 256.0)
with tamsel.Sequence("bench echo"):
    with tamsel.Block("line", 5e4):
        tamsel.RF(0.0, [complex(20.0, 0.0)] * {rf}, 10.0)
        tamsel.GY(150.0, ([(n - N // 2) * STEP / 400.0 for n in range(N)], ["pe"]), 100.0)
        tamsel.GY(550.0, 0.0, 100.0)
        tamsel.GX(150.0, -(128 * STEP + STEP / 10.0 * 50.0) / 400.0, 100.0)
        tamsel.GX(550.0, 0.0, 100.0)
        tamsel.GX(700.0, STEP / 10.0, 100.0)
        tamsel.AD(800.0, {columns}, 10.0)
        tamsel.GX(800.0 + 10.0 * {columns}, 0.0, 100.0)
    with tamsel.Main():
        with tamsel.Loop("pe", N):
            tamsel.BlockRef("line")
"""


def write_inputs(folder, rows, lines):
    y, x = np.mgrid[0:rows, 0:256]
    (0.5 + 0.5 * ((x + y) % 7) / 7.0).astype("<f4").tofile(folder / f"pd{rows}.raw")
    np.full((rows, 256), 800.0, "<f4").tofile(folder / f"t1{rows}.raw")
    np.full((rows, 256), 60.0, "<f4").tofile(folder / f"t2{rows}.raw")
    (folder / "echo.py").write_text(SEQUENCE.format(lines=lines, rf=RF_SAMPLES, columns=COLUMNS))


def commands(rows):
    return "\n".join([f"set dim 256 {rows} 1", "set subvoxel-dim 8 8 1",
                      f"set actual-dim 256 {rows} 5", f'set pd "pd{rows}.raw"',
                      f'set t1 "t1{rows}.raw"', f'set t2 "t2{rows}.raw"',
                      'set sequence "echo.py"', "start", "quit"]) + "\n"


def run_once(build, folder, rows, ranks, threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    program = [str(build / "bin" / "vortiq")] if ranks == 0 else \
        [str(RUN_MPI), str(ranks), str(build / "bin" / "vortiq-mpi")]
    start = time.monotonic()
    result = subprocess.run(program, input=commands(rows), cwd=folder, env=env, text=True,
                            capture_output=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        sys.exit(f"run failed ({ranks} ranks x {threads} threads):\n{result.stderr}")
    run_ms = int(re.search(r"info time: (\d+)msec", result.stdout).group(1))
    count = int(re.search(r"number of isochromats: (\d+)", result.stdout).group(1))
    return run_ms / 1000.0, wall, count


def best(build, folder, rows, ranks, threads, repeat):
    runs = [run_once(build, folder, rows, ranks, threads) for _ in range(repeat)]
    return min(r[0] for r in runs), min(r[1] for r in runs), runs[0][2]


def powers_up_to(n):
    k, out = 1, []
    while k < n:
        out.append(k)
        k *= 2
    return out + [n]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.environ.get("KIT_BUILD_DIR", "build"))
    parser.add_argument("--lines", type=int, default=32)
    parser.add_argument("--cores", type=int, default=os.cpu_count())
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--skip-weak", action="store_true")
    args = parser.parse_args()
    build, cores = Path(args.build).resolve(), args.cores
    rows = 256
    samples = args.lines * (COLUMNS + RF_SAMPLES)

    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        write_inputs(folder, rows, args.lines)
        ref_run, ref_wall, count = best(build, folder, rows, 0, cores, args.repeat)
        rate = count * samples / ref_run
        print(f"phantom: {count} isochromats, {args.lines} lines of {COLUMNS} samples")
        print(f"reference: vortiq, {cores} threads: run {ref_run:.2f} s, wall {ref_wall:.2f} s, "
              f"{rate:.3g} isochromat-samples/s")

        print("\nstrong scaling (run time; efficiency against 1 rank x 1 thread; ratio to the "
              "reference at the same core count)")
        print(f"{'ranks x threads':>16} {'run s':>8} {'wall s':>8} {'efficiency':>10} "
              f"{'vs vortiq':>10}")
        one = None
        results = {}
        layouts = [(k, 1) for k in powers_up_to(cores)]
        layouts += [(k, cores // k) for k in range(2, cores) if cores % k == 0]
        for ranks, threads in layouts:
            run_s, wall_s, _ = best(build, folder, rows, ranks, threads, args.repeat)
            one = one or run_s
            used = ranks * threads
            results[(ranks, threads)] = run_s
            ratio = f"{run_s / ref_run:10.3f}" if used == cores else f"{'':>10}"
            print(f"{ranks:>7} x {threads:<6} {run_s:8.2f} {wall_s:8.2f} "
                  f"{one / (used * run_s):10.1%} {ratio}")

        best_all = min(v for (k, t), v in results.items() if k * t == cores)

        if not args.skip_weak:
            print("\nweak scaling (each rank keeps the share of K = 1; run time against K = 1)")
            base = None
            for ranks in powers_up_to(cores):
                grown = rows * ranks
                write_inputs(folder, grown, args.lines)
                run_s, wall_s, n = best(build, folder, grown, ranks, 1, args.repeat)
                base = base or run_s
                print(f"{ranks:>3} ranks, {n:>9} isochromats: run {run_s:7.2f} s, "
                      f"wall {wall_s:7.2f} s, {run_s / base:6.3f} x K = 1")
                (folder / f"pd{grown}.raw").unlink()

        machine_rate = count * samples / best_all
        iso_3d = 256 ** 3 * 8
        samples_3d = 256 * 256 * (COLUMNS + RF_SAMPLES)
        signal_bytes = 256 * 256 * COLUMNS * 16  # one channel, complex double
        print(f"\nprojection, 256^3 voxels x 2^3 sub-voxels ({iso_3d} isochromats), "
              f"256 x 256 lines of {COLUMNS} samples, one receive channel: the best all-core "
              f"rate here ({machine_rate:.3g} isochromat-samples/s) on each machine; the shares "
              f"are independent, so only the closing sum of the signals "
              f"({signal_bytes / 1e9:.2f} GB per channel, taken at 1 GB/s per step of a "
              f"log2(N) reduction tree) is added:")
        for nodes in (1, 8, 64, 256):
            steps = max(nodes - 1, 0).bit_length()
            seconds = iso_3d * samples_3d / (machine_rate * nodes) + steps * signal_bytes / 1e9
            memory = iso_3d / nodes * 15 * 4 / 2 ** 30
            print(f"  {nodes:>4} machines: {seconds / 3600:9.1f} h, {memory:6.1f} GiB of "
                  f"isochromat arrays per machine")


if __name__ == "__main__":
    main()
