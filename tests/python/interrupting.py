"""A child process that the test interrupts with Ctrl-C. It starts with SIGINT ignored, as a
background job does, so its script installs its own handler first; it prints "running" once it has
begun what the signal is to interrupt."""

import signal
import subprocess
import sys
import textwrap
import time


def output_after_ctrl_c(script, wait):
    """Runs `script` in a child, sends it SIGINT `wait` seconds after it printed "running", and
    returns what it printed after that line."""
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(script)],
                             stdout=subprocess.PIPE, text=True,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    try:
        assert child.stdout.readline() == "running\n"
        time.sleep(wait)
        child.send_signal(signal.SIGINT)
        return child.communicate(timeout=120)[0]
    finally:
        child.kill()
        child.wait()
