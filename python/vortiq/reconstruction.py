"""reconstruct(): images from a simulated signal or from an MRD (ISMRMRD) file."""

import os

import numpy as np

from . import _core
from .phantom import Phantom
from .sequence import Sequence

_OUTPUTS = ("magnitude", "complex", "coils")
_AXES = ("repetition", "echo", "slice", "z", "y", "x")


class Image(np.ndarray):
    """A numpy array of images that knows where its voxels lie.

    axes      the names of its axes, from ("coil", "repetition", "echo", "slice", "z", "y", "x")
    voxel_mm  the voxel size (x, y, z) in mm; z is a partition, or the slice spacing of a stack
    affine    4 x 4: voxel (x, y, slice or z) to millimetres, as kspace-recon's NIfTI files say
    """

    def __new__(cls, values, axes, voxel_mm, affine):
        image = np.asarray(values).view(cls)
        image.axes, image.voxel_mm, image.affine = tuple(axes), tuple(voxel_mm), np.array(affine)
        return image

    def __array_finalize__(self, obj):
        self.axes = getattr(obj, "axes", None)
        self.voxel_mm = getattr(obj, "voxel_mm", None)
        self.affine = getattr(obj, "affine", None)


def _coil_maps(coil_maps, phantom):
    """The (kind, value) the bindings take for `coil_maps`."""
    if coil_maps is None or coil_maps is False:
        return None, None
    if coil_maps is True or isinstance(coil_maps, Phantom):
        source = phantom if coil_maps is True else coil_maps
        if not isinstance(source, Phantom):
            raise ValueError("coil_maps=True combines the coils with the phantom's receive maps: "
                             "give phantom= too")
        if source._description is not None:
            return "description", source._description
        return "arrays", (source._dim, source._fov, list(source._receive))
    maps = np.asarray(coil_maps)
    if maps.ndim < 3 or maps.ndim > 5:
        raise ValueError("coil_maps: expected sensitivities on the image grid, shaped (coils, y, x),"
                         f" (coils, slices, y, x) or (coils, slices, z, y, x); got {maps.shape}")
    while maps.ndim < 5:
        maps = maps[:, None] if maps.ndim == 3 else maps[:, :, None]
    return "image", np.ascontiguousarray(maps, np.complex64)


def _shaped(images, output):
    """The bindings' frames (repetition, echo, slice) and volumes as named axes, those of one
    entry dropped (x, y and the z of a volume always kept)."""
    key = "coils" if output == "coils" else "combined"
    values = images[key]
    lead = values.shape[:-4]
    frames = (images["repetitions"], images["contrasts"], images["slices"])
    values = values.reshape(lead + frames + values.shape[-3:])
    names = (("coil",) if output == "coils" else ()) + _AXES
    keep = [i for i, n in enumerate(values.shape)
            if names[i] in ("coil", "y", "x") or (names[i] == "z" and images["volume"]) or n > 1]
    values = values.reshape([values.shape[i] for i in keep])
    if output == "magnitude":
        values = np.abs(values).astype(np.float32)
    return Image(values, [names[i] for i in keep], images["voxel_mm"], images["affine"])


def reconstruct(data, sequence=None, *, phantom=None, coil_maps=None, fov_mm=None, field_t=None,
                group="dataset", output="magnitude", threads=None):
    """Images of a simulated scan, or of an MRD file.

        image = vortiq.reconstruct(vortiq.simulate(phantom, sequence), sequence)
        image = vortiq.reconstruct("scan.h5")

    data      the (channels, samples) signal of vortiq.simulate, with the vortiq.Sequence that
              made it; or the path of an MRD file (sequence None), dataset group `group`
    phantom   the vortiq.Phantom the signal was simulated on: its field of view bounds the image
              of a non-Cartesian scan (as save ismrmrd takes it) and gives a 2D slice its thickness
    coil_maps None: the coils combined by root-sum-of-squares; True (with phantom=) or a
              vortiq.Phantom: with its receive maps; an array: with these sensitivities on the
              image grid, (coils, y, x), (coils, slices, y, x) or (coils, slices, z, y, x)
    fov_mm    the field of view of a non-Cartesian image (x, y, z) without a phantom; by default
              the Nyquist field of the read-out's sample spacing
    field_t   the main field in tesla for the header (default: the sequence's B0, else 1.5)
    output    "magnitude" (float32), "complex" (the combined complex image, complex64) or
              "coils" (every coil's complex image, the coil axis first)
    threads   threads of the transforms (None: all cores, or OMP_NUM_THREADS where it is set)

    Returns a vortiq.Image, a numpy array with axes (repetition, echo, slice, z, y, x) of which
    those of one entry are dropped (y and x, and z of a 3D scan, are kept): a single 2D image is
    (y, x), x along the columns. Cartesian scans are reconstructed by their counters with the
    centred unitary inverse FFT, non-Cartesian ones by their trajectory through the kit's
    gridding and density compensation; the image is upright, as the phantom's maps lie.
    """
    if output not in _OUTPUTS:
        raise ValueError(f"output: expected one of {', '.join(_OUTPUTS)}, got {output!r}")
    if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int)):
        raise ValueError(f"threads: expected a positive count or None, got {threads!r}")
    if phantom is not None and not isinstance(phantom, Phantom):
        raise TypeError(f"phantom: expected a vortiq.Phantom, got {type(phantom).__name__}")
    kind, value = _coil_maps(coil_maps, phantom)
    keep_coils = output == "coils"
    if isinstance(data, (str, os.PathLike)):
        if sequence is not None:
            raise ValueError("sequence: an MRD file says its own encoding; give no sequence")
        images = _core.reconstruct_file(os.fspath(data), group, kind, value, threads, keep_coils)
        return _shaped(images, output)
    if not isinstance(sequence, Sequence):
        raise TypeError("sequence: a simulated signal needs the vortiq.Sequence that made it, "
                        f"got {type(sequence).__name__}")
    dim, fov = (0, 0, 0), (0.0, 0.0, 0.0)
    if phantom is not None:
        dim, fov = phantom.dim, phantom.fov_mm
    elif fov_mm is not None:
        fov = tuple(float(v) for v in fov_mm)
        if len(fov) != 3 or not all(np.isfinite(v) and v > 0 for v in fov):
            raise ValueError(f"fov_mm: expected three positive lengths in mm, got {fov_mm!r}")
        dim = (1, 1, 1)
    field = field_t if field_t is not None else sequence._compiled.field_tesla
    field = 1.5 if field is None else float(field)
    if not (np.isfinite(field) and field > 0):
        raise ValueError(f"field_t: expected a positive field in tesla, got {field_t!r}")
    images = _core.reconstruct_signal(np.asarray(data), sequence._compiled, dim, fov, field, kind,
                                      value, threads, keep_coils)
    return _shaped(images, output)
