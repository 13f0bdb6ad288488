#!/usr/bin/python3
"""Gridding, adjoint NUFFT and density-compensation benchmark of the recon module.

Runs the standard radial cases through recon (gridding, the adjoint NUFFT and density
iterations), a vectorised numpy implementation of the same gridding, and Debian's BART
(`bart nufft -a`, the adjoint NUFFT: gridding onto its 2x oversampled grid plus FFT and
deapodisation) on the same trajectory, each in a child process of its own so that thread
counts and peak memory are its own.

    /usr/bin/python3 bench/recon/gridding_bench.py [BUILD_DIR] [--against OTHER_BUILD]
        [--cases 2d,3d] [--threads 1,5] [--no-bart]

BUILD_DIR defaults to $KIT_BUILD_DIR, then build/. With --against, every recon figure is also
measured with the recon module of OTHER_BUILD (say, a build of the commit before a change), the
two alternating run by run, and reported as a ratio. Where a build has no nufft_adjoint, its
adjoint is the pipeline the examples used before: recon.gridding onto the twice oversampled
grid, numpy's FFT, crop and the analytic deapodisation. The machine is shared and noisy: every
figure is the best of several runs, with the median beside it.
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


# --- the adjoint NUFFT -----------------------------------------------------------------------

def kaiser_bessel_transform(pixels, width, grid):
    """The kernel's analytic Fourier transform at the central pixels, normalised to 1."""
    beta = BETA[width]
    nu = (np.arange(pixels) - pixels // 2) / grid
    z = (np.pi * width * nu) ** 2 - beta ** 2
    root = np.sqrt(np.abs(z))
    shape = np.where(z < 0, np.sinh(root) / np.maximum(root, 1e-12), np.sinc(root / np.pi))
    return shape / (np.sinh(beta) / beta)


def adjoint_of(recon):
    """The image from samples: recon.nufft_adjoint, or for a build without it the pipeline the
    examples used before, gridding onto the twice oversampled grid, numpy's FFT (double
    precision, one thread), crop and deapodisation."""
    if hasattr(recon, "nufft_adjoint"):
        return lambda signals, coords, shape: recon.nufft_adjoint(
            signals, np.stack(coords, -1), shape, kernel_width=WIDTH)

    def pipeline(signals, coords, shape):
        grid = tuple(2 * n for n in shape)
        k = recon.gridding(signals, *[2 * c for c in coords], grid, kernel_width=WIDTH)
        image = np.fft.fftshift(np.fft.fftn(np.fft.ifftshift(k)))
        image = image[tuple(slice(g // 2 - n // 2, g // 2 - n // 2 + n)
                            for g, n in zip(grid, shape))]
        for axis, (n, g) in enumerate(zip(shape, grid)):
            factor = kaiser_bessel_transform(n, WIDTH, g)
            image /= factor.reshape([-1 if a == axis else 1 for a in range(len(shape))])
        return image
    return pipeline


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
    if kind in ("recon", "adjoint", "density", "check"):
        sys.path.insert(0, os.path.join(build, "python"))
        import recon
    baseline = read_status("VmRSS")
    reset_peak_memory()
    if kind == "recon":
        recon.gridding(signals, *coords, grid)  # warm-up: thread team, heap
        result["times"] = timed(lambda: recon.gridding(signals, *coords, grid), repeat)
    elif kind == "adjoint":
        adjoint = adjoint_of(recon)
        adjoint(signals, coords, grid)  # warm-up: thread team, heap, FFT plans
        result["times"] = timed(lambda: adjoint(signals, coords, grid), repeat)
        result["builtin"] = hasattr(recon, "nufft_adjoint")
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


class Case:
    """Measures one case and prints its rows; `rows` keeps (best time, child result) by label."""

    def __init__(self, case, args):
        self.case, self.args = case, args
        spokes, samples, self.grid = CASES[case]
        self.n = spokes * samples
        self.repeat = 15 if case == "2d" else 5
        self.rows = {}

    def run(self, kind, threads, reps, build):
        r = run_child(kind, self.case, build, threads, reps)
        return best_and_median(r["times"]) + (r,)

    def show(self, label, best, median, r, rate=True, extra=""):
        memory = f"peak {r['peak_mib']:7.0f} MiB"
        if "baseline_mib" in r:
            memory += f" (+{r['peak_mib'] - r['baseline_mib']:.0f} over inputs)"
        speed = f"{self.n / best:9.3g} samples/s" if rate else " " * 19
        print(f"  {label:<34} {best * 1e3:9.2f} ms ({median * 1e3:9.2f}) {speed}  {memory}{extra}",
              flush=True)

    def measure(self, label, kind, threads, reps=None, rate=True):
        """This build's figure, and with --against the other build's, alternating."""
        reps = reps or self.repeat
        ours, theirs = [], []
        for _ in range(3 if self.args.against else 1):
            ours.append(self.run(kind, threads, reps, self.args.build))
            if self.args.against:
                theirs.append(self.run(kind, threads, reps, self.args.against))
        best = min(ours, key=lambda t: t[0])
        self.show(label, *best, rate=rate)
        self.rows[label] = best
        if theirs:
            other = min(theirs, key=lambda t: t[0])
            note = "" if other[2].get("builtin", True) else " (gridding + numpy FFT)"
            self.show("  against: same" + note, *other, rate=rate,
                      extra=f"   ratio {other[0] / best[0]:5.2f} x faster")
            self.rows["against " + label] = other
        return best[0]

    def bart(self, label, kind, threads, reps):
        best = self.run(kind, threads, reps, self.args.build)
        self.show(label, *best)
        return best[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?",
                        default=os.environ.get("KIT_BUILD_DIR", os.path.join(
                            os.path.dirname(os.path.abspath(__file__)), "..", "..", "build")))
    parser.add_argument("--against", help="a build to compare with, run by run")
    parser.add_argument("--cases", default="2d,3d")
    parser.add_argument("--threads", default="1,5",
                        help="thread counts, comma-separated ('all': every core)")
    parser.add_argument("--no-bart", action="store_true")
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        kind, case, build, repeat = args.child
        return child(kind, case, build, int(repeat))
    args.build = os.path.abspath(args.build)
    if args.against:
        args.against = os.path.abspath(args.against)

    have_bart = shutil.which("bart") is not None and not args.no_bart
    counts = [os.cpu_count() if t == "all" else int(t) for t in args.threads.split(",")]
    print(f"recon benchmark, build {args.build}" +
          (f" against {args.against}" if args.against else "") +
          f", {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}; "
          "best (median) of repeated runs")
    for name in args.cases.split(","):
        c = Case(name, args)
        spokes, samples, grid = CASES[name]
        print(f"\n{name.upper()} radial: {spokes} spokes x {samples} samples = {c.n} samples onto "
              f"{' x '.join(map(str, grid))}, kernel width {WIDTH}")
        gridding, adjoint, bart = {}, {}, {}
        for t in counts:
            gridding[t] = c.measure(f"recon gridding, {t} thread(s)", "recon", t)
            print(f"    {c.n / gridding[t] / t:.3g} samples/s per thread")
        for t in counts:
            adjoint[t] = c.measure(f"recon nufft_adjoint, {t} thread(s)", "adjoint", t,
                                   max(3, c.repeat // 3))
            if have_bart:
                reps = 5 if name == "2d" else 3
                bart[t] = c.bart(f"bart nufft -a, {t} thread(s)", "bart", t, reps)
                fixed = c.bart(f"  bart, one spoke (fixed cost)", "bart-overhead", t, reps)
                bart[t] = (bart[t], fixed)
        tnp = c.measure("numpy gridding, 1 thread", "numpy", 1, 3)
        check = run_child("check", name, args.build, counts[-1], 1)
        density = {t: c.measure(f"recon density/iter, {t} thread(s)", "density", t, 3, False)
                   for t in (counts[0], counts[-1])}
        print("  ratios:")
        t1, tn = counts[0], counts[-1]
        print(f"    recon gridding / numpy          {tnp / gridding[t1]:8.1f} x faster at {t1} "
              f"thread(s)   (results agree to {check['max_relative_difference']:.1e} of the peak)")
        if tn != t1:
            print(f"    parallel efficiency             "
                  f"{gridding[t1] * t1 / gridding[tn] / tn * 100:8.0f} %   at {tn} threads")
        for t in density:
            print(f"    density iteration / gridding    {density[t] / gridding[t]:8.2f}     at "
                  f"{t} thread(s); 1000 iterations {density[t] * 1000:.1f} s")
        for t, (whole, fixed) in bart.items():
            print(f"    bart nufft -a / recon adjoint   {whole / adjoint[t]:8.1f} x at {t} "
                  f"thread(s) (whole command against the call; "
                  f"{(whole - fixed) / adjoint[t]:.1f} x without bart's fixed cost)")


if __name__ == "__main__":
    main()
