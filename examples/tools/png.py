"""Minimal PNG writer for grey-level previews (standard library + numpy only)."""

import struct
import zlib
from pathlib import Path

import numpy as np


def to_grey(image, lo=None, hi=None):
    """Scales a real array to 8-bit grey levels between lo and hi (default: its min and max)."""
    image = np.asarray(image, dtype=np.float64)
    lo = float(np.nanmin(image)) if lo is None else lo
    hi = float(np.nanmax(image)) if hi is None else hi
    span = hi - lo if hi > lo else 1.0
    return np.clip(np.nan_to_num((image - lo) / span) * 255.0 + 0.5, 0, 255).astype(np.uint8)


def write_png(path, grey):
    """Writes a 2D uint8 array (row 0 at the top) as an 8-bit greyscale PNG."""
    grey = np.ascontiguousarray(grey, dtype=np.uint8)
    if grey.ndim != 2:
        raise ValueError(f"write_png needs a 2D image, got shape {grey.shape}")
    height, width = grey.shape

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\x00" + grey[y].tobytes() for y in range(height))
    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    Path(path).write_bytes(png)


def enlarge(grey, factor):
    """Each pixel as a factor x factor block (no smoothing), for small images on screens."""
    return np.repeat(np.repeat(grey, factor, axis=0), factor, axis=1)


def tile(images, columns, gap=4):
    """Puts equally sized uint8 images side by side in a grid with a black gap."""
    h, w = images[0].shape
    rows = (len(images) + columns - 1) // columns
    canvas = np.zeros((rows * h + (rows - 1) * gap, columns * w + (columns - 1) * gap), np.uint8)
    for i, image in enumerate(images):
        r, c = divmod(i, columns)
        canvas[r * (h + gap):r * (h + gap) + h, c * (w + gap):c * (w + gap) + w] = image
    return canvas
