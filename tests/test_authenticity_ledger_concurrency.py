"""Two processes record imports into one store at once (both creating the
PC key on first use) while a third reads the ledger head: the result is one
consistent chain and the reader never sees a head that its rows disagree with."""
import json
import os
import subprocess
import sys
import time

from conftest import ROOT
from ledger_support import add_photos
from vantiro.core import authenticity as au

IMPORTER = """
import os, sys, time
from vantiro.core import authenticity as au, paths
from vantiro.core.database import Database
data, db_path, go, order = sys.argv[1:5]
ids = [int(x) for x in sys.argv[5].split(",")]
if order == "reverse":
    ids.reverse()
paths.set_dirs(data=data)
db = Database(db_path)
while not os.path.exists(go):
    time.sleep(0.001)
seqs = [au.record_import(db, pid) for pid in ids]
print(au.desktop_key_id(), len(set(au._CREATED_KIDS)))
"""

READER = """
import json, os, sqlite3, sys, time
db_path, go, done = sys.argv[1:4]
conn = sqlite3.connect(db_path, timeout=30, isolation_level=None)
while not os.path.exists(go):
    time.sleep(0.001)
seen, bad = 0, []
while True:
    finished = os.path.exists(done)
    conn.execute("BEGIN")
    try:
        row = conn.execute("SELECT value FROM meta WHERE key = 'auth_ledger_head'").fetchone()
        last = conn.execute("SELECT seq, event_sha256 FROM import_ledger ORDER BY seq DESC LIMIT 1").fetchone() \\
            if row else None
    except sqlite3.OperationalError as e:   # the table may not exist yet
        row = last = None
    finally:
        conn.execute("COMMIT")
    if row:
        seen += 1
        head = json.loads(row[0])
        if list(head) != ["seq", "sha256"] or last is None or (head["seq"], head["sha256"]) != tuple(last):
            bad.append((row[0], last))
    if finished:
        break
print(json.dumps({"seen": seen, "bad": bad[:5]}))
"""


def test_two_importers_and_a_reader(store, tmp_path):
    pid = store.create_project("p")
    ids = add_photos(store, pid, 40)
    data = os.path.dirname(au._keys_dir())
    go, done = str(tmp_path / "go"), str(tmp_path / "done")
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    id_list = ",".join(map(str, ids))
    importers = [subprocess.Popen([sys.executable, "-c", IMPORTER, data, store.path, go, order, id_list],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
                 for order in ("forward", "reverse")]
    reader = subprocess.Popen([sys.executable, "-c", READER, store.path, go, done],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    time.sleep(0.5)   # all three are waiting at the start line
    open(go, "w").close()
    outputs = [p.communicate(timeout=300) for p in importers]
    open(done, "w").close()
    reader_out, reader_err = reader.communicate(timeout=300)
    for p, (out, err) in zip(importers, outputs):
        assert p.returncode == 0, err
    assert reader.returncode == 0, reader_err

    # Both processes signed with one key: the loser of the creation race took the winner's.
    kids = {out.split()[0] for out, _ in outputs}
    created = sorted(int(out.split()[1]) for out, _ in outputs)
    assert len(kids) == 1 and created == [0, 1]
    assert os.listdir(au._keys_dir()) == ["desktop_es256.pem"]
    assert list(au._desktop_keys(store)) == list(kids)

    rows = [dict(r) for r in store.conn.execute("SELECT * FROM import_ledger ORDER BY seq")]
    assert [r["seq"] for r in rows] == list(range(1, len(ids) + 1))
    assert sorted(r["photo_id"] for r in rows) == sorted(ids)   # one event per photo
    key = au.load_public_key(au._desktop_keys(store)[kids.pop()])
    prev = None
    for r in rows:
        event = au.parse_record(r["event_json"])
        assert event["prev_event_sha256"] == prev and event["seq"] == r["seq"]
        assert au.record_sha256(event) == r["event_sha256"] and au.verify_record_signature(event, key)
        prev = r["event_sha256"]
    assert json.loads(store.get_meta("auth_ledger_head")) == {"seq": len(ids), "sha256": prev}

    report = json.loads(reader_out)
    assert report["bad"] == [] and report["seen"] > 0
