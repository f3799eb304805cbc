"""Authenticity tables, device pinning, the capture store and rejections."""
import base64
import hashlib
import json
import os
import re
import sqlite3

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

from capture_records import HEX_A, Device, body_1, canonical, record_hash, sign

import vantiro.core.authenticity as auth

DEVICE = Device()
OTHER = Device()
TABLES = ("auth_devices", "capture_records", "import_ledger", "capture_rejections")
ISO_SECONDS = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")


class CountingConn:
    """The host's connection, counting commits."""

    def __init__(self, conn):
        self._conn = conn
        self.commits = 0

    def commit(self):
        self.commits += 1
        self._conn.commit()

    def __getattr__(self, name):
        return getattr(self._conn, name)


@pytest.fixture
def db(store):
    store.conn = CountingConn(store.conn)
    return store


def committed(db, sql, params=()):
    """Rows as another connection sees them (only what was committed)."""
    other = sqlite3.connect(db.path)
    try:
        return other.execute(sql, params).fetchall()
    finally:
        other.close()


@pytest.fixture
def photo(db):
    """A photo with an original file and a camera-made composite."""
    from vantiro.core import paths
    project = db.create_project("現場")
    data = paths.data_dir()
    with open(os.path.join(data, "p1.jpg"), "wb") as f:
        f.write(b"original bytes")
    with open(os.path.join(data, "p1_bb.jpg"), "wb") as f:
        f.write(b"composite bytes")
    photo_id = db.add_photo(project, file_path="p1.jpg", blackboard_path="p1_bb.jpg", bb_is_camera=1)
    db.conn.commits = 0
    return photo_id


ORIGINAL = hashlib.sha256(b"original bytes").hexdigest()
COMPOSITE = hashlib.sha256(b"composite bytes").hexdigest()


def record_for(device=DEVICE, **changes):
    changes.setdefault("original_sha256", ORIGINAL)
    return sign(body_1(device, **changes), device)


# --- tables -----------------------------------------------------------------------

def test_schema_statements_are_the_stored_definitions(db):
    assert len(auth._DDL) == 7
    auth.ensure_schema(db)
    auth.ensure_schema(db)
    stored = dict(committed(db, "SELECT name, sql FROM sqlite_master"))
    names = ["auth_devices", "capture_records", "idx_capture_records_key", "import_ledger",
             "idx_import_ledger_photo", "capture_rejections", "idx_capture_rejections_photo"]
    for name, statement in zip(names, auth._DDL):
        assert stored[name] == statement.replace(" IF NOT EXISTS", "")
    assert db.conn.commits == 0
    columns = {t: [r[1] for r in committed(db, f"PRAGMA table_info({t})")] for t in TABLES}
    assert columns == {
        "auth_devices": ["device_key_id", "pubkey_spki", "first_seen", "label"],
        "capture_records": ["photo_id", "device_key_id", "seq", "record_json", "received_at"],
        "import_ledger": ["seq", "photo_id", "event_json", "event_sha256"],
        "capture_rejections": ["id", "photo_id", "reason", "record_text", "received_at"],
    }
    assert auth.REJECTION_TEXT_MAX == 65536


def test_empty_registry(db):
    assert auth.pinned_devices(db) == {}
    assert auth.list_devices(db) == []
    assert auth.get_capture_record(db, 1) is None
    assert auth.capture_rejections(db) == {}


# --- pinning --------------------------------------------------------------------

def test_pin_same_key_in_both_forms(db):
    assert auth.pin_device(db, DEVICE.der) == DEVICE.kid
    assert db.conn.commits == 1
    assert auth.pin_device(db, DEVICE.b64) == DEVICE.kid
    assert auth.pin_device(db, bytearray(DEVICE.der), None) == DEVICE.kid
    assert db.conn.commits == 1
    rows = committed(db, "SELECT device_key_id, pubkey_spki, first_seen, label FROM auth_devices")
    assert len(rows) == 1
    kid, spki, first_seen, label = rows[0]
    assert (kid, spki, label) == (DEVICE.kid, DEVICE.b64, "")
    assert ISO_SECONDS.match(first_seen)
    assert auth.pinned_devices(db) == {DEVICE.kid: DEVICE.b64}
    assert auth.list_devices(db) == [{"device_key_id": DEVICE.kid, "pubkey_spki": DEVICE.b64,
                                      "first_seen": first_seen, "label": ""}]


def test_labels(db):
    auth.pin_device(db, DEVICE.b64)
    auth.pin_device(db, DEVICE.b64, "A")
    assert auth.list_devices(db)[0]["label"] == "A"
    auth.pin_device(db, DEVICE.b64, label="B")
    auth.pin_device(db, DEVICE.b64, "")
    auth.pin_device(db, DEVICE.b64, "B")
    assert committed(db, "SELECT label FROM auth_devices") == [("B",)]
    assert db.conn.commits == 3


def test_pin_refuses_what_is_not_a_p256_key(db):
    p384 = ec.generate_private_key(ec.SECP384R1()).public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    with pytest.raises(ValueError, match="^P-256 の公開鍵ではありません$"):
        auth.pin_device(db, p384)
    with pytest.raises(ValueError, match="^公開鍵\\(SPKI\\) が標準 base64 ではありません$"):
        auth.pin_device(db, DEVICE.b64 + "\n")
    with pytest.raises(ValueError, match="^公開鍵\\(SPKI\\) がありません$"):
        auth.pin_device(db, None)
    assert auth.list_devices(db) == []
    assert db.conn.commits == 0


@pytest.mark.parametrize("stored", [OTHER.b64, "not base64"])
def test_pin_conflict(db, stored):
    auth.ensure_schema(db)
    db.conn.execute("INSERT INTO auth_devices VALUES (?, ?, ?, ?)", (DEVICE.kid, stored, "2024-01-01T00:00:00+09:00", ""))
    db.conn.commit()
    with pytest.raises(auth.AuthenticityError) as err:
        auth.pin_device(db, DEVICE.der, "label")
    assert err.value.args == (f"鍵ID {DEVICE.kid} には別の公開鍵が登録済みです（別の鍵で署名された記録）",)
    assert committed(db, "SELECT pubkey_spki, label FROM auth_devices") == [(stored, "")]


def test_list_devices_order(db):
    auth.ensure_schema(db)
    rows = [("bbbb", "x", "2024-01-02T00:00:00+09:00", None), ("cccc", "x", "2024-01-01T00:00:00+09:00", "c"),
            ("aaaa", "x", "2024-01-02T00:00:00+09:00", "a")]
    db.conn.executemany("INSERT INTO auth_devices VALUES (?, ?, ?, ?)", rows)
    assert [d["device_key_id"] for d in auth.list_devices(db)] == ["cccc", "aaaa", "bbbb"]
    assert auth.list_devices(db)[2]["label"] is None


# --- the capture store ---------------------------------------------------------------

@pytest.mark.parametrize("form", [lambda r: r, json.dumps, lambda r: json.dumps(r).encode("utf-8")])
def test_store_forms_and_first_use_pin(db, photo, form):
    record = record_for(composite_sha256=COMPOSITE)
    v = auth.store_capture_record(db, photo, form(record))
    assert (v.ok, v.key_status, v.original_ok, v.composite_ok) == (True, "pinned-match", True, True)
    assert v.warnings == ["初めての端末鍵のため登録しました（初回信頼）"]
    assert db.conn.commits == 2
    assert committed(db, "SELECT device_key_id, label FROM auth_devices") == [(DEVICE.kid, "")]
    row = committed(db, "SELECT photo_id, device_key_id, seq, record_json, received_at FROM capture_records")[0]
    assert row[:4] == (photo, DEVICE.kid, 1, canonical(record).decode("utf-8"))
    assert ISO_SECONDS.match(row[4])
    assert auth.get_capture_record(db, str(photo)) == record


def test_same_record_twice_and_another_record(db, photo):
    record = record_for()
    auth.store_capture_record(db, photo, record)
    commits = db.conn.commits
    again = auth.store_capture_record(db, photo, json.dumps(record))
    assert (again.record_sha256, again.warnings, again.key_status) == (record_hash(record), [], "pinned-match")
    assert db.conn.commits == commits
    other = record_for(captured_at="2024-05-01T11:00:00+09:00")
    with pytest.raises(auth.AuthenticityError, match="^この写真には別の撮影記録が登録済みです$"):
        auth.store_capture_record(db, photo, other)
    assert auth.get_capture_record(db, photo) == record


def test_changed_original_after_storing(db, photo):
    from vantiro.core import paths
    record = record_for()
    auth.store_capture_record(db, photo, record)
    with open(os.path.join(paths.data_dir(), "p1.jpg"), "ab") as f:
        f.write(b"edited")
    with pytest.raises(auth.AuthenticityError,
                       match="^撮影記録の原本ハッシュがこの写真と一致しません（別の写真の記録）$"):
        auth.store_capture_record(db, photo, record)
    assert auth.get_capture_record(db, photo) == record


def test_unreadable_text_keeps_the_parse_error_as_cause(db, photo):
    with pytest.raises(auth.AuthenticityError) as err:
        auth.store_capture_record(db, photo, "{not json")
    message = err.value.args[0]
    assert message.startswith("撮影記録を読み取れません（") and message.endswith("）")
    assert isinstance(err.value.__cause__, ValueError)
    assert str(err.value.__cause__) in message
    assert db.conn.commits == 0


def test_unknown_device_without_first_use_pin(db, photo):
    with pytest.raises(auth.AuthenticityError, match="^未登録の端末鍵です（先に端末を登録してください）$"):
        auth.store_capture_record(db, photo, record_for(), tofu=False)
    assert auth.list_devices(db) == []
    auth.pin_device(db, DEVICE.b64, "端末A")
    v = auth.store_capture_record(db, photo, record_for(), False)
    assert (v.key_status, v.warnings) == ("pinned-match", [])


def test_refusal_order(db, photo):
    project = db.create_project("other")
    no_file = db.add_photo(project, file_path="missing.jpg")
    no_path = db.add_photo(project)
    bad_sig = dict(record_for(), original_sha256=HEX_A)   # changed after signing: signature and original fail
    cases = [
        (0, "{", "撮影記録を読み取れません（"),
        (0, bad_sig, "写真が見つかりません: 0"),
        ("0", bad_sig, "写真が見つかりません: 0"),
        (no_file, bad_sig, "原本ファイルが見つかりません"),
        (no_path, bad_sig, "原本ファイルが見つかりません"),
        (photo, bad_sig, "撮影記録を受け付けられません: 署名が一致しません（撮影記録の変更、または署名形式の不正）"),
        (photo, record_for(original_sha256=HEX_A), "撮影記録の原本ハッシュがこの写真と一致しません（別の写真の記録）"),
        (photo, dict(record_for(), seq=0), "撮影記録を受け付けられません: seq が1以上の整数ではありません／"
                                           "署名が一致しません（撮影記録の変更、または署名形式の不正）"),
    ]
    for photo_id, record, message in cases:
        with pytest.raises(auth.AuthenticityError) as err:
            auth.store_capture_record(db, photo_id, record)
        assert err.value.args[0].startswith(message), (photo_id, err.value.args[0])
    auth.pin_device(db, OTHER.der)
    impostor = sign(body_1(OTHER, device_key_id=OTHER.kid, device_pubkey_spki=DEVICE.b64), OTHER)
    with pytest.raises(auth.AuthenticityError,
                       match="^登録済みの端末鍵と一致しないため受け付けません（別の鍵で署名された記録）$"):
        auth.store_capture_record(db, photo, impostor)
    assert committed(db, "SELECT COUNT(*) FROM capture_records") == [(0,)]
    assert committed(db, "SELECT device_key_id FROM auth_devices") == [(OTHER.kid,)]


def test_seq_the_store_cannot_hold_is_refused_before_pinning(db, photo):
    record = record_for(seq=2**63, prev_record_sha256=HEX_A)
    assert auth.verify_capture_record(record).ok
    with pytest.raises(auth.AuthenticityError, match="^撮影記録を受け付けられません: seq が保存できる範囲"):
        auth.store_capture_record(db, photo, record)
    assert db.conn.commits == 0
    assert auth.list_devices(db) == []
    largest = record_for(seq=2**63 - 1, prev_record_sha256=HEX_A)
    assert auth.store_capture_record(db, photo, largest).seq == 2**63 - 1
    assert committed(db, "SELECT seq FROM capture_records") == [(2**63 - 1,)]


def test_composite_handling(db, photo):
    from vantiro.core import paths
    v = auth.store_capture_record(db, photo, record_for(composite_sha256=hashlib.sha256(b"x").hexdigest()))
    assert (v.composite_ok, v.ok) == (False, False)
    assert v.problems == ["黒板合成画像が撮影記録の SHA-256 と一致しません"]
    project = db.create_project("p")
    with open(os.path.join(paths.data_dir(), "p2.jpg"), "wb") as f:
        f.write(b"original bytes")
    without_file = db.add_photo(project, file_path="p2.jpg", blackboard_path="gone.jpg")
    v = auth.store_capture_record(db, without_file, record_for(composite_sha256=COMPOSITE))
    assert v.composite_ok is None
    null_composite = db.add_photo(project, file_path="p2.jpg", blackboard_path="p1_bb.jpg")
    assert auth.store_capture_record(db, null_composite, record_for()).composite_ok is None


def test_store_never_changes_the_callers_mapping(db, photo):
    record = record_for()
    kept = dict(record)
    auth.store_capture_record(db, photo, record)
    assert record == kept


# --- rejections -------------------------------------------------------------------------

def test_rejections_kept_once_and_read_back(db):
    auth.record_capture_rejection(db, 5, "text", "reason A")
    auth.record_capture_rejection(db, 5, "text", "reason A")
    assert db.conn.commits == 1
    auth.record_capture_rejection(db, "5", "text", "reason B")
    auth.record_capture_rejection(db, 5, "other text", "reason A")
    auth.record_capture_rejection(db, 9, b"x", 404)
    assert committed(db, "SELECT COUNT(*) FROM capture_rejections") == [(4,)]
    assert auth.capture_rejections(db) == {5: ["reason A", "reason B"], 9: ["404"]}
    assert auth.capture_rejections(db, "5") == {5: ["reason A", "reason B"]}
    assert auth.capture_rejections(db, 6) == {}


@pytest.mark.parametrize("record, kept", [
    ("x" * 70000, "x" * 65536),
    ({"b": 1, "a": "é", "c": [None, True]}, '{"a":"é","b":1,"c":[null,true]}'),
    ({1.5: 2, "a": 1}, None),
    ({3}, "{3}"),
    (b"ok\xff\xfe", "ok\ufffd\ufffd"),
    (bytearray(b"\xe3\x81\x82"), "あ"),
    ("lone \ud800", "lone ?"),
    (["\udc00"], '["?"]'),
    (float("nan"), "NaN"),
])
def test_rejection_texts(db, record, kept):
    if kept is None:
        kept = repr(record)
    auth.record_capture_rejection(db, 1, record, "r")
    assert committed(db, "SELECT record_text FROM capture_rejections") == [(kept,)]


def test_rejection_reason_cut_and_cleaned(db):
    auth.record_capture_rejection(db, 1, "t", "あ" * 600)
    auth.record_capture_rejection(db, 2, "t", ValueError("bad \ud800"))
    assert auth.capture_rejections(db) == {1: ["あ" * 500], 2: ["bad ?"]}


def test_circular_record_kept_in_printable_form(db):
    loop = []
    loop.append(loop)
    auth.record_capture_rejection(db, 1, loop, "r")
    assert committed(db, "SELECT record_text FROM capture_rejections") == [("[[...]]",)]


# --- photo paths ------------------------------------------------------------------------

def test_abs_attr_and_camera_composite(db, photo):
    from vantiro.core import paths
    p = db.get_photo(photo)
    assert auth._abs_attr(p, "blackboard_path") == os.path.join(paths.data_dir(), "p1_bb.jpg")
    assert auth._abs_attr(p, "no_such_field") == ""
    p.blackboard_path = None
    assert auth._abs_attr(p, "blackboard_path") == ""
    p = db.get_photo(photo)
    assert auth._camera_composite_sha256(p) == COMPOSITE
    p.bb_is_camera = 0
    assert auth._camera_composite_sha256(p) is None
    p.bb_is_camera = 1
    p.blackboard_path = "gone.jpg"
    assert auth._camera_composite_sha256(p) is None
