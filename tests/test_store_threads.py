"""The host's store shares one connection between threads: reads through its
methods and statements on `db.conn` itself, with writes going on, each get
their own rows whole; a transaction belongs to the thread that opened it, so
another thread's writes wait for it to end and outlive its rollback; closing
the store beside a running call ends that call with an error, never a crash."""
import contextlib
import sqlite3
import sys
import threading

import pytest

from conftest import run_python
from ledger_support import add_photos
from vantiro.core import authenticity as au
from vantiro.core import paths
from vantiro.core.database import Database

ROUNDS = 800


@pytest.fixture
def store(tmp_path):
    db = Database(str(tmp_path / "threads.db"))
    yield db
    db.close()


READERS = {
    "get_project": lambda db, pid, photo: db.get_project(pid).name == "工事",
    "list_photos": lambda db, pid, photo: [p.id for p in db.list_photos(pid)] == [photo],
    "conn.execute": lambda db, pid, photo: db.conn.execute(
        "SELECT name FROM projects WHERE id = ?", (pid,)).fetchone()["name"] == "工事",
}


@pytest.mark.parametrize("with_writer", [False, True], ids=["reads", "reads beside writes"])
def test_threads_sharing_the_store_each_get_their_rows(store, with_writer):
    pid = store.create_project("工事")
    photo = store.add_photo(pid, file_path="photos/1/a.jpg", original_name="a.jpg")
    wrong, errors = [], []
    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)   # threads take turns as often as they can

    def run(name, step):
        try:
            for k in range(ROUNDS):
                if not step(k):
                    wrong.append(name)
        except Exception as e:   # reported below
            errors.append((name, e))

    steps = [(name, lambda k, read=read: read(store, pid, photo)) for name, read in READERS.items()] * 2
    if with_writer:
        steps.append(("update_photo", lambda k: store.update_photo(photo, bb_status=f"掘削{k}") is None))
    threads = [threading.Thread(target=run, args=step) for step in steps]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
    finally:
        sys.setswitchinterval(switch)
    assert errors == [] and wrong == []


def run_threads(*bodies):
    """Runs each body on its own thread to the end; the errors they raised."""
    errors = []

    def run(body):
        try:
            body()
        except Exception as e:   # reported to the test
            errors.append(e)

    threads = [threading.Thread(target=run, args=(body,)) for body in bodies]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)   # a guard against a hang only
    assert not any(t.is_alive() for t in threads)
    return errors


def read_back(path, sql):
    """What a second connection finds in the file."""
    conn = sqlite3.connect(path)
    try:
        return conn.execute(sql).fetchall()
    finally:
        conn.close()


# -- closing beside a running call -----------------------------------------------------------

CLOSE_BESIDE = r"""
import os, sys, threading, time
from vantiro.core.database import Database

sys.setswitchinterval(1e-6)
for n in range(10):
    db = Database(os.path.join(FOLDER, f"{n}.db"))
    pid = db.create_project("工事")
    for k in range(20):
        db.add_photo(pid, file_path=f"photos/{k}.jpg")
    call = {"set_meta": lambda k: db.set_meta("k", str(k)), "list_photos": lambda k: db.list_photos(pid)}[CALL]
    running, ended = threading.Event(), []

    def loop():
        try:
            k = 0
            while True:
                call(k)
                running.set()
                k += 1
        except Exception as e:
            ended.append(type(e).__name__)

    thread = threading.Thread(target=loop, daemon=True)
    thread.start()
    running.wait(60)
    time.sleep(0.05)
    db.close()
    thread.join(60)
    print(ended[0] if ended else "still running", flush=True)
"""


@pytest.mark.parametrize("call", ["set_meta", "list_photos"])
def test_close_beside_a_running_call_ends_that_call_with_an_error(tmp_path, call):
    # A crash would take the test process with it, so the rounds run in a child.
    done = run_python(f"CALL = {call!r}\nFOLDER = {str(tmp_path)!r}\n" + CLOSE_BESIDE)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.split() == ["ProgrammingError"] * 10


# -- a transaction belongs to its thread ------------------------------------------------------

A_ROW = "INSERT INTO meta (key, value) VALUES ('a', 'not committed')"


def rollback_call(db, inside):
    db.conn.execute(A_ROW)
    inside()
    db.conn.rollback()


def rollback_statement(db, inside):
    db.conn.execute(A_ROW)
    inside()
    db.conn.execute("ROLLBACK")


def savepoint(db, inside):
    db.conn.execute("SAVEPOINT a")
    db.conn.execute(A_ROW)
    inside()
    db.conn.execute("ROLLBACK TO a")
    db.conn.execute("RELEASE a")


def failing_with_block(db, inside):
    with contextlib.suppress(LookupError), db.conn:
        db.conn.execute(A_ROW)
        inside()
        raise LookupError("the block fails")


# How thread A opens its transaction, runs `inside` in it, and rolls it back.
ROLLBACKS = {
    "execute, rollback()": rollback_call,
    "execute, ROLLBACK": rollback_statement,
    "SAVEPOINT, ROLLBACK TO, RELEASE": savepoint,
    "with block that raises": failing_with_block,
}


@pytest.fixture
def photo(store, tmp_path):
    """A photo whose file the import ledger can read, with the ledger's key made."""
    paths.set_dirs(data=tmp_path / "data", exports=tmp_path / "exports")
    (photo,) = add_photos(store, store.create_project("工事"), 1)
    au.import_ledger_key(store)
    return photo


@pytest.mark.parametrize("way", list(ROLLBACKS))
def test_writes_of_a_thread_wait_for_anothers_transaction_and_outlive_its_rollback(store, photo, way):
    opened, b_done = threading.Event(), threading.Event()
    seen = {}

    def inside():   # thread A, its transaction open
        seen["A in_transaction"] = store.conn.in_transaction
        opened.set()
        # B's calls cannot end while the transaction is open; a while is given to them.
        seen["B ended inside A's transaction"] = b_done.wait(0.3)

    def a():
        ROLLBACKS[way](store, inside)
        seen["A in_transaction after"] = store.conn.in_transaction

    def b():
        opened.wait(60)
        seen["B in_transaction"] = store.conn.in_transaction
        store.set_meta("b", "B の値")
        store.create_project("B の工事")
        au.record_import(store, photo)
        seen["B reads A's row"] = store.get_meta("a")
        b_done.set()

    assert run_threads(a, b) == []
    assert seen == {"A in_transaction": True, "B in_transaction": False, "B ended inside A's transaction": False,
                    "A in_transaction after": False, "B reads A's row": None}
    assert not store.conn.in_transaction
    for where in (store.conn.execute, lambda sql: read_back(store.path, sql)):
        assert [tuple(r) for r in where("SELECT key, value FROM meta WHERE key IN ('a', 'b')")] == [("b", "B の値")]
        assert [tuple(r) for r in where("SELECT name FROM projects ORDER BY id")] == [("工事",), ("B の工事",)]
        assert [tuple(r) for r in where("SELECT photo_id FROM import_ledger")] == [(photo,)]


# What thread B tries while A's transaction stays open longer than B's timeout.
WAITING_CALLS = {
    "set_meta": lambda db: db.set_meta("b", "1"),
    "get_meta": lambda db: db.get_meta("a"),
    "conn.commit": lambda db: db.conn.commit(),
    "close": lambda db: db.close(),
}


@pytest.mark.parametrize("call", list(WAITING_CALLS))
def test_a_thread_waits_for_anothers_transaction_at_most_the_timeout(store, call):
    assert store.conn.timeout == 5.0   # sqlite3.connect's own default
    store.conn.timeout = 0.2
    opened, b_gave_up = threading.Event(), threading.Event()
    refused = []

    def a():
        store.conn.execute(A_ROW)
        opened.set()
        b_gave_up.wait(60)   # a guard against a hang only
        store.conn.commit()

    def b():
        opened.wait(60)
        try:
            with pytest.raises(sqlite3.OperationalError) as info:
                WAITING_CALLS[call](store)
            refused.append(str(info.value))
        finally:
            b_gave_up.set()

    assert run_threads(a, b) == []
    assert refused == ["database is locked"]
    assert store.get_meta("a") == "not committed" and store.get_meta("b") is None


def test_every_writer_runs_inside_its_callers_transaction(tmp_path):
    """No module's own worker thread (the image prefetch pool) waits for the
    transaction that its caller holds: each writer ends at once, and the
    caller's transaction stays open and its own."""
    from temp_names_child import make_store, writers

    db, pid = make_store(str(tmp_path))
    (tmp_path / "exports").mkdir()
    db.conn.timeout = 0.5   # a wait would end in "database is locked"
    try:
        db.conn.execute(A_ROW)
        failed = {}
        for name, (file_name, _, _, run) in writers(db, pid, str(tmp_path)).items():
            try:
                run(str(tmp_path / "exports" / file_name), None)
            except Exception as e:   # reported below
                failed[name] = repr(e)
        assert failed == {} and db.conn.in_transaction
        db.conn.rollback()
        assert db.get_meta("a") is None
    finally:
        db.close()
