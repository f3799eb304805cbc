"""What the README tells host developers holds: its example runs as written
and gives a photo ledger, a clean import ledger and a verification report, and
the import-ledger limits it warns of are real."""
import re
import subprocess
from pathlib import Path

from conftest import ROOT, run_python
from ledger_events import (append_events, canonical, endorse, event, install_pc_key, new_key, put_row, record_hash,
                           register, set_head, sign)
from vantiro.core import authenticity as auth, paths

SECTION = "## Using it from a host"


def host_example() -> str:
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text[text.index(SECTION):]
    section = section[:section.index("\n## ", len(SECTION))]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert len(blocks) == 1
    return blocks[0]


def pdf_text(path: str) -> str:
    return subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True, check=True).stdout


def test_host_example_runs(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))  # the example's fresh folder lands here
    done = run_python(host_example())
    assert done.returncode == 0, done.stderr
    out = dict(line.split(": ", 1) for line in done.stdout.splitlines())
    ledger, report = out["ledger"].split(" failures")[0], out["report"]
    assert out["ledger"].endswith("failures: 0")
    assert out["import ledger"].startswith("記録 1 件・正常")
    for path in (ledger, report):
        assert Path(path).is_file() and Path(path).is_relative_to(tmp_path)
    assert "市道１号線 改良工事" in pdf_text(ledger)
    assert "市道１号線 改良工事" in pdf_text(report)
    # The photo's label fills the report's file-name column (pdftotext reads
    # the CID font's "_" back as a combining low line).
    assert "0001.jpg" in pdf_text(report)


def test_stated_ledger_limits_hold(store):
    """The README warns that these two changes verify clean; when a change
    closes one of them, its paragraph there has to go with it."""
    auth.ensure_schema(store)
    old, new = new_key(), new_key()
    register(store, old, new)
    endorse(store, new, [old], at="2026-06-01T09:00:00+09:00")
    install_pc_key(paths.data_dir(), new)
    project = store.create_project("現場")
    ids = [store.add_photo(project, file_path=f"p{i}.jpg") for i in range(4)]
    events = append_events(store, new, [(i, f"p{i}.jpg", "%064x" % i) for i in ids[:3]])

    # The newest event cut and the head rewritten to name the one before it.
    store.conn.execute("DELETE FROM import_ledger WHERE seq = 3")
    set_head(store, 2, record_hash(events[1]))
    cut = auth.verify_ledger(store)
    assert cut.ok and cut.problems == [] and cut.count == 2

    # The retired key signs an event long after it was replaced.
    late = sign(event(3, ids[3], "p3.jpg", "%064x" % 9, record_hash(events[1]), at="2027-01-10T09:00:00+09:00"), old)
    put_row(store, 3, ids[3], canonical(late), record_hash(late))
    set_head(store, 3, record_hash(late))
    check = auth.verify_ledger(store)
    assert check.ok and check.problems == [] and check.bad == {} and len(check.warnings) == 1
