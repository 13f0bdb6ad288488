"""Moving tissue through the command language: set motion loads the other simulator's
trajectory files as they are, check reports the table and the flow, and a table or velocity map
the run cannot use stops start with a message naming the file and the line before anything
runs."""

import numpy as np
import pytest
from shared_data import shared_folder
from test_check import check_lines, write_case

JEMRIS_TABLE = shared_folder("epi-benchmark") / "motion_jemris.dat"


def test_the_other_simulators_trajectory_file_loads_as_it_is(vortiq, tmp_path):
    commands = write_case(tmp_path) + f'set motion "{JEMRIS_TABLE}"\ncheck\nstart\n'
    result = vortiq(commands)
    assert result.returncode == 0, result.stderr.decode()
    assert (f'info check: motion: "{JEMRIS_TABLE}": 2,001 rows from 0 us to 200 ms, translation '
            "up to 20 mm, rotation up to 0 degrees about the centre") in check_lines(result)[2]
    assert "info simulation finished." in result.stdout.decode()


def test_check_reports_flow_and_a_periodic_table(vortiq, tmp_path):
    (tmp_path / "nod.txt").write_text("0 0 0 0 0 0 0\n250 0 1 0 10 0 0\n")
    commands = write_case(tmp_path, maps={"vz.raw": np.full((8, 8), 250.0)}) + (
        'set motion "nod.txt" period=500\nset vz "vz.raw"\ncheck\n')
    lines = check_lines(vortiq(commands))
    assert 'info check: motion: "nod.txt": 2 rows from 0 us to 250 ms, translation up to 1 mm, ' \
           "rotation up to 10 degrees about the centre; repeated every 500 ms" in lines
    assert "info check: flow: z up to 250 mm/s; isochromats that leave the field of view " \
           "re-enter at the opposite face at equilibrium; over the sequence's 1.6 ms the " \
           "fastest moves 0.4 mm" in lines


# Tables the run cannot use: the file's text, the period, and the message after the file name.
BAD_TABLES = {
    "unsorted": ("0 0 0 0 0 0 0\n2 0 0 0 0 0 0\n1 0 0 0 0 0 0\n", "",
                 " line 3: time 1 ms comes after the previous row's 2 ms: times must increase."),
    "duplicate": ("0 0 0 0 0 0 0\n0 1 0 0 0 0 0\n", "",
                  " line 2: time 0 ms repeats the previous row's 0 ms: times must increase."),
    "non-numeric": ("0 0 0\n0 0 0 0 0 0 0\n1 0 0 0 0 ten 0\n", "",
                    ' line 3: "ten" is not a number (column 6, the rotation about y).'),
    "short row": ("0 0 0 0 0 0 0\n1 0 0 0\n", "",
                  " line 2: expected 7 numbers (time in ms, translation x y z in mm, rotation "
                  "about x y z in degrees), found 4."),
    "nan": ("0 0 0 0 0 0 0\n1 0 0 nan 0 0 0\n", "",
            " line 2: the translation z is not finite (nan)."),
    "infinite": ("0 0 0 0 0 0 0\n1 inf 0 0 0 0 0\n", "",
                 " line 2: the translation x is not finite (inf)."),
    "period shorter than the table": ("0 0 0 0 0 0 0\n3 1 0 0 0 0 0\n", " period=2",
                                      " line 2: time 3 ms lies beyond the period of 2 ms: the "
                                      "period is shorter than the table."),
    "empty": ("# no rows\n", "", ": it holds no rows."),
}


@pytest.mark.parametrize("case", sorted(BAD_TABLES))
def test_an_unusable_table_stops_start_before_anything_runs(vortiq, tmp_path, case):
    text, period, message = BAD_TABLES[case]
    (tmp_path / "walk.txt").write_text(text)
    result = vortiq(write_case(tmp_path) + f'set motion "walk.txt"{period}\nstart\nshow\n')
    assert result.returncode == 1
    assert result.stderr.decode() == 'Invalid motion file:"walk.txt"' + message + "\n"
    assert "info number of isochromats" not in result.stdout.decode()


def test_a_malformed_period_or_a_missing_table_is_refused(vortiq, tmp_path):
    result = vortiq('set motion "walk.txt" period=soon\n')
    assert result.returncode == 1
    assert result.stderr.decode() == ('Malformed number: "period=soon" is not a finite real '
                                      "number.\n")
    result = vortiq(write_case(tmp_path) + 'set motion "absent.txt"\nstart\n')
    assert result.returncode == 1
    assert result.stderr.decode().startswith('Failed to read file:"absent.txt".')


def test_a_velocity_map_of_the_wrong_size_names_its_file(vortiq, tmp_path):
    commands = write_case(tmp_path, maps={"vy.raw": np.zeros(10)}) + 'set vy "vy.raw"\nstart\n'
    result = vortiq(commands)
    assert result.returncode == 1
    assert result.stderr.decode() == ('File:"vy.raw" size is smaller than expected.\nIt holds 40 '
                                      "bytes; the 8 x 8 x 1 float32 grid needs 256.\n")
    assert "info number of isochromats" not in result.stdout.decode()
