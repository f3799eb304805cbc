"""Sample host run: a small project in a fresh data folder, driven through
every core module that is built.

It makes a SQLite store with one project, categories and generated JPEG
photos under ``demo-out/data``, then runs each step of ``demo_steps/`` in
order; each step exercises one module and prints what it did.
"""
from __future__ import annotations

import importlib.util
import os
import shutil
import sys
from pathlib import Path
from types import SimpleNamespace

from PIL import Image, ImageDraw

from vantiro.core import paths
from vantiro.core.database import CATEGORY_KINDS, CATEGORY_PHASES, Database

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "demo-out"
STEPS = Path(__file__).resolve().parent / "demo_steps"

PHOTOS = [
    # (name, category, phase index, kind index, comment, exif orientation)
    ("IMG_0001.jpg", "土工", 0, 0, "着工前の現況", 1),
    ("IMG_0002.jpg", "土工", 1, 0, "掘削状況（No.3付近）", 6),
    ("IMG_0003.jpg", "土工", 1, 1, "床付け面の確認", 1),
    ("IMG_0004.jpg", "コンクリート", 1, 1, "スランプ試験", 3),
    ("IMG_0005.jpg", "コンクリート", 1, 3, "材料搬入", 1),
    ("IMG_0006.jpg", "安全", 1, 2, "安全設備の状況", 8),
    ("IMG_0007.jpg", "コンクリート", 2, 0, "完成", 1),
]


def make_photo(path: Path, index: int, orientation: int) -> None:
    img = Image.new("RGB", (1600, 1200), (40 + 25 * index, 110, 160 - 10 * index))
    draw = ImageDraw.Draw(img)
    draw.rectangle((60, 60, 700, 300), fill=(250, 250, 240))
    draw.text((90, 120), f"photo {index + 1}", fill=(0, 0, 0))
    exif = Image.Exif()
    exif[274] = orientation
    img.save(path, "JPEG", quality=85, exif=exif)


def build_project(db: Database, data: Path) -> tuple[int, list]:
    project_id = db.create_project(
        "市道１号線 改良工事", work_type="道路改良", contractor="見本建設株式会社",
        client="見本市", site_address="見本市中央1-2-3", period_start="2026-04-01", period_end="2027-03-31")
    categories = {}
    for _, cat, *_ in PHOTOS:
        if cat not in categories:
            categories[cat] = db.add_category(project_id, cat)
    folder = data / "photos" / str(project_id)
    folder.mkdir(parents=True, exist_ok=True)
    for i, (name, cat, phase, kind, comment, orientation) in enumerate(PHOTOS):
        make_photo(folder / name, i, orientation)
        db.add_photo(
            project_id, file_path=f"photos/{project_id}/{name}", original_name=name, display_name=name, label=name,
            comment=comment, category_id=categories[cat], phase=CATEGORY_PHASES[phase],
            kind=CATEGORY_KINDS[kind], work_type="道路改良", taken_at=f"2026-05-{10 + i:02d} 09:{i:02d}:00",
            created_at=f"2026-05-{10 + i:02d}T18:00:00+09:00", bb_title="市道１号線 改良工事")
    return project_id, db.list_photos(project_id)


def load_step(path: Path):
    spec = importlib.util.spec_from_file_location(f"demo_step_{path.stem}", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main() -> int:
    if OUT.exists():
        shutil.rmtree(OUT)
    data, exports = OUT / "data", OUT / "exports"
    data.mkdir(parents=True)
    exports.mkdir(parents=True)
    paths.set_dirs(data=data, exports=exports)
    db = Database(str(data / "store.db"))
    project_id, photos = build_project(db, data)
    print(f"data folder: {data}")
    print(f"project {project_id} with {len(photos)} photos")
    print("The sample adds one photo whose file is missing and one file that is not an image:\n"
          "the ledger steps below report them as failures on purpose, and one capture record\n"
          "is refused on purpose.")
    ctx = SimpleNamespace(db=db, project_id=project_id, data_dir=str(data), exports_dir=str(exports),
                          photos=photos, log=lambda text: print("  " + str(text)))
    for step in sorted(STEPS.glob("[0-9]*.py")):
        print(f"\n== {step.stem}")
        load_step(step).run(ctx)
        ctx.photos = db.list_photos(project_id)
    db.close()
    print("\ndemo finished")
    return 0


if __name__ == "__main__":
    sys.exit(main())
