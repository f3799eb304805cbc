"""Import-ledger signatures from many threads and from forked children, and
forks made while the module signs or checks signatures on other threads.

Every signature must take a nonce of its own: two signatures with one nonce
(one r value) give the private key away. A child that carries its parent's
memory (forked, or pid 1 of a new PID namespace like the process it was
copied from) must not sign with anything its parent drew. And a child forked
while another thread was inside the module's native work must neither hang
on a lock nor wait for worker threads that the fork left behind.

Everything that forks runs in a child interpreter with a timeout; forked
grandchildren are waited for with a deadline and killed when they overstay.
Signatures are checked with the cryptography library over the canonical
bytes rebuilt with json, not with the module under test."""
from __future__ import annotations

import base64
import json
import os
import sqlite3
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

from conftest import ROOT

P256_N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
TESTS = Path(__file__).resolve().parent

# Shared by the child scripts: stores of their own per thread and process,
# photo paths tagged per signer so that no two signers sign one message.
PRELUDE = r'''
import base64, hashlib, json, os, signal, sys, threading, time
from cryptography.hazmat.primitives import serialization
from forking import wait_for
from vantiro.core import authenticity as au, paths
from vantiro.core.database import Database

def sign_events(db_path, tag, count):
    db = Database(db_path)
    try:
        au.ensure_schema(db)
        key = au.import_ledger_key(db)
        db.conn.execute("BEGIN")
        for i in range(1, count + 1):
            au.append_import_record(db, key, i, f"{tag}/{i}.jpg", hashlib.sha256(f"{tag}/{i}".encode()).hexdigest())
        db.conn.commit()
    finally:
        db.close()
    return key

def public_b64(key):
    der = key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return base64.b64encode(der).decode()

def in_threads(jobs):
    failures = []
    def run(job):
        try:
            job()
        except BaseException as e:
            failures.append(repr(e))
    threads = [threading.Thread(target=run, args=(job,)) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failures

def chain_summary(result):
    return json.dumps([
        [(k, d.seqs, d.gaps, d.forks, d.breaks, d.order) for k, d in result.devices.items()],
        result.invalid, list(result.notes.items())], default=str)
'''


def run_child(body: str, *args, timeout: int = 900) -> dict:
    """Runs PRELUDE + body in a fresh interpreter; its last output line is JSON."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(ROOT / "python"), str(TESTS), env.get("PYTHONPATH", "")])
    proc = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c", PRELUDE + body, *map(str, args)],
                          capture_output=True, text=True, env=env, timeout=timeout)
    assert proc.returncode == 0, proc.stderr[-4000:]
    return json.loads(proc.stdout.strip().splitlines()[-1])


def canonical(obj) -> bytes:
    return json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def check_events(spki_b64: str, texts: list[str]) -> tuple[list[int], list[str]]:
    """The r value of every stored event, and what is wrong with any of them
    (signature invalid for the key, or s in the high half)."""
    key = serialization.load_der_public_key(base64.b64decode(spki_b64))
    rs, bad = [], []
    for text in texts:
        event = json.loads(text)
        sig = base64.b64decode(event.pop("sig"), validate=True)
        r, s = int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big")
        rs.append(r)
        if len(sig) != 64 or s > P256_N // 2:
            bad.append("high S or wrong length: " + text)
            continue
        try:
            key.verify(encode_dss_signature(r, s), canonical(event), ec.ECDSA(hashes.SHA256()))
        except Exception as e:   # InvalidSignature, or a malformed value
            bad.append(f"{type(e).__name__}: {text}")
    return rs, bad


def stored_events(folder: Path) -> dict[str, list[str]]:
    """The event texts of every store in `folder`, by store name."""
    out = {}
    for path in sorted(folder.glob("*.db")):
        conn = sqlite3.connect(path)
        try:
            out[path.stem] = [row[0] for row in conn.execute("SELECT event_json FROM import_ledger ORDER BY seq")]
        finally:
            conn.close()
    return out


def check_all(spki_b64: str, events: dict[str, list[str]]) -> list[int]:
    """Verifies every event on a few processes; returns all r values."""
    texts = [t for ts in events.values() for t in ts]
    chunks = [texts[i:i + 4000] for i in range(0, len(texts), 4000)]
    rs, bad = [], []
    with ProcessPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        for chunk_rs, chunk_bad in pool.map(check_events, [spki_b64] * len(chunks), chunks):
            rs += chunk_rs
            bad += chunk_bad
    assert bad == []
    return rs


def assert_no_repeated_r(rs: list[int]) -> None:
    repeated = len(rs) - len(set(rs))
    assert repeated == 0, f"{repeated} of {len(rs)} signatures share an r value with another"


MANY = r'''
data, out = sys.argv[1:3]
paths.set_dirs(data=data)
db = lambda name: os.path.join(out, name + ".db")
# The parent signs first: a child inherits whatever that left in memory.
key = sign_events(db("before"), "before", 2000)
children = []
for c in range(2):
    pid = os.fork()
    if pid == 0:
        failures = in_threads([lambda t=t: sign_events(db(f"child{c}-{t}"), f"child{c}-{t}", 10000) for t in range(2)])
        os._exit(1 if failures else 0)
    children.append(pid)
failures = in_threads([lambda t=t: sign_events(db(f"parent-{t}"), f"parent-{t}", 15000) for t in range(4)])
print(json.dumps({"spki": public_b64(key), "failures": failures, "children": [wait_for(p, 600) for p in children]}))
'''


def test_100000_signatures_from_threads_and_forked_children(tmp_path):
    out = tmp_path / "stores"
    out.mkdir()
    result = run_child(MANY, tmp_path / "data", out)
    assert result["failures"] == [] and result["children"] == [0, 0]
    events = stored_events(out)
    expected = {"before": 2000, **{f"parent-{t}": 15000 for t in range(4)},
                **{f"child{c}-{t}": 10000 for c in range(2) for t in range(2)}}
    assert {name: len(texts) for name, texts in events.items()} == expected
    rs = check_all(result["spki"], events)
    assert len(rs) == 102000
    assert_no_repeated_r(rs)


BUSY = r'''
from capture_records import Device, chain
data, out = sys.argv[1:3]
paths.set_dirs(data=data)
records = chain(Device(), 300)   # enough signature checks for the worker threads
expected = chain_summary(au.verify_capture_chain(records))
key = sign_events(os.path.join(out, "setup.db"), "setup", 1)
stop = threading.Event()

# SQLite's own global mutexes are not fork-safe: a fork while this thread is
# inside an SQLite call would leave them locked in the child, which then hangs
# in its first SQLite call; no code of ours can prevent that. So each call the
# store makes completes before a fork (rows fetched at once), while the
# signing between them, the work under test, stays open to forks.
store_calls = threading.Lock()
os.register_at_fork(before=store_calls.acquire, after_in_parent=store_calls.release,
                    after_in_child=store_calls.release)

class Rows:
    def __init__(self, rows):
        self._rows = iter(rows)
    def fetchone(self):
        return next(self._rows, None)

class StoreCallsBeforeForks:
    def __init__(self, conn):
        self._conn = conn
    def execute(self, *args):
        with store_calls:
            return Rows(self._conn.execute(*args).fetchall())
    def __getattr__(self, name):
        value = getattr(self._conn, name)
        if not callable(value):
            return value
        def guarded(*args, **kwargs):
            with store_calls:
                return value(*args, **kwargs)
        return guarded

def keep_signing():
    db = Database(os.path.join(out, "parent.db"))
    db.conn = StoreCallsBeforeForks(db.conn)
    au.ensure_schema(db)
    i = 0
    while not stop.is_set():
        db.conn.execute("BEGIN")
        for _ in range(20):
            i += 1
            au.append_import_record(db, key, i, f"parent/{i}.jpg", hashlib.sha256(b"%d" % i).hexdigest())
        db.conn.commit()
    db.close()

def keep_verifying():
    while not stop.is_set():
        assert chain_summary(au.verify_capture_chain(records)) == expected

def fork_forty():
    try:
        time.sleep(0.2)
        for n in range(40):
            pid = os.fork()
            if pid == 0:
                code = 1
                try:
                    sign_events(os.path.join(out, f"child{n}.db"), f"child{n}", 20)
                    code = 0 if chain_summary(au.verify_capture_chain(records)) == expected else 2
                finally:
                    os._exit(code)
            children.append(wait_for(pid, 120))
            time.sleep(0.003 * (n % 7))
    finally:
        stop.set()

children = []
failures = in_threads([keep_signing, keep_verifying, fork_forty])
print(json.dumps({"spki": public_b64(key), "failures": failures, "children": children}))
'''


def test_children_forked_while_other_threads_sign_and_verify(tmp_path):
    out = tmp_path / "stores"
    out.mkdir()
    result = run_child(BUSY, tmp_path / "data", out)
    assert result["failures"] == []
    assert result["children"] == [0] * 40
    events = stored_events(out)
    assert all(len(events[f"child{n}"]) == 20 for n in range(40))
    assert len(events["parent"]) > 0
    assert_no_repeated_r(check_all(result["spki"], events))


MID_CHAIN = r'''
from capture_records import Device, chain
at = int(sys.argv[1])
devices = [Device(), Device()]
records = [r for pair in zip(chain(devices[0], 200), chain(devices[1], 200)) for r in pair]
expected = chain_summary(au.verify_capture_chain(records))
parent = os.getpid()

def forking():
    # A record source that forks part-way: the child goes on reading it.
    for i, record in enumerate(records):
        if i == at:
            forking.child = os.fork()
        yield record

got = chain_summary(au.verify_capture_chain(forking()))
if os.getpid() != parent:
    os._exit(0 if got == expected else 2)
print(json.dumps({"same": got == expected, "child": wait_for(forking.child, 120)}))
'''


@pytest.mark.parametrize("at", [
    40,    # the worker threads just started, early batches queued
    250,   # many batches in flight
    399,   # the last record: only the final waits remain
])
def test_child_forked_inside_a_chain_check_finishes_it(at):
    """The child's copy of the run has queued batches but no workers: it runs
    them itself and gives the parent's result."""
    assert run_child(MID_CHAIN, at, timeout=300) == {"same": True, "child": 0}


NAMESPACE = r'''
import ctypes
CLONE_NEWUSER, CLONE_NEWPID = 0x10000000, 0x20000000
libc = ctypes.CDLL(None, use_errno=True)
uid, gid = os.getuid(), os.getgid()
if libc.unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0:
    print(json.dumps({"skip": "unshare(CLONE_NEWUSER | CLONE_NEWPID): " + os.strerror(ctypes.get_errno())}))
    sys.exit(0)
for name, text in (("setgroups", "deny"), ("uid_map", f"{uid} {uid} 1"), ("gid_map", f"{gid} {gid} 1")):
    try:
        with open(f"/proc/self/{name}", "w") as f:
            f.write(text)
    except OSError:
        pass   # unmapped ids still reach the files we made before
data, out = sys.argv[1:3]
paths.set_dirs(data=data)
db = lambda name: os.path.join(out, name + ".db")
key = sign_events(db("setup"), "setup", 1)
first = os.fork()
if first == 0:
    # pid 1 of the new namespace, like a container's first process.
    code = 1
    try:
        sign_events(db("init-before"), "init-before", 300)
        if libc.unshare(CLONE_NEWPID) != 0:
            raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWPID)")
        second = os.fork()
        if second == 0:
            # pid 1 again, with the memory of the process that signed above.
            ok = os.getpid() == 1
            sign_events(db("again-pid1"), "again-pid1", 300)
            os._exit(0 if ok else 3)
        sign_events(db("init-after"), "init-after", 300)
        code = wait_for(second, 300)
        code = code if isinstance(code, int) else 4
    finally:
        os._exit(code)
print(json.dumps({"spki": public_b64(key), "first": wait_for(first, 600)}))
'''


def test_grandchild_that_is_pid_1_again_signs_with_nonces_of_its_own(tmp_path):
    out = tmp_path / "stores"
    out.mkdir()
    result = run_child(NAMESPACE, tmp_path / "data", out)
    if "skip" in result:
        pytest.skip(result["skip"])
    assert result["first"] == 0
    events = stored_events(out)
    assert {name: len(texts) for name, texts in events.items()} == {
        "init-before": 300, "again-pid1": 300, "init-after": 300, "setup": 1}
    assert_no_repeated_r(check_all(result["spki"], events))
