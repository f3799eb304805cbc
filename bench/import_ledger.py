"""Throughput of append_import_record against OpenSSL's raw P-256 signing.

Records 5,000 photos with append_import_record inside one host transaction
(each call: look-up of the photo's event, key registration check, event
building, signing, hashing, row and head writes) and compares the events per
second with the ECDSA P-256 signatures per second that `openssl speed`
measures on this machine in the same run (1.0 = as fast as bare signing).
Each event pays a whole signature (its own fresh nonce from the library,
none computed ahead) and its store work, so this ratio stays below
raw / (raw + store work), printed beside it. Both are measured in CPU time
of their own process (`openssl speed` divides by user CPU time by default;
the ledger loop by time.process_time), so that other work on a shared
machine does not tilt the ratio; wall-clock figures are printed beside them.
The measurements alternate and the best round of each counts.

The per-event line splits the cost: raw signing, the store work that each
append must do (the same statements from Python with ready-made texts), and
the rest: building and writing the event in canonical form, its hash and
base64, and the calls between the module and the interpreter. The second
ratio sets the events per second against 1 / (raw signature time + store
work alone), the rate an append would reach if it did nothing but those two
(target >= 0.7).
"""
from __future__ import annotations

import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time

from vantiro.core import authenticity as au
from vantiro.core import paths
from vantiro.core.database import Database

EVENTS = 5000
ROUNDS = 5


def openssl_sign_rate(seconds: int = 3, elapsed: bool = False) -> float:
    """ECDSA P-256 signatures per second, one core, from `openssl speed`."""
    args = ["openssl", "speed", "-seconds", str(seconds)] + (["-elapsed"] if elapsed else []) + ["ecdsap256"]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    # " 256 bits ecdsa (nistp256)   0.0000s   0.0001s  48000.0  16000.0"
    for line in out.splitlines():
        m = re.search(r"ecdsa \(nistp256\)\s+\S+s\s+\S+s\s+([\d.]+)\s+([\d.]+)", line)
        if m:
            return float(m.group(1))
    raise RuntimeError("openssl speed gave no P-256 figure:\n" + out)


def ledger_rate(folder: str, round_no: int) -> tuple[float, float]:
    db = Database(os.path.join(folder, f"bench-{round_no}.db"))
    try:
        au.ensure_schema(db)
        project = db.create_project("bench")
        db.conn.execute("BEGIN")
        photo_ids = [db.add_photo(project, file_path=f"photos/IMG_{i:05d}.jpg") for i in range(EVENTS)]
        db.conn.commit()
        hashes = [hashlib.sha256(b"photo %d" % i).hexdigest() for i in range(EVENTS)]
        key = au.import_ledger_key(db)
        assert key is not None
        db.conn.execute("BEGIN")
        start, start_cpu = time.perf_counter(), time.process_time()
        for pid, sha in zip(photo_ids, hashes):
            au.append_import_record(db, key, pid, f"photos/IMG_{pid:05d}.jpg", sha)
        cpu, wall = time.process_time() - start_cpu, time.perf_counter() - start
        db.conn.commit()
        count = db.conn.execute("SELECT COUNT(*) FROM import_ledger").fetchone()[0]
        assert count == EVENTS, count
        return EVENTS / cpu, EVENTS / wall
    finally:
        db.close()


def store_floor_rate(folder: str, round_no: int) -> float:
    """Events/s CPU time of the store work alone that each append must do
    (savepoint, look-up of the photo's event, registry read and parse, newest
    row, row insert, head replace, release), from Python with ready-made texts:
    the part of the cost that no signing code can remove."""
    db = Database(os.path.join(folder, f"floor-{round_no}.db"))
    try:
        au.ensure_schema(db)
        key = au.import_ledger_key(db)
        assert key is not None
        conn = db.conn
        conn.execute("BEGIN")
        texts = [("x" * 400 + hashlib.sha256(b"%d" % i).hexdigest(), hashlib.sha256(b"e%d" % i).hexdigest())
                 for i in range(EVENTS)]
        start = time.process_time()
        for i, (text, digest) in enumerate(texts, start=1):
            conn.execute("SAVEPOINT import_ledger_append")
            conn.execute("SELECT seq FROM import_ledger WHERE photo_id = ? ORDER BY seq LIMIT 1", (i,)).fetchone()
            json.loads(db.get_meta("auth_desktop_pubkeys"))
            conn.execute("SELECT seq, event_sha256 FROM import_ledger ORDER BY seq DESC LIMIT 1").fetchone()
            conn.execute("INSERT INTO import_ledger(seq, photo_id, event_json, event_sha256) VALUES (?, ?, ?, ?)",
                         (i, i, text, digest))
            conn.execute("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)",
                         ("auth_ledger_head", '{"seq": %d, "sha256": "%s"}' % (i, digest)))
            conn.execute("RELEASE import_ledger_append")
        cpu = time.process_time() - start
        conn.rollback()
        return EVENTS / cpu
    finally:
        db.close()


def main() -> int:
    with tempfile.TemporaryDirectory() as folder:
        paths.set_dirs(data=os.path.join(folder, "data"), exports=os.path.join(folder, "exports"))
        ledger, ledger_wall, raw, raw_wall, floor = [], [], [], [], []
        for r in range(ROUNDS):
            cpu, wall = ledger_rate(folder, r)
            ledger.append(cpu)
            ledger_wall.append(wall)
            raw.append(openssl_sign_rate())
            raw_wall.append(openssl_sign_rate(elapsed=True))
            floor.append(store_floor_rate(folder, r))
        rounds = lambda xs: ", ".join(f"{x:,.0f}" for x in xs)
        print(f"append_import_record, {EVENTS} calls in one transaction: {max(ledger):,.0f} events/s CPU time"
              f" (rounds: {rounds(ledger)}); wall clock {max(ledger_wall):,.0f} (rounds: {rounds(ledger_wall)})")
        print(f"openssl speed ecdsap256 sign: {max(raw):,.0f} signatures/s CPU time (rounds: {rounds(raw)});"
              f" wall clock {max(raw_wall):,.0f} (rounds: {rounds(raw_wall)})")
        per_event = 1e6 / max(ledger)
        print(f"per event: {per_event:.1f} us CPU = raw signing {1e6 / max(raw):.1f} us + store work alone"
              f" {1e6 / max(floor):.1f} us (rounds: {rounds(floor)} events/s) + the rest"
              f" {per_event - 1e6 / max(raw) - 1e6 / max(floor):.1f} us")
        ceiling = (1e6 / max(raw)) / (1e6 / max(raw) + 1e6 / max(floor))
        print(f"ratio events/s : raw P-256 signs/s = {max(ledger) / max(raw):.2f} CPU time,"
              f" {max(ledger_wall) / max(raw_wall):.2f} wall clock (at most {ceiling:.2f}:"
              f" raw signing / (raw signing + store work alone))")
        bound = 1e6 / (1e6 / max(raw) + 1e6 / max(floor))
        print(f"ratio events/s : 1 / (raw signature + store work alone) = {max(ledger) / bound:.2f} CPU time"
              f" ({bound:,.0f} events/s; target >= 0.7)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
