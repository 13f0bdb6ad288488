"""An independent numpy model of the kview reconstruction and display, for checking the
built programs: line placement written from the layout rules, numpy's unitary FFT, and the
display arithmetic in float64."""

import numpy as np

# name: (N, M, Z, layout, weighting, display_index, magnitude_margin, signed_bound)
CONFIGS = {
    "kview_2": (256, 256, 1, "Cartesian", None, 0, 0.01, 1000.0),
    "kview_128x128_2D_Cartesian": (128, 128, 1, "Cartesian", None, 0, 1e-4, 1e5),
    "kview_128x128x24_2D_multislice": (128, 128, 24, "Interleaved", None, 6, 1e-4, 1e5),
    "kview_128x128x16_2D_multiecho": (128, 128, 16, "Interleaved", None, 6, 1e-4, 1e5),
    "kview_128x128_FSE_T2W": (128, 128, 1, "FastSpinEcho", "T2W", 0, 1e-4, 1e5),
    "kview_128x128x24_2D_multislice_FSE_PDW": (128, 128, 24, "FastSpinEcho", "PDW", 6, 1e-4, 1e5),
    "kview_128x128_2D_EPI": (128, 256, 1, "EchoPlanar", None, 0, 1e-4, 1e5),
    "kview_128x128x32_3D": (128, 128, 32, "Volume", None, 16, 1e-4, 1e5),
}


def place(name, samples):
    """k-space volume (Z, M, M) complex128 from the file's samples in acquisition order."""
    N, M, Z, layout, weighting, _, _, _ = CONFIGS[name]
    lines = samples.reshape(N * Z, N)
    k = np.zeros((Z, M, M), dtype=np.complex128)
    if layout == "Volume":
        return samples.reshape(Z, N, N).astype(np.complex128)
    if layout == "EchoPlanar":
        off = (M - N) // 2
        for L in range(N):
            line = lines[L] if L % 2 == 0 else lines[L][(N - np.arange(N)) % N]
            k[0, off + L, off:off + N] = line
        return k
    for L in range(N * Z):
        if layout == "Cartesian":
            z, y = 0, L
        elif layout == "Interleaved":
            z, y = L % Z, L // Z
        else:
            t, e = divmod(L, 8)
            z, p = t % Z, t // Z
            h = N // 16
            if weighting == "T2W":
                y = h * e + p if p < h else (N - h) - h * e + (p - h)
            else:
                y = (N // 2 - h) - h * e + p if p < h else N // 2 + h * e + (p - h)
        k[z, y, :] = lines[L]
    return k


def reconstruct(name, samples):
    k = place(name, samples)
    layout = CONFIGS[name][3]
    axes = (0, 1, 2) if layout == "Volume" else (1, 2)
    return np.fft.fftn(k, axes=axes, norm="ortho")


def display(name, mag, phase, re, im):
    """The four display byte images of the shown slice, from the result files' floats."""
    N, M, Z, _, _, shown, margin, bound = CONFIGS[name]
    mag, phase, re, im = (np.asarray(a, np.float64).reshape(Z, M, M)[shown]
                          for a in (mag, phase, re, im))
    hi, lo = max(-1.0, mag.max()), min(1.0, mag.min())
    mag_bytes = np.clip(np.trunc(mag / (hi - lo + margin) * 255.0), 0, 255).astype(np.uint8)
    q = np.trunc((phase - 3141.5926535900003) / 6283.185407 * 255.0)
    phase_bytes = (q.astype(np.int64) & 0xFF).astype(np.uint8)
    nim = -im
    hi_r, lo_r = max(-bound, re.max()), min(bound, re.min())
    hi_i, lo_i = max(-bound, nim.max()), min(bound, nim.min())
    r = max(hi_r - lo_r + 0.0001, hi_i - lo_i + 0.0001)
    re_bytes = (np.trunc((re - lo_r) / r * 255.0).astype(np.int64) & 0xFF).astype(np.uint8)
    im_bytes = (np.trunc((nim - lo_i) / r * 255.0).astype(np.int64) & 0xFF).astype(np.uint8)
    return mag_bytes, phase_bytes, re_bytes, im_bytes
