#!/usr/bin/python3
"""Seed corpora for the fuzz targets, from the test fixtures: the example command files, small
raw files of every element type behind the raw reader's and the viewer's headers, and the
shared Pulseq files and those the kit writes of at most 64 kB, a small file with every kind
of label directive, and small MRD files of ISMRMRD's Shepp-Logan generator (Debian's
ismrmrd-tools; plain, and with noise calibration, coordinates, repetitions and acceleration).

    tests/fuzz/make_seeds.py OUT_FOLDER
"""

import struct
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests"))
from shared_data import shared_folder  # noqa: E402
DTYPES = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", "float32",
          "float64", "complex64", "complex128"]


# Label-only and acquiring blocks; sets and increments in one list; a flag under the format
# text's spelling; a trigger among the labels.
LABELLED_SEQ = b"""[VERSION]
major 1
minor 4
revision 1
[DEFINITIONS]
AdcRasterTime 1e-07
BlockDurationRaster 1e-05
GradientRasterTime 1e-05
RadiofrequencyRasterTime 1e-06
[BLOCKS]
1 0 0 0 0 0 0 1
2 10 0 0 0 0 1 3
3 10 0 0 0 0 1 5
[ADC]
1 10 100 0 0 0
[EXTENSIONS]
1 1 1 2
2 2 1 0
3 2 2 4
4 1 2 6
5 1 3 0
6 3 1 0
extension LABELSET 1
1 5 LIN
2 1 REV
3 1 NOSLC
extension LABELINC 2
1 2 SLC
2 -1 LIN
extension TRIGGERS 3
1 1 1 0 100
"""


def main():
    out = Path(sys.argv[1])
    commands = out / "command_loop_fuzz"
    commands.mkdir(parents=True, exist_ok=True)
    for i, path in enumerate(sorted(SOURCE.glob("examples/**/*.vq"))):
        (commands / ("example%d.vq" % i)).write_bytes(path.read_bytes())
    (commands / "variables.vq").write_bytes(
        b'var A "x"\nvar B "${A}${A}"\nset pd "${B}.raw" factor=2 dtype=int16 order=xyz\n'
        b'add b1- "c.raw" offset = 1\nset dim 4 4 1\nset actual-dim 1.5 2 3 # fov\nshow\n'
        b'clear\nversion\nsave complex "${SEQUENCE_NAME}_${CHANNEL}.raw"\nquit\n')
    (commands / "check.vq").write_bytes(
        b'set dim 4 4 1\nset pd "pd.raw"\nset system max-gradient=40 max-slew = 150\n'
        b'set system max-slew=1e999\ncheck\nshow\n')
    (commands / "subvoxels.vq").write_bytes(
        b'set subvoxel-dim auto\nset intravoxel-samples-per-turn 8\nshow\n'
        b'set subvoxel-dim auto 2\nset subvoxel-dim 2 3 1\nset intravoxel-samples-per-turn -1\n'
        b'show\nstart\n')
    (commands / "t2star_and_noise.vq").write_bytes(
        b'set t2star "t2s.raw" factor=0.5\nset isochromats-per-voxel 8\nshow\n'
        b'save complex "s${CHANNEL}.raw" noise=0.01 seed=3 noise-covariance="c.raw"\nquit\n')
    (commands / "motion.vq").write_bytes(
        b'set motion "walk.txt" period = 400\nset vx "vx.raw" factor=10\nset vz "vz.raw"\nshow\n'
        b'set motion "walk.txt" period=x\nset motion walk.txt\ncheck\nclear\nshow\n')
    (commands / "diffusion.vq").write_bytes(
        b'set diffusion "adc.raw" factor=0.001\nset seed 7\nset diffusion-tensor "dti.raw"\n'
        b'show\nset seed -1\nset seed 99999999999999999999\ncheck\nclear\nshow\n')

    raw = out / "raw_reader_fuzz"
    raw.mkdir(exist_ok=True)
    values = np.linspace(-3, 3, 24)
    for t, name in enumerate(DTYPES):
        for mode in (0, 1, 0x80):
            header = struct.pack("<BBHdd", t, mode, 12, 1.5, -0.25)
            body = values.astype(name).tobytes()
            (raw / ("%s_%d" % (name, mode))).write_bytes(header + body)
    # The diffusion readings: an isotropic map and a tensor's six volumes (one voxel of each
    # not positive semi-definite), 4 x 1 voxels.
    tensors = np.tile(np.array([1.0, 1.0, 1.0, 0.5, 0.0, 2.0]), (4, 1)).T.ravel()
    for mode, body in ((0x40, np.linspace(0, 3, 4)), (0x60, tensors)):
        header = struct.pack("<BBHdd", 8, mode, 4, 1e-3, 0.0)
        (raw / ("diffusion_%d" % mode)).write_bytes(header + body.astype(np.float32).tobytes())

    pulseq = out / "pulseq_reader_fuzz"
    pulseq.mkdir(exist_ok=True)
    for folder in ("pulseq", "epi-benchmark"):
        for path in sorted(shared_folder(folder).glob("*.seq")):
            if path.stat().st_size <= 65536:
                (pulseq / path.name).write_bytes(path.read_bytes())
    for path in sorted((SOURCE / "examples" / "pulseq").glob("*.seq")):  # written by the kit
        if path.stat().st_size <= 65536:
            (pulseq / ("kit_" + path.name)).write_bytes(path.read_bytes())
    (pulseq / "labels.seq").write_bytes(LABELLED_SEQ)
    nifti = out / "nifti_map_fuzz"
    nifti.mkdir(exist_ok=True)
    import nibabel
    grid = np.arange(4 * 3 * 2, dtype=np.float32).reshape(4, 3, 2, order="F")
    for name, version in (("float32", 1), ("int16", 1), ("uint8", 2), ("float64", 2)):
        image_class = nibabel.Nifti1Image if version == 1 else nibabel.Nifti2Image
        image = image_class(grid.astype(name), np.eye(4))
        body = image.to_bytes()
        for complex_map in (0, 1):
            (nifti / ("%s_v%d_%d" % (name, version, complex_map))).write_bytes(
                bytes([complex_map, 3, 2, 1]) + body)

    motion = out / "motion_file_fuzz"
    motion.mkdir(exist_ok=True)
    table = shared_folder("epi-benchmark") / "motion_jemris.dat"
    (motion / "jemris").write_bytes(b"\0" + b"".join(table.read_bytes().splitlines(True)[:40]))
    for period, text in ((2, b"0 0 0 0 0 0 0\n100 1 -2 0.5 0 0 90  # nod\n200 0 0 0 0 0 0\n"),
                         (1, b"0 0 0\n0 0 0 0 0 0 0\n\n# hold\n0.5 0 0 0 10 5 0\r\n"),
                         (0, b"0 0 0 0 0 0 0\n1 0 0 0 0 0 nan\n2 1 1 1\n"),
                         (3, b"-1 0 0 0 0 0 0\n1e3 1e-3 +4 .5 5. 1e2 -0\n")):
        (motion / ("table%d" % period)).write_bytes(bytes([period]) + text)

    viewer = out / "viewer_input_fuzz"
    viewer.mkdir(exist_ok=True)
    samples = (np.arange(2 * 64 * 64, dtype=np.float32) % 7 - 3).tobytes()
    for config in range(19):
        (viewer / ("config%d" % config)).write_bytes(bytes([config]) + samples)

    mrd = out / "mrd_reader_fuzz"
    mrd.mkdir(exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        for name, options in (("plain", ["-c", "1", "-n", "0"]),
                              ("calibrated", ["-c", "2", "-C", "-k", "-r", "2", "-a", "2", "-w",
                                              "4"])):
            path = Path(folder) / (name + ".h5")
            subprocess.run(["ismrmrd_generate_cartesian_shepp_logan", "-m", "8", "-o", str(path),
                            *options], check=True, capture_output=True)
            (mrd / name).write_bytes(path.read_bytes())


if __name__ == "__main__":
    main()
