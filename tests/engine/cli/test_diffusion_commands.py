"""Diffusion through the command language: set diffusion, set diffusion-tensor and set seed in
show and clear, and maps the run cannot use stopping start with a message that names the file
and the voxel before anything runs."""

import numpy as np
import pytest
from test_check import write_case

N = 8  # the grid of write_case


def test_show_reports_the_diffusion_maps_and_the_seed_and_clear_removes_them(vortiq):
    result = vortiq('set diffusion "adc.raw" factor=0.001\nset seed 42\nshow\n'
                    'set diffusion-tensor "dti.nii"\nshow\nclear\nshow\n')
    assert result.returncode == 0, result.stderr.decode()
    shows = result.stdout.decode().split("\nshow\n")[1:]
    assert '"diffusion": { "fileName": "adc.raw", "factor": 0.001,' in shows[0]
    assert '"seed": 42,' in shows[0]
    assert '"diffusion-tensor": { "fileName": "dti.nii", "factor": 1,' in shows[1]
    assert '"adc.raw"' not in shows[2] and '"seed": 0,' in shows[2]


@pytest.mark.parametrize("word, message", [
    ("-1", 'Malformed number: "-1" is not a non-negative integer.'),
    ("x", 'Malformed number: "x" is not a non-negative integer.'),
    ("18446744073709551616", 'Number out of range: "18446744073709551616" does not fit an '
                             "unsigned 64-bit integer."),
])
def test_a_seed_is_a_non_negative_64_bit_integer(vortiq, word, message):
    result = vortiq(f"set seed {word}\n")
    assert result.returncode == 1 and result.stderr.decode() == message + "\n"


def isotropic(value_at_3_4):
    d = np.full((N, N), 1e-3, np.float32)
    d[4, 3] = value_at_3_4  # voxel (x 3, y 4)
    return d


def tensor(xx_at_2_5, xy_at_2_5):
    t = np.zeros((6, N, N), np.float32)
    t[0:3] = 1e-3
    t[0, 5, 2], t[3, 5, 2] = xx_at_2_5, xy_at_2_5
    return t


# Maps start refuses: the command, the file and the message after the file's name.
BAD_MAPS = {
    "negative": ('set diffusion "d.raw"', isotropic(-1e-3),
                 ' has the diffusivity -0.001 mm^2/s at voxel (3, 4, 0); a diffusivity is a '
                 "finite number >= 0."),
    "nan": ('set diffusion "d.raw"', isotropic(np.nan),
            " has the diffusivity nan mm^2/s at voxel (3, 4, 0); a diffusivity is a finite "
            "number >= 0."),
    "infinite": ('set diffusion "d.raw"', isotropic(np.inf),
                 " has the diffusivity inf mm^2/s at voxel (3, 4, 0); a diffusivity is a finite "
                 "number >= 0."),
    "indefinite tensor": ('set diffusion-tensor "d.raw"', tensor(1e-3, 2e-3),
                          " has the tensor xx 0.001, yy 0.001, zz 0.001, xy 0.002, xz 0, yz 0 "
                          "mm^2/s at voxel (2, 5, 0), which is not positive semi-definite (it "
                          "has a negative eigenvalue)."),
    "infinite tensor": ('set diffusion-tensor "d.raw"', tensor(np.inf, 0),
                        " has the tensor xx inf, yy 0.001, zz 0.001, xy 0, xz 0, yz 0 mm^2/s at "
                        "voxel (2, 5, 0), which is not finite."),
}


@pytest.mark.parametrize("case", sorted(BAD_MAPS))
def test_an_unusable_diffusion_map_stops_start_naming_file_and_voxel(vortiq, tmp_path, case):
    command, values, message = BAD_MAPS[case]
    result = vortiq(write_case(tmp_path, maps={"d.raw": values}) + command + "\nstart\n")
    assert result.returncode == 1
    assert result.stderr.decode() == 'Map file:"d.raw"' + message + "\n"
    assert "info number of isochromats" not in result.stdout.decode()


def test_a_tensor_map_needs_six_volumes_and_one_map_kind_at_a_time(vortiq, tmp_path):
    commands = write_case(tmp_path, maps={"d.raw": np.full((N, N), 1e-3)})
    result = vortiq(commands + 'set diffusion-tensor "d.raw"\nstart\n')
    assert result.returncode == 1
    assert result.stderr.decode() == ('File:"d.raw" size is smaller than expected.\nIt holds 256 '
                                      "bytes; the 8 x 8 x 1 x 6 float32 grid needs 1536.\n")
    result = vortiq(commands + 'set diffusion "d.raw"\nset diffusion-tensor "d.raw"\nstart\n')
    assert result.returncode == 1
    assert result.stderr.decode() == ("The phantom has both a diffusion map and a "
                                      "diffusion-tensor map; give one of them.\n")


def test_check_reports_the_diffusion_and_a_map_start_would_refuse(vortiq, tmp_path):
    from test_check import check_lines
    commands = write_case(tmp_path, maps={"d.raw": isotropic(3e-3), "bad.raw": isotropic(-1)})
    lines = check_lines(vortiq(commands + 'set diffusion "d.raw"\nset seed 9\ncheck\n'))
    assert ("info check: diffusion: isotropic, up to 0.003 mm^2/s along an axis; free random "
            "steps (seed 9) wherever a gradient is on, which the run time below does not "
            "count") in lines
    lines = check_lines(vortiq(commands + 'set diffusion "bad.raw"\ncheck\n'))
    assert ('info check: problem: diffusion: Map file:"bad.raw" has the diffusivity -1 mm^2/s '
            "at voxel (3, 4, 0); a diffusivity is a finite number >= 0.") in lines


def test_a_nifti_tensor_map_is_a_4d_file_of_six_volumes(vortiq, tmp_path):
    import nibabel as nib
    t = np.zeros((N, N, 1, 6), np.float32)  # x, y, z, component
    t[..., 0:3] = 1e-3
    t[3, 2, 0, 3] = 5e-3  # xy at voxel (3, 2, 0)
    nib.save(nib.Nifti1Image(t, np.eye(4)), tmp_path / "bad.nii")
    nib.save(nib.Nifti1Image(t[..., :5], np.eye(4)), tmp_path / "five.nii")
    commands = write_case(tmp_path)
    result = vortiq(commands + 'set diffusion-tensor "bad.nii"\nstart\n')
    assert result.returncode == 1
    assert result.stderr.decode().startswith(
        'Map file:"bad.nii" has the tensor xx 0.001, yy 0.001, zz 0.001, xy 0.005, xz 0, yz 0 '
        "mm^2/s at voxel (3, 2, 0)")
    result = vortiq(commands + 'set diffusion-tensor "five.nii"\nstart\n')
    assert result.stderr.decode() == 'Map file:"five.nii" holds 5 volumes; this map is 6.\n'
