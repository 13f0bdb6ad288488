"""End-to-end runs of build/bin/vortiq: a whole simulation from map files and a sequence
script to signal files, the progress lines, saving with several receive channels, stopping on
SIGINT/SIGTERM, and the example command files."""

import os
import pathlib
import re
import signal
import subprocess
import time

import numpy as np
import pytest
from sequence_texts import gradient_echo, long_run

BUILD = pathlib.Path(os.environ.get("KIT_BUILD_DIR", "build"))
SOURCE = pathlib.Path(os.environ.get("KIT_SOURCE_DIR", ".")).resolve()
VORTIQ = BUILD / "bin" / "vortiq"

# A small Cartesian gradient echo with full relaxation between lines, and a long run.
def echo_script(lines):
    return gradient_echo(lines, "small echo", complex(58.7, 0.0), 1e6)


LONG_RUN = long_run(100000)


def write_phantom(folder, size):
    """pd, t1, t2 maps of a disc with an off-centre insert; returns the pd map."""
    y, x = np.mgrid[0:size, 0:size]
    pd = np.where(np.hypot(x - size / 2 + 0.5, y - size / 2 + 0.5) < 0.4 * size, 0.6, 0.0)
    pd[(x >= size // 4) & (x < size // 2) & (y >= size // 5) & (y < size // 3)] = 1.0
    pd = pd.astype("<f4")
    pd.tofile(folder / "pd.raw")
    np.full(pd.shape, 500.0, "<f4").tofile(folder / "t1.raw")
    np.full(pd.shape, 80.0, "<f4").tofile(folder / "t2.raw")
    return pd


def phantom_commands(size, subvoxels=1):
    return [f"set dim {size} {size} 1", f"set subvoxel-dim {subvoxels} {subvoxels} 1",
            "set actual-dim 256 256 5", 'set pd "pd.raw"', 'set t1 "t1.raw"', 'set t2 "t2.raw"']


def run(folder, commands, timeout=60):
    return subprocess.run([str(VORTIQ)], input="\n".join(commands) + "\n", cwd=folder,
                          capture_output=True, text=True, timeout=timeout)


def image_of(kspace):
    """Magnitude image of centred Cartesian k-space (the engine's phase is +2 pi k.r)."""
    return np.abs(np.fft.fftshift(np.fft.fft2(np.fft.ifftshift(kspace))))


def viewer_image_of(kspace):
    """Magnitude image of k-space acquired with the receiver's field-of-view centring, as the
    Cartesian viewers take it: a forward transform without any zero-frequency shift."""
    return np.abs(np.fft.fft2(kspace))


def correlation(a, b):
    return float(np.corrcoef(a.ravel(), b.ravel())[0, 1])


def test_simulation_prints_progress_and_saves_one_file_per_channel(tmp_path):
    lines = 16
    pd = write_phantom(tmp_path, lines)
    (tmp_path / "echo.py").write_text(echo_script(lines))
    # Two receive coils: uniform gain 1 and phase 0, and gain 0.5 with phase 0.3 rad.
    coil = np.zeros((lines * lines, 2), "<f4")
    coil[:, 0], coil[:, 1] = 0.5, 0.3
    coil.tofile(tmp_path / "coil.raw")
    result = run(tmp_path, phantom_commands(lines) + [
        'add b1- "coil.raw" dtype=complex64', 'set sequence "echo.py"', "start",
        'save complex "out/${SEQUENCE_NAME}_${SERIAL_ID}/ch${CHANNEL}.raw"', "quit"])
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    info = [line for line in result.stdout.splitlines() if line.startswith("info ")]
    # This echo leaves its read and phase moments unbalanced: the run first says so.
    assert info.pop(0).startswith("info intravoxel dephasing under-sampled along x and y: ")
    assert info[0] == "info number of isochromats: 256"
    assert info[1] == "info simulation started."
    assert info[2:2 + lines] == [f"info pe: {n:2d} / {lines}" for n in range(lines)]
    assert info[-2] == "info simulation finished."
    assert re.fullmatch(r"info time: \d+msec", info[-1])
    files = [tmp_path / "out" / "small_echo_1" / f"ch{c}.raw" for c in (0, 1)]
    assert [f.stat().st_size for f in files] == [lines * lines * 8] * 2
    ch0, ch1 = (np.fromfile(f, "<c8").astype(complex) for f in files)
    # The second coil sees the same signal times 0.5 exp(0.3 i), to float rounding.
    assert np.allclose(ch1, 0.5 * np.exp(0.3j) * ch0, rtol=0, atol=1e-6 * np.abs(ch0).max())
    image = image_of(ch0.reshape(lines, lines))
    assert correlation(image, pd) > 0.99
    assert (tmp_path / "vortiq.ini").read_text() == "serial_id = 1"


def test_several_channels_need_the_placeholder(tmp_path):
    write_phantom(tmp_path, 8)
    (tmp_path / "echo.py").write_text(echo_script(8))
    result = run(tmp_path, phantom_commands(8) + [
        'add b1- ""', 'set sequence "echo.py"', "start", 'save complex "signal.raw"', "quit"])
    assert result.returncode == 1
    assert result.stderr.startswith('Failed to save file:"signal.raw".\n')
    assert "${CHANNEL}" in result.stderr
    assert not (tmp_path / "signal.raw").exists()


@pytest.mark.parametrize("signal_number, status, name",
                         [(signal.SIGINT, 130, "SIGINT"), (signal.SIGTERM, 143, "SIGTERM")])
def test_signal_stops_a_run_after_a_script_has_run(tmp_path, signal_number, status, name):
    write_phantom(tmp_path, 128)
    (tmp_path / "long.py").write_text(LONG_RUN)
    commands = phantom_commands(128, 2) + ['set sequence "long.py"', "start", "quit"]
    process = subprocess.Popen(
        [str(VORTIQ)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        cwd=tmp_path, text=True,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        process.stdin.write("\n".join(commands) + "\n")
        process.stdin.close()
        for line in process.stdout:
            if line == "info simulation started.\n":
                break
        time.sleep(0.3)
        process.send_signal(signal_number)
        # The whole run would take many minutes, so ending within the guard's 10 s means the
        # signal stopped it (measured: well under a second, the stop flag being polled by the
        # run loop, the interpreter thread and the kernels).
        status_seen = process.wait(timeout=10)
    finally:
        process.kill()
        process.wait()
    assert status_seen == status
    assert process.stderr.read() == f"Simulation interrupted by {name}.\n"
    assert "info simulation finished." not in process.stdout.read()


def example_folder(tmp_path):
    (tmp_path / "examples").symlink_to(SOURCE / "examples")
    return tmp_path


def example_commands(name):
    """An example command file, its auto sub-voxels at one sample per turn: what these tests
    check (the image, the coils) needs no converged spoiling, and the shipped accuracy takes
    minutes."""
    commands = (SOURCE / "examples/commands" / name).read_text()
    assert "\nset subvoxel-dim auto " in commands and "\nstart\n" in commands
    return commands.replace("\nstart\n", "\nset intravoxel-samples-per-turn 1\nstart\n")


def test_gradient_echo_example_simulates_the_phantom(tmp_path):
    folder = example_folder(tmp_path)
    commands = example_commands("gradient_echo_2d.vq")
    result = subprocess.run([str(VORTIQ)], input=commands, cwd=folder, capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    signal_file = folder / "demo-output" / "gradient_echo_2d_1_ch0.raw"
    kspace = np.fromfile(signal_file, "<c8").reshape(128, 128)
    pd = np.fromfile(folder / "demo-output/phantoms/simple_128/pd.raw", "<f4").reshape(128, 128)
    assert correlation(viewer_image_of(kspace), pd) > 0.9


def test_spin_echo_example_gives_one_file_per_coil(tmp_path):
    folder = example_folder(tmp_path)
    commands = example_commands("spin_echo_2d.vq")
    result = subprocess.run([str(VORTIQ)], input=commands, cwd=folder, capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    coils = [np.fromfile(folder / "demo-output" / f"spin_echo_2d_1_ch{c}.raw", "<c8")
             for c in (0, 1)]
    assert [c.size for c in coils] == [128 * 128] * 2
    images = [viewer_image_of(c.reshape(128, 128)) for c in coils]
    combined = np.sqrt(images[0] ** 2 + images[1] ** 2)
    pd = np.fromfile(folder / "demo-output/phantoms/simple_128/pd.raw", "<f4").reshape(128, 128)
    assert correlation(combined, pd) > 0.8
    # Coil 0 sits on the left (small x), coil 1 on the right.
    assert images[0][:, :40].sum() > 2 * images[0][:, -40:].sum()
    assert images[1][:, -40:].sum() > 2 * images[1][:, :40].sum()


def noise_run(folder, saves, covariance=None):
    """A run over an empty phantom (every sample 0) of 128 lines x 128 samples on two receive
    channels (the phantom's default one and one added), then the given save lines."""
    write_phantom(folder, 128)
    np.zeros(128 * 128, "<f4").tofile(folder / "pd.raw")
    (folder / "echo.py").write_text(echo_script(128))
    if covariance is not None:
        np.asarray(covariance, "<c8").tofile(folder / "cov.raw")
    return run(folder, phantom_commands(128) + ['add b1- ""', 'set sequence "echo.py"', "start"]
               + saves)


def test_saved_noise_has_the_requested_statistics_and_seed(tmp_path):
    sigma = 0.1
    covariance = np.array([[1.0, 0.5 + 0.3j], [0.5 - 0.3j, 2.0]])
    options = f'noise={sigma} seed=7 noise-covariance="cov.raw"'
    result = noise_run(tmp_path, [
        f'save complex "a${{CHANNEL}}.raw" {options}', f'save complex "b${{CHANNEL}}.raw" {options}',
        f'save complex "c${{CHANNEL}}.raw" noise={sigma} seed=8', 'save complex "clean${CHANNEL}.raw"',
        "quit"], covariance)
    assert result.returncode == 0, result.stderr
    load = lambda name: np.array([np.fromfile(tmp_path / f"{name}{c}.raw", "<c8") for c in (0, 1)])
    a, b, c, clean = (load(name) for name in ("a", "b", "c", "clean"))
    assert a.shape == (2, 128 * 128)
    assert np.array_equal(a, b)  # the same seed, the same file
    assert not np.any(clean)  # the signal in memory stays clean
    n = a.shape[1]
    # Sample mean and covariance against sigma^2 C (E[n n^H]): the standard error of a mean is
    # sqrt(C_ii / n) sigma, of a covariance entry sigma^2 sqrt(C_ii C_jj / n); five allowed.
    for noise, expected in ((a, covariance), (c, np.eye(2))):
        power = np.diag(expected).real
        assert np.all(np.abs(noise.mean(axis=1)) < 5 * sigma * np.sqrt(power / n))
        measured = noise.astype(complex) @ noise.conj().T.astype(complex) / n
        assert np.all(np.abs(measured - sigma ** 2 * expected)
                      < 5 * sigma ** 2 * np.sqrt(np.outer(power, power) / n)), measured
        # Real and imaginary parts carry half the power each (relative error sqrt(2 / n)).
        assert abs(np.var(noise[0].real) / (sigma ** 2 * power[0] / 2) - 1) < 5 * np.sqrt(2 / n)


@pytest.mark.parametrize("covariance, message", [
    ([[1.0, 0.5], [0.4, 1.0]], "is not Hermitian: element (1, 0)"),
    ([[1.0, 2.0], [2.0, 1.0]], "is not positive definite"),
    ([[1.0, 0.0]], 'File:"cov.raw" size is smaller than expected.'),
])
def test_a_bad_noise_covariance_is_a_clear_error(tmp_path, covariance, message):
    result = noise_run(tmp_path, ['save complex "a${CHANNEL}.raw" noise=1 noise-covariance='
                                  '"cov.raw"'], covariance)
    assert result.returncode == 1
    assert message in result.stderr
    assert not (tmp_path / "a0.raw").exists()
