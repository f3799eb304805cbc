"""Throughput of append_import_record against OpenSSL's raw P-256 signing.

Records 5,000 photos with append_import_record inside one host transaction
(each call: look-up of the photo's event, key registration check, event
building, signing, hashing, row and head writes) and compares the events per
second with the ECDSA P-256 signatures per second that `openssl speed`
measures on this machine in the same run (1.0 = as fast as bare signing;
target >= 0.4). The two measurements alternate so that both see the same
machine load; the best round of each counts.
"""
from __future__ import annotations

import hashlib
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
ROUNDS = 3


def openssl_sign_rate(seconds: int = 3) -> float:
    """ECDSA P-256 signatures per second, one core, from `openssl speed`."""
    out = subprocess.run(["openssl", "speed", "-seconds", str(seconds), "ecdsap256"],
                         check=True, capture_output=True, text=True).stdout
    # " 256 bits ecdsa (nistp256)   0.0000s   0.0001s  48000.0  16000.0"
    for line in out.splitlines():
        m = re.search(r"ecdsa \(nistp256\)\s+\S+s\s+\S+s\s+([\d.]+)\s+([\d.]+)", line)
        if m:
            return float(m.group(1))
    raise RuntimeError("openssl speed gave no P-256 figure:\n" + out)


def ledger_rate(folder: str, round_no: int) -> float:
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
        start = time.perf_counter()
        for pid, sha in zip(photo_ids, hashes):
            au.append_import_record(db, key, pid, f"photos/IMG_{pid:05d}.jpg", sha)
        elapsed = time.perf_counter() - start
        db.conn.commit()
        count = db.conn.execute("SELECT COUNT(*) FROM import_ledger").fetchone()[0]
        assert count == EVENTS, count
        return EVENTS / elapsed
    finally:
        db.close()


def main() -> int:
    with tempfile.TemporaryDirectory() as folder:
        paths.set_dirs(data=os.path.join(folder, "data"), exports=os.path.join(folder, "exports"))
        ledger, raw = [], []
        for r in range(ROUNDS):
            ledger.append(ledger_rate(folder, r))
            raw.append(openssl_sign_rate())
        best_ledger, best_raw = max(ledger), max(raw)
        ratio = best_ledger / best_raw
        print(f"append_import_record: {best_ledger:,.0f} events/s (rounds: {', '.join(f'{x:,.0f}' for x in ledger)})")
        print(f"openssl speed ecdsap256 sign: {best_raw:,.0f} signatures/s (rounds: {', '.join(f'{x:,.0f}' for x in raw)})")
        print(f"ratio events/s : raw P-256 signs/s = {ratio:.2f} (target >= 0.4)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
