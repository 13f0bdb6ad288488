"""The command loop as a host sees it: echo, exit status, standard error, vortiq.ini, show."""

import pytest

DEFAULT_RECORD = '{ "fileName": "", "factor": 1, "offset": 0, "order": zyx, "dtype": float32}'


def text(result):
    return result.stdout.decode(), result.stderr.decode()


def test_show_prints_the_thirty_line_default_description(vortiq):
    result = vortiq("show\nquit\n")
    out, err = text(result)
    assert result.returncode == 0 and err == ""
    lines = out.split("\n")
    assert lines[0] == "show" and lines[31] == "quit"
    shown = lines[1:31]
    assert shown[0] == "{" and shown[1] == '\t"sequence": "",' and shown[-1] == "}"
    assert shown[6] == '\t\t"pd": ' + DEFAULT_RECORD + ","
    assert shown[14] == '\t\t"t2star": ' + DEFAULT_RECORD + ","
    assert shown[15] == '\t\t"isochromats-per-voxel": 1,'
    assert shown[16] == '\t\t"intravoxel-samples-per-turn": 32,'
    assert shown[17] == '\t\t"intravoxel-max-points": 64,'
    assert shown[18:21] == ['\t\t"%s": %s,' % (v, DEFAULT_RECORD) for v in ("vx", "vy", "vz")]
    assert shown[21] == '\t\t"motion": { "fileName": ""},'
    assert shown[22:24] == ['\t\t"%s": %s,' % (v, DEFAULT_RECORD)
                            for v in ("diffusion", "diffusion-tensor")]
    assert shown[24] == '\t\t"seed": 0,'
    assert shown[25] == '\t\t"b1-": [' and shown[26] == "\t\t\t" + DEFAULT_RECORD


def test_show_reports_the_motion_and_clear_removes_it(vortiq):
    result = vortiq('set motion "head.txt" period = 400\nset vz "vz.raw" factor=10\nshow\n'
                    'set motion "walk.txt"\nshow\nclear\nshow\n')
    out, _ = text(result)
    assert result.returncode == 0
    shows = out.split("\nshow\n")[1:]  # each show's text follows its echo
    assert '"motion": { "fileName": "head.txt", "period": 400},' in shows[0]
    assert '"vz": { "fileName": "vz.raw", "factor": 10,' in shows[0]
    assert '"motion": { "fileName": "walk.txt"},' in shows[1]
    assert '"motion": { "fileName": ""},' in shows[2] and '"vz.raw"' not in shows[2]


def test_show_reports_the_t2star_settings(vortiq):
    result = vortiq('set t2star "t2s.raw" factor=2\nset isochromats-per-voxel 16\nshow\n')
    out, _ = text(result)
    assert result.returncode == 0
    assert '"t2star": { "fileName": "t2s.raw", "factor": 2,' in out
    assert '"isochromats-per-voxel": 16,' in out


KEYS = ("dim, subvoxel-dim, actual-dim, pd, t1, t2, t2star, b0, gx, gy, gz, b1+, b1-, vx, vy, vz, "
        "motion, diffusion, diffusion-tensor, seed, sequence, isochromats-per-voxel, system, "
        "intravoxel-samples-per-turn, intravoxel-max-points")
MOTION_FORM = ("set motion needs the table's path in double quotes, optionally followed by the "
               'period in ms after which it repeats: set motion "trajectory.txt" period=1000.')
MAP_FORM = ("set pd needs the file name in double quotes, then options as name=value after white "
            'space: set pd "file" factor=1 offset=0 order=zyx dtype=float32.')
SYSTEM_FORM = ("set system takes max-gradient= (mT/m) and max-slew= (T/m/s), either or both: set "
               "system max-gradient=40 max-slew=150.")
COMMENT_HINT = ("A blank or comment-only line is not a command; a note goes after a command, as "
                "in: show # my note")
STRAY_QUOTE = ("With options, the path and the noise-covariance file are each the text between "
               'their own two double quotes and hold none: save complex "path" noise=0.01 '
               'noise-covariance="c.raw".')
# Each line the grammar refuses, with the second line of its error: what did not match.
SYNTAX_ERRORS = {
    "": COMMENT_HINT,
    "   \t": COMMENT_HINT,
    "# only a comment": COMMENT_HINT,
    "frobnicate": 'Unknown command "frobnicate"; the commands are: set, add, clear, show, check, '
                  "start, save, var, system, version, quit.",
    "Show": 'Unknown command "Show": commands are written in lower case ("show").',
    "set nothing": 'Unknown key "nothing" after set; the keys are: %s.' % KEYS,
    "set": 'Unknown key "" after set; the keys are: %s.' % KEYS,
    'add b1+ "x"': 'add takes only b1-: add b1- "file", with the options of set b1-.',
    'save simple "x"': 'save takes complex or sequence: save complex "path", save sequence '
                       '"file.seq".',
    "save complex x": 'save complex needs the path in double quotes, then optionally '
                      'noise=SIGMA seed=S noise-covariance="file": save complex "path" '
                      'noise=0.01 seed=1.',
    'save complex "x" seed=1': 'save complex needs the path in double quotes, then optionally '
                               'noise=SIGMA seed=S noise-covariance="file": save complex "path" '
                               'noise=0.01 seed=1.',
    'save complex "m${CHANNEL}.raw" noise=0.5"': STRAY_QUOTE,
    'save complex "m.raw" noise=0.5 noise-covariance="c"v.raw"': STRAY_QUOTE,
    "save sequence x.seq": 'save sequence needs the path in double quotes: save sequence '
                           '"file.seq".',
    "set pd pd.raw": MAP_FORM,
    'set pd "pd.raw" gain=2': 'Unknown option "gain=2"; the options are factor=, offset=, '
                              "order= and dtype=, each after white space.",
    'set pd "pd.raw"factor=2': 'An option needs white space before it, as in: "file" factor=2.',
    'set pd "pd.raw" dtype=float': 'Unknown dtype "float"; the known types are: int8, int16, '
                                   "int32, int64, uint8, uint16, uint32, uint64, float32, "
                                   "float64, complex64, complex128.",
    'add b1- "c.raw" order = yxx': 'Unknown order "yxx"; the known orders are: zyx, zxy, yzx, '
                                   "yxz, xzy, xyz.",
    'var "x"': 'var needs a name and a value in double quotes: var NAME "value".',
    "set system": SYSTEM_FORM,
    "set system max-gradient=": SYSTEM_FORM,
    "set system max-grad=40": SYSTEM_FORM,
    "set system max-gradient=40 150": SYSTEM_FORM,
    "set motion head.txt": MOTION_FORM,
    'set motion "head.txt" period': MOTION_FORM,
    'set motion "head.txt" speed=2': MOTION_FORM,
    "set sequence seq.py": 'set sequence needs the script\'s path in double quotes: set sequence '
                           '"script.py".',
}


@pytest.mark.parametrize("bad_line", list(SYNTAX_ERRORS), ids=lambda line: repr(line))
def test_syntax_error_names_the_line_what_did_not_match_and_ends_with_status_1(vortiq, bad_line):
    result = vortiq("version\nshow\nversion\nclear\nvar A \"1\"\nversion\n" + bad_line +
                    "\nshow\n")
    out, err = text(result)
    assert result.returncode == 1
    assert err == "Syntax error occurred in line: 7\n" + SYNTAX_ERRORS[bad_line] + "\n"
    # every line up to the failing one is echoed (as prepared), nothing after it runs
    prepared = "" if bad_line.startswith("#") else bad_line
    assert out.endswith('var A "1"\nversion\n' + prepared + "\n")
    assert out.count("\"sequence\"") == 1


@pytest.mark.parametrize("save", ['save complex "out/${CHANNEL}.raw"',
                                  'save complex "out.raw" noise=0.1 seed=2',
                                  'save ismrmrd "out.h5"'])
def test_save_before_any_start_is_an_error(vortiq, tmp_path, save):
    result = vortiq(save + "\nshow\n")
    assert result.returncode == 1
    assert result.stderr.decode() == ("Nothing to save: no simulation has run; give start before "
                                      "save.\n")
    assert result.stdout.decode() == save + "\n"  # nothing after it ran
    assert list(tmp_path.iterdir()) == []


def test_failing_line_is_echoed_before_the_error(vortiq):
    out, err = text(vortiq("  bogus  # why\n"))
    assert out == "bogus  \n" and err.startswith("Syntax error occurred in line: 1\n")


def test_last_line_without_line_feed_is_executed(vortiq):
    result = vortiq("version\nbogus")
    assert result.returncode == 1
    out, err = text(result)
    assert out == "version\nbogus\n" and err.startswith("Syntax error occurred in line: 2\n")


def test_extra_words_are_ignored(vortiq):
    out, _ = text(vortiq("set dim 4 3 2 99\nclear now please\nset dim 1 2 3 4\nshow x\n"
                         "quit right now\nbogus\n"))
    assert '"dim": [1, 2, 3]' in out and "bogus" not in out


def test_missing_numbers_read_as_zero(vortiq):
    out, _ = text(vortiq("set dim 64\nset actual-dim 1.5\nshow\n"))
    assert '"dim": [64, 0, 0]' in out and '"actual-dim": [1.5, 0, 0]' in out


def test_receive_list_before_and_after_clear(vortiq):
    out, _ = text(vortiq('set b1- "c0.raw"\nshow\nclear\nadd b1- "c1.raw" factor=2\nshow\n'))
    first, second = [part.split("]")[0] for part in out.split('"b1-": [')[1:]]
    assert first.count("fileName") == 2 and '"c0.raw"' in first
    assert second.count("fileName") == 1 and '"c1.raw", "factor": 2' in second


def test_map_options_and_comment(vortiq):
    out, _ = text(vortiq('set t2 "maps/t 2#.raw"  offset = 3 factor=-1.5e-3 factor=2 '
                         'dtype=int16   # T2 in ms\nshow\n'))
    echo = out.split("\n")[0]
    assert echo == 'set t2 "maps/t 2#.raw"  offset = 3 factor=-1.5e-3 factor=2 dtype=int16   '
    assert ('"t2": { "fileName": "maps/t 2#.raw", "factor": -0.0015, "offset": 3, '
            '"order": zyx, "dtype": int16}') in out


def test_variables_expand_everywhere_including_command_words(vortiq):
    out, _ = text(vortiq('var CMD "show"\nvar DIR "out dir"\nvar P "${DIR}/x"\n'
                         '${CMD} ${P} extra words\nvar dim "set dim"\n${dim} 8 8 8\nshow\n'))
    lines = out.split("\n")
    assert lines[3] == "show out dir/x extra words"
    assert lines[4] == "{"
    assert '"dim": [8, 8, 8]' in out


def test_builtin_variables_and_serial_number(vortiq, tmp_path):
    (tmp_path / "vortiq.ini").write_text("serial_id=41\n\n   serial_id   =  7  \n")
    out, _ = text(vortiq("var S \"${SERIAL_ID}|${SEQUENCE_NAME}|${AUTHOR}|"
                         "${SEQUENCE_FILE_NAME}|${serial_id}\"\nquit\n"))
    assert out.split("\n")[0] == 'var S "7||||${serial_id}"'


def test_date_and_time_expand(vortiq):
    out, _ = text(vortiq('var D "${DATE} ${TIME}"\n'))
    import re
    assert re.fullmatch(r'var D "\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"\n', out)


def test_start_without_sequence_is_a_clear_error(vortiq, tmp_path):
    result = vortiq("start\nshow\n")
    out, err = text(result)
    assert result.returncode == 1 and out == "start\n"
    assert "No sequence selected" in err
    assert not (tmp_path / "vortiq.ini").exists()


def test_system_runs_the_rest_of_the_line(vortiq, tmp_path):
    out, _ = text(vortiq("system   echo hello > made.txt  \nsystem echo visible\nversion\n"))
    assert (tmp_path / "made.txt").read_text() == "hello\n"
    # the echo is flushed before the child writes to the same output
    assert out == "system   echo hello > made.txt\nsystem echo visible\nvisible\nversion\n"


def test_runaway_variable_is_an_error_not_a_hang(vortiq):
    result = vortiq('var A "${A}${A}"\nshow ${A}\n', timeout=20)
    assert result.returncode == 1
    assert "refers to itself" in result.stderr.decode()


def test_tour_command_file_runs(vortiq):
    from conftest import SOURCE_DIR
    result = vortiq((SOURCE_DIR / "examples/commands/tour.vq").read_text())
    out, err = text(result)
    assert result.returncode == 0, err
    assert '"pd": { "fileName": "examples/phantoms/maps/pd.raw"' in out
