"""An output path where something other than a regular file stands (a FIFO, a
socket, a device): the PDF ledger, the empty-ledger PDF and the hash-ledger
CSV refuse it with an OSError naming the path, and never block on it. A
workbook export makes the folder of its output just before the save: a
cancel makes none, and a folder removed while the export runs is made again.

Each export runs in a child interpreter with a time limit, so that a
regression that waits for a FIFO reader fails the test instead of hanging it."""
import json
import os
import socket
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from temp_names_child import make_store, writers
from test_temporary_files import workbook_is_new

ROOT = Path(__file__).resolve().parent.parent

CHILD = textwrap.dedent(r"""
    import errno, json, os, sys
    from PIL import Image
    from vantiro.core import paths
    from vantiro.core.database import Database
    tmp, kind, target, count, per_volume = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
    paths.set_dirs(data=os.path.join(tmp, "data"), exports=os.path.join(tmp, "exports"))
    os.makedirs(os.path.join(tmp, "data"), exist_ok=True)
    db = Database(os.path.join(tmp, "store.db"))
    pid = db.create_project("工事")
    for n in range(count):
        Image.new("RGB", (64, 48), (200, 60, 40)).save(os.path.join(tmp, "data", f"{n}.jpg"), "JPEG")
        db.add_photo(pid, file_path=f"{n}.jpg", original_name=f"{n}.jpg")
    drawn = []
    try:
        if kind == "csv":
            from vantiro.core import integrity
            integrity.export_hash_ledger(db, pid, target)
        else:
            from vantiro.io import printbook
            printbook.export_printbook(db, pid, db.list_photos(pid), target, per_page=2,
                                       pages_per_volume=None if per_volume == "-" else int(per_volume),
                                       progress=lambda done, total: drawn.append(done) or True)
        outcome = {"error": None}
    except OSError as e:
        outcome = {"error": type(e).__name__, "errno": e.errno, "filename": e.filename, "text": str(e)}
    outcome["hashes"] = [p.sha256 for p in db.list_photos(pid)]
    outcome["drawn"] = len(drawn)
    print(json.dumps(outcome))
""")


def run_export(tmp_path, kind, target, count=0, per_volume="-"):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), TMPDIR=str(tmp_path))
    done = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path), kind, str(target), str(count), per_volume],
                          capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def make_special(path: Path, what: str):
    if what == "fifo":
        os.mkfifo(path)
    elif what == "socket":
        s = socket.socket(socket.AF_UNIX)
        s.bind(str(path))
        return s
    else:   # a link to a device that would swallow the bytes
        os.symlink("/dev/null", path)
    return None


SPECIALS = ["fifo", "socket", "device link"]


def assert_refused(outcome, path):
    assert outcome["error"] == "OSError" and outcome["errno"] == 22, outcome
    assert outcome["filename"] == str(path)
    assert str(path) in outcome["text"]


@pytest.mark.parametrize("what", SPECIALS)
def test_hash_ledger_refuses_before_anything_is_written(tmp_path, what):
    out = tmp_path / "ledger.csv"
    keep = make_special(out, what)
    outcome = run_export(tmp_path, "csv", out, count=2)
    assert_refused(outcome, out)
    assert outcome["hashes"] == ["", ""]   # no hash stored either
    assert sorted(os.listdir(tmp_path)) == sorted(["ledger.csv", "data", "store.db"])
    if keep:
        keep.close()


@pytest.mark.parametrize("what", SPECIALS)
@pytest.mark.parametrize("count", [0, 3])
def test_pdf_export_refuses_special_output(tmp_path, what, count):
    out = tmp_path / "exports" / "ledger.pdf"
    out.parent.mkdir()
    keep = make_special(out, what)
    outcome = run_export(tmp_path, "pdf", out, count=count)
    assert_refused(outcome, out)
    assert outcome["drawn"] == 0   # refused before any photo was drawn
    assert os.listdir(out.parent) == ["ledger.pdf"]   # no part file left behind
    if keep:
        keep.close()


def test_pdf_export_refuses_a_special_second_volume(tmp_path):
    out = tmp_path / "exports" / "ledger.pdf"
    out.parent.mkdir()
    second = out.parent / "ledger_分冊2.pdf"
    os.mkfifo(second)
    outcome = run_export(tmp_path, "pdf", out, count=4, per_volume="1")
    assert_refused(outcome, second)
    assert outcome["drawn"] == 0
    assert os.listdir(out.parent) == [second.name]   # the first volume was not moved into place either


def test_folder_at_the_output_path_is_still_the_interpreters_error(tmp_path):
    out = tmp_path / "ledger.csv"
    out.mkdir()
    outcome = run_export(tmp_path, "csv", out, count=1)
    assert outcome["error"] == "IsADirectoryError" and outcome["filename"] == str(out)


@pytest.mark.parametrize("writer", ["gridbook", "sitebook workbook"])
def test_a_workbook_export_makes_its_folder_just_before_the_save(tmp_path, writer):
    db, pid = make_store(str(tmp_path))
    try:
        run = writers(db, pid, str(tmp_path))[writer][3]
        assert run(str(tmp_path / "new" / "deeper" / "ledger.xlsx"), lambda done, total: False) == ""
        assert not (tmp_path / "new").exists()

        folder = tmp_path / "removed"
        folder.mkdir()
        out = folder / "ledger.xlsx"
        assert run(str(out), lambda done, total: folder.exists() and folder.rmdir() or True) == str(out)
        assert workbook_is_new(out) and os.listdir(folder) == [out.name]
    finally:
        db.close()
