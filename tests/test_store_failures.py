"""Failed writes of the store: a commit refused because another process holds
the database, a full disk, and a catalogue install interrupted half way.
Nothing of a failed call stays pending, and the next call finishes the work."""
import contextlib
import os
import sqlite3
import subprocess
import sys

import pytest

from capture_records import Device, body_1, sign
from catalogue_support import install_old_catalogue

import vantiro.core.authenticity as auth
import vantiro.core.procedures as procedures
from vantiro.core.database import Database

DEVICE = Device()

# Another process on the same file: "read" keeps a read transaction open (a
# commit then waits for it), "write" holds the write lock (an insert waits).
HOLDER = r"""
import sqlite3, sys
conn = sqlite3.connect(sys.argv[1], isolation_level=None)
if sys.argv[2] == "write":
    conn.execute("BEGIN IMMEDIATE")
else:
    conn.execute("BEGIN")
    conn.execute("SELECT count(*) FROM sqlite_master").fetchall()
print("held", flush=True)
sys.stdin.readline()
conn.execute("ROLLBACK")
conn.close()
"""


@contextlib.contextmanager
def held(path, mode):
    proc = subprocess.Popen([sys.executable, "-c", HOLDER, str(path), mode], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "held"
        yield
    finally:
        proc.stdin.write("\n")
        proc.stdin.close()
        proc.wait(timeout=60)


def read_back(path, sql, params=()):
    """What a new connection finds in the file."""
    conn = sqlite3.connect(path)
    try:
        return conn.execute(sql, params).fetchall()
    finally:
        conn.close()


@pytest.fixture
def db(store):
    # A short wait for the lock, so that a held database fails at once.
    store.conn.execute("PRAGMA busy_timeout = 50")
    auth.ensure_schema(store)
    return store


@pytest.fixture
def photo(db):
    from vantiro.core import paths
    project = db.create_project("現場")
    with open(os.path.join(paths.data_dir(), "p.jpg"), "wb") as f:
        f.write(b"original bytes")
    return db.add_photo(project, file_path="p.jpg")


def record():
    import hashlib
    return sign(body_1(DEVICE, original_sha256=hashlib.sha256(b"original bytes").hexdigest()), DEVICE)


# Each call, and how to tell from the file that it was stored.
CALLS = {
    "store_capture_record": (
        lambda db, photo: auth.store_capture_record(db, photo, record()),
        "SELECT count(*) FROM capture_records", [(1,)]),
    "record_capture_rejection": (
        lambda db, photo: auth.record_capture_rejection(db, photo, "{}", "理由"),
        "SELECT count(*) FROM capture_rejections", [(1,)]),
    "pin_device label change": (
        lambda db, photo: auth.pin_device(db, DEVICE.b64, "現場1号機"),
        "SELECT label FROM auth_devices", [("現場1号機",)]),
}


@pytest.mark.parametrize("mode", ["read", "write"])
@pytest.mark.parametrize("name", list(CALLS))
def test_failed_commit_leaves_nothing_pending_and_retry_stores(db, photo, tmp_path, name, mode):
    call, query, stored = CALLS[name]
    auth.pin_device(db, DEVICE.b64)
    with held(db.path, mode):
        with pytest.raises(sqlite3.OperationalError, match="locked"):
            call(db, photo)
        assert not db.conn.in_transaction
    call(db, photo)
    assert not db.conn.in_transaction
    db.close()
    assert read_back(db.path, query) == stored


def test_first_use_pin_that_fails_pins_nothing(db, photo):
    with held(db.path, "read"):
        with pytest.raises(sqlite3.OperationalError, match="locked"):
            auth.store_capture_record(db, photo, record())
        assert not db.conn.in_transaction
    v = auth.store_capture_record(db, photo, record())
    assert v.key_status == "pinned-match"
    db.close()
    assert read_back(db.path, "SELECT device_key_id FROM auth_devices") == [(DEVICE.kid,)]
    assert read_back(db.path, "SELECT count(*) FROM capture_records") == [(1,)]


def test_callers_transaction_is_left_to_the_caller(db, photo):
    db.conn.execute("INSERT INTO meta (key, value) VALUES ('mine', '1')")
    assert db.conn.in_transaction
    with held(db.path, "read"):
        with pytest.raises(sqlite3.OperationalError, match="locked"):
            auth.record_capture_rejection(db, photo, "{}", "理由")
        assert db.conn.in_transaction
        assert db.conn.execute("SELECT count(*) FROM capture_rejections").fetchone()[0] == 1
        db.conn.rollback()
    assert db.get_meta("mine") is None


@pytest.mark.parametrize("mode", ["read", "write"])
def test_host_writes_roll_back_what_they_began(db, mode):
    tid = db.create_template("t")
    with held(db.path, mode):
        with pytest.raises(sqlite3.OperationalError, match="locked"):
            db.set_meta("k", "v")
        assert not db.conn.in_transaction
        with pytest.raises(sqlite3.OperationalError, match="locked"):
            db.replace_template_steps(tid, [{"name": "a"}, {"name": "b"}])
        assert not db.conn.in_transaction
    db.set_meta("k", "v")
    db.close()
    assert read_back(db.path, "SELECT value FROM meta WHERE key = 'k'") == [("v",)]


# -- interrupted catalogue install ---------------------------------------------------------

class FailingStore:
    """The stand-in store whose replace_template_steps fails once: on its Nth
    call, or on the first call for the template created with a given key."""

    def __init__(self, db, nth=None, key=None):
        self.db, self.nth, self.key = db, nth, key
        self.calls, self.ids = 0, {}

    def create_template(self, **kw):
        tid = self.db.create_template(**kw)
        self.ids[tid] = kw["builtin_key"]
        return tid

    def replace_template_steps(self, template_id, rows):
        self.calls += 1
        if self.calls == self.nth or (self.key is not None and self.ids.get(template_id) == self.key):
            self.nth = self.key = None
            raise sqlite3.OperationalError("database or disk is full")
        return self.db.replace_template_steps(template_id, rows)

    def __getattr__(self, name):
        return getattr(self.db, name)


def assert_whole_catalogue(db):
    stored = db.list_templates()
    assert sorted(t.builtin_key for t in stored) == sorted(t.key for t in procedures.BUILTIN_TEMPLATES)
    total = 0
    for t in stored:
        spec = procedures.builtin_template(t.builtin_key)
        rows = db.list_template_steps(t.id)
        assert [r.name for r in rows] == [s.name for s in spec.steps], t.builtin_key
        assert {r.work_type for r in rows} <= {spec.work_type}
        total += len(rows)
    assert total == 651
    assert db.get_meta("builtin_templates_version") == "5"


@pytest.mark.parametrize("version,nth,key", [
    (None, 1, None), (None, 40, None), (None, 73, None),
    (1, 1, None), (1, None, "anchor"), (1, None, "kiroku"),
    (3, 2, None), (3, None, "kiroku"), (3, None, "kyoryo_kabu"), (3, None, "sabo_dam"),
])
def test_interrupted_install_is_finished_by_the_next_call(store, version, nth, key):
    if version is not None:
        install_old_catalogue(store, version)
    with pytest.raises(sqlite3.OperationalError, match="full"):
        procedures.ensure_builtin_templates(FailingStore(store, nth, key))
    assert store.get_meta("builtin_templates_version") == (None if version is None else str(version))
    procedures.ensure_builtin_templates(store)
    assert_whole_catalogue(store)


def test_template_with_steps_of_its_own_is_left_alone(store):
    tid = store.create_template(name="独自", source="builtin", builtin_key="doko")
    store.replace_template_steps(tid, [{"name": "手入力の工程"}])
    procedures.ensure_builtin_templates(store)
    assert [r.name for r in store.list_template_steps(tid)] == ["手入力の工程"]
    user = store.create_template(name="利用者", source="user", builtin_key="kasen")
    store.set_meta("builtin_templates_version", "")
    procedures.ensure_builtin_templates(store)
    assert store.list_template_steps(user) == []


def _full_disk_run(db, make_room):
    with pytest.raises(sqlite3.OperationalError, match="full"):
        procedures.ensure_builtin_templates(db)
    assert not db.conn.in_transaction
    make_room()
    procedures.ensure_builtin_templates(db)
    assert db.conn.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
    assert_whole_catalogue(db)


def test_full_database_install_heals_once_space_is_back(store):
    pages = store.conn.execute("PRAGMA page_count").fetchone()[0]
    store.conn.execute(f"PRAGMA max_page_count = {pages + 4}")
    _full_disk_run(store, lambda: store.conn.execute("PRAGMA max_page_count = 1000000"))


@pytest.fixture
def small_disk(tmp_path):
    """A 96 KiB tmpfs; skipped where this process may not mount one."""
    where = tmp_path / "disk"
    where.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=96k", "tmpfs", str(where)],
                          capture_output=True)
    if done.returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    try:
        yield where
    finally:
        subprocess.run(["umount", "-l", str(where)], capture_output=True)


def test_full_disk_install_heals_once_space_is_back(small_disk):
    db = Database(str(small_disk / "store.db"))
    try:
        grow = lambda: subprocess.run(["mount", "-o", "remount,size=8m", str(small_disk)], check=True)
        _full_disk_run(db, grow)
    finally:
        db.close()
