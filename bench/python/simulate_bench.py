#!/usr/bin/python3
"""vortiq.simulate() against the engine program on the same work.

A 128 x 128 head phantom with 2 x 2 sub-voxels and four receive coils, the 128 x 128 gradient
echo example; the engine reads the raw maps and writes the signal files, Python gets the maps
as numpy arrays and the signal as one. Each run is a child process of its own, the two kinds
alternating, so that the figures are measured in the same conditions:

- engine: the wall time of the vortiq process from the first command to quit (phantom files
  read, isochromats built, run, signal files written; the process start and the sequence
  compilation excluded by subtracting the best run of the same commands without start);
- Python: the wall time of the simulate() call (isochromats built from the arrays, run,
  signal copied into numpy), the maps already in memory;
- peak memory: the maximum resident set size of each child (Python's includes the interpreter
  and numpy, measured once more with an import-only child and given beside).

    /usr/bin/python3 bench/python/simulate_bench.py [BUILD_DIR] [--runs 5] [--threads N]

The machine is shared and noisy: every figure is the median of the runs with the best beside
it, and the ratio Python / engine compares runs of the same invocation.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "examples" / "sequences" / "gradient_echo_2d.py"

PYTHON_CHILD = """
import sys, time
sys.path[:0] = [{python!r}, {phantoms!r}]
import numpy as np
import vortiq
folder = {folder!r}
maps = {{n: np.fromfile(folder + "/" + n + ".raw", "<f4").reshape(128, 128)
        for n in ("pd", "t1", "t2", "b0")}}
coils = [np.fromfile(folder + "/coil%d.raw" % k, "<c8").reshape(128, 128) for k in range(4)]
if {run}:
    phantom = vortiq.Phantom(fov_mm=(256.0, 256.0, 5.0), subvoxels=(2, 2, 1),
                             b1_minus=[(c.real, c.imag) for c in coils], **maps)
    sequence = vortiq.Sequence.from_script({script!r})
    start = time.perf_counter()
    signal = vortiq.simulate(phantom, sequence, threads={threads}, progress=False)
    print(time.perf_counter() - start, signal.shape)
"""

def run_engine(build, folder, threads, work):
    commands = (folder / "phantom.vq").read_text() + f'set sequence "{SCRIPT}"\n'
    if work:
        commands += f'start\nsave complex "{folder}/out${{CHANNEL}}.raw"\n'
    commands += "quit\n"
    environment = dict(os.environ, OMP_NUM_THREADS=str(threads))
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", str(build / "bin" / "vortiq")],
                          input=commands.encode(), cwd=folder, env=environment,
                          capture_output=True, check=True)
    seconds = time.perf_counter() - start
    peak = int(done.stderr.decode().strip().splitlines()[-1])
    return seconds, peak

def run_python(build, folder, threads, work):
    code = PYTHON_CHILD.format(python=str(build / "python"),
                               phantoms=str(ROOT / "examples" / "phantoms"),
                               folder=str(folder), run=work, script=str(SCRIPT),
                               threads=threads)
    done = subprocess.run(["/usr/bin/time", "-f", "%M", sys.executable, "-c", code],
                          capture_output=True, check=True)
    peak = int(done.stderr.decode().strip().splitlines()[-1])
    seconds = float(done.stdout.split()[0]) if work else 0.0
    return seconds, peak

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.environ.get("KIT_BUILD_DIR", "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=min(os.cpu_count() or 1, 8))
    args = parser.parse_args()
    build = Path(args.build).resolve()
    sys.path.insert(0, str(ROOT / "examples" / "phantoms"))
    import head_phantom

    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        head_phantom.write_phantom(folder, 128, 1, coils=4, field=1.5, fov=256.0,
                                   thickness=5.0, subvoxels=2)
        idle = [run_engine(build, folder, args.threads, False) for _ in range(3)]
        engine_idle = min(seconds for seconds, _ in idle)
        engine_idle_peak = max(peak for _, peak in idle)
        python_idle_peak = run_python(build, folder, args.threads, False)[1]
        engine, python = [], []
        for _ in range(args.runs):
            engine.append(run_engine(build, folder, args.threads, True))
            python.append(run_python(build, folder, args.threads, True))
    engine_seconds = [s - engine_idle for s, _ in engine]
    python_seconds = [s for s, _ in python]
    ratios = [p / e for p, e in zip(python_seconds, engine_seconds)]
    print(f"work: 128 x 128 head, 2 x 2 sub-voxels, 4 coils, gradient_echo_2d.py, "
          f"{args.threads} threads, {args.runs} runs each (median, best)")
    print(f"engine program  {statistics.median(engine_seconds):8.3f} s  "
          f"{min(engine_seconds):8.3f} s   peak RSS {max(p for _, p in engine) / 1024:7.1f} MiB"
          f" (the program with the sequence compiled, no run: {engine_idle_peak / 1024:.1f} MiB)")
    print(f"vortiq.simulate {statistics.median(python_seconds):8.3f} s  "
          f"{min(python_seconds):8.3f} s   peak RSS {max(p for _, p in python) / 1024:7.1f} MiB"
          f" (interpreter, numpy and the maps alone: {python_idle_peak / 1024:.1f} MiB)")
    print(f"ratio Python / engine: median {statistics.median(ratios):.3f}, "
          f"of the best runs {min(python_seconds) / min(engine_seconds):.3f}")

if __name__ == "__main__":
    main()
