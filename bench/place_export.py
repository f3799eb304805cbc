"""Benchmark of the ledger by place, PDF and workbook.

Builds a project of 300 photos of 4000 x 3000 pixels (JPEG) at 34 stations,
nine photos a station (three before, three during, three after), so that
each station prints three full blocks. Then, in the same run and
alternating, so that the machine's noise touches both alike:

- the PDF export against its bare image work: the host stand-in's
  ``load_for_output`` at the long side the PDF cell needs at 300 dpi and a
  JPEG save (quality 80, optimised), on ``PREFETCH_WORKERS`` threads;
- the workbook export against its bare image work: ``load_for_output`` at
  twice the image box, the fit, a Lanczos resize to the box and a JPEG save
  (quality 88), on ``PREFETCH_WORKERS`` threads.

The figures are the ratios export / bare work (targets: at most 1.25 for the
PDF, at most 1.5 for the workbook).

Usage: PYTHONPATH=python python bench/place_export.py [--rounds N] [--photos N]
"""
from __future__ import annotations

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ledger_export import make_base_images_cached  # noqa: E402  (same camera-like photos)

PER_STATION = 9


def make_project(root: str, count: int):
    from vantiro.core import paths
    from vantiro.core.database import CATEGORY_PHASES, Database

    data = os.path.join(root, "data")
    paths.set_dirs(data=data, exports=os.path.join(root, "exports"))
    bases = make_base_images_cached(root)
    db = Database(os.path.join(root, f"store_{count}.sqlite"))
    pid = db.create_project("ベンチマーク工事", contractor="試験建設")
    folder = os.path.join(data, "photos", str(pid))
    os.makedirs(folder, exist_ok=True)
    for n in range(count):
        rel = f"photos/{pid}/IMG_{n:04d}.jpg"
        target = os.path.join(data, rel)
        try:
            os.link(bases[n % len(bases)], target)
        except OSError:
            shutil.copyfile(bases[n % len(bases)], target)
        db.add_photo(pid, file_path=rel, original_name=f"IMG_{n:04d}.JPG",
                     bb_station=f"No.{n // PER_STATION}+{n % 3}.0", phase=CATEGORY_PHASES[(n % PER_STATION) // 3],
                     taken_at="2024-06-01T09:30:00+09:00", bb_status="転圧", comment="路盤工の転圧状況を確認した。")
    return db, pid, db.list_photos(pid)


def run_pool(items, job, workers: int) -> float:
    start = time.perf_counter()
    with ThreadPoolExecutor(max_workers=workers, thread_name_prefix="bench_img") as pool:
        list(pool.map(job, enumerate(items)))
    return time.perf_counter() - start


def clear(folder: str) -> None:
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))


def bare_pdf_work(sources, need: int, out_dir: str, workers: int) -> float:
    from vantiro.core import imaging

    def job(item):
        n, path = item
        image = imaging.load_for_output(path, rotation=0, max_side=need)
        try:
            image.save(os.path.join(out_dir, f"bare_{n}.jpg"), "JPEG", quality=80, optimize=True)
        finally:
            image.close()

    elapsed = run_pool(sources, job, workers)
    clear(out_dir)
    return elapsed


def bare_workbook_work(sources, box_w: int, box_h: int, out_dir: str, workers: int) -> float:
    from PIL import Image

    from vantiro.core import imaging

    def job(item):
        n, path = item
        image = imaging.load_for_output(path, rotation=0, max_side=2 * max(box_w, box_h))
        try:
            w, h, _, _ = imaging.fit_rect(box_w, box_h, image.width, image.height)
            small = image.resize((int(w), int(h)), Image.Resampling.LANCZOS)
        finally:
            image.close()
        try:
            small.save(os.path.join(out_dir, f"bare_{n}.jpg"), "JPEG", quality=88)
        finally:
            small.close()

    elapsed = run_pool(sources, job, workers)
    clear(out_dir)
    return elapsed


def timed(export, *args):
    start = time.perf_counter()
    result = export(*args)
    elapsed = time.perf_counter() - start
    if result.failures:
        raise SystemExit(f"export reported failures: {result.failures[:3]}")
    return elapsed, result


def report(name, exports, bares, target):
    ratios = [e / b for e, b in zip(exports, bares)]
    print(f"{name}: export median {statistics.median(exports):.3f} s, bare image work median "
          f"{statistics.median(bares):.3f} s")
    print(f"  ratio export / bare image work: median {statistics.median(ratios):.3f}  (best {min(ratios):.3f}, "
          f"worst {max(ratios):.3f}; runs {', '.join(f'{r:.3f}' for r in ratios)}; target <= {target})")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--photos", type=int, default=300)
    args = parser.parse_args()

    from vantiro.io import bookkit, importer, printbook, sitebook

    root = tempfile.mkdtemp(prefix="vantiro_bench_place_")
    try:
        db, pid, photos = make_project(root, args.photos)
        workers = bookkit.PREFETCH_WORKERS
        sources = [importer.absolute_path(p, "file_path") for p in photos]
        # The picture box of a PDF cell (ledger with comments) and of a workbook image cell.
        mm = printbook.mm
        avail_w = (printbook.A4[0] - 30 * mm - 8 * mm) / 3 - 2 * mm
        avail_h = 46 * mm
        need = printbook._needed_long_side(sources[0], 0, avail_w, avail_h)
        box_w, box_h = sitebook._COL_PX - 2 * sitebook._PAD_X, sitebook._IMAGE_PX - sitebook._COMMENT_PX - 2 * sitebook._PAD_Y
        out_dir = tempfile.mkdtemp(prefix="bench_bare_", dir=root)
        pdf_out = os.path.join(root, "exports", "place.pdf")
        xl_out = os.path.join(root, "exports", "place.xlsx")

        # Warm up every road once (imports, fonts, file cache).
        bare_pdf_work(sources[:workers * 2], need, out_dir, workers)
        bare_workbook_work(sources[:workers * 2], box_w, box_h, out_dir, workers)
        timed(sitebook.export_pdf_sitebook, db, pid, photos[:18], os.path.join(root, "exports", "warm.pdf"))
        timed(sitebook.export_excel_sitebook, db, pid, photos[:18], os.path.join(root, "exports", "warm.xlsx"))

        pdf_runs, pdf_bare, xl_runs, xl_bare = [], [], [], []
        for _ in range(args.rounds):
            pdf_bare.append(bare_pdf_work(sources, need, out_dir, workers))
            elapsed, pdf = timed(sitebook.export_pdf_sitebook, db, pid, photos, pdf_out)
            pdf_runs.append(elapsed)
            xl_bare.append(bare_workbook_work(sources, box_w, box_h, out_dir, workers))
            elapsed, _ = timed(sitebook.export_excel_sitebook, db, pid, photos, xl_out)
            xl_runs.append(elapsed)

        blocks = len(sitebook._layout(sitebook.group_by_place(db, pid, photos)))
        print(f"photos: {len(photos)} of 4000x3000 JPEG at {-(-len(photos) // PER_STATION)} stations, {blocks} blocks; "
              f"PREFETCH_WORKERS={workers}; PDF max_side={need}, workbook box {box_w}x{box_h} px")
        report("PDF by place", pdf_runs, pdf_bare, 1.25)
        report("workbook by place", xl_runs, xl_bare, 1.5)
        print(f"sizes: PDF {sum(os.path.getsize(p) for p in pdf.paths) / 1e6:.1f} MB, "
              f"workbook {os.path.getsize(xl_out) / 1e6:.1f} MB")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
