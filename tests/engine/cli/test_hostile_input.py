"""The engine under malformed, oversized and hostile input, as a host or an attacker would feed
it: every case ends with a clear message and status 1, or works, and never with a crash, a
hang, a silently wrong phantom or a lost file."""

import os
import resource
import signal
import subprocess
import threading

import numpy as np
import pytest

from conftest import BUILD_DIR

TINY_SCRIPT = """\
import tamsel
with tamsel.Sequence({name!r}, author={author!r}):
    with tamsel.Block("b", 100.0):
        tamsel.RF(0.0, [1.0], 10.0)
        tamsel.AD(20.5, 4, 1.0)
    with tamsel.Main():
        tamsel.BlockRef("b")
"""

PHANTOM = ('set dim 1 1 1\nset actual-dim 1 1 1\nset pd "pd.raw"\nset t1 "t1.raw"\n'
           'set t2 "t2.raw"\n')
RUN = PHANTOM + 'set sequence "tiny.py"\nstart\n'


@pytest.fixture
def folder(tmp_path):
    """One voxel of maps and a sequence of four samples."""
    for name, value in (("pd", 1.0), ("t1", 1000.0), ("t2", 100.0)):
        np.array([value], np.float32).tofile(tmp_path / (name + ".raw"))
    (tmp_path / "tiny.py").write_text(TINY_SCRIPT.format(name="tiny", author="me"))
    return tmp_path


# AddressSanitizer reserves terabytes of address space: no address-space limit on that build.
SANITIZED = "VORTIQ_SANITIZE:BOOL=ON" in (BUILD_DIR / "CMakeCache.txt").read_text()


def outcome(result):
    return result.returncode, result.stdout.decode(), result.stderr.decode()


# ---- the command line: long arguments, numbers, NUL bytes, the last line ----

MEGABYTE = "p" * (1 << 20)
TEN_KB = ["a" * 10000, "b" * 10000, "c" * 10000]


@pytest.mark.parametrize("commands, shown", [
    (f'set pd "{MEGABYTE}"\nshow\n', MEGABYTE),
    (f'var V "{MEGABYTE}"\nset t1 "${{V}}.raw"\nshow\n', MEGABYTE + ".raw"),
    ("".join(f'var {n} "{v}"\n' for n, v in zip("ABC", TEN_KB)) + 'set b0 "${A}${B}${C}"\nshow\n',
     "".join(TEN_KB)),
], ids=["megabyte path", "megabyte variable", "three 10 kB variables"])
def test_long_quoted_arguments_work(vortiq, commands, shown):
    status, out, err = outcome(vortiq(commands))
    assert (status, err) == (0, "")
    assert f'"fileName": "{shown}"' in out


@pytest.mark.parametrize("line, message", [
    ("set actual-dim 256 nan 5", 'Malformed number: "nan" is not a finite real number.'),
    ("set actual-dim inf 1 1", 'Malformed number: "inf" is not a finite real number.'),
    ("set actual-dim 1.5 abc 3", 'Malformed number: "abc" is not a finite real number.'),
    ("set actual-dim 1e400 1 1", 'Number out of range: "1e400" does not fit a 64-bit float.'),
    ("set dim 1.5 128 1", 'Malformed number: "1.5" is not an integer.'),
    ("set subvoxel-dim 2 x 1", 'Malformed number: "x" is not an integer.'),
    ("set dim 64 0x10 1", 'Malformed number: "0x10" is not an integer.'),
    ("set dim 99999999999 1 1",
     'Number out of range: "99999999999" does not fit a signed 32-bit integer.'),
    ('set pd "pd.raw" factor=1e999',
     'Number out of range: "factor=1e999" does not fit a 64-bit float.'),
    ('set b1- "c.raw" offset = -1e-999',
     'Number out of range: "offset = -1e-999" does not fit a 64-bit float.'),
])
def test_a_number_that_does_not_read_or_fit_is_an_error_naming_it(vortiq, line, message):
    status, out, err = outcome(vortiq(f"{line}\nshow\n"))
    assert (status, err) == (1, message + "\n")
    assert out == line + "\n"  # nothing after it ran


def test_signs_and_exponents_still_read(vortiq):
    _, out, _ = outcome(vortiq("set dim +4 -3 2\nset actual-dim 1e2 .5 5.\nshow\n"))
    assert '"dim": [4, -3, 2]' in out and '"actual-dim": [100, 0.5, 5]' in out


@pytest.mark.parametrize("line", ['set pd "pd.raw\0.bak"', 'save complex "a\0b.raw"',
                                  'set sequence "tiny.py\0x"',
                                  'var V "x\0"'])
def test_a_nul_byte_in_a_line_is_refused(vortiq, folder, line):
    status, _, err = outcome(vortiq(RUN + line + "\nshow\n"))
    assert (status, err) == (1, "Line 8 holds a NUL byte: no command accepts one.\n")
    assert sorted(p.name for p in folder.iterdir() if p.name.startswith("a")) == []


def test_last_line_without_line_feed_runs(vortiq, folder):
    status, out, err = outcome(vortiq(RUN + 'save complex "out.raw"'))
    assert (status, err) == (0, "")
    assert out.endswith('save complex "out.raw"\n')
    assert (folder / "out.raw").stat().st_size == 4 * 8


# ---- the phantom: field of view, map files that are not regular files ----

@pytest.mark.parametrize("extents, axis, value",
                         [("0 1 1", "x", "0"), ("1 -2 1", "y", "-2"), ("1 1 0", "z", "0"),
                          ("1 -0 1", "y", "-0")])
def test_field_of_view_must_be_positive_naming_the_axis(vortiq, folder, extents, axis, value):
    status, out, err = outcome(vortiq(RUN.replace("set actual-dim 1 1 1",
                                                  f"set actual-dim {extents}")))
    assert status == 1
    assert err == (f"Invalid phantom actual-dim along {axis}: {value}. The field of view must be "
                   "a positive finite length.\n")
    assert "info simulation started." not in out


@pytest.fixture
def fifo(folder):
    path = folder / "fifo"
    os.mkfifo(path)
    return path


@pytest.mark.parametrize("map_line", ['set pd "/dev/zero"', 'set t1 "fifo"', 'set t2 "."',
                                      'set t1 "fifo.nii"', 'set pd "zero.nii.gz"',
                                      'add b1- "dir.nii"'])
def test_map_files_must_be_regular_files(vortiq, folder, fifo, map_line):
    name = map_line.split('"')[1]
    if name == "fifo.nii":
        os.mkfifo(folder / name)
    elif name == "zero.nii.gz":
        (folder / name).symlink_to("/dev/zero")
    elif name == "dir.nii":
        (folder / name).mkdir()
    status, _, err = outcome(vortiq(PHANTOM + map_line + '\nset sequence "tiny.py"\nstart\n',
                                    timeout=20))
    assert (status, err) == (1, f'Failed to read file:"{name}". It is not a regular file.\n')


# ---- sequence scripts: file kind and size, NUL bytes, names, the working directory ----

def test_scripts_must_be_regular_files_of_sane_size(vortiq, folder, fifo):
    with open(folder / "huge.py", "wb") as f:
        f.truncate((64 << 20) + 1)  # sparse: costs no disk
    cases = {"/dev/zero": "It is not a regular file.", "fifo": "It is not a regular file.",
             ".": "It is not a regular file.",
             "huge.py": "It holds 67108865 bytes, more than the 64 MiB a sequence script may hold."}
    for path, reason in cases.items():
        status, _, err = outcome(vortiq(f'set sequence "{path}"\n', timeout=20))
        assert (status, err) == (1, f'tamsel runtime error occurred. Failed to read file:"{path}". '
                                    f"{reason}\n"), path


@pytest.mark.parametrize("kind", ["link to /dev/zero", "fifo", "directory"])
def test_pulseq_files_must_be_regular_files(vortiq, folder, kind):
    path = folder / "z.seq"
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "directory":
        path.mkdir()
    else:
        path.symlink_to("/dev/zero")
    status, _, err = outcome(vortiq('set sequence "z.seq"\n', timeout=20))
    assert (status, err) == (1, 'Failed to read file:"z.seq". It is not a regular file.\n')


def test_a_nul_byte_in_a_script_is_refused(vortiq, folder):
    (folder / "nul.py").write_bytes(b"import tamsel\nx = 1\ny = 2 \0 + 3\n")
    status, _, err = outcome(vortiq('set sequence "nul.py"\n'))
    assert (status, err) == (1, 'tamsel runtime error occurred. Failed to read file:"nul.py". '
                                "It holds a NUL byte in line 3.\n")


@pytest.mark.parametrize("name, author, what, shown", [
    ("two\nlines", "me", "name", "two\\x0alines"), ("fine", "carriage\r", "author", "carriage\\x0d"),
    ("nul\0", "me", "name", "nul\\x00")])
def test_line_breaking_bytes_in_name_or_author_are_refused(vortiq, folder, name, author, what,
                                                           shown):
    (folder / "ctl.py").write_text(TINY_SCRIPT.format(name=name, author=author))
    status, out, err = outcome(vortiq('set sequence "ctl.py"\nshow\n'))
    assert status == 1 and '"sequence"' not in out
    assert err == (f'tamsel runtime error occurred. The sequence {what} "{shown}" holds a line '
                   "feed, carriage return or NUL byte: it would break the command lines that use "
                   "it through a variable.\n")


@pytest.mark.parametrize("author, expanded", [("Ann\tB Smith", "Ann\tB_Smith"),
                                              ("del\x7f \x1b[1m", "del\x7f_\x1b[1m")])
def test_tabs_and_other_characters_of_the_author_pass_through(vortiq, folder, author, expanded):
    (folder / "ctl.py").write_text(TINY_SCRIPT.format(name="fine", author=author))
    status, out, err = outcome(vortiq('set sequence "ctl.py"\nvar A "${AUTHOR}"\n'))
    assert (status, err) == (0, "")
    assert out.splitlines()[-1] == f'var A "{expanded}"'


@pytest.mark.parametrize("script", ["moves.py", "sub/moves.py"])
def test_working_directory_is_restored_after_every_script(vortiq, folder, script):
    (folder / "sub" / "deeper").mkdir(parents=True)
    text = TINY_SCRIPT.format(name="moves", author="me")
    text += "import os\nos.chdir(os.path.join(os.getcwd(), 'sub' if os.path.isdir('sub') else "
    text += "'deeper'))\n"
    (folder / script).write_text(text)
    status, out, _ = outcome(vortiq(f'set sequence "{script}"\nsystem pwd\n'))
    assert status == 0 and out.splitlines()[-1] == str(folder)


def test_runs_after_a_chdir_script_count_in_the_engine_folder(vortiq, folder):
    text = TINY_SCRIPT.format(name="moves", author="me") + "import os\nos.chdir('sub')\n"
    (folder / "sub").mkdir()
    (folder / "tiny.py").write_text(text)
    status, _, err = outcome(vortiq(RUN + 'save complex "out.raw"\n'))
    assert (status, err) == (0, "")
    assert (folder / "vortiq.ini").read_text() == "serial_id = 1"
    assert (folder / "out.raw").exists() and not any((folder / "sub").iterdir())


# ---- saving: links, FIFOs, the file-size limit ----

def test_save_through_a_symbolic_link_replaces_its_target(vortiq, folder):
    (folder / "data").mkdir()
    (folder / "data" / "target.raw").write_bytes(b"old")
    (folder / "link.raw").symlink_to("data/target.raw")
    (folder / "data" / "hop.raw").symlink_to("target.raw")  # relative to the link's folder
    (folder / "chain.raw").symlink_to("data/hop.raw")
    (folder / "dangling.raw").symlink_to("data/new.raw")
    status, _, err = outcome(vortiq(RUN + 'save complex "link.raw"\nsave complex "chain.raw"\n'
                                    'save complex "dangling.raw"\n'))
    assert (status, err) == (0, "")
    for link in ("link.raw", "chain.raw", "dangling.raw"):
        assert (folder / link).is_symlink()
    assert (folder / "data" / "target.raw").stat().st_size == 32
    assert (folder / "data" / "new.raw").stat().st_size == 32
    assert sorted(p.name for p in (folder / "data").iterdir()) == ["hop.raw", "new.raw",
                                                                   "target.raw"]


def test_save_ismrmrd_through_a_symbolic_link_replaces_its_target(vortiq, folder):
    (folder / "data").mkdir()
    (folder / "scan.h5").symlink_to("data/scan.h5")
    status, _, err = outcome(vortiq(RUN + 'save ismrmrd "scan.h5"\n'))
    assert (status, err) == (0, "")
    assert (folder / "scan.h5").is_symlink()
    assert (folder / "data" / "scan.h5").read_bytes()[:8] == b"\x89HDF\r\n\x1a\n"


def test_save_ismrmrd_refuses_a_fifo_instead_of_replacing_it(vortiq, folder, fifo):
    status, _, err = outcome(vortiq(RUN + 'save ismrmrd "fifo"\n'))
    assert (status, err) == (1, 'Failed to save file:"fifo".\nIt is not a regular file: an '
                                "ISMRMRD file is written whole and renamed into place.\n")
    assert fifo.is_fifo()


def test_save_to_a_fifo_writes_into_it(vortiq, folder, fifo):
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
    reader.start()
    status, _, err = outcome(vortiq(RUN + 'save complex "fifo"\n', timeout=20))
    try:  # releases a reader left waiting (no reader left: ENXIO)
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        pass
    reader.join(timeout=20)
    assert (status, err) == (0, "")
    assert fifo.is_fifo() and len(received[0]) == 32


def test_save_to_a_symbolic_link_to_a_device_keeps_the_device(vortiq, folder):
    (folder / "null.raw").symlink_to("/dev/null")
    status, _, err = outcome(vortiq(RUN + 'save complex "null.raw"\n'))
    assert (status, err) == (0, "")
    assert os.path.realpath(folder / "null.raw") == "/dev/null"
    assert not os.path.isfile("/dev/null")  # still a character device, not a regular file


@pytest.mark.parametrize("save, name", [("save complex", "out.raw"), ("save ismrmrd", "out.h5")])
def test_file_size_limit_fails_the_save_with_the_usual_message(folder, save, name):
    # The ISMRMRD file used to fail inside HDF5, whose close callbacks then crashed at exit.
    (folder / name).write_bytes(b"previous")
    result = subprocess.run(
        [str(BUILD_DIR / "bin" / "vortiq")], input=(RUN + f'{save} "{name}"\nquit\n').encode(),
        cwd=folder, capture_output=True, timeout=60,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16)))
    assert result.returncode == 1  # not killed by SIGXFSZ, no crash at exit
    assert result.stderr.decode() == f'Failed to save file:"{name}".\nwrite: File too large\n'
    assert (folder / name).read_bytes() == b"previous"
    assert [p.name for p in folder.iterdir() if ".part-" in p.name] == []


def test_save_sequence_replaces_its_file_as_save_complex_does(folder, fifo):
    """Under a file-size limit the previous file stays whole (the process is not killed by
    SIGXFSZ); a link's target is replaced; a FIFO is written in place."""
    save = 'set sequence "tiny.py"\nsave sequence "{}"\n'
    (folder / "kept.seq").write_text("previous")
    result = subprocess.run(
        [str(BUILD_DIR / "bin" / "vortiq")], input=save.format("kept.seq").encode(), cwd=folder,
        capture_output=True, timeout=60,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16)))
    assert (result.returncode, result.stderr.decode()) == (
        1, 'Failed to save file:"kept.seq".\nwrite: File too large\n')
    assert (folder / "kept.seq").read_text() == "previous"
    assert [p.name for p in folder.iterdir() if ".part-" in p.name] == []

    (folder / "data").mkdir()
    (folder / "link.seq").symlink_to("data/target.seq")
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
    reader.start()
    result = subprocess.run([str(BUILD_DIR / "bin" / "vortiq")],
                            input=(save.format("link.seq") + save.format("fifo")).encode(),
                            cwd=folder, capture_output=True, timeout=60)
    reader.join(timeout=20)
    assert (result.returncode, result.stderr) == (0, b"")
    assert (folder / "link.seq").is_symlink()
    assert (folder / "data" / "target.seq").read_text().startswith("# Pulseq sequence file")
    assert fifo.is_fifo() and received == [(folder / "data" / "target.seq").read_bytes()]


def unshare_works():
    return subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode == 0


@pytest.mark.skipif(not unshare_works(), reason="no private mount namespace for a small tmpfs")
@pytest.mark.parametrize("save", ['save complex "disk/out"', 'save sequence "disk/out"'])
def test_a_full_disk_fails_the_save_and_keeps_the_previous_file(folder, save):
    """A 64 kB tmpfs, filled up after the previous file was written, in a mount namespace of
    the test's own."""
    (folder / "disk").mkdir()
    (folder / "commands.vq").write_text(RUN + save + "\n")
    script = ("mount -t tmpfs -o size=64k tmpfs disk || exit 99\n"
              "printf previous > disk/out\n"
              "dd if=/dev/zero of=disk/filler bs=4k 2>/dev/null\n"
              f'"{BUILD_DIR / "bin" / "vortiq"}" < commands.vq > /dev/null 2> err.txt\n'
              "echo $? > status.txt; ls -A disk > names.txt; cat disk/out > kept.txt\n")
    done = subprocess.run(["unshare", "-rm", "sh", "-c", script], cwd=folder, timeout=60)
    if done.returncode == 99:
        pytest.skip("tmpfs cannot be mounted here")
    assert (folder / "status.txt").read_text() == "1\n"
    assert (folder / "err.txt").read_text() == (
        'Failed to save file:"disk/out".\nwrite: No space left on device\n')
    assert (folder / "kept.txt").read_text() == "previous"
    assert (folder / "names.txt").read_text().split() == ["filler", "out"]


def test_a_linked_serial_file_is_updated_through_the_link(vortiq, folder):
    (folder / "shared").mkdir()
    (folder / "shared" / "counter.ini").write_text("serial_id = 41")
    (folder / "vortiq.ini").symlink_to("shared/counter.ini")
    status, out, _ = outcome(vortiq(RUN + 'var S "${SERIAL_ID}"\n'))
    assert status == 0 and 'var S "42"' in out
    assert (folder / "vortiq.ini").is_symlink()
    assert (folder / "shared" / "counter.ini").read_text() == "serial_id = 42"


# ---- the serial number file shared by parallel engines ----

def test_parallel_engines_share_the_serial_number(folder):
    engines, runs = 4, 25
    (folder / "vortiq.ini").write_text("serial_id = 1000")
    commands = PHANTOM + 'set sequence "tiny.py"\n' + 'start\nvar S "${SERIAL_ID}"\n' * runs
    one_thread = dict(os.environ, OMP_NUM_THREADS="1")  # the runs are tiny; keep them cheap
    processes = [subprocess.Popen([str(BUILD_DIR / "bin" / "vortiq")], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=folder,
                                  env=one_thread)
                 for _ in range(engines)]
    outputs = [p.communicate(commands.encode(), timeout=120) for p in processes]
    assert [p.returncode for p in processes] == [0] * engines
    ids = [int(line[7:-1]) for out, _ in outputs for line in out.decode().splitlines()
           if line.startswith('var S "')]
    assert sorted(ids) == list(range(1001, 1001 + engines * runs))  # none repeated, none lost
    assert (folder / "vortiq.ini").read_text() == f"serial_id = {1000 + engines * runs}"
    assert [p.name for p in folder.iterdir() if ".part-" in p.name] == []


# ---- load: memory that must not grow with threads x window length ----

LONG_WINDOW = """\
import tamsel
with tamsel.Sequence("long window"):
    with tamsel.Block("b", 30000.0):
        tamsel.RF(0.0, [1.0], 10.0)
        tamsel.AD(20.0, 2000000, 0.01)
    with tamsel.Main():
        tamsel.BlockRef("b")
"""


def test_acquisition_buffers_do_not_grow_with_threads_times_window(folder):
    # 32 threads and a window of two million points: per-thread buffers of the whole window
    # would take 2 x 32 x 2e6 x 8 bytes = 1 GB; summing the window in passes keeps them small.
    (folder / "long.py").write_text(LONG_WINDOW)
    process = subprocess.Popen(
        [str(BUILD_DIR / "bin" / "vortiq")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, cwd=folder, env=dict(os.environ, OMP_NUM_THREADS="32"))
    process.stdin.write((PHANTOM + 'set sequence "long.py"\nstart\nsave complex "out.raw"\n')
                        .encode())
    process.stdin.close()
    process.stdout.read()
    err = process.stderr.read().decode()
    _, status, usage = os.wait4(process.pid, 0)  # the child's own peak memory
    process.returncode = os.waitstatus_to_exitcode(status)
    assert (process.returncode, err) == (0, "")
    assert (folder / "out.raw").stat().st_size == 2000000 * 8
    # the signal, the walker's sample moments and the runtime take some 150 MB
    assert usage.ru_maxrss < 400 * 1024, f"peak resident memory {usage.ru_maxrss} kB"


@pytest.mark.skipif(SANITIZED, reason="an address-space limit stops AddressSanitizer itself")
def test_thread_creation_refused_is_the_engines_own_error(folder):
    # Eight threads of 512 MB stacks do not fit under a 2 GB address-space limit; 2048 voxels
    # give the run work for eight threads.
    for name, value in (("pd", 1.0), ("t1", 1000.0), ("t2", 100.0)):
        np.full(2048, value, np.float32).tofile(folder / (name + ".raw"))
    limit = 2 << 30
    result = subprocess.run(
        [str(BUILD_DIR / "bin" / "vortiq")],
        input=(RUN.replace("set dim 1 1 1", "set dim 2048 1 1") + "quit\n").encode(),
        cwd=folder, capture_output=True, timeout=60,
        env=dict(os.environ, OMP_NUM_THREADS="8", OMP_STACKSIZE="512M"),
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
    err = result.stderr.decode()
    assert result.returncode == 1
    assert err.startswith("Failed to start the simulation's thread ") and " of 8: " in err
    assert err.endswith("Allow the process more memory or threads, or set OMP_NUM_THREADS "
                        "lower.\n") and err.count("\n") == 1


# ---- sanitizer runs of error cases: nothing but the error on standard error ----

@pytest.mark.parametrize("script, message", [
    ("def broken(:\n", "SyntaxError: invalid syntax"),
    ("import os\nundefined_name\n", "NameError: name 'undefined_name' is not defined"),
    ("import tamsel\nraise ValueError('bad')\n", "ValueError: bad")],
    ids=["syntax error, no tamsel", "no tamsel", "tamsel imported"])
def test_failing_scripts_leave_nothing_for_the_leak_checker(vortiq, folder, script, message):
    # On the sanitizer build (whose ctest preset sets the suppressions) a leak report at exit
    # would follow the message.
    (folder / "fails.py").write_text(script)
    status, _, err = outcome(vortiq('set sequence "fails.py"\n'))
    assert status == 1 and err.startswith(message)
    assert "LeakSanitizer" not in err and "SUMMARY" not in err
