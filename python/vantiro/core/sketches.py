"""Stand-in for the host's sketch-image store.

Sketch images live under ``<data>/sketches/<project id>/``; a stored path is
relative to the data folder. A file is deleted once no project step uses it.
"""
from __future__ import annotations

import os
import shutil
import uuid

from . import paths


def _abs(rel: str) -> str:
    return os.path.join(paths.data_dir(), rel)


def import_sketch(project_id: int, src_path: str) -> str:
    """Copy the image into the data folder and give its stored path."""
    ext = os.path.splitext(str(src_path))[1].lower() or ".png"
    rel = f"sketches/{int(project_id)}/{uuid.uuid4().hex}{ext}"
    os.makedirs(os.path.dirname(_abs(rel)), exist_ok=True)
    shutil.copyfile(src_path, _abs(rel))
    return rel


def _in_use(db, path: str) -> bool:
    row = db.conn.execute("SELECT 1 FROM project_steps WHERE bb_sketch_path = ? LIMIT 1", (path,)).fetchone()
    return row is not None


def _is_sketch(path: str) -> bool:
    parts = path.replace("\\", "/").split("/")
    return len(parts) == 3 and parts[0] == "sketches" and ".." not in parts


def release(db, path: str) -> None:
    """A step stopped using ``path``: delete the file unless another step still uses it."""
    if not path or not _is_sketch(path) or _in_use(db, path):
        return
    try:
        os.remove(_abs(path))
    except FileNotFoundError:
        pass


def sweep_project(db, project_id: int) -> None:
    """All steps of a project were deleted: remove its sketches that no step uses."""
    folder = _abs(f"sketches/{int(project_id)}")
    if not os.path.isdir(folder):
        return
    for name in os.listdir(folder):
        release(db, f"sketches/{int(project_id)}/{name}")
