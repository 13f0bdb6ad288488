"""Validation against an established simulator: the single-shot EPI benchmark (100 x 100, TE
100 ms, a Pulseq 1.2 file) on its two phantoms, and on the brain translating along y at 0.1 m/s
(the reference's own trajectory file, loaded as it is), simulated by vortiq from the .seq file
unchanged and compared with the reference signals after one complex scale factor.

    /usr/bin/python3 bench/pulseq/epi_benchmark.py [--case ../shared/epi-benchmark]
        [--build build] [--out bench-output/epi] [--image docs/images/epi_benchmark.png]

(OMP_NUM_THREADS sets the thread count of the timed run; the serial figure always uses one.)

Each phantom (HDF5 `sample/data`, shape (y, x, 5): M0, 1/T1 and 1/T2 in 1/ms, 1/T2*, off-resonance
in rad/s) becomes raw maps: one isochromat per voxel with M0 > 0, the gradient-position maps
putting spin (ix, iy) at x = (ix - (Nx - 1) / 2) mm, y likewise, exactly where the reference put
it. Prints, per phantom, the normalised RMS error of the signal and of the 100 x 100 magnitude
image, and the wall time of the whole vortiq process.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import time

import h5py
import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests"))
from shared_data import shared_folder  # noqa: E402


def write_maps(phantom, folder):
    data = h5py.File(phantom, "r")["sample/data"][()]  # (y, x, 5)
    ny, nx = data.shape[:2]
    m0 = data[..., 0]
    inside = m0 > 0
    with np.errstate(divide="ignore"):
        t1 = np.where(inside, 1.0 / data[..., 1], 0.0)
        t2 = np.where(inside, 1.0 / data[..., 2], 0.0)
    b0 = data[..., 4] / (2 * np.pi)  # rad/s -> Hz
    iy, ix = np.mgrid[0:ny, 0:nx]
    # The engine's position is the map value times the field of view (nx mm here).
    gx = (ix - (nx - 1) / 2) / nx
    gy = (iy - (ny - 1) / 2) / ny
    folder.mkdir(parents=True, exist_ok=True)
    for name, values in dict(pd=m0, t1=t1, t2=t2, b0=b0, gx=gx, gy=gy).items():
        values.astype("<f4").tofile(folder / f"{name}.raw")
    return nx, ny, int(inside.sum())


def simulate(vortiq, seq, folder, nx, ny, threads=None, motion=None):
    commands = "".join([
        f"set dim {nx} {ny} 1\n", f"set actual-dim {nx} {ny} 1\n",
        *[f'set {m} "{folder}/{m}.raw"\n' for m in ("pd", "t1", "t2", "b0", "gx", "gy")],
        f'set motion "{motion}"\n' if motion else "",
        f'set sequence "{seq}"\n', "start\n", f'save complex "{folder}/signal.raw"\n', "quit\n"])
    env = dict(os.environ)
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    begin = time.perf_counter()
    run = subprocess.run([vortiq], input=commands, capture_output=True, text=True, cwd=folder,
                         env=env)
    seconds = time.perf_counter() - begin
    if run.returncode != 0:
        sys.exit(run.stderr)
    return np.fromfile(folder / "signal.raw", "<c8").astype(np.complex128), seconds


def expm_batch(a):
    """exp of a stack of small matrices: scaling, a Taylor series of 16 terms, squaring; the
    truncation (|a| / 1024)^17 / 17! is far below float64 rounding for |a| < 10."""
    a = a / 1024.0
    term = np.broadcast_to(np.eye(a.shape[-1]), a.shape).copy()
    total = term.copy()
    for n in range(1, 17):
        term = term @ a / n
        total += term
    for _ in range(10):
        total = total @ total
    return total


def uniform_translation(motion):
    """The velocity (mm/us) of a trajectory file that translates uniformly from time 0, as the
    benchmark's does; anything else is refused (the exact model covers that case only)."""
    rows = np.loadtxt(motion, skiprows=1, ndmin=2)  # the leading line of three zeros
    t, d, angles = rows[:, 0] * 1e3, rows[:, 1:4], rows[:, 4:7]
    velocity = (d[-1] - d[0]) / (t[-1] - t[0])
    if t[0] != 0 or np.any(angles) or np.abs(d - np.outer(t, velocity)).max() > 1e-9:
        sys.exit(f"{motion}: the exact model takes a uniform translation from 0 only")
    return velocity, t[-1]


def exact_signal(phantom, seq, motion=None):
    """The case in float64, closed form: the hard pulse (block 1, no gradients) as one matrix
    exponential of the Bloch equations with relaxation and off-resonance, then free precession
    under the piecewise-linear gradients, whose moments at the samples come from an independent
    reading of the .seq file. Follows this engine's conventions: fields turn M right-handed, so
    off-resonance and gradient moments advance the transverse phase. With a uniform translation
    d(t) = u t every spin moves, and gains gamma u . (first moment of G from 0) on top of its
    phase at rest (the pulse plays without gradients, so nothing happens during it)."""
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests/engine/pulseq"))
    from test_pulseq_files import independent_reading
    reading = independent_reading(seq)
    data = h5py.File(phantom, "r")["sample/data"][()]
    ny, nx = data.shape[:2]
    iy, ix = np.mgrid[0:ny, 0:nx]
    inside = data[..., 0] > 0
    # The engine's equilibrium magnetisation of a voxel: its volume (1 mm^3) x proton density / 1000.
    m0, r1, r2 = (data[..., c][inside] * f for c, f in ((0, 1e-3), (1, 1e-3), (2, 1e-3)))  # 1/us
    dw = data[..., 4][inside] * 1e-6  # rad/us
    x, y = (ix - (nx - 1) / 2)[inside], (iy - (ny - 1) / 2)[inside]  # mm
    # The pulse: 100 samples of 1 us at 2500 Hz (90 degrees), phase 0, from 0 to 100 us.
    w1, duration = 2 * np.pi * 2500e-6, 100.0
    a = np.zeros((len(m0), 4, 4))
    a[:, 0, 0] = a[:, 1, 1] = -r2
    a[:, 2, 2] = -r1
    a[:, 0, 1], a[:, 1, 0] = -dw, dw
    a[:, 1, 2], a[:, 2, 1] = -w1, w1
    a[:, 2, 3] = r1 * m0
    m = expm_batch(a * duration) @ np.stack([0 * m0, 0 * m0, m0, 1 + 0 * m0], axis=-1)[..., None]
    mxy = m[:, 0, 0] + 1j * m[:, 1, 0]
    gamma = 2 * np.pi * 42.577478518e-6  # rad per (mm x mT/m x us)
    times, moments = reading["times"][:reading["samples"]], reading["moments"][:reading["samples"]]
    common = np.zeros(len(times))
    if motion:
        velocity, end = uniform_translation(motion)
        if times[-1] > end:
            sys.exit(f"{motion}: the translation ends before the last sample")
        common = gamma * reading["first_moments"][:reading["samples"]] @ velocity
    signal = np.empty(len(times), complex)
    for k, (t, kx, ky) in enumerate(zip(times, moments[:, 0], moments[:, 1])):
        tau = t - duration
        phase = dw * tau + gamma * (x * kx + y * ky) + common[k]
        signal[k] = np.sum(mxy * np.exp(-r2 * tau + 1j * phase))
    return signal


def nrmse(reference, value):
    return np.linalg.norm(value - reference) / np.linalg.norm(reference)


def fit(reference, simulated):
    """The one complex factor that best maps the simulated signal onto the reference."""
    scale = np.vdot(simulated, reference) / np.vdot(simulated, simulated)
    return scale * simulated, scale


def image(signal, n=100):
    """Lines in acquisition order, every other one read backwards; centred unitary 2D FFT."""
    k = signal.reshape(n, n).copy()
    k[1::2] = k[1::2, ::-1]
    return np.abs(np.fft.fftshift(np.fft.ifft2(np.fft.ifftshift(k), norm="ortho")))


# name: (phantom, reference signal, trajectory file or none)
CASES = {
    "sphere_chemical_shift": ("sphere_chemical_shift.h5",
                              "jemris292_signals_sphere_chemical_shift_nojitter.h5", None),
    "brain_susceptibility": ("brain_susceptibility.h5",
                             "jemris292_signals_brain_susceptibility_nojitter.h5", None),
    "brain_motion": ("brain.h5", "jemris_signals_epi_brain_motion.h5", "motion_jemris.dat"),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", default=None,
                        help="the benchmark's folder (default: epi-benchmark of the shared data)")
    parser.add_argument("--build", default="build")
    parser.add_argument("--out", default="bench-output/epi")
    parser.add_argument("--image", default="")
    args = parser.parse_args()
    case = pathlib.Path(args.case) if args.case else shared_folder("epi-benchmark")
    vortiq = pathlib.Path(args.build).resolve() / "bin" / "vortiq"
    seq = case / "epi_100x100_TE100_FOV230.seq"
    images = {}
    for name, (phantom, reference_name, motion) in CASES.items():
        folder = pathlib.Path(args.out).resolve() / name
        nx, ny, spins = write_maps(case / phantom, folder)
        motion = case / motion if motion else None
        simulated, seconds = simulate(vortiq, seq, folder, nx, ny, motion=motion)
        ref_file = h5py.File(case / reference_name, "r")
        m = ref_file["signal/channels/00"][()]
        reference = m[:, 0] + 1j * m[:, 1]
        # The reference's transverse magnetisation turns the other way round: its signal is the
        # complex conjugate of this engine's (off-resonance and gradients advance the phase here).
        candidates = {"as is": simulated, "conjugated": np.conj(simulated)}
        errors = {k: nrmse(reference, fit(reference, v)[0]) for k, v in candidates.items()}
        best = min(errors, key=errors.get)
        fitted, scale = fit(reference, candidates[best])
        exact = exact_signal(case / phantom, seq, motion)
        ref_image, sim_image = image(reference), image(fitted)
        images[name] = (ref_image, sim_image)
        print(f"{name}: {spins} spins, {len(simulated)} samples, vortiq {seconds:.3f} s; "
              f"signal {best}: NRMSE {errors[best]:.4%} (other: {errors[[k for k in errors if k != best][0]]:.2%}); "
              f"image NRMSE {nrmse(ref_image, sim_image):.4%}; scale {scale:.4g}")
        print(f"  against the exact float64 model (no factor): signal NRMSE "
              f"{nrmse(exact, simulated):.2e}, image NRMSE "
              f"{nrmse(image(exact), image(simulated)):.2e}; the reference against it "
              f"{nrmse(fit(np.conj(exact), reference)[0], np.conj(exact)):.2e}")
        if name == "brain_susceptibility":
            # The best of three: on a shared machine the spread is in the other programs.
            seconds = min([seconds] + [simulate(vortiq, seq, folder, nx, ny)[1] for _ in range(2)])
            serial = min(simulate(vortiq, seq, folder, nx, ny, threads=1)[1] for _ in range(3))
            print(f"  whole process: {seconds:.3f} s on the OpenMP default threads, {31.7 / seconds:.0f} x "
                  f"the reference's 15 processes (31.7 s); {serial:.3f} s on one thread, "
                  f"{357 / serial:.0f} x its serial run (357 s)")
        if motion:
            # Moving against still, the same phantom, one thread, runs interleaved, best of five.
            still, moving = [], []
            for _ in range(5):
                still.append(simulate(vortiq, seq, folder, nx, ny, threads=1)[1])
                moving.append(simulate(vortiq, seq, folder, nx, ny, threads=1, motion=motion)[1])
            print(f"  whole process on one thread: moving {min(moving):.3f} s, still "
                  f"{min(still):.3f} s: {min(moving) / min(still):.3f} x")
    if args.image:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, axes = plt.subplots(len(images), 2, figsize=(7, 3.5 * len(images)))
        for row, (name, (ref_image, sim_image)) in enumerate(images.items()):
            for col, (label, img) in enumerate((("reference", ref_image), ("vortiq", sim_image))):
                axes[row, col].imshow(img, cmap="gray", origin="lower")
                axes[row, col].set_title(f"{name.split('_')[0]}: {label}", fontsize=9)
                axes[row, col].axis("off")
        fig.tight_layout()
        fig.savefig(args.image, dpi=80)


if __name__ == "__main__":
    main()
