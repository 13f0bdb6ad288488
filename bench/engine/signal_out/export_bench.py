#!/usr/bin/python3
"""Times `save ismrmrd` against `save complex` of the same run in the same vortiq session: the
256 x 256 x 32 3D gradient echo (8192 windows of 256 samples) with eight receive channels, on a
phantom of one isochromat so that the simulation itself takes little time.

    /usr/bin/python3 bench/engine/signal_out/export_bench.py [--build build] [--repeat 3]

Both commands write the same samples (16.8 million complex values, 134 MB); the ISMRMRD export
also walks the sequence for every sample's k-space position and writes one HDF5 record per
window. The figure is the ratio of the two, best of --repeat saves each."""

import argparse
import pathlib
import subprocess
import tempfile

import numpy as np

KIT = pathlib.Path(__file__).resolve().parents[3]
SEQUENCE = KIT / "examples" / "sequences" / "gradient_echo_3d_256x32.py"
COILS = 8


def commands(folder, repeat):
    lines = ["clear", "set dim 16 16 32", "set actual-dim 256 256 128"]
    lines += [f'set {name} "{folder}/{name}.raw"' for name in ("pd", "t1", "t2")]
    lines += [f'add b1- "{folder}/pd.raw"'] * COILS
    lines += [f'set sequence "{SEQUENCE}"', "start"]
    for _ in range(repeat):
        for save in (f'save complex "{folder}/c${{CHANNEL}}.raw"',
                     f'save ismrmrd "{folder}/scan.h5"'):
            lines += ["system date +%s.%N", save]
    lines += ["system date +%s.%N", "quit"]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=pathlib.Path, default=KIT / "build")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        pd = np.zeros((32, 16, 16), "<f4")
        pd[16, 8, 8] = 1.0
        pd.tofile(f"{folder}/pd.raw")
        np.full_like(pd, 1000.0).tofile(f"{folder}/t1.raw")
        np.full_like(pd, 50.0).tofile(f"{folder}/t2.raw")
        result = subprocess.run([str(args.build.resolve() / "bin" / "vortiq")],
                                input=commands(folder, args.repeat).encode(),
                                capture_output=True, check=True, cwd=folder)
        stamps = [float(line) for line in result.stdout.decode().splitlines()
                  if line[:1].isdigit()]
        spans = np.diff(stamps)
        complex_seconds, ismrmrd_seconds = spans[0::2].min(), spans[1::2].min()
        size = pathlib.Path(folder, "scan.h5").stat().st_size
    print(f"save complex: {complex_seconds:.3f} s for {COILS} files")
    print(f"save ismrmrd: {ismrmrd_seconds:.3f} s, one file of {size / 1e6:.1f} MB")
    print(f"ratio ismrmrd / complex: {ismrmrd_seconds / complex_seconds:.2f}")


if __name__ == "__main__":
    main()
