"""A child forked while one of the modules' locks is held: a lock that
another thread held is free in the child (that holder did not survive the
fork, so the child would otherwise wait for ever at its next key load or
workbook export); a lock that the forking thread holds inside the module's
own call stays held, and that call goes on in the child and releases it
cleanly. The locks are found in every module's namespace, so a lock added
later is covered too (and needs a way in below for its module's own call).
What a pinning thread that the fork left behind changed (the workbook
library's default font) is put back in the child as the host had it.

A child that could hang is waited for with a deadline and killed."""
import importlib
import json
import os
import tempfile
import threading
import time
from types import SimpleNamespace

import pytest
from openpyxl.styles import fonts as xl_fonts

from forking import wait_for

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


# The module's own call that takes each lock, with `inside` run while it holds
# it; with inside=None, the plain call.
# A replaced name stays for the later plain calls: `inside` runs once.
def _once(inside):
    pending = [inside]
    return lambda: pending and pending.pop()()


def _load_key(ctx, inside):
    au = importlib.import_module("vantiro.core.authenticity")
    if inside is not None:
        real, first = au._key_state, _once(inside)
        ctx.monkeypatch.setattr(au, "_key_state", lambda: (first(), real())[1])   # runs under the lock
    assert au.load_desktop_key() is not None


def _export_workbook(ctx, inside):
    gb = importlib.import_module("vantiro.io.gridbook")
    if inside is not None:
        # The export's temporary folder is made under the pin: each side of
        # a fork there makes and removes its own.
        real, first = tempfile.mkdtemp, _once(inside)
        ctx.monkeypatch.setattr(gb, "tempfile", SimpleNamespace(mkdtemp=lambda **kw: (first(), real(**kw))[1]))
    db = SimpleNamespace(get_project=lambda pid: None, category_path_map=lambda pid: {})
    out = ctx.tmp_path / f"ledger-{os.getpid()}-{threading.get_ident()}-{time.monotonic_ns()}.xlsx"
    assert gb.export_gridbook(db, 1, [], str(out)) == str(out)


def _pin_font(ctx, inside):
    sb = importlib.import_module("vantiro.io.sitebook")
    with sb._fixed_default_font():
        if inside is not None:
            inside()


WAYS_IN = {
    ("vantiro.core.authenticity", "_KEY_LOCK"): _load_key,
    ("vantiro.io.gridbook", "_FONT_PIN_LOCK"): _export_workbook,
    ("vantiro.io.sitebook", "_FONT_PIN_LOCK"): _pin_font,
}


def _held_by_another_thread(ctx, lock, way_in, directly):
    """Forks while another thread holds the lock (taken by Python code or by
    the module's call); the child must get it free and make the call."""
    held, done = threading.Event(), threading.Event()

    def inside():
        held.set()
        done.wait(60)

    def hold():
        if directly:
            with lock:
                inside()
        else:
            way_in(ctx, inside)

    thread = threading.Thread(target=hold)
    thread.start()
    try:
        assert held.wait(30)
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                ok = lock.acquire(timeout=5)
                if ok:
                    lock.release()
                    way_in(ctx, None)
                code = 0 if ok else 3
            finally:
                os._exit(code)
        return wait_for(pid)
    finally:
        done.set()
        thread.join()


def _held_by_the_forking_thread(ctx, lock, way_in):
    """Forks inside the module's call that holds the lock; in the child that
    call must end cleanly, and the lock be free and usable afterwards."""
    parent, children = os.getpid(), []

    def inside():
        pid = os.fork()
        if pid != 0:
            children.append(wait_for(pid))

    try:
        way_in(ctx, inside)
        if os.getpid() != parent:
            ok = lock.acquire(timeout=5)
            if ok:
                lock.release()
                way_in(ctx, None)
            os._exit(0 if ok else 3)
    except BaseException:
        if os.getpid() != parent:
            os._exit(1)   # the call failed in the child (its lock freed under it: "release unlocked lock")
        raise
    [code] = children
    return code


HOLDERS = ["another thread, by Python code", "another thread, in the module's call",
           "the forking thread, in the module's call"]


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this platform")
@pytest.mark.parametrize("holder", HOLDERS)
@pytest.mark.parametrize("module_name, attr", _module_locks())
def test_a_forked_child_gets_a_lock_free_unless_the_forking_thread_holds_it(store, tmp_path, monkeypatch,
                                                                            module_name, attr, holder):
    lock = getattr(importlib.import_module(module_name), attr)
    way_in = WAYS_IN.get((module_name, attr))
    assert way_in is not None, f"no way into the call of {module_name} that takes {attr}"
    ctx = SimpleNamespace(monkeypatch=monkeypatch, tmp_path=tmp_path)
    if holder.startswith("another thread"):
        code = _held_by_another_thread(ctx, lock, way_in, directly=holder.endswith("Python code"))
    else:
        code = _held_by_the_forking_thread(ctx, lock, way_in)
    assert code == 0
    # The parent's lock is untouched by the child's hook, free again and usable.
    assert lock.acquire(timeout=5)
    lock.release()
    way_in(ctx, None)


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


# The workbook library's default font as (name, sz, family, scheme, colour).
PINNED = ["Calibri", 11, 2, None, None]


def _default_font():
    f = xl_fonts.DEFAULT_FONT
    return [f.name, f.sz, f.family, f.scheme, f.color.rgb if f.color else None]


@pytest.fixture
def host_font():
    """The host's default font, set to values that no pin writes."""
    font = xl_fonts.DEFAULT_FONT
    saved = {a: getattr(font, a) for a in ("name", "sz", "family", "scheme", "color")}
    font.name, font.sz, font.family, font.scheme, font.color = "IPAGothic", 9, 3, "minor", "FF112233"
    yield _default_font()
    for k, v in saved.items():
        setattr(font, k, v)


def _export_in_pinned_scope(ctx, inside):
    """Nested pins: the values before the outer one are the host's."""
    with importlib.import_module("vantiro.io.sitebook")._fixed_default_font():
        _export_workbook(ctx, inside)


def _font_and_lock(lock):
    if lock._is_owned():
        return [_default_font(), "held here"]
    free = lock.acquire(timeout=5)
    if free:
        lock.release()
    return [_default_font(), "free" if free else "held"]


def _font_seen_in_child(ctx, lock, way_in, holder):
    """Forks while a pin holds the default font, on another thread or on the
    forking one inside its call (which goes on in the child); what the child
    sees at the fork and after a pin of its own, sent back through a pipe."""
    parent, seen, codes = os.getpid(), {}, []
    held, done = threading.Event(), threading.Event()
    read, write = os.pipe()

    def fork():
        pid = os.fork()
        if pid == 0:
            seen["at the fork"] = _font_and_lock(lock)
        else:   # before the parent goes on: both sides of the call write the same workbook
            codes.append(wait_for(pid))

    def inside():
        if holder == "the forking thread":
            fork()
        else:
            held.set()
            done.wait(60)

    thread = threading.Thread(target=way_in, args=(ctx, inside))
    with os.fdopen(read) as answer:
        try:
            if holder == "the forking thread":
                way_in(ctx, inside)
            else:
                thread.start()
                assert held.wait(30)
                fork()
            if os.getpid() != parent:
                way_in(ctx, None)
                seen["after a pin of its own"] = _font_and_lock(lock)
                os.write(write, json.dumps(seen).encode())
                os._exit(0)
        except BaseException:
            if os.getpid() != parent:
                os._exit(1)
            raise
        finally:
            os.close(write)
            done.set()
            if thread.is_alive():
                thread.join()
        [code] = codes
        return code, json.loads(answer.read() or "null")


FONT_PINS = {"a workbook export": _export_workbook, "a pinned scope": _pin_font,
             "a workbook export in a pinned scope": _export_in_pinned_scope}


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this platform")
@pytest.mark.parametrize("holder", ["another thread", "the forking thread"])
@pytest.mark.parametrize("pin", FONT_PINS)
def test_a_forked_child_has_the_hosts_default_font_unless_the_forking_thread_pinned_it(
        tmp_path, monkeypatch, host_font, pin, holder):
    from vantiro.io import gridbook

    lock = gridbook._FONT_PIN_LOCK
    ctx = SimpleNamespace(monkeypatch=monkeypatch, tmp_path=tmp_path)
    at_fork = [host_font, "free"] if holder == "another thread" else [PINNED, "held here"]
    assert _font_seen_in_child(ctx, lock, FONT_PINS[pin], holder) == (
        0, {"at the fork": at_fork, "after a pin of its own": [host_font, "free"]})
    assert _font_and_lock(lock) == [host_font, "free"]
