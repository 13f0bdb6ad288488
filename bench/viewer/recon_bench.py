#!/usr/bin/python3
"""Times kspace-recon on the largest configuration (256 x 256 x 256) from raw file to the four
result files, beside numpy.fft.fftn(..., norm="ortho") on the same volume in the same run, and
reads the in-process phase figures and allocation count from kview_recon_bench.

    /usr/bin/python3 bench/viewer/recon_bench.py [--build build] [--repeat 5]

Figures are ratios against numpy measured seconds apart on the same machine; the machine may
be shared, so each side takes the best of several runs."""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

CONFIG = "kview_256x256x256_3D"
SHAPE = (256, 256, 256)


def best_of(repeat, action):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def time_kspace_recon(binary, raw, out, repeat, threads=None):
    env = dict(os.environ)
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    command = [str(binary), "--config", CONFIG, str(raw), "--out", str(out)]

    def run():
        subprocess.run(command, check=True, env=env)

    run()  # warm the page cache and the output files
    return best_of(repeat, run)


def phase_figures(bench_binary):
    if not bench_binary.exists():
        return None
    done = subprocess.run(
        [str(bench_binary), "--benchmark_format=json"], check=True, capture_output=True,
        text=True)
    # Only the 256^3 runs (first argument 0).
    return {b["name"]: b for b in json.loads(done.stdout)["benchmarks"]
            if b["name"].split("/")[1] == "0"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", type=pathlib.Path)
    parser.add_argument("--repeat", default=5, type=int)
    args = parser.parse_args()
    binary = args.build / "bin" / "kspace-recon"
    if not binary.exists():
        sys.exit(f"recon_bench: {binary} not built")

    with tempfile.TemporaryDirectory(prefix="kview-bench-") as folder:
        folder = pathlib.Path(folder)
        rng = np.random.default_rng(0)
        volume = (rng.standard_normal(SHAPE, np.float32)
                  + 1j * rng.standard_normal(SHAPE, np.float32)).astype(np.complex64)
        raw = folder / "k.flt"
        volume.tofile(raw)

        recon_all = time_kspace_recon(binary, raw, folder / "out", args.repeat)
        recon_1 = time_kspace_recon(binary, raw, folder / "out", args.repeat, threads=1)
        recon_2 = time_kspace_recon(binary, raw, folder / "out", args.repeat, threads=2)
        numpy_fft = best_of(max(2, args.repeat // 2),
                            lambda: np.fft.fftn(volume, norm="ortho"))

        # Same volume, same answer (float32 transform vs numpy's float64 one).
        real = np.fromfile(folder / "out" / "real.flt", "<f4").reshape(SHAPE)
        reference = np.fft.fftn(volume, norm="ortho")
        error = float(np.abs(real - reference.real).max())

    print(f"volume {SHAPE}, complex64, {volume.nbytes >> 20} MiB raw file")
    print(f"numpy.fft.fftn(norm='ortho'), transform only   {numpy_fft * 1e3:8.1f} ms")
    for label, seconds in (("all threads", recon_all), ("1 thread", recon_1),
                           ("2 threads", recon_2)):
        print(f"kspace-recon file -> 4 result files, {label:11s} {seconds * 1e3:8.1f} ms"
              f"   numpy / kspace-recon = {numpy_fft / seconds:5.2f}")
    print(f"largest |real - numpy| = {error:.2e}")

    figures = phase_figures(args.build / "bench" / "viewer" / "kview_recon_bench")
    if figures:
        print("in-process phases, 256^3 (kview_recon_bench):")
        for name, b in figures.items():
            extra = ""
            if "allocations_per_run" in b:
                extra = f"   allocations per reconstruction: {b['allocations_per_run']:.0f}"
            print(f"  {name:55s} {b['real_time']:8.1f} {b['time_unit']}{extra}")
        reconstruct = figures.get("BM_ReconstructFromFile/0/real_time")
        if reconstruct:
            seconds = reconstruct["real_time"] / 1e3
            print(f"reconstruction in process (read, place, transform, derive) "
                  f"{seconds * 1e3:.1f} ms: numpy transform / reconstruction = "
                  f"{numpy_fft / seconds:.2f}")


if __name__ == "__main__":
    main()
