"""Backfill of import-ledger events for photos stored before the ledger:
preparation, hashing with progress and cancel, and writing in chunks."""
import json
import os
import sqlite3

import pytest

from ledger_support import Trace, add_photos, file_sha, ledger_rows
from vantiro.core import authenticity as au
from vantiro.core import paths
from vantiro.core.database import Database


class Progress:
    def __init__(self, answer=True, on_call=None):
        self.calls = []
        self.answer = answer
        self.on_call = on_call

    def __call__(self, done, total):
        self.calls.append((done, total))
        if self.on_call:
            self.on_call(done, total)
        return self.answer


def no_key_folder():
    return not os.path.exists(au._keys_dir())


def test_nothing_to_do(store):
    assert au.backfill(store) == 0 and no_key_folder()
    pid = store.create_project("p")
    assert au.backfill(store, pid) == 0 and no_key_folder()


def test_candidates_without_files_are_reported_but_no_key_is_made(store):
    pid = store.create_project("p")
    for rel in ("gone1.jpg", "", "gone2.jpg"):
        store.add_photo(pid, file_path=rel)
    progress = Progress()
    assert au.backfill(store, pid, progress) == 0
    assert progress.calls == [(1, 3), (2, 3), (3, 3)] and no_key_folder()


@pytest.mark.parametrize("answer", [False, None, 0])
def test_cancel_while_hashing_leaves_the_ledger_alone(store, answer):
    pid = store.create_project("p")
    ids = add_photos(store, pid, 3)
    progress = Progress(answer)
    with Trace(store) as t:
        assert au.backfill(store, pid, progress) == 0
    assert progress.calls == [(1, 3)] and ledger_rows(store) == [] and no_key_folder()
    assert t.count("BEGIN IMMEDIATE") == 0
    # The original-file hashes stored while preparing stay.
    assert all(store.get_photo(i).sha256 == file_sha(store.get_photo(i).file_path) for i in ids)


def test_events_follow_projects_then_photo_order(store):
    p1, p2 = store.create_project("a"), store.create_project("b")
    a = add_photos(store, p1, 2, folder="a")
    b = add_photos(store, p2, 2, folder="b")
    au.record_import(store, a[1])
    progress = Progress()
    assert au.backfill(store, progress=progress) == 3
    assert progress.calls == [(1, 3), (2, 3), (3, 3)]
    rows = ledger_rows(store)
    assert [r["photo_id"] for r in rows] == [a[1], a[0], b[0], b[1]]
    events = [json.loads(r["event_json"]) for r in rows]
    assert [e["basis"] for e in events] == ["import", "backfill", "backfill", "backfill"]
    assert all(e["sha256"] == file_sha(e["file_rel"]) for e in events)
    assert all(e["prev_event_sha256"] == r["event_sha256"] for e, r in zip(events[1:], rows))
    assert json.loads(store.get_meta("auth_ledger_head")) == {"seq": 4, "sha256": rows[-1]["event_sha256"]}
    assert au.backfill(store) == 0   # a second run finds nothing


def test_single_project_by_id_given_as_text(store):
    p1, p2 = store.create_project("a"), store.create_project("b")
    add_photos(store, p1, 1, folder="a")
    add_photos(store, p2, 2, folder="b")
    assert au.backfill(store, str(p2)) == 2
    assert len(ledger_rows(store)) == 2


def chunk_sizes(statements):
    """Events appended in each BEGIN IMMEDIATE .. COMMIT of a trace."""
    sizes, current = [], None
    for s in statements:
        if s == "BEGIN IMMEDIATE":
            current = 0
        elif s.startswith("INSERT INTO import_ledger") and current is not None:
            current += 1
        elif s == "COMMIT" and current is not None:
            sizes.append(current)
            current = None
    return sizes


@pytest.mark.parametrize("count, chunk, sizes", [
    (450, 200, [200, 200, 50]), (3, 0, [1, 1, 1]), (2, -3, [1, 1]), (5, "2", [2, 2, 1]), (3, 2.7, [2, 1]),
])
def test_chunks_each_in_their_own_transaction(store, count, chunk, sizes):
    store.conn.execute("PRAGMA synchronous = OFF")   # hundreds of small commits
    pid = store.create_project("p")
    add_photos(store, pid, count)
    kwargs = {} if chunk == 200 else {"chunk": chunk}
    with Trace(store) as t:
        assert au.backfill(store, pid, **kwargs) == count
    assert chunk_sizes(t.statements) == sizes
    assert [r["seq"] for r in ledger_rows(store)] == list(range(1, count + 1))


def test_failure_in_the_third_chunk_keeps_the_first_two(store, monkeypatch):
    pid = store.create_project("p")
    ids = add_photos(store, pid, 7)
    real = au._append_event
    calls = []

    def fail_fifth(*args, **kwargs):
        calls.append(args[2])
        if len(calls) == 5:
            raise sqlite3.OperationalError("disk I/O error")
        return real(*args, **kwargs)

    monkeypatch.setattr(au, "_append_event", fail_fifth)
    with pytest.raises(sqlite3.OperationalError):
        au.backfill(store, pid, chunk=2)
    assert not store.conn.in_transaction
    assert [r["photo_id"] for r in ledger_rows(store)] == ids[:4]
    monkeypatch.undo()
    assert au.backfill(store, pid, chunk=2) == 3
    assert [r["photo_id"] for r in ledger_rows(store)] == ids


def test_inside_the_callers_transaction(store):
    pid = store.create_project("p")
    add_photos(store, pid, 3)
    au.ensure_schema(store)
    store.conn.commit()
    store.conn.execute("BEGIN")
    with Trace(store) as t:
        assert au.backfill(store, pid, chunk=1) == 3
    assert t.count("BEGIN") == 0 and t.count("COMMIT") == 0 and store.conn.in_transaction
    assert sqlite3.connect(store.path).execute("SELECT COUNT(*) FROM import_ledger").fetchone()[0] == 0
    store.conn.commit()
    assert len(ledger_rows(store)) == 3


def test_an_import_recorded_meanwhile_keeps_its_single_event(store):
    """Another connection records a photo after the candidates were fixed."""
    pid = store.create_project("p")
    ids = add_photos(store, pid, 3)
    other = Database(store.path)

    def import_elsewhere(done, total):
        if done == total:
            au.record_import(other, ids[1])

    try:
        assert au.backfill(store, pid, Progress(on_call=import_elsewhere)) == 2
    finally:
        other.close()
    rows = ledger_rows(store)
    assert sorted(r["photo_id"] for r in rows) == sorted(ids)
    by_photo = {r["photo_id"]: json.loads(r["event_json"])["basis"] for r in rows}
    assert by_photo == {ids[0]: "backfill", ids[1]: "import", ids[2]: "backfill"}


def test_key_is_loaded_once_and_registered_per_chunk(store, monkeypatch):
    pid = store.create_project("p")
    add_photos(store, pid, 5)
    loads, registrations = [], []
    real_load, real_register = au.load_desktop_key, au._register_desktop_key
    monkeypatch.setattr(au, "load_desktop_key", lambda create=True: loads.append(create) or real_load(create))
    monkeypatch.setattr(au, "_register_desktop_key",
                        lambda db, key: registrations.append(1) or real_register(db, key))
    assert au.backfill(store, pid, chunk=2) == 5
    assert loads == [True] and len(registrations) == 3


def test_composite_hash_in_backfilled_events(store):
    pid = store.create_project("p")
    data = paths.data_dir()
    for name in ("o.jpg", "bb.jpg"):
        with open(os.path.join(data, name), "wb") as f:
            f.write(name.encode())
    store.add_photo(pid, file_path="o.jpg", blackboard_path="bb.jpg", bb_is_camera=1)
    assert au.backfill(store, pid) == 1
    assert json.loads(ledger_rows(store)[0]["event_json"])["composite_sha256"] == file_sha("bb.jpg")
