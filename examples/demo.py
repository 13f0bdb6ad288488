#!/usr/bin/env python3
"""The kit's main job on its built-in example, step by step (run by scripts/demo):

1. a 128 x 128 numerical head phantom with four receive coils (examples/phantoms),
2. a 2D T2-weighted spin echo simulated with vortiq, reconstructed per coil with kspace-recon (the
   headless kview_128x128_2D_Cartesian) and combined by root-sum-of-squares,
3. a 2D radial gradient echo simulated with vortiq, reconstructed per coil with the recon
   module (examples/recon/radial.py) and combined the same way,
4. a 2D RF-spoiled gradient echo with TE 20 ms (T2* and spoiled T1 contrast), with 4
   isochromats per sub-voxel over the T2* line, reconstructed with kspace-recon,
5. PNG pictures of the phantom maps and of the reconstructions in demo-output/.

    /usr/bin/python3 examples/demo.py [--build build] [--out demo-output]
"""

import argparse
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

KIT = Path(__file__).resolve().parents[1]
for folder in ("examples/phantoms", "examples/tools", "examples/recon", "examples/sequences"):
    sys.path.insert(0, str(KIT / folder))

import head_phantom  # noqa: E402
from png import enlarge, tile, to_grey, write_png  # noqa: E402

SIZE = 128
COILS = 4
CARTESIAN_VIEWER = "kview_128x128_2D_Cartesian"


def step(text):
    print(f"\n== {text}", flush=True)


def simulate(vortiq, phantom_commands, script, signal_dir, workdir):
    """Runs one sequence over the phantom; returns the signal files, one per coil."""
    signal_dir.mkdir(parents=True, exist_ok=True)
    commands = phantom_commands + (
        f'set sequence "{script}"\n'
        "start\n"
        f'save complex "{signal_dir}/coil${{CHANNEL}}.raw"\n'
        "quit\n")
    started = time.monotonic()
    result = subprocess.run([str(vortiq)], input=commands, text=True, capture_output=True,
                            cwd=workdir)
    if result.returncode != 0:
        sys.exit(f"vortiq failed ({result.returncode}):\n{result.stderr}")
    info = [line for line in result.stdout.splitlines()
            if line.startswith(("info number", "info time"))]
    print("   " + "; ".join(info) + f" ({time.monotonic() - started:.1f} s with start-up)")
    return [signal_dir / f"coil{k}.raw" for k in range(COILS)]


def root_sum_of_squares(images):
    return np.sqrt(sum(np.abs(image) ** 2 for image in images))


def save_picture(path, images, columns, factor=2):
    """Grey pictures side by side, each scaled from 0 to its 99.5th percentile (so that a few
    bright fat pixels do not leave the brain dark) and enlarged without smoothing."""
    greys = [to_grey(image, 0.0, float(np.percentile(image, 99.5))) for image in images]
    write_png(path, tile([enlarge(grey, factor) for grey in greys], columns))
    print(f"   wrote {path}")


def save_figure(path, arrays, titles, units, **options):
    """Images with their titles, units and colour bars (vortiq.plot.images), on the phantom's
    256 mm field of view."""
    import matplotlib
    matplotlib.use("Agg")
    import vortiq.plot  # after build/python is on the path
    figure = vortiq.plot.images(arrays, titles, units, fov_mm=(256.0, 256.0), **options)
    figure.savefig(path, dpi=110)
    print(f"   wrote {path}")


def phantom_pictures(out, maps, sensitivities):
    maps_2d = [maps[name][0] for name in ("pd", "t1", "t2", "b0")]
    # T2 clipped at 150 ms so that tissue contrast is not lost next to CSF's 2 s.
    maps_2d[2] = np.minimum(maps_2d[2], 150.0)
    save_figure(out / "phantom_maps.png", maps_2d,
                ["proton density", "T1", "T2 (clipped at 150 ms)", "off-resonance"],
                ["relative to water", "ms", "ms", "Hz"],
                cmap=["gray", "viridis", "viridis", "RdBu_r"], percentile=100.0)
    save_figure(out / "coil_sensitivities.png",
                [sensitivities[k, 0, ..., 0] for k in range(COILS)],
                [f"coil{k} gain" for k in range(COILS)], "relative gain", percentile=100.0)


def cartesian_reconstruction(kspace_recon, signals, out):
    images = []
    for k, signal in enumerate(signals):
        folder = out / f"kspace-recon_coil{k}"
        subprocess.run([str(kspace_recon), "--config", CARTESIAN_VIEWER, str(signal),
                        "--out", str(folder), "--png", str(folder / "panels.png")], check=True)
        images.append(np.fromfile(folder / "abs.flt", "<f4").reshape(SIZE, SIZE))
    print(f"   kspace-recon --config {CARTESIAN_VIEWER}: {COILS} coils, result files and "
          f"panels in {out}/kspace-recon_coil*/")
    return images


def radial_reconstruction(signals):
    import radial  # after build/python is on the path: it imports recon
    return radial.reconstruct_files(signals)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=KIT / "build")
    parser.add_argument("--out", type=Path, default=KIT / "demo-output")
    args = parser.parse_args()
    out = args.out.resolve()
    build = args.build.resolve()
    vortiq, kspace_recon = build / "bin" / "vortiq", build / "bin" / "kspace-recon"
    sys.path.insert(0, str(build / "python"))
    out.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()

    step(f"1. Head phantom, {SIZE} x {SIZE}, {COILS} receive coils, 1.5 T")
    maps, sensitivities = head_phantom.write_phantom(out / "phantom", SIZE, 1, COILS, 1.5,
                                                     256.0, 5.0, "auto")
    print(f"   maps and command file in {out}/phantom/")
    phantom_pictures(out, maps, sensitivities)
    # Sub-voxels where each sequence's spoilers and crushers twist a voxel (auto): within the
    # default cap of 64 isochromats per voxel, the cost of the uniform 8 x 8, so the demo runs
    # in minutes although the spin echo's crushers wind 11.5 turns through the 5 mm slab.
    phantom_commands = (out / "phantom" / "phantom.vq").read_text()

    step("2. T2-weighted spin echo (examples/sequences/spin_echo_2d_t2w.py) with vortiq")
    signals = simulate(vortiq, phantom_commands, KIT / "examples/sequences/spin_echo_2d_t2w.py",
                       out / "spin_echo", out)
    coil_images = cartesian_reconstruction(kspace_recon, signals, out / "spin_echo")
    save_picture(out / "spin_echo_coils.png", coil_images, 4)
    spin_echo_image = root_sum_of_squares(coil_images)
    save_picture(out / "spin_echo.png", [spin_echo_image], 1)

    step("3. Radial gradient echo (examples/sequences/radial_gradient_echo_2d.py) with vortiq")
    signals = simulate(vortiq, phantom_commands,
                       KIT / "examples/sequences/radial_gradient_echo_2d.py", out / "radial", out)
    print("   recon.density (one set of weights for all coils), recon.nufft_adjoint (twice "
          "oversampled gridding, FFT, analytic deapodisation):", flush=True)
    coil_images = radial_reconstruction(signals)
    print()
    save_picture(out / "radial_coils.png", [np.abs(image) for image in coil_images], 4)
    radial_image = root_sum_of_squares(coil_images)
    save_picture(out / "radial.png", [radial_image], 1)
    save_figure(out / "overview.png", [maps["pd"][0], spin_echo_image, radial_image],
                ["phantom: proton density", "T2-weighted spin echo (kspace-recon)",
                 "radial gradient echo (recon)"], ["relative to water", "a.u.", "a.u."])

    step("4. RF-spoiled gradient echo, TE 20 ms (examples/sequences/gradient_echo_2d_t2star.py)")
    # 4 isochromats per sub-voxel spread the T2* line.
    spoiled_commands = phantom_commands + "set isochromats-per-voxel 4\n"
    signals = simulate(vortiq, spoiled_commands,
                       KIT / "examples/sequences/gradient_echo_2d_t2star.py", out / "gradient_echo",
                       out)
    gradient_echo_image = root_sum_of_squares(
        cartesian_reconstruction(kspace_recon, signals, out / "gradient_echo"))
    save_picture(out / "gradient_echo.png", [gradient_echo_image], 1)

    step(f"Done in {time.monotonic() - started:.0f} s. Pictures in {out}/:")
    for name in ("overview.png", "phantom_maps.png", "coil_sensitivities.png", "spin_echo.png",
                 "spin_echo_coils.png", "radial.png", "radial_coils.png", "gradient_echo.png"):
        print(f"   {out / name}")
    print(f"   (and the kview panels of every coil: {out}/spin_echo/kspace-recon_coil*/panels.png)")


if __name__ == "__main__":
    main()
