"""A child forked while another thread holds one of the modules' locks gets
it free: the holder did not survive the fork, so the child would otherwise
wait for ever at its next key load or workbook export. The locks are found in
every module's namespace, so a lock added later is covered too."""
import importlib
import os
import threading

import pytest

MODULES = [
    "vantiro.core.procedures", "vantiro.core.integrity", "vantiro.core.authenticity",
    "vantiro.core.stagenotes", "vantiro.core.framelist", "vantiro.core.framecoach",
    "vantiro.io.bookkit", "vantiro.io.printbook", "vantiro.io.gridbook", "vantiro.io.sitebook",
]
LOCK_TYPES = (type(threading.Lock()), type(threading.RLock()))


def _module_locks():
    found = []
    for name in MODULES:
        module = importlib.import_module(name)
        for attr, value in sorted(vars(module).items()):
            if isinstance(value, LOCK_TYPES):
                found.append((name, attr))
    return found


def test_the_known_locks_are_found():
    assert {("vantiro.core.authenticity", "_KEY_LOCK"), ("vantiro.io.gridbook", "_FONT_PIN_LOCK"),
            ("vantiro.io.sitebook", "_FONT_PIN_LOCK")} <= set(_module_locks())


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this platform")
@pytest.mark.parametrize("module_name, attr", _module_locks())
def test_a_lock_held_by_another_thread_is_free_in_a_forked_child(module_name, attr):
    lock = getattr(importlib.import_module(module_name), attr)
    held, done = threading.Event(), threading.Event()

    def holder():
        with lock:
            held.set()
            done.wait(30)

    thread = threading.Thread(target=holder)
    thread.start()
    try:
        assert held.wait(10)
        pid = os.fork()
        if pid == 0:
            ok = lock.acquire(timeout=5)
            if ok:
                lock.release()
            os._exit(0 if ok else 1)
        _, status = os.waitpid(pid, 0)
    finally:
        done.set()
        thread.join()
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    # The parent's lock is untouched by the child's hook and free again.
    assert lock.acquire(timeout=5)
    lock.release()


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this platform")
def test_a_lock_the_forking_thread_holds_stays_held_in_the_child():
    from vantiro.io import gridbook

    lock = gridbook._FONT_PIN_LOCK
    with lock:
        pid = os.fork()
        if pid == 0:
            # Still ours: releasing it must work, as the export that holds it will.
            try:
                lock.release()
                os._exit(0)
            except RuntimeError:
                os._exit(1)
        _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
