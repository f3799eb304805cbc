"""Stand-in for the host application's database layer.

A small but real store over one SQLite file: the tables and operations that
the core modules call on the host's ``Database`` object. Its threads share one
connection, but a transaction belongs to the thread that opened it: every write
the host makes commits by itself unless the calling thread holds a transaction,
and the other threads wait until that transaction ends (at most the
connection's timeout, then "database is locked", as a second connection would).
"""
from __future__ import annotations

import contextlib
import functools
import sqlite3
import threading
import uuid
from dataclasses import dataclass, fields
from typing import Any, Iterable

CATEGORY_PHASES = ("着工前", "施工中", "完成")
CATEGORY_KINDS = ("出来形", "品質", "安全", "材料", "その他")

BB_FIELDS = (
    "bb_title", "bb_work_type", "bb_status", "bb_station", "bb_date",
    "bb_contractor", "bb_inspector", "bb_board_type", "bb_material", "bb_spec",
    "bb_quantity", "bb_supplier", "bb_design_dim", "bb_sketch_path",
)

_BB_COLUMNS = ", ".join(f"{name} TEXT NOT NULL DEFAULT ''" for name in BB_FIELDS)

SCHEMA = f"""
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS templates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL, work_type TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT 'user', builtin_key TEXT,
    description TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS template_steps (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    template_id INTEGER NOT NULL REFERENCES templates(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL, name TEXT NOT NULL, phase TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL DEFAULT '', work_type TEXT NOT NULL DEFAULT '',
    required_count INTEGER NOT NULL DEFAULT 1, required INTEGER NOT NULL DEFAULT 1,
    note TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS projects (
    id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '', work_type TEXT NOT NULL DEFAULT '',
    contractor TEXT NOT NULL DEFAULT '', client TEXT NOT NULL DEFAULT '',
    site_address TEXT NOT NULL DEFAULT '', period_start TEXT NOT NULL DEFAULT '',
    period_end TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    parent_id INTEGER REFERENCES categories(id), name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS project_steps (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL, name TEXT NOT NULL, phase TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL DEFAULT '', work_type TEXT NOT NULL DEFAULT '',
    required_count INTEGER NOT NULL DEFAULT 1, required INTEGER NOT NULL DEFAULT 1,
    skipped INTEGER NOT NULL DEFAULT 0, note TEXT NOT NULL DEFAULT '',
    template_id INTEGER, template_name TEXT NOT NULL DEFAULT '',
    {_BB_COLUMNS});
CREATE TABLE IF NOT EXISTS photos (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    step_id INTEGER, category_id INTEGER,
    file_path TEXT NOT NULL DEFAULT '', blackboard_path TEXT NOT NULL DEFAULT '',
    rotation INTEGER NOT NULL DEFAULT 0, sha256 TEXT NOT NULL DEFAULT '',
    taken_at TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT '',
    original_name TEXT NOT NULL DEFAULT '', display_name TEXT NOT NULL DEFAULT '',
    label TEXT NOT NULL DEFAULT '', comment TEXT NOT NULL DEFAULT '',
    phase TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL DEFAULT '',
    work_type TEXT NOT NULL DEFAULT '', bb_is_camera INTEGER NOT NULL DEFAULT 0,
    bb_sha256 TEXT NOT NULL DEFAULT '',
    {_BB_COLUMNS});
"""


@dataclass
class Template:
    id: int
    name: str
    work_type: str = ""
    source: str = "user"
    builtin_key: str | None = None
    description: str = ""


@dataclass
class TemplateStep:
    id: int
    template_id: int
    seq: int
    name: str
    phase: str = ""
    kind: str = ""
    work_type: str = ""
    required_count: int = 1
    required: int = 1
    note: str = ""


@dataclass
class Project:
    id: int
    uuid: str
    name: str = ""
    work_type: str = ""
    contractor: str = ""
    client: str = ""
    site_address: str = ""
    period_start: str = ""
    period_end: str = ""


@dataclass
class ProjectStep:
    id: int
    project_id: int
    seq: int
    name: str
    phase: str = ""
    kind: str = ""
    work_type: str = ""
    required_count: int = 1
    required: int = 1
    skipped: int = 0
    note: str = ""
    template_id: int | None = None
    template_name: str = ""
    bb_title: str = ""
    bb_work_type: str = ""
    bb_status: str = ""
    bb_station: str = ""
    bb_date: str = ""
    bb_contractor: str = ""
    bb_inspector: str = ""
    bb_board_type: str = ""
    bb_material: str = ""
    bb_spec: str = ""
    bb_quantity: str = ""
    bb_supplier: str = ""
    bb_design_dim: str = ""
    bb_sketch_path: str = ""


@dataclass
class Photo:
    id: int
    project_id: int
    step_id: int | None = None
    category_id: int | None = None
    file_path: str = ""
    blackboard_path: str = ""
    rotation: int = 0
    sha256: str = ""
    taken_at: str = ""
    created_at: str = ""
    original_name: str = ""
    display_name: str = ""
    label: str = ""
    comment: str = ""
    phase: str = ""
    kind: str = ""
    work_type: str = ""
    bb_is_camera: int = 0
    bb_sha256: str = ""
    bb_title: str = ""
    bb_work_type: str = ""
    bb_status: str = ""
    bb_station: str = ""
    bb_date: str = ""
    bb_contractor: str = ""
    bb_inspector: str = ""
    bb_board_type: str = ""
    bb_material: str = ""
    bb_spec: str = ""
    bb_quantity: str = ""
    bb_supplier: str = ""
    bb_design_dim: str = ""
    bb_sketch_path: str = ""


def _columns(record_type) -> tuple[str, ...]:
    return tuple(f.name for f in fields(record_type))


_TEMPLATE_STEP_COLUMNS = ("name", "phase", "kind", "work_type", "required_count", "required", "note")
_PROJECT_STEP_COLUMNS = frozenset(_columns(ProjectStep)) - {"id"}
_PROJECT_COLUMNS = frozenset(_columns(Project)) - {"id", "uuid"}
_PHOTO_COLUMNS = frozenset(_columns(Photo)) - {"id"}


def _record(record_type, row: sqlite3.Row | None):
    if row is None:
        return None
    return record_type(**{name: row[name] for name in _columns(record_type)})


def _checked(names: Iterable[str], allowed: frozenset[str]) -> list[str]:
    names = list(names)
    for name in names:
        if name not in allowed:
            raise ValueError(f"unknown column: {name!r}")
    return names


def _under_lock(method, conn_of):
    """`method` run under the lock of its connection, found by `conn_of(self)`."""
    @functools.wraps(method)
    def call(self, *args, **kwargs):
        with conn_of(self).locked():
            return method(self, *args, **kwargs)
    return call


def _cursor_conn(cursor):
    return cursor.connection


def _itself(conn):
    return conn


_sqlite_in_transaction = sqlite3.Connection.in_transaction.__get__


def _transaction_open(conn) -> bool:
    """SQLite's own flag for the whole connection; a closed one has no transaction."""
    try:
        return _sqlite_in_transaction(conn)
    except sqlite3.ProgrammingError:
        return False


class _Cursor(sqlite3.Cursor):
    """A cursor whose statements step under its connection's lock."""

    execute = _under_lock(sqlite3.Cursor.execute, _cursor_conn)
    executemany = _under_lock(sqlite3.Cursor.executemany, _cursor_conn)
    executescript = _under_lock(sqlite3.Cursor.executescript, _cursor_conn)
    fetchone = _under_lock(sqlite3.Cursor.fetchone, _cursor_conn)
    fetchmany = _under_lock(sqlite3.Cursor.fetchmany, _cursor_conn)
    fetchall = _under_lock(sqlite3.Cursor.fetchall, _cursor_conn)
    __next__ = _under_lock(sqlite3.Cursor.__next__, _cursor_conn)


class _Connection(sqlite3.Connection):
    """One connection that every thread of the host shares.

    CPython's statement cache hands one prepared statement to whichever thread
    asks for the same SQL; two threads stepping, binding or resetting it at once
    get each other's rows, no rows, or "bad parameter or other API misuse". So
    every statement runs, and is read, under one lock; so does `close`, which
    would otherwise free a statement under a thread that is stepping it.

    SQLite keeps one transaction for the whole connection and cannot tell whose
    it is. A thread that found another's transaction open would leave its own
    commit to it, lose its write when that one rolls back, and read rows never
    committed. So the thread whose statement opens a transaction owns it, and
    keeps the lock until the transaction ends, however it ends: `commit`,
    `rollback`, a COMMIT, ROLLBACK or END statement, `with conn:`, a failure
    after which SQLite rolls back by itself, or `close`. After each locked call
    `_settle_owner` compares SQLite's flag with the owner, so no path is missed.
    Other threads wait for the lock as they would for a second connection's
    transaction: at most `timeout` seconds (the argument of `sqlite3.connect`),
    then "database is locked". `in_transaction` answers for the calling thread.
    """

    def __init__(self, database, timeout=5.0, **kwargs):
        super().__init__(database, timeout=timeout, **kwargs)
        self.timeout = timeout
        self.lock = threading.RLock()
        self._owner = None   # ident of the thread whose transaction is open

    @contextlib.contextmanager
    def locked(self):
        """The lock for one call, waited for at most `timeout` seconds."""
        if not self.lock.acquire(timeout=max(self.timeout, 0)):
            raise sqlite3.OperationalError("database is locked")
        try:
            yield
        finally:
            try:
                self._settle_owner()
            finally:
                self.lock.release()

    def _settle_owner(self) -> None:
        # Runs under the lock, so no other thread can own a transaction now.
        is_open = _transaction_open(self)
        me = threading.get_ident()
        if is_open and self._owner is None:
            self.lock.acquire()   # the one hold more, kept until the transaction ends
            self._owner = me
        elif not is_open and self._owner == me:
            self._owner = None
            self.lock.release()

    @property
    def in_transaction(self) -> bool:
        """True when the calling thread holds an open transaction."""
        return self._owner == threading.get_ident() and _transaction_open(self)

    def cursor(self, factory=_Cursor):
        return super().cursor(factory)

    # The connection's own shortcuts would make a plain cursor.
    def execute(self, *args):
        return self.cursor().execute(*args)

    def executemany(self, *args):
        return self.cursor().executemany(*args)

    def executescript(self, *args):
        return self.cursor().executescript(*args)

    commit = _under_lock(sqlite3.Connection.commit, _itself)
    rollback = _under_lock(sqlite3.Connection.rollback, _itself)
    close = _under_lock(sqlite3.Connection.close, _itself)
    # `with conn:` commits or rolls back in C, past the `commit` and `rollback` above.
    __exit__ = _under_lock(sqlite3.Connection.__exit__, _itself)


class Database:
    """The host's store over one SQLite file."""

    def __init__(self, path: str):
        self.path = str(path)
        self.conn = sqlite3.connect(self.path, check_same_thread=False, factory=_Connection)
        self.conn.row_factory = sqlite3.Row
        self.conn.execute("PRAGMA foreign_keys = ON")
        self.conn.executescript(SCHEMA)
        self.conn.commit()

    def close(self) -> None:
        self.conn.close()

    # -- writes -------------------------------------------------------------
    def _write(self, sql: str, params: Iterable[Any] = ()) -> sqlite3.Cursor:
        return self._write_many([(sql, tuple(params))])

    def _write_many(self, statements: list[tuple[str, tuple]]) -> sqlite3.Cursor | None:
        """Runs the statements and commits, unless the calling thread holds a transaction.

        A write that began the transaction and fails (a statement, or the commit on a
        locked or full database) rolls back, so that the connection is never left
        inside a transaction that holds half of it.
        """
        with self.conn.locked():
            was_open = self.conn.in_transaction
            cur = None
            try:
                for sql, params in statements:
                    cur = self.conn.execute(sql, params)
                if not was_open:
                    self.conn.commit()
            except BaseException:
                if not was_open and self.conn.in_transaction:
                    self._rollback_quietly()
                raise
            return cur

    def _rollback_quietly(self) -> None:
        # The failure that got here is the one the caller needs to see.
        try:
            self.conn.rollback()
        except sqlite3.Error:
            pass

    def _one(self, sql: str, params: Iterable[Any] = ()) -> sqlite3.Row | None:
        return self.conn.execute(sql, tuple(params)).fetchone()

    def _all(self, sql: str, params: Iterable[Any] = ()) -> list[sqlite3.Row]:
        return self.conn.execute(sql, tuple(params)).fetchall()

    # -- meta ---------------------------------------------------------------
    def get_meta(self, key: str) -> str | None:
        row = self._one("SELECT value FROM meta WHERE key = ?", (key,))
        return None if row is None else row["value"]

    def set_meta(self, key: str, value: str) -> None:
        self._write("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)", (key, value))

    # -- templates ----------------------------------------------------------
    def list_templates(self) -> list[Template]:
        return [_record(Template, r) for r in self._all("SELECT * FROM templates ORDER BY id")]

    def get_template(self, template_id: int) -> Template | None:
        return _record(Template, self._one("SELECT * FROM templates WHERE id = ?", (template_id,)))

    def create_template(self, name: str, work_type: str = "", source: str = "user",
                        description: str = "", builtin_key: str | None = None) -> int:
        cur = self._write(
            "INSERT INTO templates (name, work_type, source, description, builtin_key) VALUES (?, ?, ?, ?, ?)",
            (name, work_type, source, description, builtin_key))
        return cur.lastrowid

    def list_template_steps(self, template_id: int) -> list[TemplateStep]:
        rows = self._all("SELECT * FROM template_steps WHERE template_id = ? ORDER BY seq, id", (template_id,))
        return [_record(TemplateStep, r) for r in rows]

    def replace_template_steps(self, template_id: int, rows: Iterable[dict]) -> None:
        statements = [("DELETE FROM template_steps WHERE template_id = ?", (template_id,))]
        for seq, row in enumerate(rows, start=1):
            values = tuple(row.get(c, "") if c not in ("required_count", "required") else row.get(c, 1)
                           for c in _TEMPLATE_STEP_COLUMNS)
            statements.append((
                "INSERT INTO template_steps (template_id, seq, name, phase, kind, work_type, required_count,"
                " required, note) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", (template_id, seq) + values))
        self._write_many(statements)

    # -- projects -----------------------------------------------------------
    def create_project(self, name: str, **values: str) -> int:
        names = _checked(values, _PROJECT_COLUMNS - {"name"})
        cols = ["uuid", "name"] + names
        params = [str(uuid.uuid4()), name] + [values[n] for n in names]
        cur = self._write(f"INSERT INTO projects ({', '.join(cols)}) VALUES ({', '.join('?' * len(cols))})", params)
        return cur.lastrowid

    def get_project(self, project_id: int) -> Project | None:
        return _record(Project, self._one("SELECT * FROM projects WHERE id = ?", (project_id,)))

    def list_projects(self) -> list[Project]:
        return [_record(Project, r) for r in self._all("SELECT * FROM projects ORDER BY id")]

    def project_uid(self, project_id: int) -> str | None:
        row = self._one("SELECT uuid FROM projects WHERE id = ?", (project_id,))
        return None if row is None else row["uuid"].lower()

    # -- categories ---------------------------------------------------------
    def add_category(self, project_id: int, name: str, parent_id: int | None = None) -> int:
        cur = self._write("INSERT INTO categories (project_id, parent_id, name) VALUES (?, ?, ?)",
                          (project_id, parent_id, name))
        return cur.lastrowid

    def category_path_map(self, project_id: int) -> dict[int, str]:
        rows = self._all("SELECT id, parent_id, name FROM categories WHERE project_id = ?", (project_id,))
        by_id = {r["id"]: r for r in rows}
        paths: dict[int, str] = {}
        for cid in by_id:
            parts, seen, cur = [], set(), by_id.get(cid)
            while cur is not None and cur["id"] not in seen:
                seen.add(cur["id"])
                parts.append(cur["name"])
                cur = by_id.get(cur["parent_id"])
            paths[cid] = " / ".join(reversed(parts))
        return paths

    # -- photos -------------------------------------------------------------
    def add_photo(self, project_id: int, **values: Any) -> int:
        names = _checked(values, _PHOTO_COLUMNS - {"project_id"})
        cols = ["project_id"] + names
        params = [project_id] + [values[n] for n in names]
        cur = self._write(f"INSERT INTO photos ({', '.join(cols)}) VALUES ({', '.join('?' * len(cols))})", params)
        return cur.lastrowid

    def list_photos(self, project_id: int) -> list[Photo]:
        rows = self._all("SELECT * FROM photos WHERE project_id = ? ORDER BY id", (project_id,))
        return [_record(Photo, r) for r in rows]

    def get_photo(self, photo_id: int) -> Photo | None:
        return _record(Photo, self._one("SELECT * FROM photos WHERE id = ?", (photo_id,)))

    def update_photo(self, photo_id: int, **values: Any) -> None:
        names = _checked(values, _PHOTO_COLUMNS)
        if not names:
            return
        sets = ", ".join(f"{n} = ?" for n in names)
        self._write(f"UPDATE photos SET {sets} WHERE id = ?", [values[n] for n in names] + [photo_id])

    # -- project steps ------------------------------------------------------
    def list_project_steps(self, project_id: int) -> list[ProjectStep]:
        rows = self._all("SELECT * FROM project_steps WHERE project_id = ? ORDER BY seq, id", (project_id,))
        return [_record(ProjectStep, r) for r in rows]

    def get_project_step(self, step_id: int) -> ProjectStep | None:
        return _record(ProjectStep, self._one("SELECT * FROM project_steps WHERE id = ?", (step_id,)))

    def update_project_step(self, step_id: int, **values: Any) -> None:
        names = _checked(values, _PROJECT_STEP_COLUMNS)
        if not names:
            return
        sets = ", ".join(f"{n} = ?" for n in names)
        self._write(f"UPDATE project_steps SET {sets} WHERE id = ?", [values[n] for n in names] + [step_id])

    def delete_project_step(self, step_id: int) -> None:
        self._write("DELETE FROM project_steps WHERE id = ?", (step_id,))

    def delete_project_steps(self, project_id: int) -> None:
        self._write("DELETE FROM project_steps WHERE project_id = ?", (project_id,))

    def max_project_step_seq(self, project_id: int) -> int:
        row = self._one("SELECT MAX(seq) AS m FROM project_steps WHERE project_id = ?", (project_id,))
        return int(row["m"] or 0)

    def insert_project_steps(self, rows: Iterable[dict]) -> None:
        statements = []
        for row in rows:
            names = _checked(row, _PROJECT_STEP_COLUMNS)
            statements.append((
                f"INSERT INTO project_steps ({', '.join(names)}) VALUES ({', '.join('?' * len(names))})",
                tuple(row[n] for n in names)))
        self._write_many(statements)
