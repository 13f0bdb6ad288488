"""Sequence scripts run through the vortiq engine: errors and their texts, working directory,
shared globals, line endings, and what `show` and the sequence variables report."""

import os
import re
import subprocess
from pathlib import Path

import pytest

ENGINE = Path(os.environ["KIT_BUILD_DIR"]) / "bin" / "vortiq"
EXAMPLES = Path(os.environ["KIT_SOURCE_DIR"]) / "examples" / "sequences"

MINIMAL = """\
with tamsel.Sequence({name}, author="Ada Lovelace"):
    with tamsel.Block("b", 10.0):
        tamsel.GX(0.0, 1.0)
    with tamsel.Main():
        tamsel.BlockRef("b")
"""


def run_engine(cwd, *commands):
    """Feeds the commands to a fresh engine in `cwd`; returns (status, stdout, stderr)."""
    done = subprocess.run([str(ENGINE)], input="".join(c + "\n" for c in commands), cwd=cwd,
                          capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def write(path, text, newline="\n"):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(("import tamsel\n" + text).replace("\n", newline).encode())
    return path


def echoed_var(stdout, name):
    """The value a `var NAME "..."` line was echoed with, after expansion."""
    return re.search(r'^var %s "(.*)"$' % name, stdout, re.M).group(1)


@pytest.mark.parametrize("typed", ["missing.py", "sub dir/missing.py", "ABSOLUTE"])
def test_missing_script_reports_the_path_as_typed(tmp_path, typed):
    path = str(tmp_path / "missing.py") if typed == "ABSOLUTE" else typed
    status, stdout, stderr = run_engine(tmp_path, 'set sequence "%s"' % path, "show")
    assert status == 1
    assert stderr == ('tamsel runtime error occurred. Failed to read file:"%s".\n'
                      "No such file or directory\n" % path)
    assert stdout == 'set sequence "%s"\n' % path  # no script output, nothing after it


@pytest.mark.parametrize("newline", ["\n", "\r\n"])
def test_python_error_text_and_line_number(tmp_path, newline):
    # The error is on line 3 of the file (after the import `write` adds), and is reported so.
    write(tmp_path / "bad.py", "x = 1\nundefined_name + x\n", newline)
    status, _, stderr = run_engine(tmp_path, 'set sequence "bad.py"')
    assert status == 1
    assert stderr == ("NameError: name 'undefined_name' is not defined\n\n"
                      "At:\n  bad.py(3): <module>\n\n")


def test_crlf_script_runs_like_lf(tmp_path):
    for name, newline in (("lf.py", "\n"), ("crlf.py", "\r\n")):
        write(tmp_path / name, MINIMAL.format(name=repr(name)) + 'print("ends", repr("a\\\nb"))\n',
              newline)
    status, stdout, stderr = run_engine(tmp_path, 'set sequence "lf.py"', 'set sequence "crlf.py"')
    assert (status, stderr) == (0, "")
    assert stdout.count("ends 'ab'\n") == 2


def test_frames_of_nested_calls(tmp_path):
    write(tmp_path / "helper.py", "def fail():\n    raise ValueError('deep')\n")
    write(tmp_path / "main.py", "import helper\n\ndef outer():\n    helper.fail()\n\nouter()\n")
    status, _, stderr = run_engine(tmp_path, 'set sequence "main.py"')
    assert status == 1
    assert stderr == ("ValueError: deep\n\nAt:\n  %s(3): fail\n  main.py(5): outer\n"
                      "  main.py(7): <module>\n\n" % (tmp_path / "helper.py"))


def test_working_directory_is_the_scripts_folder_and_is_restored(tmp_path):
    # The script in a folder imports a module beside it and sees its folder as working
    # directory; the bare file name run afterwards is found in, and runs in, the engine's own.
    write(tmp_path / "seq" / "beside.py", "NAME = 'from beside'\n")
    write(tmp_path / "seq" / "a.py", "import os, beside\nopen('cwd.txt', 'w').write(os.getcwd())\n"
          + MINIMAL.format(name="'a'"))
    write(tmp_path / "b.py", "import os\nopen('cwd_b.txt', 'w').write(os.getcwd())\n")
    status, _, stderr = run_engine(tmp_path, 'set sequence "seq/a.py"', 'set sequence "b.py"')
    assert (status, stderr) == (0, "")
    assert (tmp_path / "seq" / "cwd.txt").read_text() == str(tmp_path / "seq")
    assert (tmp_path / "cwd_b.txt").read_text() == str(tmp_path)


def test_scripts_share_globals_and_the_module(tmp_path):
    # Nothing is imported for the first script but what it imports itself.
    write(tmp_path / "first.py", "assert sorted(n for n in globals() if n[0] != '_') == ['tamsel']\n"
          "ANSWER = 41\nMODULE_ID = id(tamsel)\n" + MINIMAL.format(name="'a'"))
    write(tmp_path / "second.py",
          "assert MODULE_ID == id(tamsel)\n" + MINIMAL.format(name="'answer %d' % (ANSWER + 1)"))
    status, stdout, stderr = run_engine(tmp_path, 'set sequence "first.py"',
                                        'set sequence "second.py"', 'var N "${SEQUENCE_NAME}"')
    assert (status, stderr) == (0, "")
    assert echoed_var(stdout, "N") == "answer_42"


def test_show_and_sequence_variables(tmp_path):
    write(tmp_path / "scripts" / "named.py", MINIMAL.format(name="'my first  sequence'"))
    write(tmp_path / "scripts" / "none.py", "pass\n")
    status, stdout, stderr = run_engine(
        tmp_path, 'var BEFORE "[${SEQUENCE_NAME}]"', 'set sequence "scripts/named.py"', "show",
        'var V "${SEQUENCE_FILE_NAME}|${SEQUENCE_NAME}|${AUTHOR}"',
        # A script that completes no sequence compiles the last one completed, under its path.
        'set sequence "scripts/none.py"', 'var W "${SEQUENCE_FILE_NAME}|${SEQUENCE_NAME}"',
        "clear", 'var AFTER "[${SEQUENCE_NAME}${AUTHOR}]"')
    assert (status, stderr) == (0, "")
    assert '\t"sequence": "scripts/named.py",' in stdout.splitlines()
    assert echoed_var(stdout, "BEFORE") == "[]"
    assert echoed_var(stdout, "V") == "scripts/named.py|my_first__sequence|Ada_Lovelace"
    assert echoed_var(stdout, "W") == "scripts/none.py|my_first__sequence"
    assert echoed_var(stdout, "AFTER") == "[]"


def test_script_output_comes_between_the_engine_lines(tmp_path):
    write(tmp_path / "talk.py", "print('from the script')\n" + MINIMAL.format(name="'t'"))
    status, stdout, _ = run_engine(tmp_path, 'set sequence "talk.py"', "version")
    assert status == 0
    assert stdout == 'set sequence "talk.py"\nfrom the script\nversion\n'


def test_no_sequence_completed_in_this_process(tmp_path):
    write(tmp_path / "empty.py", "import numpy  # third-party modules import as usual\n")
    status, _, stderr = run_engine(tmp_path, 'set sequence "empty.py"')
    assert status == 1
    assert stderr == ("tamsel runtime error occurred. No script of this run has completed a "
                      "sequence: record one in a with statement on tamsel.Sequence.\n")


RECORDING_ERRORS = {
    "nested sequence": ("with tamsel.Sequence('a'):\n    with tamsel.Sequence('b'):\n            pass\n",
                        "RuntimeError: tamsel runtime error occurred.", 3),
    "gradient outside a block": ("tamsel.GX(0.0, 1.0)\n",
                                 "RuntimeError: tamsel runtime error occurred.", 2),
    "block ref outside a loop": ("with tamsel.Sequence('a'):\n    tamsel.BlockRef('b')\n",
                                 "RuntimeError: tamsel runtime error occurred.", 3),
    "loop outside a sequence": ("with tamsel.Loop('l', 2):\n    pass\n",
                                "RuntimeError: tamsel runtime error occurred.", 2),
    "block inside a block": ("with tamsel.Sequence('a'):\n    with tamsel.Block('b', 1.0):\n"
                             "        with tamsel.Block('c', 1.0):\n            pass\n",
                             "RuntimeError: tamsel runtime error occurred.", 4),
    "exit of a sequence not open": ("tamsel.Sequence('a').__exit__(None, None, None)\n",
                                    "RuntimeError: tamsel runtime_error occurred.", 2),
    "float for an int": ("with tamsel.Sequence('a'):\n    with tamsel.Block('b', 1.0):\n"
                         "        tamsel.AD(0.0, 2.5, 1.0)\n",
                         "TypeError: AD(): points must be an integer or a table ([integers], "
                         "[loop ids]), not the float 2.5.", 4),
}


@pytest.mark.parametrize("case", RECORDING_ERRORS, ids=list(RECORDING_ERRORS))
def test_recording_errors(tmp_path, case):
    script, first_line, line = RECORDING_ERRORS[case]
    write(tmp_path / "s.py", script)
    status, _, stderr = run_engine(tmp_path, 'set sequence "s.py"')
    assert status == 1
    assert stderr.startswith(first_line + "\n")
    assert "\n\nAt:\n  s.py(%d): <module>\n" % line in stderr


# A call whose arguments fit none of a function's forms: one line naming the argument at fault
# and what it must be, in the form that fits the call furthest.
ARGUMENT_ERRORS = {
    "tamsel.AD(0.0, 64.0, 10.0)": "AD(): points must be an integer or a table ([integers], "
                                  "[loop ids]), not the float 64.0.",
    "tamsel.GX('now', 1.0)": 'gradient "Gx": time must be a number or a table ([numbers], '
                             "[loop ids]), not the str 'now'.",
    "tamsel.GY(0.0, [1.0, 2.0])": 'gradient "Gy": needs pitch, a number or a table ([numbers], '
                                  "[loop ids]).",
    "tamsel.Grad('Gr', 1, 0)(0.0, 1.0)": "Grad(): needs gz_factor, a number.",
    "tamsel.RF(0.0, [1.0], 10.0, phse=1.0)": "RF(): has no argument named phse.",
    "tamsel.RF(0.0, [1.0], 10.0, channels=[0.5])": "RF(): channels must be None or a list of "
                                                   "integers, not the list [0.5].",
    "tamsel.RF(0.0, ['a'], 10.0)": "RF(): waveform must be a list of complex numbers or a table "
                                   "([lists of complex numbers], [loop ids]), not the list ['a'].",
    "tamsel.WaitFor(1.0, 2.0)": "WaitFor(): takes at most 1 argument (2 given).",
    "tamsel.BlockRef(3)": "BlockRef(): id must be a string, not the int 3.",
    "tamsel.Loop('l', 4, 0)": "Loop(): needs end, an integer.",
    "tamsel.Block('b', duration=1.0, id='c')": "Block(): got id twice, by position and by name.",
    "tamsel.Sequence(name=1)": "Sequence(): name must be a string, not the int 1.",
}


@pytest.mark.parametrize("call", ARGUMENT_ERRORS)
def test_argument_errors_name_the_argument_and_what_it_needs(tmp_path, call):
    write(tmp_path / "s.py", "with tamsel.Sequence('a'):\n    with tamsel.Block('b', 1.0):\n"
          "        with tamsel.Main():\n            " + call + "\n")
    status, stdout, stderr = run_engine(tmp_path, 'set sequence "s.py"')
    assert status == 1 and stdout == 'set sequence "s.py"\n'
    assert stderr == "TypeError: " + ARGUMENT_ERRORS[call] + "\n\nAt:\n  s.py(5): <module>\n\n"


def test_exception_in_a_block_is_reported_once_on_standard_error(tmp_path):
    write(tmp_path / "s.py", "with tamsel.Sequence('a'):\n    with tamsel.Block('b', 1.0):\n"
          "        raise ValueError('boom')\n")
    status, stdout, stderr = run_engine(tmp_path, 'set sequence "s.py"')
    assert status == 1
    assert stdout == 'set sequence "s.py"\n'  # nothing printed by the with statements it left
    assert stderr == "ValueError: boom\n\nAt:\n  s.py(4): <module>\n\n"


COMPILE_ERRORS = {
    "unknown block": ("tamsel.BlockRef('nowhere')\n", 'Error: No such block id: "nowhere".'),
    "unknown loop in a table": ("with tamsel.Loop('pe', 2):\n            tamsel.WaitFor(([1.0], ['slice']))\n",
                                'tamsel runtime error occurred. The table recorded at "s.py", line '
                                '7, names the loop "slice", but no loop around this placement has '
                                'that id (the loops around it: "Main", "pe").'),
    "empty table": ("tamsel.WaitFor(([], ['Main']))\n",
                    "tamsel runtime error occurred. A parametric table has an empty list of values."),
    "loop that never ends": ("with tamsel.Loop('spin', 4, 5, 3, 0):\n            pass\n",
                             "tamsel runtime error occurred. Loop \"spin\" never ends (step 0 "
                             "with begin beyond end): begin 5, end 3, step 0."),
    "counter overflow": ("with tamsel.Loop('up', 4, 0, 2147483647, 1 << 30):\n            pass\n",
                         "tamsel runtime error occurred. Loop \"up\" has a counter that leaves "
                         "the 32-bit range: begin 0, end 2147483647, step 1073741824."),
    "negative points": ("tamsel.BlockRef('acq')\n",
                        "tamsel runtime error occurred. An acquisition has a negative number of "
                        "points (-3)."),
}


@pytest.mark.parametrize("case", COMPILE_ERRORS, ids=list(COMPILE_ERRORS))
def test_compile_errors(tmp_path, case):
    body, message = COMPILE_ERRORS[case]
    write(tmp_path / "s.py", "with tamsel.Sequence('a'):\n"
          "    with tamsel.Block('acq', 1.0):\n        tamsel.AD(0.0, -3, 1.0)\n"
          "    with tamsel.Main():\n        " + body)
    status, _, stderr = run_engine(tmp_path, 'set sequence "s.py"')
    assert (status, stderr) == (1, message + "\n")


def test_sequence_without_main_loop(tmp_path):
    write(tmp_path / "s.py", "with tamsel.Sequence('no loops'):\n    pass\n")
    status, _, stderr = run_engine(tmp_path, 'set sequence "s.py"')
    assert status == 1
    assert stderr.startswith('tamsel runtime error occurred. The sequence "no loops" has no main '
                             "loop")


@pytest.mark.parametrize("script", ["gradient_echo_2d.py", "spin_echo_2d.py"])
def test_examples_select_cleanly(tmp_path, script):
    path = EXAMPLES / script
    status, stdout, stderr = run_engine(tmp_path, 'set sequence "%s"' % path, 'var N "${SEQUENCE_NAME}"')
    assert (status, stderr) == (0, "")
    assert echoed_var(stdout, "N") == script[:-3]
