"""Device chains large enough for the worker threads give what the calling
thread alone gives: every chain, note, invalid line and order; and Ctrl-C
stops them while the workers check signatures."""
import os
import signal
import subprocess
import sys
import time
from unittest import mock

import pytest

from capture_records import HEX_A, Device, body_1, body_2, chain, record_hash, sign
from conftest import ROOT

import vantiro.core.authenticity as auth

DEVICES = [Device() for _ in range(3)]


def mixed_chain(length):
    """Signed records of three devices with every kind of finding, set-aside
    elements at known places, in an interleaved input order."""
    a, b, c = DEVICES
    records = []
    for device in (a, b):
        records += chain(device, length)
    records += [r for i, r in enumerate(chain(c, length)) if i % 7 != 3]        # gaps
    fork = sign(body_1(a, seq=5, prev=record_hash(records[3]), captured_at="2024-05-01T10:21:00+09:00"), a)
    broken = sign(body_1(b, seq=length + 1, prev=HEX_A), b)                       # break
    early = sign(body_1(a, seq=length + 1, prev=record_hash(records[length - 1]),
                        captured_at="2024-05-01T09:00:00+09:00"), a)              # order
    strict = sign(body_2(c, seq=length + 3, prev=HEX_A), c)
    records += [fork, broken, early, strict]
    # Interleave the devices, then put set-aside elements at fixed places.
    records = [records[i] for i in sorted(range(len(records)), key=lambda i: (i * 7919) % len(records))]
    bad = [dict(records[0], sig="x"), "{", b"\xff", 5, dict(records[1], extra=1.5), records[2]["sig"],
           dict(records[3], seq=True)]
    step = max(2, len(records) // len(bad))
    for j, element in enumerate(bad):
        records.insert(3 + j * step, element)
    return records


def as_tuple(result):
    return (
        [(k, d.seqs, d.gaps, d.forks, d.breaks, d.order) for k, d in result.devices.items()],
        result.invalid,
        list(result.notes.items()),
    )


def serial(records):
    """The chain with every record verified through a replaced function,
    which keeps all the work on the calling thread."""
    own = auth._verify_capture
    with mock.patch.object(auth, "_verify_capture", lambda record: own(record)):
        return as_tuple(auth.verify_capture_chain(records))


@pytest.mark.parametrize("length", [4, 150])
@pytest.mark.parametrize("cpus", [1, 2, 8, None])
def test_same_result_on_any_number_of_threads(length, cpus):
    records = mixed_chain(length)
    expected = serial(records)
    with mock.patch("os.cpu_count", return_value=cpus):
        assert as_tuple(auth.verify_capture_chain(records)) == expected
    devices, invalid, notes = expected
    assert len(invalid) == 7 and len(devices) == 3
    kinds = {kind for _, entries in notes for _, kind, _ in entries}
    assert kinds == {"gap", "fork", "break", "order"}


def test_texts_and_mappings_agree_above_the_threshold():
    import json
    records = [r for r in mixed_chain(60) if isinstance(r, dict) and "extra" not in r]
    texts = [json.dumps(r) for r in records]
    assert as_tuple(auth.verify_capture_chain(texts)) == as_tuple(auth.verify_capture_chain(records))


@pytest.mark.parametrize("name", ["_capture_structure", "_parse_iso", "verify_record_signature", "record_sha256",
                                  "_lookup_pinned", "parse_record", "_HEX16"])
def test_replaced_names_are_still_used_in_large_chains(monkeypatch, name):
    import json
    records = [json.dumps(r) for r in mixed_chain(40) if isinstance(r, dict)]
    expected = serial(records)
    calls = []
    own = getattr(auth, name)
    if name == "_HEX16":
        class Pattern:
            def match(self, value):
                calls.append(value)
                return own.match(value)

            def fullmatch(self, value):
                calls.append(value)
                return own.fullmatch(value)
        monkeypatch.setattr(auth, name, Pattern())
    else:
        def replaced(*args):
            calls.append(args)
            return own(*args)
        monkeypatch.setattr(auth, name, replaced)
    assert as_tuple(auth.verify_capture_chain(records)) == expected
    # Every record that reads as JSON is checked (one holds a float).
    assert len(calls) >= len(records) - 1


# Runs in a child interpreter. A thread of the calling process could send
# the interrupt only with the interpreter's lock, which the call holds while
# it reads; this process sends it without. And a call that never stops shows
# as a timeout, not as a hung suite.
CTRL_C_CHILD = r"""
import gc, itertools, os, signal
from capture_records import Device, chain
import vantiro.core.authenticity as auth

# Ctrl-C as in an interpreter started from a terminal (one started with
# SIGINT ignored would keep ignoring it).
signal.signal(signal.SIGINT, signal.default_int_handler)
records = chain(Device(), 40)
# From here on no Python code runs on this thread during the call: the
# collector could run a finaliser here, and an interrupt taken inside a
# finaliser is lost ("Exception ignored").
gc.disable()
print(*os.listdir("/proc/self/task"), flush=True)
try:
    auth.verify_capture_chain(itertools.cycle(records))   # an input without end
except KeyboardInterrupt as e:
    # Raised by the call itself, not by Python code that it ran.
    print("interrupted", e.__traceback__.tb_next is None)
gc.enable()
print("works afterwards", auth.verify_capture_chain(records).ok)
"""


def test_keyboard_interrupt_stops_a_long_call():
    """Ctrl-C stops a call whose input has no end, so the call stops early
    and only through the interrupt. The interrupt is sent once the call has
    started its worker threads: it arrives while signatures are being
    checked, whatever the machine's speed."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(ROOT / "python"), str(ROOT / "tests")]))
    with subprocess.Popen([sys.executable, "-c", CTRL_C_CHILD], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, env=env) as child:
        try:
            before = set(child.stdout.readline().split())
            tasks = f"/proc/{child.pid}/task"
            worker_started = False
            deadline = time.monotonic() + 120
            while not worker_started and child.poll() is None and time.monotonic() < deadline:
                # The call's first worker thread: the child starts no other.
                worker_started = not set(os.listdir(tasks)) <= before
                time.sleep(0.001)
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            pytest.fail("the interrupt did not stop the call")
        finally:
            child.kill()
    assert worker_started, err
    assert out.splitlines() == ["interrupted True", "works afterwards True"], err
