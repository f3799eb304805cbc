"""Benchmark of the photo-ledger workbook export.

Exports 300 photos of 4000 x 3000 pixels (JPEG), 3 a page, and compares the
export's wall time with the bare image work on the same photos: the host
stand-in's image preparation (``load_for_output`` with the export's long-side
limit, ``fit_rect``, a Lanczos resize to the fitted size and a JPEG save of
quality 88) on ``PREFETCH_WORKERS`` threads. Both are measured in the same
run, alternating, so that the machine's noise touches both alike; the figure
is the ratio export / bare work (target: at most 1.5).

Then it times exports of 300 and 600 photos in the same run, in pairs
(target for time(600) / time(300): at most 2.2, so that no step grows faster
than the photo count). Besides wall time it reports the ratio of the
process's CPU time (all threads) and of the calling thread's CPU time (the
sheet, the save and the repair, without the image work), which the load of a
shared machine disturbs far less than wall time. Last it runs a 600-photo export in a child process to report that
process's peak resident memory during the export (Linux: /proc/self/status).

Usage: PYTHONPATH=python python bench/workbook_export.py [--rounds N]
"""
from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ledger_export import PHOTO_SIZE, _status_kib, make_project  # noqa: E402

PER_PAGE = 3


def box():
    from vantiro.io import gridbook

    frame_h = gridbook._block_height_px(PER_PAGE)
    return gridbook._FRAME_W_PX - 2 * gridbook._PAD_X_PX, frame_h - 2 * gridbook._PAD_Y_PX


def bare_image_work(photo_paths: list[str], out_dir: str, workers: int) -> float:
    """The image work alone, as the export's preparation does it, on `workers` threads."""
    from PIL import Image

    from vantiro.core import imaging

    inner_w, inner_h = box()

    def job(item):
        n, path = item
        image = imaging.load_for_output(path, rotation=0, max_side=2 * max(inner_w, inner_h))
        try:
            w, h, _, _ = imaging.fit_rect(inner_w, inner_h, image.width, image.height)
            resized = image.resize((w, h), Image.Resampling.LANCZOS)
        finally:
            image.close()
        try:
            resized.save(os.path.join(out_dir, f"bare_{n}.jpg"), "JPEG", quality=88)
        finally:
            resized.close()

    start = time.perf_counter()
    with ThreadPoolExecutor(max_workers=workers, thread_name_prefix="bench_img") as pool:
        list(pool.map(job, enumerate(photo_paths)))
    elapsed = time.perf_counter() - start
    for name in os.listdir(out_dir):
        os.remove(os.path.join(out_dir, name))
    return elapsed


def time_export(db, pid, photos, out_path: str) -> tuple[float, float, float]:
    """Wall time, process CPU time and calling-thread CPU time of one export."""
    from vantiro.io import gridbook

    start, cpu, own = time.perf_counter(), time.process_time(), time.thread_time()
    result = gridbook.export_gridbook(db, pid, photos, out_path, per_page=PER_PAGE,
                                      header_lines=[("発注者", "見本市")])
    times = time.perf_counter() - start, time.process_time() - cpu, time.thread_time() - own
    if result.failures:
        raise SystemExit(f"export reported failures: {result.failures[:3]}")
    return times


def ratio_benchmark(root: str, rounds: int) -> None:
    from vantiro.io import bookkit, importer

    db, pid, photos = make_project(root, 600)
    first = photos[:300]
    workers = bookkit.PREFETCH_WORKERS
    photo_paths = [importer.absolute_path(p, "file_path") for p in first]
    out_dir = tempfile.mkdtemp(prefix="bench_bare_", dir=root)
    exports_dir = os.path.join(root, "exports")

    # Warm up both roads once (imports, file cache).
    bare_image_work(photo_paths[:workers * 2], out_dir, workers)
    time_export(db, pid, photos[:6], os.path.join(exports_dir, "warm.xlsx"))

    exports, bares, doubles = [], [], []
    for k in range(rounds):
        bares.append(bare_image_work(photo_paths, out_dir, workers))
        # The two sizes take turns in going first, so that a drift of the machine's load touches both.
        for count in ((300, 600) if k % 2 == 0 else (600, 300)):
            runs = exports if count == 300 else doubles
            runs.append(time_export(db, pid, photos[:count], os.path.join(exports_dir, f"ledger_{count}.xlsx")))
    ratios = [e[0] / b for e, b in zip(exports, bares)]
    inner_w, inner_h = box()
    print(f"photos: 300 of {PHOTO_SIZE[0]}x{PHOTO_SIZE[1]} JPEG, {PER_PAGE} a page, "
          f"PREFETCH_WORKERS={workers}, image box {inner_w}x{inner_h} px")
    print(f"bare image work: median {statistics.median(bares):.3f} s  (runs: "
          + ", ".join(f"{b:.3f}" for b in bares) + ")")
    for label, runs in (("export (300)", exports), ("export (600)", doubles)):
        print(f"{label}: wall median {statistics.median(r[0] for r in runs):.3f} s (runs: "
              + ", ".join(f"{r[0]:.3f}" for r in runs) + f"); process CPU median "
              f"{statistics.median(r[1] for r in runs):.3f} s; calling thread CPU median "
              f"{statistics.median(r[2] for r in runs):.3f} s")
    print(f"ratio export / bare image work: median {statistics.median(ratios):.3f}  "
          f"(best {min(ratios):.3f}, worst {max(ratios):.3f}; target <= 1.5)")
    for k, what in ((0, "wall time"), (1, "process CPU time"), (2, "calling thread CPU time")):
        growth = [d[k] / e[k] for d, e in zip(doubles, exports)]
        print(f"ratio time(600) / time(300), {what}: median {statistics.median(growth):.3f}  "
              f"(best {min(growth):.3f}, worst {max(growth):.3f}; target <= 2.2)")
    print(f"workbook size: 300 photos {os.path.getsize(os.path.join(exports_dir, 'ledger_300.xlsx')) / 1e6:.1f} MB, "
          f"600 photos {os.path.getsize(os.path.join(exports_dir, 'ledger_600.xlsx')) / 1e6:.1f} MB")


def memory_child(root: str, count: int) -> None:
    """Runs in its own process: one export of `count` photos. Prints the
    resident memory before the export and the peak during it (KiB), read from
    the process's own high-water mark, which is reset just before the export."""
    from vantiro.io import gridbook

    db, pid, photos = make_project(root, count)
    before = _status_kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")   # reset the peak resident size to the current one
    start = time.perf_counter()
    result = gridbook.export_gridbook(db, pid, photos, os.path.join(root, "exports", f"mem_{count}.xlsx"))
    elapsed = time.perf_counter() - start
    peak = _status_kib("VmHWM")
    print(f"{before} {peak} {elapsed:.3f} {os.path.getsize(result)}")


def memory_benchmark(root: str, count: int) -> None:
    if not os.path.exists("/proc/self/clear_refs"):
        print("peak memory: needs Linux /proc; skipped")
        return
    out = subprocess.run([sys.executable, __file__, "--memory-child", str(count), "--root", root],
                         check=True, capture_output=True, text=True).stdout.split()
    before, peak, elapsed, size = int(out[0]), int(out[1]), float(out[2]), int(out[3])
    print(f"{count}-photo export: {elapsed:.1f} s, {size / 1e6:.1f} MB workbook; "
          f"peak RSS during the export {peak / 1024:.0f} MiB "
          f"(process before it: {before / 1024:.0f} MiB, growth {(peak - before) / 1024:.0f} MiB)")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--memory-photos", type=int, default=600)
    parser.add_argument("--memory-child", type=int, default=0)
    parser.add_argument("--root", default="")
    args = parser.parse_args()
    if args.memory_child:
        memory_child(args.root, args.memory_child)
        return
    root = tempfile.mkdtemp(prefix="vantiro_bench_workbook_")
    try:
        ratio_benchmark(root, args.rounds)
        memory_benchmark(root, args.memory_photos)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
