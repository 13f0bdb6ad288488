"""Ctrl-C during simulate(): KeyboardInterrupt, Python's own handler back afterwards, and
other Python threads running meanwhile (the interpreter lock is released)."""

import signal
import subprocess
import sys
import textwrap

from conftest import BUILD_DIR, SOURCE_DIR

CHILD = textwrap.dedent("""
    import signal, sys, threading, time
    sys.path[:0] = [{python!r}, {tests!r}]
    import numpy as np, vortiq
    from conftest import SmallEcho
    sequence = SmallEcho(n=64, tr=20000.0).record()
    phantom = vortiq.Phantom(pd=np.ones((256, 256), np.float32), t1=800, t2=80,
                             subvoxels=(2, 2, 1))
    ticks = []
    def count():
        while not done:
            ticks.append(1)
            time.sleep(0.001)
    done = False
    threading.Thread(target=count).start()
    said = []
    def started(fraction, seconds, finished):
        if not ticks or fraction == 0 or said:
            return
        said.append(1)  # once: a later report may come before the signal lands
        print("running", flush=True)
    try:
        vortiq.simulate(phantom, sequence, progress=started)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", len(ticks) > 20)
    finally:
        done = True
    print("handler restored", signal.getsignal(signal.SIGINT) is signal.default_int_handler)
""")


def test_ctrl_c_raises_keyboard_interrupt():
    code = CHILD.format(python=str(BUILD_DIR / "python"), tests=str(SOURCE_DIR / "tests" / "python"))
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "running"
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert out.splitlines() == ["interrupted True", "handler restored True"], err
    assert child.returncode == 0, err
