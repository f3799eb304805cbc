"""Throughput of the verification against the raw work it has to do.

1. verify_ledger over an import ledger of 10,000 events signed by the PC key,
   against `openssl speed -seconds 3 ecdsap256` (the single-core P-256
   verify rate of the machine's libcrypto, the library the module links).
   Every event costs one signature check; the ratio (events per second over
   raw verifies per second, 1.0 = nothing but the signature check) measures
   everything else: reading the rows, the strict parse, the record hash, the
   structure check, the links, the tail and the photo look-up. Target >= 0.75.
2. verify_project over 2,000 photos with their files (a 1 MiB original
   each, every photo recorded in the ledger), against hashing those same
   files alone with the host's sha256_of_file. Target <= 1.3.

The machine is shared and noisy: the rounds alternate both sides so that they
meet the same load, and each figure is the best of its rounds.
"""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import time

from vantiro.core import authenticity as auth
from vantiro.core import hashing, paths
from vantiro.core.database import Database

EVENTS = 10_000
PHOTOS = 2_000
FILE_BYTES = 1024 * 1024
ROUNDS = 3
OPENSSL_SECONDS = 3


def openssl_verify_rate() -> float:
    out = subprocess.run(["openssl", "speed", "-elapsed", "-mr", "-seconds", str(OPENSSL_SECONDS), "ecdsap256"],
                         check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("+F4:"):
            return float(line.split(":")[-1])
    raise SystemExit("could not read openssl speed output")


def make_ledger(folder: str) -> Database:
    """A store whose ledger holds EVENTS events, written by the module itself."""
    db = Database(os.path.join(folder, "ledger.db"))
    project = db.create_project("ベンチ")
    key = auth.load_desktop_key()
    auth.ensure_schema(db)
    db.conn.execute("BEGIN IMMEDIATE")
    auth._register_desktop_key(db, key)
    for i in range(EVENTS):
        pid = db.add_photo(project, file_path=f"photos/{project}/p{i}.jpg")
        auth._append_event(db, key, pid, f"photos/{project}/p{i}.jpg", f"{i:064x}", auth.BASIS_IMPORT)
    db.conn.commit()
    return db


def make_project(folder: str):
    """A project of PHOTOS photos with files, each recorded in the ledger."""
    db = Database(os.path.join(folder, "project.db"))
    project = db.create_project("ベンチ")
    files = []
    block = os.urandom(FILE_BYTES)
    os.makedirs(os.path.join(paths.data_dir(), "photos", str(project)), exist_ok=True)
    for i in range(PHOTOS):
        rel = f"photos/{project}/p{i}.jpg"
        path = os.path.join(paths.data_dir(), rel)
        with open(path, "wb") as f:
            f.write(i.to_bytes(4, "big") + block)
        files.append(path)
        db.add_photo(project, file_path=rel, label=f"p{i}.jpg")
    auth.backfill(db, project)
    return db, project, files


def timed(fn) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main() -> int:
    if shutil.which("openssl") is None:
        print("openssl not found")
        return 1
    folder = tempfile.mkdtemp(prefix="vantiro_bench_verify_")
    try:
        paths.set_dirs(data=os.path.join(folder, "data"), exports=os.path.join(folder, "exports"))
        ledger_db = make_ledger(folder)
        project_db, project, files = make_project(folder)

        def check_ledger():
            v = auth.verify_ledger(ledger_db)
            if not v.ok or v.count != EVENTS or v.warnings:
                raise SystemExit(f"ledger verification went wrong: {v.problems[:2]} {v.warnings[:2]}")

        def check_project():
            r = auth.verify_project(project_db, project)
            if len(r) != PHOTOS or any(v.verdict != auth.V_IMPORT_OK for v in r):
                raise SystemExit("project verification went wrong")

        def hash_files():
            for path in files:
                hashing.sha256_of_file(path)

        hash_files()   # warm the page cache
        raw, ledger, proj, hashed = [], [], [], []
        for _ in range(ROUNDS):
            raw.append(openssl_verify_rate())
            ledger.append(EVENTS / timed(check_ledger))
            hashed.append(timed(hash_files))
            proj.append(timed(check_project))
        best_raw, best_ledger = max(raw), max(ledger)
        best_hash, best_proj = min(hashed), min(proj)
        print(f"openssl ecdsap256 verify (1 core): {best_raw:10.0f} /s")
        print(f"verify_ledger, {EVENTS} events:   {best_ledger:10.0f} events/s")
        print(f"  ratio to raw verify:           {best_ledger / best_raw:10.3f}   (target >= 0.75)")
        print(f"hash {PHOTOS} files alone:          {best_hash:10.3f} s")
        print(f"verify_project, {PHOTOS} photos:   {best_proj:10.3f} s")
        print(f"  ratio to hashing alone:        {best_proj / best_hash:10.3f}   (target <= 1.3)")
        ledger_db.close()
        project_db.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
