#!/usr/bin/env python3
"""What `set subvoxel-dim auto` costs and how close it comes: the 128 x 128 head phantom
(head_phantom.py --size 128 --fov 250 --thickness 3 --coils 4) through a gradient echo, with
today's default of one isochromat per voxel, the uniform 8 x 8 sub-voxels that were the remedy,
`auto` (within its default cap of isochromats per voxel), the product grid at 16 per turn that
the first `auto` placed (the cap lifted), and a reference of 32 samples per turn along every
axis the sequence twists. Each run's
image error against the reference (NRMSE over the complex images of all coils, equal to that of
k-space for these fully sampled Cartesian scans, and of the root-sum-of-squares magnitude) and
its wall time against the 8 x 8 run of the same invocation.

    /usr/bin/python3 bench/engine/intravoxel_sampling_bench.py [--build build] [--out DIR]
        [--case gre.seq|library|all] [--threads N]

The reference is the expensive part (tens of millions of isochromats on the full phantom, hours
on a busy machine; --size 32 crops the phantom to its centre at the same voxels): every run's
signal is kept in DIR and reused by later invocations (--fresh runs them again). The shared Pulseq files are found
beside the checkout (../shared/pulseq) or in $VORTIQ_SHARED/pulseq.
"""

import argparse
import json
import math
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

KIT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(KIT / "examples" / "phantoms"))

import head_phantom  # noqa: E402

SHARED = Path(os.environ.get("VORTIQ_SHARED", KIT.parent / "shared"))
CASES = {
    # name: (sequence, matrix)
    "gre.seq": (SHARED / "pulseq" / "gre.seq", 64),
    "library": (KIT / "examples" / "sequences" / "gradient_echo_2d.py", 128),
}
REFERENCE_PER_TURN = 32


def shown(vortiq, phantom, sequence):
    """The show text of the phantom with the sequence selected."""
    commands = (phantom / "phantom.vq").read_text() + f'set sequence "{sequence}"\nshow\n'
    return subprocess.run([str(vortiq)], input=commands, text=True, capture_output=True,
                          check=True).stdout


def configurations(text):
    """(label, commands) of every run, the reference last: REFERENCE_PER_TURN samples per turn
    along every axis the sequence twists (the show entry's turns per voxel), the same along
    each, whatever auto does."""
    per_turn = re.search(r'"intravoxel-samples-per-turn": (\d+)', text).group(1)
    turns = [float(t) for t in
             re.search(r'"turns-per-voxel": \[([^]]*)\]', text).group(1).split(",")]
    counts = tuple(max(1, math.ceil(REFERENCE_PER_TURN * t - 1e-6)) for t in turns)
    return [
        ("1 x 1 (default)", "set subvoxel-dim 1 1 1\n"),
        ("8 x 8", "set subvoxel-dim 8 8 1\n"),
        (f"auto ({per_turn}/turn)", "set subvoxel-dim auto\n"),
        ("grid 16/turn, no cap", "set subvoxel-dim auto\nset intravoxel-samples-per-turn 16\n"
                                 "set intravoxel-max-points 2147483647\n"),
        (f"reference ({REFERENCE_PER_TURN}/turn)", "set subvoxel-dim %d %d %d\n" % counts),
    ]


def run(vortiq, phantom, sequence, extra, folder, threads):
    """Runs one configuration into `folder` (kept: a second call reads it back); returns the
    signal (channels x samples), the wall time of the run in seconds and the isochromat count."""
    record = folder / "run.json"
    if not record.exists():
        folder.mkdir(parents=True, exist_ok=True)
        commands = (phantom / "phantom.vq").read_text() + extra + (
            f'set sequence "{sequence}"\nstart\nsave complex "{folder}/coil${{CHANNEL}}.raw"\n')
        environment = dict(os.environ, **({"OMP_NUM_THREADS": str(threads)} if threads else {}))
        start = time.monotonic()
        done = subprocess.run([str(vortiq), "--no-progress"], input=commands, text=True,
                              capture_output=True, env=environment)
        seconds = time.monotonic() - start
        if done.returncode != 0:
            sys.exit(f"vortiq failed:\n{done.stderr}")
        count = int(re.search(r"info number of isochromats: (\d+)", done.stdout).group(1))
        notice = [line for line in done.stdout.splitlines() if "subvoxel-dim auto:" in line]
        record.write_text(json.dumps({"seconds": seconds, "isochromats": count,
                                      "notice": notice[0] if notice else ""}))
    info = json.loads(record.read_text())
    coils = sorted(folder.glob("coil*.raw"), key=lambda p: int(p.stem[4:]))
    signal = np.array([np.fromfile(p, "<c8").astype(complex) for p in coils])
    return signal, info


def images(signal, matrix):
    """Complex coil images of centred Cartesian k-space, unitary transform."""
    k = signal.reshape(len(signal), -1, matrix)
    return np.fft.fftshift(np.fft.fft2(np.fft.ifftshift(k, axes=(1, 2)), norm="ortho"),
                           axes=(1, 2))


def nrmse(a, reference):
    return float(np.linalg.norm(a - reference) / np.linalg.norm(reference))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=KIT / "build")
    parser.add_argument("--out", type=Path, default=Path("intravoxel-bench"),
                        help="working folder; the runs' signals are kept there")
    parser.add_argument("--case", choices=[*CASES, "all"], default="all")
    parser.add_argument("--threads", type=int, default=None, help="OMP_NUM_THREADS of the runs")
    parser.add_argument("--fresh", action="store_true", help="run every configuration again")
    parser.add_argument("--size", type=int, default=128,
                        help="phantom matrix; the field of view scales with it, so the voxels "
                             "stay those of the 128 x 128 case (32: a central crop, whose "
                             "reference takes minutes instead of hours)")
    args = parser.parse_args()
    vortiq = args.build.resolve() / "bin" / "vortiq"
    out = args.out.resolve()
    phantom = out / f"phantom{args.size}"
    if not (phantom / "phantom.vq").exists():
        head_phantom.write_phantom(phantom, args.size, 1, 4, 1.5, 250.0 * args.size / 128, 3.0,
                                   "auto")
    for case in CASES if args.case == "all" else [args.case]:
        sequence, matrix = CASES[case]
        print(f"{case}: {sequence.name}, {matrix} x {matrix}")
        results = []
        for label, extra in configurations(shown(vortiq, phantom, sequence)):
            folder = out / f"{case}_{args.size}" / re.sub(r"[^0-9a-z]+", "_",
                                                          label.lower()).strip("_")
            if args.fresh:
                for stale in folder.glob("*"):
                    stale.unlink()
            signal, info = run(vortiq, phantom, sequence, extra, folder, args.threads)
            results.append((label, images(signal, matrix), info))
        reference = results[-1][1]
        reference_rss = np.sqrt((np.abs(reference) ** 2).sum(0))
        eight = next(info["seconds"] for label, _, info in results if label == "8 x 8")
        for label, image, info in results:
            rss = np.sqrt((np.abs(image) ** 2).sum(0))
            print(f"  {label:22s} {info['isochromats']:>10d} isochromats  "
                  f"NRMSE {nrmse(image, reference):6.3f} (magnitude {nrmse(rss, reference_rss):6.3f})"
                  f"  {info['seconds']:8.1f} s  {info['seconds'] / eight:6.2f} x the 8 x 8 time"
                  f"  {info['notice'][5:] if info['notice'] else ''}")


if __name__ == "__main__":
    main()
