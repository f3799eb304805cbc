"""The import ledger: events, rows and head in their exact form, the chain,
one event per photo, and the transactions and savepoint of the three ways
an import is recorded."""
import hashlib
import json
import os
import sqlite3

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import ledger_writes_child as w
from ledger_support import Trace, add_photos, file_sha, kid_of, ledger_rows, new_key
from vantiro.core import authenticity as au
from vantiro.core import paths

HEX = "0123456789abcdef" * 4
EVENT_KEYS = ["basis", "file_rel", "imported_at", "photo_id", "prev_event_sha256", "profile", "seq", "sha256", "sig"]


@pytest.fixture
def photos(store):
    pid = store.create_project("p")
    return add_photos(store, pid, 5)


def head(db):
    return db.get_meta("auth_ledger_head")


def other_connection(db):
    return sqlite3.connect(db.path)


def test_constants():
    assert (au.IMPORT_PROFILE, au.BASIS_IMPORT, au.BASIS_BACKFILL, au._META_LEDGER_HEAD) == (
        "vantiro-import-1", "import", "backfill", "auth_ledger_head")


@pytest.mark.parametrize("rel, expected", [(None, ""), ("", ""), ("a\\b\\c.jpg", "a/b/c.jpg"), ("a/b", "a/b")])
def test_norm_rel(rel, expected):
    assert au._norm_rel(rel) == expected


def test_first_events_in_their_exact_form(store, photos):
    seq = au.record_import(store, photos[0])
    assert seq == 1
    (row,) = ledger_rows(store)
    event = json.loads(row["event_json"])
    assert list(event) == EVENT_KEYS
    assert row["event_json"] == json.dumps(event, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    assert row["event_sha256"] == hashlib.sha256(row["event_json"].encode()).hexdigest()
    assert row["seq"] == 1 and row["photo_id"] == photos[0]
    photo = store.get_photo(photos[0])
    assert {k: v for k, v in event.items() if k not in ("imported_at", "sig")} == {
        "basis": "import", "file_rel": photo.file_path, "photo_id": photos[0], "prev_event_sha256": None,
        "profile": "vantiro-import-1", "seq": 1, "sha256": file_sha(photo.file_path)}
    assert au._parse_iso(event["imported_at"]) is not None and "." not in event["imported_at"]
    assert head(store) == '{"seq": 1, "sha256": "%s"}' % row["event_sha256"]
    parsed = au.parse_record(row["event_json"])
    assert au.record_sha256(parsed) == row["event_sha256"]
    assert au.verify_record_signature(parsed, au.load_desktop_key().public_key())
    assert au._desktop_keys(store) == {au.desktop_key_id(): json.loads(store.get_meta("auth_desktop_pubkeys"))[
        au.desktop_key_id()]}


CLOCK_CHECK = """
import datetime, os, sys, time
time.tzset()
from vantiro.core import paths, authenticity as au
from vantiro.core.database import Database
paths.set_dirs(data=sys.argv[1])
db = Database(os.path.join(paths.data_dir(), 's.db'))
au.ensure_schema(db)
key = au.import_ledger_key(db)
db.conn.execute('BEGIN')
# An offset with seconds is written as the same instant in the whole-minute
# offset nearest to zero.
def local_now():
    now = datetime.datetime.now().astimezone()
    seconds = int(now.utcoffset().total_seconds())
    minutes = abs(seconds) // 60 * (1 if seconds >= 0 else -1)
    return now.astimezone(datetime.timezone(datetime.timedelta(minutes=minutes))).isoformat(timespec='seconds')
before = local_now()
au.append_import_record(db, key, 1, 'a.jpg', 'a' * 64)
after = local_now()
stamp = au.parse_record(db.conn.execute('SELECT event_json FROM import_ledger').fetchone()[0])['imported_at']
result = au.verify_ledger(db)
print(stamp in (before, after) and au._parse_iso(stamp) is not None and result.ok, stamp, result.problems,
      result.bad)
"""


@pytest.mark.parametrize("zone", ["Asia/Tokyo", "America/St_Johns", "Asia/Kathmandu", "America/Los_Angeles", "UTC",
                                  "XST-5:30:15", "YST+3:07:09"])
def test_imported_at_is_the_local_time_with_its_offset(tmp_path, zone):
    """The stamp is the local time with its offset, in zones with odd offsets too (west of UTC, on it, and
    offsets with seconds, written as the same instant in a whole-minute offset), and the ledger reads it back
    clean."""
    import subprocess
    import sys
    from conftest import ROOT
    env = dict(os.environ, TZ=zone, PYTHONPATH=str(ROOT / "python"))
    result = subprocess.run([sys.executable, "-c", CLOCK_CHECK, str(tmp_path)], capture_output=True, text=True,
                            env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("True "), result.stdout


def test_chain_links_and_head(store, photos):
    seqs = [au.record_import(store, p) for p in photos]
    assert seqs == [1, 2, 3, 4, 5]
    rows = ledger_rows(store)
    prev = None
    for row in rows:
        event = json.loads(row["event_json"])
        assert event["prev_event_sha256"] == prev and event["seq"] == row["seq"]
        prev = row["event_sha256"]
    assert json.loads(head(store)) == {"seq": 5, "sha256": rows[-1]["event_sha256"]}


def test_one_event_per_photo(store, photos):
    assert au.record_import(store, photos[0]) == 1
    before = head(store)
    assert au.record_import(store, str(photos[0])) == 1
    assert len(ledger_rows(store)) == 1 and head(store) == before
    key = au.import_ledger_key(store)
    store.conn.execute("BEGIN")
    assert au.append_import_record(store, key, photos[0], "x.jpg", HEX) == 1
    store.conn.commit()
    assert len(ledger_rows(store)) == 1


def test_record_import_refusals(store, photos):
    with pytest.raises(ValueError) as info:
        au.record_import(store, "99")
    assert str(info.value) == "写真が見つかりません: 99" and type(info.value) is ValueError
    assert ledger_rows(store) == [] and not os.path.exists(au._keys_dir())
    au.record_import(store, photos[0])
    os.unlink(os.path.join(paths.data_dir(), store.get_photo(photos[0]).file_path))
    without_file = store.add_photo(store.get_photo(photos[0]).project_id)
    for pid in (photos[0], without_file):
        with pytest.raises(ValueError, match="^原本ファイルが見つかりません$"):
            au.record_import(store, pid)


def test_composite_hash_only_for_the_devices_composite(store):
    pid = store.create_project("p")
    data = paths.data_dir()
    for name in ("o1.jpg", "o2.jpg", "o3.jpg", "bb.jpg"):
        with open(os.path.join(data, name), "wb") as f:
            f.write(name.encode())
    camera = store.add_photo(pid, file_path="o1.jpg", blackboard_path="bb.jpg", bb_is_camera=1)
    host_made = store.add_photo(pid, file_path="o2.jpg", blackboard_path="bb.jpg", bb_is_camera=0)
    missing = store.add_photo(pid, file_path="o3.jpg", blackboard_path="gone.jpg", bb_is_camera=1)
    for p in (camera, host_made, missing):
        au.record_import(store, p)
    events = [json.loads(r["event_json"]) for r in ledger_rows(store)]
    assert events[0]["composite_sha256"] == file_sha("bb.jpg")
    assert list(events[0]) == ["basis", "composite_sha256"] + EVENT_KEYS[1:]
    assert "composite_sha256" not in events[1] and "composite_sha256" not in events[2]


@pytest.mark.parametrize("composite", [None, ""])
def test_append_event_leaves_out_an_empty_composite(store, composite):
    au.ensure_schema(store)
    key = new_key()
    store.conn.execute("BEGIN")
    au._append_event(store, key, "7", "a\\b.jpg", HEX, "backfill", composite_sha256=composite)
    store.conn.commit()
    (row,) = ledger_rows(store)
    event = json.loads(row["event_json"])
    assert "composite_sha256" not in event and event["photo_id"] == 7 and row["photo_id"] == 7
    assert event["file_rel"] == "a/b.jpg" and event["basis"] == "backfill"


def test_events_made_through_replaced_functions_are_the_same(store, monkeypatch):
    """The module's names as the test replaces them are the ones used."""
    au.ensure_schema(store)
    key = new_key()
    monkeypatch.setattr(au, "_now_iso", lambda: "2026-01-02T03:04:05+09:00")
    calls = []
    real_sign = au.sign_record

    def sign_record(record, private_key):
        calls.append(dict(record))
        return real_sign(record, private_key)

    monkeypatch.setattr(au, "sign_record", sign_record)
    store.conn.execute("BEGIN")
    au._append_event(store, key, 1, "a.jpg", HEX, "import")
    monkeypatch.undo()
    monkeypatch.setattr(au, "_now_iso", lambda: "2026-01-02T03:04:05+09:00")
    au._append_event(store, key, 2, "b.jpg", HEX, "import")
    store.conn.commit()
    rows = ledger_rows(store)
    assert len(calls) == 1 and calls[0]["imported_at"] == "2026-01-02T03:04:05+09:00"
    for row in rows:
        event = au.parse_record(row["event_json"])
        assert event["imported_at"] == "2026-01-02T03:04:05+09:00"
        assert au.verify_record_signature(event, key.public_key())
        assert au.record_sha256(event) == row["event_sha256"]


# -- transactions ----------------------------------------------------------

def test_record_import_opens_and_commits_its_own_transaction(store, photos):
    with Trace(store) as t:
        au.record_import(store, photos[0])
    assert t.count("BEGIN IMMEDIATE") == 1 and not store.conn.in_transaction
    assert other_connection(store).execute("SELECT COUNT(*) FROM import_ledger").fetchone()[0] == 1


def test_record_import_inside_the_callers_transaction(store, photos):
    au.ensure_schema(store)
    store.conn.commit()
    store.conn.execute("BEGIN")
    with Trace(store) as t:
        au.record_import(store, photos[0])
    assert t.count("BEGIN") == 0 and t.count("COMMIT") == 0 and t.count("ROLLBACK") == 0
    assert store.conn.in_transaction
    assert other_connection(store).execute("SELECT COUNT(*) FROM import_ledger").fetchone()[0] == 0
    store.conn.commit()
    assert other_connection(store).execute("SELECT COUNT(*) FROM import_ledger").fetchone()[0] == 1


def test_record_import_rolls_back_everything_on_failure(store, photos, monkeypatch):
    real = au._append_event

    def append_then_fail(*args, **kwargs):
        real(*args, **kwargs)
        raise sqlite3.OperationalError("disk I/O error")

    monkeypatch.setattr(au, "_append_event", append_then_fail)
    with pytest.raises(sqlite3.OperationalError):
        au.record_import(store, photos[0])
    assert not store.conn.in_transaction
    assert ledger_rows(store) == [] and head(store) is None and store.get_meta("auth_desktop_pubkeys") is None


def test_append_import_record_needs_a_transaction(store, photos):
    key = au.import_ledger_key(store)
    with Trace(store) as t, pytest.raises(RuntimeError) as info:
        au.append_import_record(store, key, photos[0], "a.jpg", HEX)
    assert str(info.value) == "append_import_record はトランザクション内で呼ぶ" and t.statements == []


@pytest.mark.parametrize("sha, rel, error", [
    (HEX.upper(), "a.jpg", ValueError), (HEX[:-1], "a.jpg", ValueError), (HEX + "\n", "a.jpg", ValueError),
    (HEX + "0", "a.jpg", ValueError), (None, "a.jpg", ValueError), (HEX.encode(), "a.jpg", ValueError),
    ("g" * 64, "a.jpg", ValueError), (HEX, None, TypeError), (HEX, b"a.jpg", TypeError), (HEX, 7, TypeError),
])
def test_append_import_record_refuses_values_that_would_stay_false_alarms(store, photos, sha, rel, error):
    key = au.import_ledger_key(store)
    store.conn.execute("BEGIN")
    with Trace(store) as t, pytest.raises(error):
        au.append_import_record(store, key, photos[0], rel, sha)
    assert t.statements == [] and store.conn.in_transaction
    store.conn.rollback()
    assert ledger_rows(store) == []


# Values as a host may hand them in: plain, of text and number subclasses,
# and mappings whose keys or items() read differently at each look.
CALLER_VALUES = {
    "basis": [lambda: "import", lambda: "backfill", lambda: w.K("import"), lambda: "other", lambda: ["import"],
              lambda: {w.K("a"): 1, w.K("a"): 2}, lambda: w.RepeatedItems(a=1), lambda: 1.5,
              lambda: w.Changing([("a", 1)], [("a", w.nested(100))])],
    "sha": [lambda: HEX, lambda: w.Text(HEX), lambda: HEX + "\n", lambda: HEX.upper(), lambda: None,
            lambda: w.Changing([("a", 1)], [("a", 2)])],
    "composite": [lambda: None, lambda: "", lambda: "b" * 64, lambda: w.Text("c" * 64), lambda: "x",
                  lambda: w.RepeatedItems(a=1)],
    "rel": [lambda: "a.jpg", lambda: "a\\b.jpg", lambda: w.Text("p\\q.jpg"), lambda: w.Rel("b.jpg"),
            lambda: None, lambda: ""],
}


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_every_write_the_ledger_accepts_verifies_clean(store, data):
    """Whatever the caller hands in, an append either stores an event that
    verify_ledger reads back clean or is refused with nothing stored."""
    key = au.import_ledger_key(store)
    pick = {name: data.draw(st.sampled_from(makers))() for name, makers in CALLER_VALUES.items()}
    before = (ledger_rows(store), head(store))
    photo_id = len(before[0]) + 1000   # a photo without an event
    store.conn.execute("BEGIN")
    try:
        if data.draw(st.booleans()):
            au._append_event(store, key, photo_id, pick["rel"], pick["sha"], pick["basis"],
                             composite_sha256=pick["composite"])
        else:
            au.append_import_record(store, key, photo_id, pick["rel"], pick["sha"])
        accepted = True
    except (ValueError, TypeError):
        accepted = False
    store.conn.commit()
    result = au.verify_ledger(store)
    assert result.ok and not result.bad and not result.problems, (pick, result.bad, result.problems)
    if accepted:
        assert len(ledger_rows(store)) == len(before[0]) + 1
    else:
        assert (ledger_rows(store), head(store)) == before


def test_append_import_record_in_the_hosts_import_transaction(store, photos):
    key = au.import_ledger_key(store)
    assert kid_of(key) in au._desktop_keys(store)
    store.conn.execute("BEGIN")
    with Trace(store) as t:
        for p in photos:
            rel = store.get_photo(p).file_path
            assert au.append_import_record(store, key, p, rel.replace("/", "\\"), file_sha(rel)) == p
    assert t.count("SAVEPOINT import_ledger_append") == 5 and t.count("RELEASE import_ledger_append") == 5
    assert t.count("COMMIT") == 0 and t.count("BEGIN") == 0
    store.conn.commit()
    events = [json.loads(r["event_json"]) for r in ledger_rows(store)]
    assert [e["file_rel"] for e in events] == [store.get_photo(p).file_path for p in photos]
    assert all(e["basis"] == "import" and "composite_sha256" not in e for e in events)


def test_failed_append_returns_to_its_savepoint(store, photos, monkeypatch):
    au.ensure_schema(store)
    store.conn.commit()
    key = new_key()   # not registered yet: the failed call registers it first
    store.conn.execute("BEGIN")
    earlier = store.add_photo(store.get_photo(photos[0]).project_id, file_path="earlier.jpg")
    assert au.append_import_record(store, key, photos[0], "a.jpg", HEX) == 1
    registry = store.get_meta("auth_desktop_pubkeys")
    real = au._append_event
    other = new_key()

    def append_then_fail(db, k, *args, **kwargs):
        au._register_desktop_key(db, other)
        real(db, k, *args, **kwargs)
        raise sqlite3.IntegrityError("UNIQUE constraint failed: import_ledger.seq")

    monkeypatch.setattr(au, "_append_event", append_then_fail)
    with Trace(store) as t, pytest.raises(sqlite3.IntegrityError):
        au.append_import_record(store, key, photos[1], "b.jpg", HEX)
    assert t.statements[-2:] == ["ROLLBACK TO import_ledger_append", "RELEASE import_ledger_append"]
    assert store.conn.in_transaction
    assert store.get_photo(earlier) is not None and len(ledger_rows(store)) == 1
    assert store.get_meta("auth_desktop_pubkeys") == registry and json.loads(head(store))["seq"] == 1
    monkeypatch.undo()
    assert au.append_import_record(store, key, photos[1], "b.jpg", HEX) == 2   # the transaction still works
    store.conn.commit()
    assert [r["photo_id"] for r in ledger_rows(store)] == photos[:2]


def test_no_savepoint_statement_once_the_store_ended_the_transaction(store, photos, monkeypatch):
    key = au.import_ledger_key(store)

    def store_gave_up(db, *args, **kwargs):
        db.conn.rollback()
        raise sqlite3.OperationalError("database or disk is full")

    monkeypatch.setattr(au, "_append_event", store_gave_up)
    store.conn.execute("BEGIN")
    with Trace(store) as t, pytest.raises(sqlite3.OperationalError):
        au.append_import_record(store, key, photos[0], "a.jpg", HEX)
    assert not any("import_ledger_append" in s for s in t.statements[1:])


def test_import_ledger_key_registers_and_commits_only_its_own(store):
    with Trace(store) as t:
        key = au.import_ledger_key(store)
    assert t.count("BEGIN IMMEDIATE") == 1 and t.count("COMMIT") == 1
    assert list(au._desktop_keys(store)) == [kid_of(key)]
    store.conn.execute("BEGIN")
    with Trace(store) as t:
        assert kid_of(au.import_ledger_key(store)) == kid_of(key)
    assert t.count("BEGIN") == 0 and t.count("COMMIT") == 0 and store.conn.in_transaction
    store.conn.rollback()


def test_import_ledger_key_answers_none_but_lets_interruptions_through(store, monkeypatch):
    for error in (ValueError("x"), OSError("x"), RuntimeError("x"), sqlite3.OperationalError("locked")):
        def fail(create=True, error=error):
            raise error
        monkeypatch.setattr(au, "load_desktop_key", fail)
        assert au.import_ledger_key(store) is None
    monkeypatch.undo()
    monkeypatch.setattr(au, "_register_desktop_key", lambda db, key: (_ for _ in ()).throw(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        au.import_ledger_key(store)
    assert not store.conn.in_transaction


def test_signing_refusal_rolls_back(store, photos):
    from cryptography.hazmat.primitives.asymmetric import rsa
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    au.ensure_schema(store)
    store.conn.execute("BEGIN")
    with pytest.raises(ValueError, match="^P-256 の秘密鍵ではありません$"):
        au.append_import_record(store, key, photos[0], "a.jpg", HEX)
    store.conn.commit()
    assert ledger_rows(store) == [] and store.get_meta("auth_desktop_pubkeys") is None


FORK_CHECK = """
import base64, os, sys
from cryptography.hazmat.primitives.asymmetric import ec
from vantiro.core import paths, authenticity as au
from vantiro.core.database import Database
paths.set_dirs(data=sys.argv[1])
key = ec.generate_private_key(ec.SECP256R1())

def r_of_new_event(name):
    db = Database(os.path.join(paths.data_dir(), name))
    au.ensure_schema(db)
    db.conn.execute('BEGIN')
    au._append_event(db, key, 1, 'a.jpg', 'a' * 64, 'import')
    text = db.conn.execute('SELECT event_json FROM import_ledger').fetchone()[0]
    db.conn.rollback()
    db.close()
    event = au.parse_record(text)
    assert au.verify_record_signature(event, key.public_key())
    return base64.b64decode(event['sig'])[:32].hex()

first = r_of_new_event('parent0.db')
read, write = os.pipe()
pid = os.fork()
if pid == 0:
    os.write(write, r_of_new_event('child.db').encode())
    os._exit(0)
os.waitpid(pid, 0)
child = os.read(read, 64).decode()
parent = r_of_new_event('parent1.db')
print(len({first, child, parent}) == 3, first[:8], child[:8], parent[:8])
"""


def test_a_forked_process_never_signs_with_its_parents_nonces(tmp_path):
    """r depends on the nonce alone: parent and child signatures must differ in r."""
    import subprocess
    import sys
    from conftest import ROOT
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    result = subprocess.run([sys.executable, "-c", FORK_CHECK, str(tmp_path)], capture_output=True, text=True,
                            env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("True "), result.stdout


def test_many_events_have_distinct_valid_signatures(store):
    au.ensure_schema(store)
    key = new_key()
    store.conn.execute("BEGIN")
    for i in range(1, 151):   # more than one batch of nonces
        au._append_event(store, key, i, "a.jpg", HEX, "import")
    store.conn.commit()
    events = [au.parse_record(r["event_json"]) for r in ledger_rows(store)]
    assert all(au.verify_record_signature(e, key.public_key()) for e in events)
    assert len({e["sig"][:43] for e in events}) == 150


@pytest.mark.parametrize("form", [
    '{{"{kid}":"{spki}"}}', '{{ "{kid}" : "{spki}" }}', '{{"\\u00{hex}{rest}": "{spki}"}}',
    '{{"0000000000000000": 5, "{kid}": "{spki}"}}',
])
def test_a_registered_key_in_any_json_form_is_found(store, form):
    """However the stored registry is spelled, a registered key is not registered again."""
    key = new_key()
    kid = kid_of(key)
    import base64
    spki = base64.b64encode(au.spki_der(key.public_key())).decode()
    text = form.format(kid=kid, spki=spki, hex=format(ord(kid[0]), "02x"), rest=kid[1:])
    store.set_meta("auth_desktop_pubkeys", text)
    store.conn.execute("BEGIN IMMEDIATE")
    before = store.conn.total_changes
    assert au._register_desktop_key(store, key) == kid
    assert store.conn.total_changes == before
    store.conn.rollback()
    assert store.get_meta("auth_desktop_pubkeys") == text


def test_threads_sign_with_one_key_into_their_own_stores(tmp_path):
    """One key object shared by threads (each with its own store): every
    signature is valid and no two share a nonce."""
    import threading
    from vantiro.core.database import Database
    key = new_key()
    sigs, errors = [], []

    def work(n):
        db = Database(str(tmp_path / f"t{n}.db"))
        try:
            au.ensure_schema(db)
            db.conn.execute("BEGIN")
            for i in range(1, 101):
                au._append_event(db, key, i, f"t{n}/{i}.jpg", HEX, "import")
            db.conn.commit()
            for row in ledger_rows(db):
                event = au.parse_record(row["event_json"])
                if not au.verify_record_signature(event, key.public_key()):
                    errors.append(("bad signature", n, row["seq"]))
                sigs.append(event["sig"][:43])
        except BaseException as e:   # pragma: no cover - reported below
            errors.append(e)
        finally:
            db.close()

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and len(sigs) == 400 and len(set(sigs)) == 400
