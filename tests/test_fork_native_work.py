"""Children forked while other threads do a module's native work without the
interpreter's lock (hashing, keyed digests of the notes archive) must not
inherit a lock of the crypto library held by a thread that the fork left
behind: each child here goes straight into the library's key handling
(a key made, a record signed and checked), which waits for ever on such a
lock. One row per module function that enters the library without the
interpreter's lock (authenticity's signing and checks have their own forks in
test_authenticity_fork_safety.py); each forks 1,200 children while four
threads keep calling it.

Everything runs in a child interpreter with a timeout; the forked children
are waited for with a deadline and killed (counted as hung) when they
overstay."""
from __future__ import annotations

import json
import os
import subprocess
import sys

import pytest

from conftest import ROOT

FORKS = 1200

SCRIPT = r'''
import json, os, sys, threading, time
from cryptography.hazmat.primitives.asymmetric import ec
from forking import wait_for
from vantiro.core import authenticity as au, stagenotes as sn

work, folder, forks = sys.argv[1], sys.argv[2], int(sys.argv[3])
notes = os.path.join(folder, "notes")
os.makedirs(notes)
with open(os.path.join(notes, "a_key.json"), "w", encoding="utf-8") as f:
    json.dump({"format": "vantiro-stagenotes", "version": 1, "template_key": "a_key",
               "steps": {"全景": {"purpose": "記録"}}}, f, ensure_ascii=False)
archive = os.path.join(folder, "notes.bin")
sn.build_archive(archive, notes)
read_archive = sn._read_archive.__wrapped__   # past the memo: every call reads

def build(t):
    sn.build_archive(os.path.join(folder, f"built{t}.bin"), notes)

def read(t):
    assert read_archive(archive, 0, 0) is not None

WORK = {
    "transform": lambda t: sn._transform(b"x" * 64),
    "build_archive": build,
    "read_archive": read,
}[work]

stop = threading.Event()
failures = []

def keep_working(t):
    try:
        while not stop.is_set():
            WORK(t)
    except BaseException as e:
        failures.append(repr(e))

threads = [threading.Thread(target=keep_working, args=(t,)) for t in range(4)]
for t in threads:
    t.start()
codes = []
try:
    time.sleep(0.05)
    for n in range(forks):
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                key = ec.generate_private_key(ec.SECP256R1())
                signed = au.sign_record({"n": n}, key)
                code = 0 if au.verify_record_signature(signed, key.public_key()) else 2
            finally:
                os._exit(code)
        codes.append(wait_for(pid, 20))
finally:
    stop.set()
    for t in threads:
        t.join()
print(json.dumps({"failures": failures, "hung": codes.count("hung"),
                  "failed": [c for c in codes if c not in (0, "hung")], "children": len(codes)}))
'''


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this platform")
@pytest.mark.parametrize("work", [
    "transform",       # the archive's keystream (SHAKE256)
    "build_archive",   # deflate, keystream and HMAC-SHA256 tag
    "read_archive",    # tag check, keystream, bounded inflate
])
def test_children_forked_during_native_work_sign_and_verify(tmp_path, work):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(ROOT / "python"), str(ROOT / "tests")]))
    proc = subprocess.run([sys.executable, "-c", SCRIPT, work, str(tmp_path), str(FORKS)],
                          capture_output=True, text=True, env=env, timeout=1500)
    assert proc.returncode == 0, proc.stderr[-4000:]
    result = json.loads(proc.stdout.strip().splitlines()[-1])
    assert result == {"failures": [], "hung": 0, "failed": [], "children": FORKS}
