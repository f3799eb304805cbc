"""Stand-in for the host application's database layer.

A small but real store over one SQLite file: the tables and operations that
the core modules call on the host's ``Database`` object. Each thread works on
a connection of its own (``db.conn``), opened at its first use, so that
transactions, what one thread sees of another's, and the wait for another
writer are SQLite's own, as between two programs on the file. Every write the
host makes commits by itself unless the calling thread's connection holds a
transaction. A thread that ends closes its connection, rolling back whatever
it left open.
"""
from __future__ import annotations

import itertools
import os
import sqlite3
import threading
import time
import urllib.parse
import uuid
import weakref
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


# The longest busy wait SQLite takes, in seconds: sqlite3.connect passes
# timeout * 1000 to it as a C int, and a larger value (inf, 1e10) comes out
# negative there, which means no wait at all.
_LONGEST_WAIT = (2 ** 31 - 1) // 1000

# Connections a forked child copied from its parent. Closing or freeing one
# there would roll back, in the parent's files, a transaction that is the
# parent's (SQLite: a connection must not cross a fork), so they stay as they
# are for the child's life.
_INHERITED: list[sqlite3.Connection] = []


class _Connection(sqlite3.Connection):
    """A store connection; the table of open ones refers to it weakly, so that
    it is closed (and leaves the table) when it is freed."""

    __slots__ = ("__weakref__",)


# This process's open connections to store files: key -> (the connection,
# weakly; the file's device and inode; the file's path).
_OPEN: dict[int, tuple[weakref.ref, tuple[int, int], str]] = {}
_keys = itertools.count()

# Files that no connection of this process may use, with the reason: a
# connection of this process (or of an ancestor, up to the fork that made it)
# was inside a transaction on the file when the process forked, or had the
# file open in write-ahead-log mode. SQLite keeps a file's locks per process:
# the child inherits the parent's record of them but not the locks
# themselves, so a connection of the child takes none where the record says
# it holds one already. Its writes then wait for a lock that nobody there will
# release, its reads may mix two of the parent's commits, and under
# write-ahead logging (whose connections hold a shared lock for as long as
# they are open) the parent's last close takes the log away under it.
_FORKED: dict[tuple[int, int], str] = {}
_at_fork: dict[tuple[int, int], str] = {}
_INSIDE = "was inside a transaction"
_IN_WAL = "had the file open in write-ahead-log mode"

_pid = os.getpid()


def _before_fork() -> None:
    global _at_fork
    unsafe: dict[tuple[int, int], str] = {}
    for ref, file, path in list(_OPEN.values()):
        conn = ref()
        if conn is None:   # freed meanwhile
            continue
        try:
            inside = conn.in_transaction
        except sqlite3.ProgrammingError:   # closed meanwhile
            continue
        if inside:
            unsafe[file] = _INSIDE
        elif file not in unsafe and os.path.lexists(_log_of(path)):
            # A log beside the file: it is in write-ahead-log mode. (Its
            # header is not read: closing a descriptor of the file would drop
            # this process's locks on it.)
            unsafe[file] = _IN_WAL
    _at_fork = unsafe


def _forked() -> None:
    global _pid
    _pid = os.getpid()
    for file, reason in _at_fork.items():
        _FORKED.setdefault(file, reason)
    # What is left open here is the parent's.
    _OPEN.clear()


os.register_at_fork(before=_before_fork, after_in_child=_forked)


def _store_file(path) -> str:
    """The file the store is over: `path` made absolute against today's working
    directory, so that a later change of it moves nothing. A name that begins
    with "file:" is a file of that name, never a URI."""
    name = os.fspath(path)
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    if name in ("", ":memory:"):
        return name
    # Joined, not normalised: "link/.." must stay where the system takes it.
    return os.path.join(os.getcwd(), name)


def _log_of(path: str) -> str:
    """The write-ahead log's name, beside the file as SQLite names it (links resolved)."""
    return os.path.realpath(path) + "-wal"


def _file_of(path: str) -> tuple[int, int] | None:
    """The device and inode of the store file at `path`; None where there is none."""
    if path in ("", ":memory:"):
        return None
    try:
        st = os.stat(path)
    except (OSError, ValueError):
        return None
    return st.st_dev, st.st_ino


def _refuse_if_forked(path: str) -> None:
    reason = _FORKED.get(_file_of(path)) if _FORKED else None
    if reason is None:
        return
    if reason == _INSIDE:
        when = "no thread is inside a transaction or a statement on the store"
    else:
        when = "no thread has the store open (every thread's connection closed)"
    raise sqlite3.ProgrammingError(
        f"the store {path!r} cannot be used in this process: it was forked while a connection to the "
        f"file {reason}, and SQLite's locks do not cross a fork. Fork only while {when}, or start the "
        'process with "forkserver" or "spawn".')


def _close_own(conn: sqlite3.Connection, pid: int, key: int) -> None:
    """Closes a thread's connection when its holder goes (the thread ended, or the store closed)."""
    if os.getpid() != pid:
        _INHERITED.append(conn)
        return
    try:
        conn.close()
    except sqlite3.ProgrammingError:
        # Another thread dropped the store and with it this holder; closing
        # here is refused, and the connection closes when it is freed, which
        # cannot happen while its own thread still uses it. Till then it is
        # open, and stays in the table of open ones.
        return
    _OPEN.pop(key, None)


class _Own:
    """One thread's connection to one store, kept in that thread's local data.

    It is in no reference cycle, so it goes, and its finalizer closes the
    connection, the moment its thread ends. (The connection itself would not
    do: it and its statement cache form a cycle that waits for the cycle
    collector, and with it the ended thread's write lock.)
    """

    __slots__ = ("conn", "pid", "finalizer", "__weakref__")

    def __init__(self, conn: sqlite3.Connection, path: str):
        self.conn = conn   # or what the thread put in its place (`Database.conn` set)
        self.pid = _pid
        key = next(_keys)
        file = _file_of(path)
        if file is not None:
            # (The table's own method: a connection may be freed at exit, after
            # this module's names are gone.)
            _OPEN[key] = (weakref.ref(conn, lambda _, key=key, pop=_OPEN.pop: pop(key, None)), file, path)
        self.finalizer = weakref.finalize(self, _close_own, conn, self.pid, key)
        # At exit the main thread must not close the other threads' connections.
        self.finalizer.atexit = False


class Database:
    """The host's store over one SQLite file.

    `path` (a str, bytes or path-like) names the file; it is resolved once, to
    an absolute path, when the store is made, and `Database.path` is that
    resolved path: every thread's connection, `close()` and the fork check use
    that file, whatever the working directory is later. A name that begins
    with "file:" is a file of that name, never a URI. Two names keep SQLite's
    meaning: ":memory:" and "" give each connection a database of its own (in
    memory, or a temporary file that goes when it closes), so the store made
    on either works for the thread that made it, and any other thread gets an
    empty one, without the store's tables.

    `timeout` is how long a statement waits for another connection's write lock
    (another thread's transaction, or another process's) before "database is
    locked", as `sqlite3.connect` takes it; NaN is refused.
    """

    def __init__(self, path, timeout: float = 5.0):
        if timeout != timeout:
            raise ValueError("timeout must be a number of seconds, not NaN")
        self.path = _store_file(path)
        self.timeout = timeout
        self._local = threading.local()
        self._closed = False
        conn = self.conn
        conn.executescript(SCHEMA)
        conn.commit()

    @property
    def conn(self) -> sqlite3.Connection:
        """The calling thread's own connection, opened at its first use."""
        own = getattr(self._local, "own", None)
        if own is not None and own.pid == _pid and not self._closed:
            return own.conn
        return self._open_own(own)

    @conn.setter
    def conn(self, value) -> None:
        # A thread may put a wrapper in place of its own connection; the
        # connection underneath still closes with the thread or the store.
        self.conn
        self._local.own.conn = value

    def _open_own(self, own: _Own | None) -> sqlite3.Connection:
        if own is not None:
            # The store was closed, or this is a forked child's copy of the
            # parent's connection: either way it is not to be used again.
            own.finalizer()
            del self._local.own
        if self._closed:
            raise sqlite3.ProgrammingError("Cannot operate on a closed database.")
        _refuse_if_forked(self.path)
        conn = sqlite3.connect(self.path, timeout=min(self.timeout, _LONGEST_WAIT), factory=_Connection)
        try:
            conn.row_factory = sqlite3.Row
            conn.execute("PRAGMA foreign_keys = ON")
            own = _Own(conn, self.path)
        except BaseException:
            conn.close()
            raise
        self._local.own = own
        return conn

    def close(self) -> None:
        """Closes the calling thread's connection now, and every other thread's
        at that thread's next use of the store or when it ends, whichever
        comes first: a connection is closed only by its own thread, never
        under a statement that it is stepping.

        When it returns, the store file itself holds every write committed
        before it, under either journal mode: a write-ahead log that another
        thread's connection keeps open is copied into the file first. A reader
        that holds the copy back is waited for, at most the store's timeout,
        then "database is locked" (the store is closed all the same, and a
        second close() tries the copy again). The copied log is then emptied,
        unless another thread is inside a transaction on the store, so that a
        file put in the store file's place (a backup restored) opens as it is.
        Outside write-ahead logging there is no log, and close() waits for
        nothing.
        """
        self._closed = True
        own = getattr(self._local, "own", None)
        if own is not None:
            own.finalizer()
            del self._local.own
        self._write_back_log()

    def _write_back_log(self) -> None:
        """Copies every committed frame of the write-ahead log into the store
        file, then empties the log if nothing holds it."""
        file = _file_of(self.path)
        if file is None or file in _FORKED or not os.path.lexists(_log_of(self.path)):
            return   # no file, one that nothing in this process may touch, or no log
        timeout = min(self.timeout, _LONGEST_WAIT)
        try:
            # mode=rw: a store file removed meanwhile is not made again.
            uri = "file:" + urllib.parse.quote(os.fsencode(self.path)) + "?mode=rw"
            conn = sqlite3.connect(uri, uri=True, timeout=timeout, isolation_level=None)
        except sqlite3.OperationalError:
            return   # no file left to write back into
        try:
            # A passive checkpoint waits for no writer: another thread's open
            # transaction holds nothing committed. Only a reader of an older
            # state holds back the frames after it, so those are retried
            # until it is gone.
            deadline = time.monotonic() + timeout
            pause = 0.001
            while True:
                busy, in_log, copied = conn.execute("PRAGMA wal_checkpoint(PASSIVE)").fetchone()
                if not busy and in_log == copied:   # (0, -1, -1) outside WAL mode
                    break
                if time.monotonic() >= deadline:
                    raise sqlite3.OperationalError(
                        "database is locked: the store is closed, but a reader kept its write-ahead log "
                        "from being copied into the file")
                time.sleep(pause)
                pause = min(pause * 2, 0.05)
            # Emptied, the log has nothing that a connection still open here
            # (a pool thread's, closed at its next use) could later lay over
            # another file put at this name. Another thread's transaction
            # holds it; that is not waited for.
            conn.execute("PRAGMA busy_timeout = 0")
            conn.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchone()
        except sqlite3.OperationalError as e:
            if getattr(e, "sqlite_errorcode", 0) & 0xFF != sqlite3.SQLITE_READONLY:
                raise
            # This process may only read the file, so it wrote nothing to copy.
        finally:
            conn.close()

    # -- writes -------------------------------------------------------------
    def _write(self, sql: str, params: Iterable[Any] = ()) -> sqlite3.Cursor:
        return self._write_many([(sql, tuple(params))])

    def _write_many(self, statements: list[tuple[str, tuple]]) -> sqlite3.Cursor | None:
        """Runs the statements, all or none of them, and commits, unless the
        calling thread holds a transaction.

        Several statements run in a savepoint of their own, whatever the
        connection's `isolation_level` or `autocommit`: inside the thread's
        transaction a failure undoes the store's part alone. A write that began
        the transaction and fails (a statement, or the commit on a locked or
        full database) rolls back, so that the connection is never left inside
        a transaction that holds half of it.
        """
        conn = self.conn
        was_open = conn.in_transaction
        several = len(statements) > 1
        cur = None
        try:
            if several:
                conn.execute("SAVEPOINT vantiro_store_write")
            for sql, params in statements:
                cur = conn.execute(sql, params)
            if several:
                conn.execute("RELEASE vantiro_store_write")   # commits where it began the transaction
            if not was_open:
                conn.commit()
        except BaseException:
            if was_open:
                if several:
                    self._undo_savepoint(conn)
            elif conn.in_transaction:
                self._rollback_quietly(conn)
            raise
        return cur

    @staticmethod
    def _undo_savepoint(conn: sqlite3.Connection) -> None:
        # A failure that SQLite answers by rolling back the whole transaction
        # (a full disk, an I/O error) has taken the savepoint with it.
        try:
            conn.execute("ROLLBACK TO vantiro_store_write")
            conn.execute("RELEASE vantiro_store_write")
        except sqlite3.Error:
            pass

    @staticmethod
    def _rollback_quietly(conn: sqlite3.Connection) -> None:
        # The failure that got here is the one the caller needs to see. (The
        # statement, not rollback(): under autocommit=True that does nothing.)
        try:
            conn.execute("ROLLBACK")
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
