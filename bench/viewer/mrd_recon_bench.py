#!/usr/bin/python3
"""Times kspace-recon --ismrmrd on 8 coils of the 256 x 256 x 32 3D gradient echo against the
viewers' raw path on the same samples: kspace-recon --config kview_256x256x32_3D once per coil's
raw file. One vortiq run writes both (save complex and save ismrmrd), on a phantom of one
isochromat so that the simulation takes little time.

    /usr/bin/python3 bench/viewer/mrd_recon_bench.py [--build build] [--repeat 3] [--threads 1,0]

Thread count 0 means the default (all cores, or OMP_NUM_THREADS). The MRD path reads the one
134 MB HDF5 file, places the 8192 lines of every coil by their counters, transforms each coil
and combines them by root-sum-of-squares; the raw path reads, transforms and writes each coil on
its own. The figure is the ratio of the two, best of --repeat runs each, the two alternating
run by run (the machine may be shared)."""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

KIT = pathlib.Path(__file__).resolve().parents[2]
SEQUENCE = KIT / "examples" / "sequences" / "gradient_echo_3d_256x32.py"
CONFIG = "kview_256x256x32_3D"
COILS = 8


def simulate(vortiq, folder):
    pd = np.zeros((32, 16, 16), "<f4")
    pd[16, 8, 8] = 1.0
    pd.tofile(folder / "pd.raw")
    np.full_like(pd, 1000.0).tofile(folder / "t1.raw")
    np.full_like(pd, 50.0).tofile(folder / "t2.raw")
    lines = ["clear", "set dim 16 16 32", "set actual-dim 256 256 128"]
    lines += [f'set {name} "{name}.raw"' for name in ("pd", "t1", "t2")]
    lines += ['add b1- "pd.raw"'] * COILS
    lines += [f'set sequence "{SEQUENCE}"', "start", 'save complex "c${CHANNEL}.raw"',
              'save ismrmrd "scan.h5"', "quit"]
    subprocess.run([str(vortiq)], input="\n".join(lines) + "\n", text=True, check=True,
                   capture_output=True, cwd=folder)


def timed(commands, threads):
    env = dict(os.environ)
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, check=True, env=env, capture_output=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=pathlib.Path, default=KIT / "build")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", default="1,0",
                        type=lambda text: [int(t) for t in text.split(",")])
    args = parser.parse_args()
    recon = args.build.resolve() / "bin" / "kspace-recon"
    vortiq = args.build.resolve() / "bin" / "vortiq"
    if not recon.exists() or not vortiq.exists():
        sys.exit(f"mrd_recon_bench: build vortiq and kspace-recon in {args.build} first")
    with tempfile.TemporaryDirectory(prefix="mrd-bench-") as folder:
        folder = pathlib.Path(folder)
        simulate(vortiq, folder)
        size = (folder / "scan.h5").stat().st_size
        raw = [[str(recon), "--config", CONFIG, str(folder / f"c{c}.raw"), "--out",
                str(folder / f"raw{c}")] for c in range(COILS)]
        mrd = [[str(recon), "--ismrmrd", str(folder / "scan.h5"), "--out", str(folder / "mrd")]]
        print(f"{COILS} coils of 256 x 256 x 32, MRD file of {size / 1e6:.0f} MB")
        for threads in args.threads:
            timed(raw, threads), timed(mrd, threads)  # the page cache and the output files
            pairs = [(timed(raw, threads), timed(mrd, threads)) for _ in range(args.repeat)]
            raw_s, mrd_s = (min(p[i] for p in pairs) for i in (0, 1))
            label = f"{threads} thread{'s' if threads != 1 else ''}" if threads else "default"
            print(f"{label}: raw path {raw_s:.3f} s ({COILS} runs), --ismrmrd {mrd_s:.3f} s, "
                  f"ratio {mrd_s / raw_s:.2f}")


if __name__ == "__main__":
    main()
