"""The small asymmetric marker phantom of the format tests."""

import numpy as np
import pytest

from mrd_files import MARKERS


@pytest.fixture
def marker_phantom(tmp_path):
    """Writes a 128 x 128 x 1 phantom of the two markers and returns its command lines. T2 of
    2 ms leaves no transverse magnetisation from one 10 ms repetition to the next, so a single
    isochromat per voxel gives a clean point spread."""

    def make(size=128, coils=1):
        folder = tmp_path / "phantom"
        folder.mkdir(exist_ok=True)
        pd = np.zeros((1, size, size), "<f4")
        for (x, y), value in MARKERS.items():
            pd[0, y * size // 128, x * size // 128] = value
        pd.tofile(folder / "pd.raw")
        np.full_like(pd, 1000.0).tofile(folder / "t1.raw")
        np.full_like(pd, 2.0).tofile(folder / "t2.raw")
        lines = [f"set dim {size} {size} 1", "set actual-dim 256 256 5",
                 f'set pd "{folder}/pd.raw"', f'set t1 "{folder}/t1.raw"',
                 f'set t2 "{folder}/t2.raw"']
        if coils > 1:
            lines.insert(0, "clear")
            for c in range(coils):
                # Distinct constant gains and phases tell the channels apart.
                coil = np.stack([np.full(pd.shape, 1.0 + c, "<f4"),
                                 np.full(pd.shape, 0.5 * c, "<f4")], axis=-1)
                coil.tofile(folder / f"coil{c}.raw")
                lines.append(f'add b1- "{folder}/coil{c}.raw" dtype=complex64')
        return "\n".join(lines) + "\n"

    return make

