"""Benchmark of the PDF photo ledger export.

Exports 120 photos of 4000 x 3000 pixels (JPEG), 3 a page, and compares the
export's wall time with the bare image work on the same photos: the host
stand-in's ``load_for_output`` and a JPEG save (quality 80, optimised), on
``PREFETCH_WORKERS`` threads. Both are measured in the same run, alternating,
so that the machine's noise touches both alike; the figure is the ratio
export / bare work (target: at most 1.25).

Then it runs a 600-photo export in a child process and reports that
process's peak resident memory during the export, beside its resident memory
just before the export started (Linux: /proc/self/status).

Usage: PYTHONPATH=python python bench/ledger_export.py [--rounds N]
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

BASE_IMAGES = 6
PHOTO_SIZE = (4000, 3000)


def make_base_images(folder: str) -> list[str]:
    """A few distinct camera-like JPEGs: gradients, shapes and sensor noise."""
    from PIL import Image, ImageDraw

    paths = []
    w, h = PHOTO_SIZE
    for i in range(BASE_IMAGES):
        gradient = Image.linear_gradient("L").resize((w, h))
        noise = Image.effect_noise((w, h), 24 + 4 * i)
        red = Image.blend(gradient, noise, 0.35)
        green = Image.blend(gradient.transpose(Image.Transpose.FLIP_LEFT_RIGHT), noise, 0.3)
        blue = Image.blend(gradient.transpose(Image.Transpose.ROTATE_180), noise, 0.25)
        image = Image.merge("RGB", (red, green, blue))
        draw = ImageDraw.Draw(image)
        for k in range(12):
            x = (k * 331 + i * 97) % (w - 600)
            y = (k * 211 + i * 53) % (h - 400)
            draw.rectangle((x, y, x + 500, y + 300), outline=(250, 240, 10), width=12)
            draw.ellipse((x + 80, y + 40, x + 420, y + 260), fill=(30 * k % 255, 90, 160))
        path = os.path.join(folder, f"base_{i}.jpg")
        image.save(path, "JPEG", quality=90)
        image.close()
        paths.append(path)
    return paths


def make_project(root: str, count: int):
    """A store with one project and `count` photos, linked to the base images."""
    from vantiro.core import paths
    from vantiro.core.database import Database

    data = os.path.join(root, "data")
    paths.set_dirs(data=data, exports=os.path.join(root, "exports"))
    bases = make_base_images_cached(root)
    db = Database(os.path.join(root, f"store_{count}.sqlite"))
    pid = db.create_project("ベンチマーク工事", work_type="舗装工", contractor="試験建設",
                            period_start="2024-04-01", period_end="2025-03-31")
    cat = db.add_category(pid, "舗装工")
    folder = os.path.join(data, "photos", str(pid))
    os.makedirs(folder, exist_ok=True)
    for n in range(count):
        rel = f"photos/{pid}/IMG_{n:04d}.jpg"
        target = os.path.join(data, rel)
        if not os.path.exists(target):
            try:
                os.link(bases[n % len(bases)], target)
            except OSError:
                shutil.copyfile(bases[n % len(bases)], target)
        db.add_photo(pid, file_path=rel, category_id=cat, phase="施工中", kind="出来形",
                      taken_at="2024-06-01T09:30:00+09:00", original_name=f"IMG_{n:04d}.JPG",
                      bb_station=f"No.{n}", comment="路盤工の転圧状況を確認した。")
    return db, pid, db.list_photos(pid)


def make_base_images_cached(root: str) -> list[str]:
    folder = os.path.join(root, "base")
    if os.path.isdir(folder) and len(os.listdir(folder)) == BASE_IMAGES:
        return sorted(os.path.join(folder, n) for n in os.listdir(folder))
    os.makedirs(folder, exist_ok=True)
    return make_base_images(folder)


def bare_image_work(photo_paths: list[str], need: int, out_dir: str, workers: int) -> float:
    """The image work alone: load_for_output and a JPEG save per photo, on `workers` threads."""
    from vantiro.core import imaging

    def job(item):
        n, path = item
        image = imaging.load_for_output(path, rotation=0, max_side=need)
        try:
            image.save(os.path.join(out_dir, f"bare_{n}.jpg"), "JPEG", quality=80, optimize=True)
        finally:
            image.close()

    start = time.perf_counter()
    with ThreadPoolExecutor(max_workers=workers, thread_name_prefix="bench_img") as pool:
        list(pool.map(job, enumerate(photo_paths)))
    elapsed = time.perf_counter() - start
    for name in os.listdir(out_dir):
        os.remove(os.path.join(out_dir, name))
    return elapsed


def time_export(db, pid, photos, out_path: str) -> float:
    from vantiro.io import printbook

    start = time.perf_counter()
    result = printbook.export_printbook(db, pid, photos, out_path, per_page=3)
    elapsed = time.perf_counter() - start
    if result.failures:
        raise SystemExit(f"export reported failures: {result.failures[:3]}")
    return elapsed


def ratio_benchmark(root: str, rounds: int) -> None:
    from vantiro.io import bookkit, printbook
    from vantiro.io import importer

    db, pid, photos = make_project(root, 120)
    workers = bookkit.PREFETCH_WORKERS
    # The frame of a 3-a-page ledger, as the export computes it.
    mm = printbook.mm
    page_w, page_h = printbook.A4
    margin, gap = 15 * mm, 6 * mm
    cell_h = (page_h - margin - 18 * mm - margin - gap * 2) / 3
    avail_w = (page_w - 2 * margin) * 0.52 - 2 * mm
    avail_h = cell_h - 2 * mm
    photo_paths = [importer.absolute_path(p, "file_path") for p in photos]
    need = printbook._needed_long_side(photo_paths[0], 0, avail_w, avail_h)
    out_dir = tempfile.mkdtemp(prefix="bench_bare_", dir=root)
    out_pdf = os.path.join(root, "exports", "ledger.pdf")

    # Warm up both roads once (imports, font registration, file cache).
    bare_image_work(photo_paths[:workers * 2], need, out_dir, workers)
    time_export(db, pid, photos[:6], os.path.join(root, "exports", "warm.pdf"))

    exports, bares = [], []
    for _ in range(rounds):
        bares.append(bare_image_work(photo_paths, need, out_dir, workers))
        exports.append(time_export(db, pid, photos, out_pdf))
    ratios = [e / b for e, b in zip(exports, bares)]
    print(f"photos: {len(photos)} of {PHOTO_SIZE[0]}x{PHOTO_SIZE[1]} JPEG, 3 a page, "
          f"PREFETCH_WORKERS={workers}, max_side={need}")
    print(f"bare image work: median {statistics.median(bares):.3f} s  (runs: "
          + ", ".join(f"{b:.3f}" for b in bares) + ")")
    print(f"export:          median {statistics.median(exports):.3f} s  (runs: "
          + ", ".join(f"{e:.3f}" for e in exports) + ")")
    print(f"ratio export / bare image work: median {statistics.median(ratios):.3f}  "
          f"(best {min(ratios):.3f}, worst {max(ratios):.3f}; target <= 1.25)")
    print(f"PDF size: {os.path.getsize(out_pdf) / 1e6:.1f} MB")


def _status_kib(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def memory_child(root: str, count: int) -> None:
    """Runs in its own process: one export of `count` photos. Prints the
    resident memory before the export and the peak during it (KiB), read from
    the process's own high-water mark, which is reset just before the export."""
    from vantiro.io import printbook

    db, pid, photos = make_project(root, count)
    printbook._ensure_font()
    before = _status_kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")   # reset the peak resident size to the current one
    start = time.perf_counter()
    result = printbook.export_printbook(db, pid, photos, os.path.join(root, "exports", f"ledger_{count}.pdf"))
    elapsed = time.perf_counter() - start
    peak = _status_kib("VmHWM")
    size = sum(os.path.getsize(p) for p in result.paths)
    print(f"{before} {peak} {elapsed:.3f} {len(result.paths)} {size}")


def memory_benchmark(root: str, count: int) -> None:
    if not os.path.exists("/proc/self/clear_refs"):
        print("peak memory: needs Linux /proc; skipped")
        return
    out = subprocess.run([sys.executable, __file__, "--memory-child", str(count), "--root", root],
                         check=True, capture_output=True, text=True).stdout.split()
    before, peak, elapsed, volumes, size = int(out[0]), int(out[1]), float(out[2]), int(out[3]), int(out[4])
    print(f"{count}-photo export: {elapsed:.1f} s, {volumes} volume(s), {size / 1e6:.1f} MB of PDF; "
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
    root = tempfile.mkdtemp(prefix="vantiro_bench_ledger_")
    try:
        ratio_benchmark(root, args.rounds)
        memory_benchmark(root, args.memory_photos)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
