"""What stands at a writer's temporary name (a FIFO, a link to a file outside,
a link to a missing file, a folder, a stale file from an interrupted run)
neither hangs the write nor redirects it: the writer answers at once, with its
output or a clear OSError, the link's target is unchanged, an earlier output
survives a failure (a folder at an export's temporary name fails before
anything is drawn) and no temporary file is left behind. A link at an
export's output is replaced, never written through; the files written in
place (reports, hash ledger, notes archive) write the file that a link at
their output names, as an in-place write would.

Each writer runs its cases in a child interpreter (temp_names_child.py) under
an alarm and a timeout; the files are read back here with independent readers
(pdftotext, openpyxl, the archive reader, plain bytes)."""
import json
import os
import stat
import subprocess
import sys
from pathlib import Path

import openpyxl
import pytest

ROOT = Path(__file__).resolve().parent.parent
CHILD = Path(__file__).resolve().parent / "temp_names_child.py"
VICTIM = b"a file outside the exports folder\n"
EARLIER = b"the output of an earlier export\n"
PROJECT = "第1工区 改良工事"


def pdf_is_new(path):
    text = subprocess.run(["pdftotext", str(path), "-"], check=True, capture_output=True, text=True).stdout
    return PROJECT in text


def workbook_is_new(path):
    with open(path, "rb") as f:   # whatever the name ends in
        ws = openpyxl.load_workbook(f).active
    return PROJECT in (ws.oddHeader.left.text or "")


def hashes_are_new(path):
    return "photo_id" in path.read_text("utf-8-sig") or b"0.jpg" in path.read_bytes()


def report_csv_is_new(path):
    return PROJECT in path.read_text("utf-8-sig")


def archive_is_new(path):
    from vantiro.core import stagenotes

    st = os.stat(path)
    return "a_key" in stagenotes._read_archive(str(path), st.st_mtime_ns, st.st_size)


# writer -> (reader of a fresh output, its temporary names follow from the output
# name (False: drawn at random, so a planted name is not its own, and the output
# is written in place: through a link there))
WRITERS = {
    "gridbook": (workbook_is_new, True),
    "sitebook workbook": (workbook_is_new, True),
    "sitebook pdf": (pdf_is_new, True),
    "sitebook pdf empty": (pdf_is_new, True),
    "printbook": (pdf_is_new, True),
    "printbook empty": (pdf_is_new, True),
    "hash ledger": (hashes_are_new, False),
    "notes archive": (archive_is_new, False),
    "report csv": (report_csv_is_new, False),
    "report pdf": (pdf_is_new, False),
}


def run_writer(writer, tmp_path, child=CHILD):
    """The cases that `child` runs for `writer`, one JSON line each."""
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), TMPDIR=str(tmp_path))
    done = subprocess.run([sys.executable, str(child), writer, str(tmp_path)], capture_output=True, text=True,
                          env=env, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def kind_of(path):
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return None
    for test, name in ((stat.S_ISLNK, "link"), (stat.S_ISFIFO, "fifo"), (stat.S_ISDIR, "folder"),
                       (stat.S_ISREG, "file")):
        if test(mode):
            return name
    return "other"


def in_place_problems(case, is_new, out, outside):
    """A link at the output of a file written in place: the link stays and
    the file it names (created when missing) holds the new output."""
    named = outside / ("victim" if case["kind"] == "link" else "missing")
    found = [] if case["error"] is None else [f"failed: {case['error']} {case.get('text')}"]
    if kind_of(out) != "link" or os.readlink(out) != str(named):
        found.append(f"the link at {out.name} is now {kind_of(out)}")
    if sorted(os.listdir(outside)) != sorted({"victim", named.name}) or os.listdir(out.parent) != [out.name]:
        found.append(f"left {os.listdir(outside)} and {os.listdir(out.parent)}")
    if kind_of(named) != "file" or not is_new(named):
        found.append(f"{named.name} does not hold the new output")
    return found


def problems_of(writer, case):
    """Every way the case went wrong, as text; empty when it went right."""
    is_new, owns_names = WRITERS[writer]
    where, kind, planted = case["where"], case["kind"], case["planted"]
    exports, outside = Path(case["dir"]) / "exports", Path(case["dir"]) / "outside"
    outputs = [Path(p) for p in case["outputs"]]
    found = []
    if case["error"] == "hung":
        return ["blocked"]
    if where == "output" and not owns_names:
        return found + in_place_problems(case, is_new, outputs[0], outside)
    if (outside / "victim").read_bytes() != VICTIM or os.listdir(outside) != ["victim"]:
        found.append("wrote through the link")

    refused = kind == "folder" and where != "output" and owns_names
    leftover = {os.path.basename(planted)} if refused or (where != "output" and not owns_names) else set()
    names = set(os.listdir(exports))
    expected_names = {p.name for p in outputs} | leftover
    if names != expected_names:
        found.append(f"left {sorted(names - expected_names)}, missing {sorted(expected_names - names)}")
    if leftover and kind_of(planted) != {"stale file": "file", "missing link": "link"}.get(kind, kind):
        found.append(f"changed what stood at {os.path.basename(planted)}: now {kind_of(planted)}")

    if refused:
        if (case["error"], case["filename"]) != ("IsADirectoryError", planted):
            found.append(f"error {case['error']} naming {case['filename']}")
        if case["drawn"]:
            found.append(f"drew {case['drawn']} photos before the refusal")
        for out in outputs:
            if out.read_bytes() != EARLIER:
                found.append(f"earlier {out.name} changed")
        return found

    if case["error"] is not None:
        return found + [f"failed: {case['error']} {case.get('text')}"]
    for out in outputs:
        if kind_of(out) != "file" or not is_new(out):
            found.append(f"{out.name} is not the new output")
    return found


@pytest.mark.parametrize("writer", list(WRITERS))
def test_whatever_stands_at_a_temporary_name(writer, tmp_path):
    cases = run_writer(writer, tmp_path)
    names = 2 if writer in ("gridbook", "sitebook workbook", "sitebook pdf", "printbook") else 1
    assert len(cases) == names * 5 + 2
    report = {f"{c['kind']} at {os.path.basename(c['planted'])}": problems_of(writer, c) for c in cases}
    assert {case: found for case, found in report.items() if found} == {}
