"""Throughput of verify_integrity against sha256sum on the same photo files.

Writes about 2 GB of photo-sized files of random bytes into a temporary data
folder, stores their hashes, warms the page cache, then times sha256sum and
verify_integrity alternately over the same files and prints the ratio of
verify_integrity's throughput to sha256sum's (1.0 = as fast; target >= 0.9).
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


def time_verify(db: Database, project_id: int, expected: int) -> float:
    start = time.perf_counter()
    result = integrity.verify_integrity(db, project_id)
    elapsed = time.perf_counter() - start
    if len(result.ok) != expected:
        raise SystemExit(f"verification went wrong: {result.summary}")
    return elapsed


def main() -> int:
    if shutil.which("sha256sum") is None:
        print("sha256sum not found")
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
        # Warm the page cache for both equally, then alternate.
        time_sha256sum(files)
        time_verify(db, project_id, stored)
        tool, ours = [], []
        for _ in range(ROUNDS):
            tool.append(time_sha256sum(files))
            ours.append(time_verify(db, project_id, stored))
        db.close()
        mb = size / 1e6
        best_tool, best_ours = min(tool), min(ours)
        print(f"{len(files)} files, {mb:.0f} MB; backfill {mb / backfill_s:.0f} MB/s")
        print(f"sha256sum        : {mb / best_tool:7.0f} MB/s (best of {ROUNDS}: {', '.join(f'{t:.2f}' for t in tool)} s)")
        print(f"verify_integrity : {mb / best_ours:7.0f} MB/s (best of {ROUNDS}: {', '.join(f'{t:.2f}' for t in ours)} s)")
        print(f"integrity throughput ratio (verify_integrity / sha256sum): {best_tool / best_ours:.2f} (target >= 0.9)")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
