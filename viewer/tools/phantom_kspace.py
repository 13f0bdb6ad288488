#!/usr/bin/python3
"""Writes a synthetic raw k-space file for a 2D Cartesian kview program (kview_2 or
kview_128x128_2D_Cartesian): a head-like phantom with a smooth off-resonance phase, its
k-space centred at line N/2, sample N/2 and signed as vortiq acquires it (phase
+2 pi (kx x + ky y)), as complex64 pairs.

    /usr/bin/python3 viewer/tools/phantom_kspace.py OUTPUT [--matrix 256]"""

import argparse

import numpy as np


def phantom(n):
    y, x = (np.mgrid[0:n, 0:n] - n / 2) * (256 / n)
    image = np.zeros((n, n))
    image[(x / 90) ** 2 + (y / 110) ** 2 < 1] = 0.6
    image[(x / 80) ** 2 + (y / 100) ** 2 < 1] = 1.0
    image[((x + 25) / 12) ** 2 + ((y + 10) / 30) ** 2 < 1] = 0.25
    image[((x - 25) / 12) ** 2 + ((y + 10) / 30) ** 2 < 1] = 0.25
    image[(x / 8) ** 2 + ((y - 55) / 8) ** 2 < 1] = 1.6
    off_resonance = np.exp(1j * 2.0 * np.pi * (0.8 * x / 256 + 0.3 * (y / 256) ** 2))
    return image * off_resonance


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--matrix", type=int, default=256, choices=(128, 256))
    args = parser.parse_args()
    # Sum of image * exp(+2 pi i k.r): the inverse DFT times the number of pixels, scaled by
    # 1/N to keep the values near 1.
    k = np.fft.fftshift(np.fft.ifft2(phantom(args.matrix))) * args.matrix
    k.astype("<c8").tofile(args.output)


if __name__ == "__main__":
    main()
