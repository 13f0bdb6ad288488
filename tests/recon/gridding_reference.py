"""Independent numpy gridding for the tests: the kernel table in the same float32 steps (with
numpy's own I0), weights read by rounding in float64, products and sums in float64."""

import numpy as np

BETA = {2: 2.3934, 3: 4.2054, 4: 5.7567, 5: 7.4302}


def kernel_table(width, size):
    f = np.float32
    half = f(width) * f(0.5)
    u = np.arange(size, dtype=f) * half / f(size) * f(2) / f(width)
    s = np.sqrt(f(1) - u * u)
    beta = f(BETA[width])
    values = np.i0((beta * s).astype(np.float64)) / np.i0(np.float64(beta))
    values = (values * np.float64(f(1) / f(width))).astype(f)
    return np.append(values, f(0)), f(size) / half


def weights(table, scale, distance):
    """kernel weight of float32 distances; round half up of a non-negative value is exact in
    float64."""
    a = np.abs(distance.astype(np.float32)) * scale
    k = np.floor(a.astype(np.float64) + 0.5)
    return table[np.minimum(k, len(table) - 1).astype(np.int64)]


def grid(signals, coords, shape, width=4, size=1024):
    """signals (n,), coords [kx, ky(, kz)] each (n,), shape (rows, columns) or (nz, ny, nx).

    Returns the float64 grid and, for error bounds, the grid of summed |terms| and the number
    of terms per cell."""
    table, scale = kernel_table(width, size)
    axes = list(reversed([np.asarray(c, np.float32) for c in coords]))  # axis 0 first
    ok = np.all([np.isfinite(a) for a in axes], axis=0)
    signals = np.asarray(signals)[ok].astype(np.complex128)
    positions = [a[ok] + np.float32(m // 2) for a, m in zip(axes, shape)]
    out = np.zeros(int(np.prod(shape)), np.complex128)
    magnitude = np.zeros(out.size)
    terms = np.zeros(out.size)
    offsets = np.arange(-width, width + 1)
    for offset in np.stack(np.meshgrid(*[offsets] * len(shape), indexing="ij"), -1).reshape(
        -1, len(shape)
    ):
        cell = [np.floor(p).astype(np.int64) + o for p, o in zip(positions, offset)]
        inside = np.all([(c >= 0) & (c < m) for c, m in zip(cell, shape)], axis=0)
        w = np.ones(len(signals))
        for c, p in zip(cell, positions):
            w = w * weights(table, scale, p - c.astype(np.float32))
        inside &= w != 0
        flat = np.ravel_multi_index([c[inside] for c in cell], shape)
        contribution = signals[inside] * w[inside]
        out += np.bincount(flat, contribution.real, out.size) + 1j * np.bincount(
            flat, contribution.imag, out.size
        )
        magnitude += np.bincount(flat, np.abs(contribution), out.size)
        terms += np.bincount(flat, None, out.size)
    return out.reshape(shape), magnitude.reshape(shape), terms.reshape(shape)
