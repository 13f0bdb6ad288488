"""Progress of a simulation in a terminal or a notebook."""

import contextlib
import sys


def _in_notebook():
    shell = sys.modules.get("IPython")
    if shell is None or "ipykernel" not in sys.modules:
        return False
    ip = shell.get_ipython()
    return ip is not None and getattr(ip, "kernel", None) is not None


class _Text:
    """One line rewritten in place: "simulation  42%  3.1 s"."""

    def __init__(self, stream):
        self.stream = stream
        self.written = False

    def __call__(self, fraction, seconds, finished):
        if finished:
            text = f"\rsimulation finished in {seconds:.1f} s\n"
        else:
            text = f"\rsimulation {100 * fraction:3.0f}%  {seconds:.1f} s"
        self.stream.write(text)
        self.stream.flush()
        self.written = not finished

    def close(self):
        if self.written:  # interrupted or failed: end the line
            self.stream.write("\n")
            self.stream.flush()


class _Widget:
    def __init__(self, widgets, display):
        self.bar = widgets.FloatProgress(value=0.0, min=0.0, max=1.0, description="simulation")
        self.label = widgets.Label("")
        display(widgets.HBox([self.bar, self.label]))

    def __call__(self, fraction, seconds, finished):
        self.bar.value = 1.0 if finished else fraction
        self.label.value = (f"finished in {seconds:.1f} s" if finished
                            else f"{100 * fraction:.0f}%  {seconds:.1f} s")
        if finished:
            self.bar.bar_style = "success"

    def close(self):
        pass


def _default_display():
    if _in_notebook():
        try:
            import ipywidgets
            from IPython.display import display
            return _Widget(ipywidgets, display), 0.1
        except ImportError:
            return _Text(sys.stdout), 0.5
    return _Text(sys.stderr), 0.2


@contextlib.contextmanager
def progress_display(progress):
    """(callback, interval) for the engine: None when progress is off."""
    if progress is False or progress is None:
        yield None, 0.0
        return
    if callable(progress):
        yield progress, 0.1
        return
    if progress is not True:
        raise ValueError(f"progress: expected True, False or a callable, got {progress!r}")
    display, interval = _default_display()
    try:
        yield display, interval
    finally:
        display.close()
