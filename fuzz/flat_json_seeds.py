"""Writes seeds for the import-ledger event reader's fuzz target: the event
texts of a real import ledger, made by the built module on a stand-in store
(imports, a backfill, file names in Japanese and with characters the event
text escapes), and the ledger head the store keeps beside them."""
import os
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))

from vantiro.core import authenticity as au  # noqa: E402
from vantiro.core import paths  # noqa: E402
from vantiro.core.database import Database  # noqa: E402

NAMES = ["IMG_0001.jpg", "写真/配筋検査_01.jpg", 'quote"d.jpg', "back\\slash.jpg", "tab\there.jpg"]


def ledger_texts(folder: str) -> list[str]:
    paths.set_dirs(data=os.path.join(folder, "data"), exports=os.path.join(folder, "exports"))
    db = Database(os.path.join(folder, "store.db"))
    try:
        project = db.create_project("seed")
        photos = []
        for i, name in enumerate(NAMES):
            path = Path(paths.data_dir(), name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b"photo %d" % i)
            photos.append(db.add_photo(project, file_path=name))
        for photo in photos[:3]:
            au.record_import(db, photo)
        au.backfill(db, project)
        rows = db.conn.execute("SELECT event_json FROM import_ledger ORDER BY seq").fetchall()
        return [row[0] for row in rows] + [db.get_meta("auth_ledger_head")]
    finally:
        db.close()


def main(out: str) -> None:
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        texts = ledger_texts(folder)
    for i, text in enumerate(texts):
        Path(out, f"seed-event-{i}").write_bytes(text.encode())


if __name__ == "__main__":
    main(sys.argv[1])
