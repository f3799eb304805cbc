"""Throughput of verify_integrity against two peers on the same photo files.

Writes about 2 GB of photo-sized files of random bytes into a temporary data
folder, stores their hashes, warms the page cache, then times, in turn over
the same files, serial `openssl dgst -sha256` (the SHA-256 code of the
libcrypto that the module itself links, one file after another),
`sha256sum` (coreutils' own SHA-256) and verify_integrity, and prints the
ratio of verify_integrity's throughput to each peer's (1.0 = as fast;
target >= 0.9 against openssl dgst, the peer that does the same work with the
same code). The verification runs on the calling thread, as its contract
says; so do both peers.
"""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import time

from vantiro.core import integrity, paths
from vantiro.core.database import Database

TOTAL_BYTES = 2 * 1000 ** 3
FILE_BYTES = 5 * 1024 ** 2          # a typical full-size JPEG
ROUNDS = 3


def make_files(folder: str) -> list[str]:
    names = []
    block = 1 << 20
    for i in range(-(-TOTAL_BYTES // FILE_BYTES)):
        name = f"IMG_{i:05d}.jpg"
        with open(os.path.join(folder, name), "wb") as f:
            for _ in range(FILE_BYTES // block):
                f.write(os.urandom(block))
        names.append(name)
    return names


def time_sha256sum(files: list[str]) -> float:
    start = time.perf_counter()
    subprocess.run(["sha256sum", "--", *files], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def time_openssl(files: list[str]) -> float:
    start = time.perf_counter()
    subprocess.run(["openssl", "dgst", "-sha256", "--", *files], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def time_verify(db: Database, project_id: int, expected: int) -> float:
    start = time.perf_counter()
    result = integrity.verify_integrity(db, project_id)
    elapsed = time.perf_counter() - start
    if len(result.ok) != expected:
        raise SystemExit(f"verification went wrong: {result.summary}")
    return elapsed


def main() -> int:
    for tool in ("sha256sum", "openssl"):
        if shutil.which(tool) is None:
            print(f"{tool} not found")
            return 1
    root = tempfile.mkdtemp(prefix="vantiro_bench_integrity_")
    try:
        data = os.path.join(root, "data")
        photos = os.path.join(data, "photos", "1")
        os.makedirs(photos)
        paths.set_dirs(data=data, exports=os.path.join(root, "exports"))
        names = make_files(photos)
        files = [os.path.join(photos, n) for n in names]
        size = sum(os.path.getsize(f) for f in files)
        db = Database(os.path.join(root, "store.db"))
        project_id = db.create_project("bench")
        for n in names:
            db.add_photo(project_id, file_path=f"photos/1/{n}", label=n, original_name=n)
        start = time.perf_counter()
        stored = integrity.backfill_hashes(db, project_id)
        backfill_s = time.perf_counter() - start
        # Warm the page cache for all equally, then take turns.
        time_openssl(files)
        time_sha256sum(files)
        time_verify(db, project_id, stored)
        print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
        dgst, tool, ours = [], [], []
        for _ in range(ROUNDS):
            dgst.append(time_openssl(files))
            tool.append(time_sha256sum(files))
            ours.append(time_verify(db, project_id, stored))
        print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
        db.close()
        mb = size / 1e6
        best_dgst, best_tool, best_ours = min(dgst), min(tool), min(ours)
        print(f"{len(files)} files, {mb:.0f} MB; backfill {mb / backfill_s:.0f} MB/s")
        print(f"openssl dgst     : {mb / best_dgst:7.0f} MB/s (best of {ROUNDS}: {', '.join(f'{t:.2f}' for t in dgst)} s)")
        print(f"sha256sum        : {mb / best_tool:7.0f} MB/s (best of {ROUNDS}: {', '.join(f'{t:.2f}' for t in tool)} s)")
        print(f"verify_integrity : {mb / best_ours:7.0f} MB/s (best of {ROUNDS}: {', '.join(f'{t:.2f}' for t in ours)} s)")
        print(f"integrity throughput ratio (verify_integrity / openssl dgst -sha256): {best_dgst / best_ours:.2f} "
              "(target >= 0.9)")
        print(f"integrity throughput ratio (verify_integrity / sha256sum): {best_tool / best_ours:.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
