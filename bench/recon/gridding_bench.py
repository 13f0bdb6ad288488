#!/usr/bin/python3
"""Gridding and density-compensation benchmark of the recon module.

Runs the standard radial cases through recon (1 thread and all threads), a vectorised numpy
implementation of the same gridding, and Debian's BART (`bart nufft -a`, the adjoint NUFFT:
gridding onto its 2x oversampled grid plus FFT and deapodisation) on the same trajectory,
each in a child process of its own so that thread counts and peak memory are its own.

    /usr/bin/python3 bench/recon/gridding_bench.py [BUILD_DIR] [--cases 2d,3d] [--no-bart]

BUILD_DIR defaults to $KIT_BUILD_DIR, then build/. The machine is shared and noisy: every
figure is the best of several runs, with the median beside it, and the ratios compare runs
made in the same invocation. The all-thread gridding runs once with the OpenMP defaults and
once with threads bound to cores (OMP_PROC_BIND=close, OMP_PLACES=cores), which keeps each
sample block's data in the same core's cache from call to call.
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

CASES = {
    # name: (spokes, samples per spoke, grid)
    "2d": (402, 512, (256, 256)),
    "3d": (8192, 256, (128, 128, 128)),
}
WIDTH = 4


# --- trajectories ----------------------------------------------------------------------------

def radial_trajectory(case):
    """Centre-out-and-back radial spokes reaching the grid edge, in grid cells, as float32
    arrays of shape (spokes, samples): [kx, ky] in 2D, [kx, ky, kz] in 3D (directions spread
    over the half sphere by a golden-angle spiral)."""
    spokes, samples, grid = CASES[case]
    radius = (np.arange(samples) - samples / 2) * (grid[-1] / samples)
    if len(grid) == 2:
        angle = np.pi * np.arange(spokes) / spokes
        directions = np.stack([np.cos(angle), np.sin(angle)], 1)
    else:
        i = np.arange(spokes) + 0.5
        z = i / spokes
        phi = np.pi * (3 - np.sqrt(5)) * i
        rho = np.sqrt(1 - z * z)
        directions = np.stack([rho * np.cos(phi), rho * np.sin(phi), z], 1)
    k = directions[:, None, :] * radius[None, :, None]
    return [np.ascontiguousarray(k[..., a], np.float32) for a in range(k.shape[-1])]


def test_signals(shape):
    rng = np.random.default_rng(1)
    return (rng.standard_normal(shape) + 1j * rng.standard_normal(shape)).astype(np.complex64)


# --- the numpy implementation ----------------------------------------------------------------

BETA = {2: 2.3934, 3: 4.2054, 4: 5.7567, 5: 7.4302}


def numpy_table(width, size=1024):
    f = np.float32
    half = f(width) * f(0.5)
    u = np.arange(size, dtype=f) * half / f(size) * f(2) / f(width)
    s = np.sqrt(f(1) - u * u)
    values = np.i0((f(BETA[width]) * s).astype(np.float64)) / np.i0(np.float64(f(BETA[width])))
    values = (values * np.float64(f(1) / f(width))).astype(f)
    return np.append(values, f(0)), f(size) / half


def numpy_gridding(signals, coords, grid, width=WIDTH):
    """The same gridding as recon.gridding, vectorised over samples: W cells per axis from the
    first cell of non-zero weight, one np.bincount per footprint offset."""
    table, scale = numpy_table(width)
    last = len(table) - 1
    half = np.float32(width / 2)

    def weight(d):
        a = np.abs(d) * scale
        return table[np.minimum(np.floor(a.astype(np.float64) + 0.5), last).astype(np.intp)]

    axes = []  # per grid axis: window start and the W weights
    for c, n in zip(reversed(coords), grid):
        x = c.ravel() + np.float32(n // 2)
        start = np.floor(x - half).astype(np.intp)
        start += weight(x - start.astype(np.float32)) == 0
        offsets = [start + o for o in range(width)]
        axes.append([(j, weight(x - j.astype(np.float32)), (j >= 0) & (j < n)) for j in offsets])
    cells = int(np.prod(grid))
    re = np.zeros(cells)
    im = np.zeros(cells)
    signals = signals.ravel()
    for combination in np.ndindex(*([width] * len(grid))):
        parts = [axes[a][o] for a, o in enumerate(combination)]
        inside = np.logical_and.reduce([p[2] for p in parts])
        flat = np.ravel_multi_index([p[0][inside] for p in parts], grid)
        w = np.multiply.reduce([p[1][inside] for p in parts])
        values = signals[inside] * w
        re += np.bincount(flat, values.real, cells)
        im += np.bincount(flat, values.imag, cells)
    return (re + 1j * im).reshape(grid)


# --- BART ------------------------------------------------------------------------------------

def write_cfl(path, array_fortran_dims, data):
    """BART's .hdr/.cfl pair: dimensions first-fastest, complex64 data."""
    dims = list(array_fortran_dims) + [1] * (16 - len(array_fortran_dims))
    with open(path + ".hdr", "w") as header:
        header.write("# Dimensions\n" + " ".join(map(str, dims)) + "\n")
    np.ascontiguousarray(data, np.complex64).tofile(path + ".cfl")


def bart_inputs(folder, case, spokes=None):
    total, samples, grid = CASES[case]
    spokes = spokes or total
    coords = [c[:spokes] for c in radial_trajectory(case)]
    if len(coords) == 2:
        coords.append(np.zeros_like(coords[0]))
    traj = np.stack(coords, -1)  # (spokes, samples, 3): first BART dimension fastest
    write_cfl(os.path.join(folder, "traj"), [3, samples, spokes], traj)
    write_cfl(os.path.join(folder, "data"), [1, samples, spokes],
              test_signals((spokes, samples)))
    dims = list(grid[::-1]) + [1] * (3 - len(grid))  # BART's x:y:z
    return ["bart", "nufft", "-a", "-d", ":".join(map(str, dims)),
            os.path.join(folder, "traj"), os.path.join(folder, "data"),
            os.path.join(folder, "out")]


# --- child processes -------------------------------------------------------------------------

def read_status(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024  # MiB
    return float("nan")


def reset_peak_memory():
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
    except OSError:
        pass


def timed(function, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return times


def quiet_stdout():
    """Sends the native standard output (density's progress records) to /dev/null."""
    sys.stdout.flush()
    saved = os.dup(1)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.close(devnull)
    return saved


def child(kind, case, build, repeat):
    spokes, samples, grid = CASES[case]
    coords = radial_trajectory(case)
    signals = test_signals((spokes * samples,))
    coords = [c.ravel() for c in coords]
    result = {}
    if kind in ("recon", "density", "check"):
        sys.path.insert(0, os.path.join(build, "python"))
        import recon
    baseline = read_status("VmRSS")
    reset_peak_memory()
    if kind == "recon":
        recon.gridding(signals, *coords, grid)  # warm-up: thread team, heap
        result["times"] = timed(lambda: recon.gridding(signals, *coords, grid), repeat)
    elif kind == "numpy":
        result["times"] = timed(lambda: numpy_gridding(signals, coords, grid), repeat)
    elif kind == "density":
        saved = quiet_stdout()
        extra = 4 if case == "3d" else 20
        one = timed(lambda: recon.density(*coords, grid, 1), repeat)
        many = timed(lambda: recon.density(*coords, grid, 1 + extra), repeat)
        os.dup2(saved, 1)
        result["times"] = [(b - a) / extra for a, b in zip(sorted(one), sorted(many))]
        result["first"] = one
    elif kind == "check":
        ours = recon.gridding(signals, *coords, grid)
        theirs = numpy_gridding(signals, coords, grid)
        result["max_relative_difference"] = float(np.abs(ours - theirs).max() /
                                                  np.abs(theirs).max())
    elif kind in ("bart", "bart-overhead"):
        folder = tempfile.mkdtemp(prefix="recon-bench-")
        try:
            command = bart_inputs(folder, case, 1 if kind == "bart-overhead" else None)
            times = []
            for _ in range(repeat):
                start = time.perf_counter()
                subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
                times.append(time.perf_counter() - start)
            result["times"] = times
            result["peak_mib"] = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
        finally:
            shutil.rmtree(folder)
    if kind not in ("bart", "bart-overhead"):
        result["peak_mib"] = read_status("VmHWM")
        result["baseline_mib"] = baseline
    print(json.dumps(result))


def run_child(kind, case, build, threads, repeat, bound=False):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS="1")
    if bound:
        env.update(OMP_PROC_BIND="close", OMP_PLACES="cores")
    out = subprocess.run(
        [sys.executable, os.path.abspath(__file__), "--child", kind, case, build, str(repeat)],
        env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


# --- report ----------------------------------------------------------------------------------

def best_and_median(times):
    times = sorted(times)
    return times[0], times[len(times) // 2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?",
                        default=os.environ.get("KIT_BUILD_DIR", os.path.join(
                            os.path.dirname(os.path.abspath(__file__)), "..", "..", "build")))
    parser.add_argument("--cases", default="2d,3d")
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--no-bart", action="store_true")
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        kind, case, build, repeat = args.child
        return child(kind, case, build, int(repeat))

    have_bart = shutil.which("bart") is not None and not args.no_bart
    all_threads = args.threads
    print(f"recon benchmark, build {os.path.abspath(args.build)}, {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f}; best (median) of repeated runs")
    for case in args.cases.split(","):
        spokes, samples, grid = CASES[case]
        n = spokes * samples
        repeat = 15 if case == "2d" else 5
        print(f"\n{case.upper()} radial: {spokes} spokes x {samples} samples = {n} samples onto "
              f"{' x '.join(map(str, grid))}, kernel width {WIDTH}")
        rows = {}

        def measure(label, kind, threads, reps=repeat, bound=False):
            r = run_child(kind, case, args.build, threads, reps, bound)
            best, median = best_and_median(r["times"])
            rows[label] = (best, r)
            memory = f"peak {r['peak_mib']:7.0f} MiB"
            if "baseline_mib" in r:
                memory += f" (+{r['peak_mib'] - r['baseline_mib']:.0f} over inputs)"
            rate = f"{n / best:9.3g} samples/s" if kind != "density" else " " * 19
            print(f"  {label:<28} {best * 1e3:9.2f} ms ({median * 1e3:9.2f}) {rate}  {memory}",
                  flush=True)
            return best

        t1 = measure("recon gridding, 1 thread", "recon", 1)
        tn = measure(f"recon gridding, {all_threads} threads", "recon", all_threads, 2 * repeat)
        tb = measure(f"  same, threads bound", "recon", all_threads, 2 * repeat, bound=True)
        tnp = measure("numpy gridding, 1 thread", "numpy", 1, 3)
        check = run_child("check", case, args.build, all_threads, 1)
        d1 = measure("recon density/iter, 1 thread", "density", 1, 3)
        dn = measure(f"recon density/iter, {all_threads} thr", "density", all_threads, 3)
        if have_bart:
            reps = 5 if case == "2d" else 3
            b1 = measure("bart nufft -a, 1 thread", "bart", 1, reps)
            bn = measure(f"bart nufft -a, {all_threads} threads", "bart", all_threads, reps)
            o1 = measure("bart, one spoke, 1 thread", "bart-overhead", 1, reps)
            on = measure(f"bart, one spoke, {all_threads} thr", "bart-overhead", all_threads, reps)
        print("  ratios:")
        print(f"    recon 1 thread / numpy          {tnp / t1:8.1f} x faster"
              f"   (results agree to {check['max_relative_difference']:.1e} of the peak)")
        print(f"    parallel efficiency             {t1 / tn / all_threads * 100:8.0f} %"
              f"   (speed-up {t1 / tn:.1f} on {all_threads} threads; "
              f"{t1 / tb / all_threads * 100:.0f} % with OMP_PROC_BIND=close)")
        print(f"    density iteration / gridding    {d1 / t1:8.2f}     at 1 thread, "
              f"{dn / tn:.2f} at {all_threads}")
        print(f"    1000 density iterations         {d1 * 1000:8.1f} s   at 1 thread, "
              f"{dn * 1000:.1f} s at {all_threads}")
        if have_bart:
            print(f"    recon / bart nufft -a           {b1 / t1:8.1f} x at 1 thread, "
                  f"{bn / tn:.1f} x at {all_threads} (whole command)")
            shares = []
            for label, whole, fixed, ours in (("1 thread", b1, o1, t1),
                                              (f"{all_threads} threads", bn, on, tn)):
                if whole > 1.2 * fixed:
                    share = whole - fixed
                    shares.append(f"{n / share:.3g} samples/s on {label} "
                                  f"(recon {share / ours:.1f} x faster)")
                else:
                    shares.append(f"lost in noise on {label}")
            print("    bart gridding share (whole minus one-spoke run): " + "; ".join(shares))

if __name__ == "__main__":
    main()
