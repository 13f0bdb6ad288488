import _thread
import io
import threading

import numpy as np
import pytest

import recon


def records(text):
    """The progress records of each row: lists of (iteration, error). Output that is not a
    terminal (pytest's capture) has one record a line; a row starts at iteration 1."""
    assert text.endswith("\n") and "\r" not in text
    rows = []
    for line in text[:-1].split("\n"):
        head, error = line.split(", average-error: ")
        assert head.startswith("iteration: ")
        record = (int(head[len("iteration: "):]), float(error))
        if record[0] == 1:
            rows.append([])
        rows[-1].append(record)
    return rows


WORKED_EXAMPLE = ("iteration: 1, average-error: 0.945521", "iteration: 2, average-error: 0.940181")


def test_one_sample_worked_example(capfd):
    zero = np.zeros(1)
    weights = recon.density(zero, zero, (64, 64), iteration=2)
    assert capfd.readouterr().out == "".join(line + "\n" for line in WORKED_EXAMPLE)
    assert weights.dtype == np.float32 and weights.shape == (1,)
    assert weights[0] == np.float32(1.1)


class _Terminal(io.StringIO):
    def isatty(self):
        return True


# A notebook's output stream is no terminal, but it redraws a line in place as one does.
_Notebook = type("OutStream", (io.StringIO,), {"__module__": "ipykernel.iostream"})


@pytest.mark.parametrize("stream, text", [
    (io.StringIO, "".join(line + "\n" for line in WORKED_EXAMPLE)),  # a log: a line a record
    (_Terminal, "".join("\r" + line for line in WORKED_EXAMPLE) + "\n"),
    (_Notebook, "".join("\r" + line for line in WORKED_EXAMPLE) + "\n"),
])
def test_records_are_redrawn_in_place_only_where_the_output_can(monkeypatch, stream, text):
    zero = np.zeros(1)
    out = stream()
    monkeypatch.setattr("sys.stdout", out)
    recon.density(zero, zero, (64, 64), iteration=2)
    monkeypatch.undo()
    assert out.getvalue() == text


def test_progress_goes_through_sys_stdout_and_verbose_false_silences_it(monkeypatch, capfd):
    """The same text through whatever sys.stdout is (a notebook's stream), nothing on the
    process's own standard output; the weights do not depend on verbose."""
    zero = np.zeros(1)
    stream = io.StringIO()
    monkeypatch.setattr("sys.stdout", stream)
    loud = recon.density(zero, zero, (64, 64), iteration=2)
    quiet = recon.density(zero, zero, (64, 64), iteration=2, verbose=False)
    quiet_3d = recon.density(zero, zero, zero, (8, 8, 8), iteration=2, verbose=False)
    monkeypatch.undo()
    assert stream.getvalue() == "".join(line + "\n" for line in WORKED_EXAMPLE)
    assert capfd.readouterr().out == ""
    assert loud.tobytes() == quiet.tobytes() and quiet_3d.shape == (1,)
    assert recon.__version__ and "gridding" in recon.__doc__


def test_one_row_prints_every_iteration_and_one_line_feed(capfd):
    kx = np.linspace(-20, 20, 50)
    weights = recon.density(kx, kx[::-1].copy(), (64, 64), 7)
    (row,) = records(capfd.readouterr().out)
    assert [t for t, _ in row] == list(range(1, 8))
    assert weights.shape == (50,) and weights.dtype == np.float32


def test_batch_rows_are_optimised_independently(capfd):
    rng = np.random.default_rng(3)
    kx = rng.uniform(-20, 20, (2, 300))
    ky = rng.uniform(-20, 20, (2, 300))
    weights = recon.density(kx, ky, (48, 48), 5)
    assert weights.shape == (2, 300)
    together = records(capfd.readouterr().out)
    assert len(together) == 2 and all(len(row) == 5 for row in together)
    alone = recon.density(kx[1], ky[1], (48, 48), 5)
    np.testing.assert_array_equal(weights[1], alone)
    assert records(capfd.readouterr().out)[0] == together[1]


def test_3d_accepts_lists_and_non_cubic_grids(capfd):
    weights = recon.density([10.0, 0.0], [0, 0], [0, 0], (8, 16, 32), 3)
    assert weights.dtype == np.float32 and weights.shape == (2,)
    assert len(records(capfd.readouterr().out)[0]) == 3
    # Two separate samples with identical neighbourhoods keep identical weights.
    assert weights[0] == weights[1]


def test_2d_rejects_lists():
    with pytest.raises(TypeError, match="incompatible function arguments"):
        recon.density([0.0], [0.0], (64, 64))


def test_radial_weights_grow_with_radius(capfd):
    # 2D radial trajectory: density falls as 1/|k|, so the compensation weights should rise
    # roughly linearly with |k| and the gridded weights approach 1 inside the disc.
    spokes, samples = 48, 64
    angle = np.pi * np.arange(spokes)[:, None] / spokes
    radius = np.arange(samples)[None, :] - samples / 2
    kx = (radius * np.cos(angle)).astype(np.float32)
    ky = (radius * np.sin(angle)).astype(np.float32)
    weights = recon.density(kx.ravel(), ky.ravel(), (64, 64), 200).reshape(spokes, samples)
    (row,) = records(capfd.readouterr().out)
    assert row[-1][1] < row[0][1] / 5
    mean_by_radius = weights.mean(axis=0)[samples // 2 + 4 : samples // 2 + 25]
    assert np.corrcoef(np.arange(4, 25), mean_by_radius)[0, 1] > 0.999
    assert mean_by_radius[-1] > 4 * mean_by_radius[0]


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((np.zeros(4), np.zeros(5), (8, 8)), {}, "ky has shape \\(5,\\) but kx has shape \\(4,\\)"),
        ((np.zeros(()), np.zeros(()), (8, 8)), {}, "kx must have at least one dimension"),
        ((np.zeros(4), np.zeros(4), (8, 0)), {}, "shape entries must be positive"),
        ((np.zeros(4), np.zeros(4), (8, 8)), dict(iteration=0), "iteration must be at least 1"),
        ((np.zeros(4), np.zeros(4), (8, 8)), dict(kernel_width=7), "kernel_width must be"),
        ((np.zeros(4), np.zeros(4), (8, 8)), dict(table_size=0), "table_size must be at least"),
        ((np.zeros(4), np.zeros(4), np.zeros(3), (8, 8, 8)), {}, "kz has shape \\(3,\\)"),
        ((np.zeros(4), np.zeros(4), np.zeros(4), (8, 8, 8)), dict(iteration=-1), "iteration"),
        ((np.zeros(4), np.zeros(4), np.zeros(4), (2048, 1024, 1024)), {}, "2\\^31 cells"),
    ],
)
def test_invalid_arguments_raise_value_error_before_any_work(capfd, args, kwargs, message):
    with pytest.raises(ValueError, match=message) as error:
        recon.density(*args, **kwargs)
    assert str(error.value).startswith("density: ")
    assert capfd.readouterr().out == ""


def test_keyword_call_and_defaults(capfd):
    kx = np.array([0.0, 1.5, -3.0])
    ky = np.array([0.0, 2.0, 0.5])
    explicit = recon.density(kx, ky, (32, 32), 1000, np.float32(0.1), 4, 1024)
    default = recon.density(shape=(32, 32), ky=ky, kx=kx)
    np.testing.assert_array_equal(explicit, default)
    assert "alpha: float = 0.10000000149011612" in recon.density.__doc__


def test_ctrl_c_ends_a_long_run(capfd):
    zero = np.zeros(1, np.float32)
    timer = threading.Timer(0.2, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            recon.density(zero, zero, (8, 8), iteration=10**8)
    finally:
        timer.cancel()
    (row,) = records(capfd.readouterr().out)
    assert len(row) < 10**8
