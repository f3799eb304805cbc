"""Cost of one store read against the same read on a plain connection.

`Database.get_meta` from one thread, then from four threads at once on the
same store, against the same SELECT (and the same row factory) on a plain
`sqlite3` connection that each thread opens for itself. A figure is the
microseconds a call takes as the calling thread sees it: each thread times
its own calls, and the four-thread figure is the mean of the four. The
ratio (store / plain, 1.0 = the store adds nothing) is what to watch; the
rounds alternate both sides so that they meet the same load, and each figure
is the best of its rounds.
"""
from __future__ import annotations

import os
import shutil
import sqlite3
import sys
import tempfile
import threading
import time

from vantiro.core.database import Database

CALLS = 20_000   # per thread and round
ROUNDS = 5
KEY, VALUE = "bench_key", "bench value"
SELECT = "SELECT value FROM meta WHERE key = ?"


def store_reads(db: Database):
    def reads() -> None:
        for _ in range(CALLS):
            if db.get_meta(KEY) != VALUE:
                raise SystemExit("the store read the wrong value")
    return reads


def plain_reads(path: str):
    def reads() -> None:
        conn = sqlite3.connect(path)
        conn.row_factory = sqlite3.Row
        try:
            for _ in range(CALLS):
                row = conn.execute(SELECT, (KEY,)).fetchone()
                if row is None or row["value"] != VALUE:
                    raise SystemExit("the plain connection read the wrong value")
        finally:
            conn.close()
    return reads


def per_call_us(reads, threads: int) -> float:
    """Microseconds a call on `threads` threads running `reads` at once (mean of the threads)."""
    start = threading.Barrier(threads)
    times, failures = [], []

    def run() -> None:
        try:
            start.wait()
            t0 = time.perf_counter()
            reads()
            times.append(time.perf_counter() - t0)
        except BaseException as e:   # reported below
            failures.append(e)

    workers = [threading.Thread(target=run) for _ in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    if failures:
        raise SystemExit(f"a reading thread failed: {failures[0]!r}")
    return sum(times) / len(times) / CALLS * 1e6


def main() -> int:
    folder = tempfile.mkdtemp(prefix="vantiro_bench_store_")
    try:
        path = os.path.join(folder, "store.db")
        db = Database(path)
        db.set_meta(KEY, VALUE)
        print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
        results = {}
        for threads in (1, 4):
            # A first round of each warms both sides (the page cache, each thread's connection).
            per_call_us(store_reads(db), threads)
            per_call_us(plain_reads(path), threads)
            store, plain = [], []
            for _ in range(ROUNDS):
                store.append(per_call_us(store_reads(db), threads))
                plain.append(per_call_us(plain_reads(path), threads))
            results[threads] = (min(store), min(plain))
        print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
        db.close()
        for threads, (store, plain) in results.items():
            print(f"{threads} thread{'s' if threads > 1 else ' '}: get_meta {store:6.1f} us a call, "
                  f"plain SELECT {plain:6.1f} us a call (best of {ROUNDS}, {CALLS} calls a thread)")
            print(f"  store call ratio, {threads} thread{'s' if threads > 1 else ''} (get_meta / plain SELECT): "
                  f"{store / plain:.2f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
