"""Waiting for a forked child that may hang: shared by the fork tests and the
child interpreters they start (which get this folder on their path)."""
import os
import signal
import time


def wait_for(pid, seconds=60, poll=0.005):
    """The child's exit code, or "hung" (and the child killed) after `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(poll)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return "hung"
