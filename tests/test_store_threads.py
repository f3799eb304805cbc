"""The host's store gives each thread a connection of its own: reads through
its methods and statements on `db.conn` itself, with writes going on, each get
their own rows whole; a thread's transaction is SQLite's own, so another
thread's writes wait for it (at most the store's timeout) and outlive its
rollback, while its reads go on beside it; a thread that ends inside its
transaction takes it with it; closing the store beside a running call ends
that call with an error, never a crash."""
import contextlib
import json
import sqlite3
import sys
import textwrap
import threading

import pytest

from conftest import ROOT, run_python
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


# What thread B tries while A's transaction (an insert: SQLite's write lock)
# stays open longer than B's timeout: what B gets, what A's commit then gets,
# and the keys the file holds at the end.
LOCKED = "OperationalError: database is locked"
CALLS_BESIDE = {
    "set_meta": (lambda db: db.set_meta("b", "1"), LOCKED, None, [("a",)]),
    "BEGIN IMMEDIATE": (lambda db: db.conn.execute("BEGIN IMMEDIATE") and None, LOCKED, None, [("a",)]),
    # A read waits for no writer: it gets the rows committed before A's transaction.
    "get_meta": (lambda db: db.get_meta("a"), None, None, [("a",)]),
    # B has no transaction of its own to end.
    "conn.commit": (lambda db: db.conn.commit(), None, None, [("a",)]),
    # The store closes under A, whose transaction goes with its connection.
    "close": (lambda db: db.close(), None, "ProgrammingError: Cannot operate on a closed database.", []),
}


def outcome(call):
    try:
        return call()
    except sqlite3.Error as e:
        return f"{type(e).__name__}: {e}"


@pytest.mark.parametrize("call", list(CALLS_BESIDE))
def test_a_thread_waits_for_anothers_write_lock_at_most_the_timeout(store, tmp_path, call):
    assert store.timeout == 5.0   # sqlite3.connect's own default
    db = Database(str(tmp_path / "short.db"), timeout=0.2)
    assert db.timeout == 0.2
    try_it, b_gets, a_commit_gets, keys = CALLS_BESIDE[call]
    opened, b_done = threading.Event(), threading.Event()
    got = {}

    def a():
        db.conn.execute(A_ROW)
        opened.set()
        b_done.wait(60)   # a guard against a hang only
        got["A"] = outcome(lambda: db.conn.commit())

    def b():
        opened.wait(60)
        try:
            got["B"] = outcome(lambda: try_it(db))
        finally:
            b_done.set()

    try:
        assert run_threads(a, b) == []
    finally:
        db.close()
    assert got == {"B": b_gets, "A": a_commit_gets}
    assert read_back(db.path, "SELECT key FROM meta ORDER BY key") == keys


def test_every_writer_runs_inside_its_callers_transaction(tmp_path):
    """No module's own worker thread (the image prefetch pool) waits for the
    transaction that its caller holds: each writer ends at once, and the
    caller's transaction stays open and its own."""
    from temp_names_child import make_store, writers

    db, pid = make_store(str(tmp_path), timeout=0.5)   # a wait would end in "database is locked"
    (tmp_path / "exports").mkdir()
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


# -- each thread's connection, case by case, each in a child interpreter ---------------------
# (a case that hangs or crashes takes only its child with it)

CHILD = r"""
import json, os, sqlite3, sys, threading, time
sys.path.insert(0, TESTS)
from vantiro.core.database import Database

A_ROW = "INSERT INTO meta (key, value) VALUES ('a', 'not committed')"


def path(name):
    return os.path.join(FOLDER, name)


def attempt(call):
    try:
        return call()
    except Exception as e:
        return f"{type(e).__name__}: {e}"


def on_thread(body, name=None):
    out = []
    thread = threading.Thread(target=lambda: out.append(attempt(body)), name=name)
    thread.start()
    return thread, out


def run(body):
    thread, out = on_thread(body)
    thread.join(60)
    return out[0]


# What `body` returns (or raises) in a child forked here.
def in_forked_child(body):
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            os.write(write_end, json.dumps(attempt(body)).encode())
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        got = pipe.read()
    os.waitpid(child, 0)
    return json.loads(got)


# A refusal that names the fork, by its reason; anything else as it is.
def refused(got):
    if not isinstance(got, str) or "it was forked while" not in got:
        return got
    return "refused: forked " + ("inside a transaction" if "inside a transaction" in got else "under WAL")


def committed(sql):
    conn = sqlite3.connect(path("store.db"))
    try:
        return conn.execute(sql).fetchall()
    finally:
        conn.close()


def case():
{body}

print(json.dumps(attempt(case)))
"""

THREAD_ENDS_INSIDE = """
db = Database(path("store.db"), timeout=1)
run(lambda: db.conn.execute(A_ROW))   # a host bug: the thread ends without its commit
return {"this thread's set_meta": attempt(lambda: db.set_meta("b", "B")),
        "this thread reads a": attempt(lambda: db.get_meta("a")),
        # A new thread may get the ended one's ident.
        "new thread's set_meta, in_transaction": run(lambda: (db.set_meta("c", "C"), db.conn.in_transaction)),
        "close": attempt(db.close),
        "committed": committed("SELECT key FROM meta ORDER BY key")}
"""

READS_AT_TIMEOUT_0 = """
db = Database(path("store.db"), timeout=0)
db.set_meta("k", "v")
sys.setswitchinterval(1e-6)   # threads take turns as often as they can

def reads():
    return sum(attempt(lambda: db.get_meta("k")) != "v" for _ in range(2000))

threads = [on_thread(reads) for _ in range(4)]
for thread, _ in threads:
    thread.join(60)
return {"failed reads": sum(out[0] for _, out in threads)}
"""

READ_BESIDE_A_SLOW_READ = """
db = Database(path("store.db"), timeout=0.2)
db.set_meta("k", "v")
started = threading.Event()

def slow(value):
    started.set()
    time.sleep(0.5)
    return value

def slow_read():
    db.conn.create_function("slow", 1, slow)
    return db.conn.execute("SELECT slow(value) FROM meta").fetchone()[0]

thread, out = on_thread(slow_read)
started.wait(60)
beside = attempt(lambda: db.get_meta("k"))
thread.join(60)
return {"slow read": out[0], "read beside it": beside}
"""

AUTOCOMMIT_FALSE_ELSEWHERE = """
db = Database(path("store.db"), timeout=0.2)
db.set_meta("k", "v")
opened, done = threading.Event(), threading.Event()

def always_in_a_transaction():
    db.conn.autocommit = False   # each commit opens the next transaction
    db.get_meta("k")
    opened.set()
    done.wait(60)
    db.conn.autocommit = True

thread, out = on_thread(always_in_a_transaction)
opened.wait(60)
reads = [attempt(lambda: db.get_meta("k")) for _ in range(3)]
done.set()
thread.join(60)
return {"reads": reads, "that thread": out[0]}
"""

# {switch} runs on another thread than the one whose transaction is open.
SWITCHED_ELSEWHERE = """
db = Database(path("store.db"))
opened, switched = threading.Event(), threading.Event()

def owner():
    db.conn.execute(A_ROW)
    opened.set()
    switched.wait(60)
    db.conn.rollback()
    return db.get_meta("a")

thread, out = on_thread(owner)
opened.wait(60)
{switch}
switched.set()
thread.join(60)
return {"owner reads a after its rollback": out[0], "committed": committed("SELECT key FROM meta")}
"""

# Thread A, its transaction open, waits for the workbook font pin that B's
# export holds while B's progress reads the store.
FONT_PIN = """
from temp_names_child import make_store
from vantiro.io import gridbook as gb

db, pid = make_store(FOLDER, timeout=1)
os.makedirs(path("exports"), exist_ok=True)
db.set_meta("k", "v")
photos = db.list_photos(pid)
pin, b_inside, a_waits = gb._FONT_PIN_LOCK, threading.Event(), threading.Event()
read = {}

class Watched:
    def acquire(self, *args):
        if threading.current_thread().name == "A":
            a_waits.set()
        return pin.acquire(*args)

    def release(self):
        pin.release()

gb._FONT_PIN_LOCK = Watched()

def progress(done, total):
    if done == 1:
        b_inside.set()
        a_waits.wait(60)
        read["B's progress read"] = db.get_meta("k")
    return True

def b():
    return gb.export_gridbook(db, pid, photos, path("exports/b.xlsx"), progress=progress).failures

def a():
    b_inside.wait(60)
    db.conn.execute(A_ROW)
    failures = attempt(lambda: gb.export_gridbook(db, pid, photos, path("exports/a.xlsx")).failures)
    still_open = db.conn.in_transaction
    db.conn.rollback()
    return [failures, still_open]

(tb, b_out), (ta, a_out) = on_thread(b, "B"), on_thread(a, "A")
tb.join(60)
ta.join(60)
return {"B's export failures": b_out[0], **read, "A's export failures, in_transaction": a_out[0]}
"""

UNBOUNDED_TIMEOUT = """
db = Database(path("store.db"), timeout={timeout})
done = {"set_meta": attempt(lambda: db.set_meta("k", "v")), "get_meta": attempt(lambda: db.get_meta("k"))}
# Another connection holds the write lock for a moment: the store waits for it.
other = sqlite3.connect(path("store.db"), isolation_level=None, check_same_thread=False)
other.execute("BEGIN IMMEDIATE")
threading.Timer(0.3, other.execute, ("ROLLBACK",)).start()
done["write beside another writer"] = attempt(lambda: db.set_meta("k", "w"))
return done
"""

# A thread holds {hold} while the main thread forks; the child uses the file
# through the store it inherited and through a new one, then frees what it
# copied (which, closed there, would roll the parent's transaction back in the
# parent's files), and the parent commits.
FORK_BESIDE = """
import gc
db = Database(path("store.db"), timeout=30)   # a wait for the parent's lock would take all of it
db.conn.execute("PRAGMA journal_mode={mode}")
db.set_meta("k", "v")
opened, go = threading.Event(), threading.Event()

def holder():
    {hold}
    opened.set()
    go.wait(60)
    db.conn.commit()

thread, out = on_thread(holder)
opened.wait(60)

def use(store):
    def write_and_read():
        s = store()
        s.set_meta("c", "child")
        return s.get_meta("k")
    return refused(attempt(write_and_read))

def child():
    got = {"inherited store": use(lambda: db), "new store": use(lambda: Database(path("store.db"), timeout=30))}
    gc.collect()
    return got

child_got = in_forked_child(child)
go.set()
thread.join(60)
return {"child": child_got, "parent's commit": out[0], "committed": committed("SELECT key FROM meta ORDER BY key")}
"""
# A pool thread's connection keeps the log open after close(); a copy of the
# store file alone must still hold every commit.
CLOSE_UNDER_WAL = """
import shutil
from concurrent.futures import ThreadPoolExecutor
db = Database(path("store.db"))
db.conn.execute("PRAGMA journal_mode=WAL")
pid = db.create_project("工事")
with ThreadPoolExecutor(1) as pool:
    pool.submit(lambda: [db.add_photo(pid, file_path=f"photos/{k}.jpg") for k in range(50)]).result()
    db.set_meta("k", "v")
    closed = attempt(db.close)
    shutil.copyfile(path("store.db"), path("copy.db"))
conn = sqlite3.connect(path("copy.db"))
return {"close": closed, "photos": conn.execute("SELECT COUNT(*) FROM photos").fetchone()[0],
        "meta": conn.execute("SELECT key, value FROM meta").fetchall()}
"""

CLOSE_BESIDE_AN_OLDER_READER = """
import shutil
db = Database(path("store.db"), timeout=0.2)
db.conn.execute("PRAGMA journal_mode=WAL")
db.set_meta("k", "old")
opened, go = threading.Event(), threading.Event()

def reader():
    db.conn.execute("BEGIN")
    db.get_meta("k")
    opened.set()
    go.wait(60)
    db.conn.rollback()

thread, out = on_thread(reader)
opened.wait(60)
db.set_meta("k", "new")
first = attempt(db.close)
go.set()
thread.join(60)
second = attempt(db.close)
shutil.copyfile(path("store.db"), path("copy.db"))
copied = sqlite3.connect(path("copy.db")).execute("SELECT key, value FROM meta").fetchall()
return {"first close": first, "reader's next use": out[0], "second close": second, "copied": copied}
"""

# The store is dropped while a thread is inside a transaction on its
# connection: the connection is still open, and a fork is still refused.
FORK_AFTER_DROP = """
import gc
db = Database(path("store.db"), timeout=30)
db.set_meta("k", "v")
opened, go = threading.Event(), threading.Event()

def holder():
    conn = db.conn
    conn.execute(A_ROW)
    opened.set()
    go.wait(60)
    return [conn.rollback(), conn.close()]

thread, out = on_thread(holder)
opened.wait(60)
del db
gc.collect()
child_got = in_forked_child(lambda: refused(attempt(
    lambda: Database(path("store.db"), timeout=30).set_meta("c", "child"))))
go.set()
thread.join(60)
return {"child": child_got, "holder": out[0], "committed": committed("SELECT key FROM meta ORDER BY key")}
"""

# The store is made on a relative name; the host (or a file dialog) then
# changes the working directory.
RELATIVE_PATH = """
import shutil
from concurrent.futures import ThreadPoolExecutor
os.makedirs(path("A"))
os.makedirs(path("B"))
os.chdir(path("A"))
db = Database("project.db", timeout=30)
db.conn.execute("PRAGMA journal_mode=WAL")
pid = db.create_project("工事")
os.chdir(path("B"))
with ThreadPoolExecutor(1) as pool:
    added = pool.submit(attempt, lambda: [db.add_photo(pid, file_path=f"{k}.jpg") for k in range(30)] and None)
    done = {"new thread's add_photo": added.result(), "close": attempt(db.close)}
    shutil.copyfile(path("A/project.db"), path("copy.db"))
done["copied photos"] = sqlite3.connect(path("copy.db")).execute("SELECT COUNT(*) FROM photos").fetchone()[0]
done["made in B"] = os.listdir(path("B"))
os.chdir(path("A"))
db = Database("project.db", timeout=30)
opened, go = threading.Event(), threading.Event()
thread, _ = on_thread(lambda: (db.conn.execute(A_ROW), opened.set(), go.wait(60), db.conn.rollback()))
opened.wait(60)
os.chdir(path("B"))
done["fork beside a transaction"] = in_forked_child(lambda: refused(attempt(lambda: db.set_meta("c", "child"))))
go.set()
thread.join(60)
return done
"""

NAMES = """
from concurrent.futures import ThreadPoolExecutor
os.chdir(FOLDER)

def made_and_read(store):
    store.set_meta("k", "v")
    with ThreadPoolExecutor(1) as pool:
        read = pool.submit(store.get_meta, "k").result()
    store.close()
    return [os.path.relpath(store.path, FOLDER), read]

return {"bytes": made_and_read(Database(b"store.db")),
        "file: relative": made_and_read(Database("file:s.db")),
        "file: absolute": attempt(lambda: Database("file:" + path("t.db"))),
        "made": sorted(os.listdir(FOLDER)),
        "NaN timeout": attempt(lambda: Database(path("n.db"), timeout=float("nan")))}
"""

# A pool thread's connection keeps the log open after close(); a backup put
# in the store file's place must open as it is, and stay so once that
# connection closes.
RESTORE_AFTER_CLOSE = """
from concurrent.futures import ThreadPoolExecutor
db = Database(path("store.db"))
db.conn.execute("PRAGMA journal_mode=WAL")
db.set_meta("k", "backup")
db.conn.execute("VACUUM INTO ?", (path("backup.db"),))
with ThreadPoolExecutor(1) as pool:
    pool.submit(db.get_meta, "k").result()
    db.set_meta("k", "after")
    done = {"close": attempt(db.close)}
    os.replace(path("backup.db"), path("store.db"))
    new = Database(path("store.db"))
    done["restored k"] = new.get_meta("k")
    new.set_meta("n", "1")
    done["pool's next use"] = pool.submit(attempt, lambda: db.get_meta("k")).result()
    new.set_meta("m", "2")
    new.close()
done["committed"] = committed("SELECT key, value FROM meta ORDER BY key")
return done
"""

CLOSE_BESIDE_EXCLUSIVE = """
db = Database(path("store.db"), timeout=1)
opened, go = threading.Event(), threading.Event()

def holder():
    conn = db.conn
    conn.isolation_level = None
    conn.execute("BEGIN EXCLUSIVE")
    opened.set()
    go.wait(60)
    conn.execute("ROLLBACK")

thread, out = on_thread(holder)
opened.wait(60)
start = time.monotonic()
closed = attempt(db.close)
waited = time.monotonic() - start > 0.5
go.set()
thread.join(60)
return {"close": closed, "waited": waited, "holder": out[0]}
"""

# The store file is one that the process may only read (root, who may write
# any file, takes the part of another user); its log and index it may write.
CLOSE_READ_ONLY = """
import shutil, tempfile
folder = tempfile.mkdtemp()
try:
    os.chmod(folder, 0o777)
    store = os.path.join(folder, "ro.db")
    db = Database(store)
    db.conn.execute("PRAGMA journal_mode=WAL")
    db.set_meta("k", "v")
    db.close()
    os.chmod(store, 0o444)

    def as_a_reader():
        if os.getuid() == 0:
            os.setgid(65534)
            os.setuid(65534)
        ro = Database(store)
        return {"read": ro.get_meta("k"), "write": attempt(lambda: ro.set_meta("k", "w")),
                "close": attempt(ro.close), "second close": attempt(ro.close)}

    return in_forked_child(as_a_reader)
finally:
    shutil.rmtree(folder)
"""

# Each write of several statements fails on its last row, with the
# connection switched by {switch}.
ALL_OR_NOTHING = """
db = Database(path("store.db"))
t = db.create_template("型")
db.replace_template_steps(t, [{"name": n} for n in "abc"])
pid = db.create_project("工事")
db.insert_project_steps([{"project_id": pid, "seq": 1, "name": "p"}])
{switch}
done = {"replace_template_steps": attempt(lambda: db.replace_template_steps(t, [{"name": "x"}, {"name": None}])),
        "insert_project_steps": attempt(lambda: db.insert_project_steps(
            [{"project_id": pid, "seq": 2, "name": "q"}, {"project_id": pid, "seq": 3, "name": None}]))}
if db.conn.in_transaction:   # the host's transaction
    db.conn.execute("COMMIT")
done["in_transaction"] = db.conn.in_transaction
done["steps"] = [s[0] for s in committed(f"SELECT name FROM template_steps WHERE template_id = {t} ORDER BY seq")]
done["project steps"] = [s[0] for s in committed("SELECT name FROM project_steps ORDER BY seq")]
if "h" in [k for (k,) in committed("SELECT key FROM meta")]:
    done["host's own row"] = "h"
return done
"""

HOSTS_BEGIN = """db.conn.isolation_level = None
db.conn.execute("BEGIN")
db.set_meta("h", "own")"""

# name -> (child's body, what it returns, the oldest Python that has what it uses)
CHILD_CASES = {
    "thread ended inside its transaction": (THREAD_ENDS_INSIDE, {
        "this thread's set_meta": None, "this thread reads a": None,
        "new thread's set_meta, in_transaction": [None, False], "close": None,
        "committed": [["b"], ["c"]]}, (3, 11)),
    "4 threads x 2000 reads at timeout 0": (READS_AT_TIMEOUT_0, {"failed reads": 0}, (3, 11)),
    "read beside a 0.5 s read at timeout 0.2": (READ_BESIDE_A_SLOW_READ,
                                               {"slow read": "v", "read beside it": "v"}, (3, 11)),
    "autocommit=False on another thread": (AUTOCOMMIT_FALSE_ELSEWHERE,
                                           {"reads": ["v", "v", "v"], "that thread": None}, (3, 12)),
    "isolation_level = None on another thread": (
        SWITCHED_ELSEWHERE.replace("{switch}", "db.conn.isolation_level = None"),
        {"owner reads a after its rollback": None, "committed": []}, (3, 11)),
    "autocommit = True on another thread": (
        SWITCHED_ELSEWHERE.replace("{switch}", "db.conn.autocommit = True"),
        {"owner reads a after its rollback": None, "committed": []}, (3, 12)),
    "transaction open while waiting for the font pin": (FONT_PIN, {
        "B's export failures": [], "B's progress read": "v",
        "A's export failures, in_transaction": [[], True]}, (3, 11)),
    "timeout inf": (UNBOUNDED_TIMEOUT.replace("{timeout}", 'float("inf")'),
                    {"set_meta": None, "get_meta": "v", "write beside another writer": None}, (3, 11)),
    "timeout 1e10": (UNBOUNDED_TIMEOUT.replace("{timeout}", "1e10"),
                     {"set_meta": None, "get_meta": "v", "write beside another writer": None}, (3, 11)),
    **{f"fork beside a {kind} transaction, {mode}": (
        FORK_BESIDE.replace("{mode}", mode).replace("{hold}", hold), {
            "child": {"inherited store": "refused: forked inside a transaction",
                      "new store": "refused: forked inside a transaction"},
            "parent's commit": None, "committed": committed}, (3, 11))
       for kind, hold, committed in (("write", "db.conn.execute(A_ROW)", [["a"], ["k"]]),
                                     ("read", 'db.conn.execute("BEGIN"); db.get_meta("k")', [["k"]]))
       for mode in ("DELETE", "WAL")},
    "fork with no transaction open, DELETE": (FORK_BESIDE.replace("{mode}", "DELETE").replace("{hold}", "pass"), {
        "child": {"inherited store": "v", "new store": "v"},
        "parent's commit": None, "committed": [["c"], ["k"]]}, (3, 11)),
    # Its connections hold a shared lock while open, which the child's would
    # not take: the parent's last close would take the log away under them.
    "fork with no transaction open, WAL": (FORK_BESIDE.replace("{mode}", "WAL").replace("{hold}", "pass"), {
        "child": {"inherited store": "refused: forked under WAL", "new store": "refused: forked under WAL"},
        "parent's commit": None, "committed": [["k"]]}, (3, 11)),
    "fork after the store was dropped beside a transaction": (FORK_AFTER_DROP, {
        "child": "refused: forked inside a transaction", "holder": [None, None],
        "committed": [["k"]]}, (3, 11)),
    "relative path, then another working directory": (RELATIVE_PATH, {
        "new thread's add_photo": None, "close": None, "copied photos": 30, "made in B": [],
        "fork beside a transaction": "refused: forked inside a transaction"}, (3, 11)),
    "names: bytes, file:": (NAMES, {
        "bytes": ["store.db", "v"], "file: relative": ["file:s.db", "v"],
        "file: absolute": "OperationalError: unable to open database file", "made": ["file:s.db", "store.db"],
        "NaN timeout": "ValueError: timeout must be a number of seconds, not NaN"}, (3, 11)),
    "backup restored after close, a pool thread used the store": (RESTORE_AFTER_CLOSE, {
        "close": None, "restored k": "backup",
        "pool's next use": "ProgrammingError: Cannot operate on a closed database.",
        "committed": [["k", "backup"], ["m", "2"], ["n", "1"]]}, (3, 11)),
    "close in DELETE mode beside BEGIN EXCLUSIVE": (CLOSE_BESIDE_EXCLUSIVE, {
        "close": None, "waited": False, "holder": None}, (3, 11)),
    "close of a store this process may only read, WAL": (CLOSE_READ_ONLY, {
        "read": "v", "write": "OperationalError: attempt to write a readonly database",
        "close": None, "second close": None}, (3, 11)),
    **{f"several statements all or nothing, {name}": (ALL_OR_NOTHING.replace("{switch}", switch), {
        "replace_template_steps": "IntegrityError: NOT NULL constraint failed: template_steps.name",
        "insert_project_steps": "IntegrityError: NOT NULL constraint failed: project_steps.name",
        "steps": ["a", "b", "c"], "project steps": ["p"], "in_transaction": False, **extra}, oldest)
       for name, switch, extra, oldest in (
           ("isolation_level None", "db.conn.isolation_level = None", {}, (3, 11)),
           ("autocommit True", "db.conn.autocommit = True", {}, (3, 12)),
           ("inside the host's BEGIN", HOSTS_BEGIN, {"host's own row": "h"}, (3, 11)))},
    "close under WAL, then a copy of the file alone": (CLOSE_UNDER_WAL, {
        "close": None, "photos": 50, "meta": [["k", "v"]]}, (3, 11)),
    "close under WAL beside a reader of an older state": (CLOSE_BESIDE_AN_OLDER_READER, {
        "first close": "OperationalError: database is locked: the store is closed, but a reader kept its "
                       "write-ahead log from being copied into the file",
        "reader's next use": "ProgrammingError: Cannot operate on a closed database.",
        "second close": None, "copied": [["k", "new"]]}, (3, 11)),
}


@pytest.mark.parametrize("name", list(CHILD_CASES))
def test_each_thread_has_its_own_connection(tmp_path, name):
    body, expected, oldest = CHILD_CASES[name]
    if sys.version_info < oldest:
        pytest.skip(f"needs Python {'.'.join(map(str, oldest))}")
    code = CHILD.replace("{body}", textwrap.indent(body, "    "))
    done = run_python(f"TESTS = {str(ROOT / 'tests')!r}\nFOLDER = {str(tmp_path)!r}\n" + code)
    assert done.returncode == 0, done.stderr[-3000:]
    assert json.loads(done.stdout.splitlines()[-1]) == expected
