"""Photo judgement and project verification: crafted ledgers, capture
records, chains and files, each finding with its exact text."""
import hashlib
import os

import pytest

from capture_records import PROJECT_ID, Device, body_1, body_2, record_hash, sign
from ledger_events import append_events, event, install_pc_key, new_key, register
from vantiro.core import authenticity as auth
from vantiro.core import paths

AT = "2026-05-01T10:00:00+09:00"
AT_SHOWN = "2026-05-01 10:00:00+09:00"
NO_RECORD = "取込台帳に記録がありません（台帳導入前の取込、または台帳記録の欠落）"
SH = lambda b: hashlib.sha256(b).hexdigest()  # noqa: E731


def write(rel, data):
    path = os.path.join(paths.data_dir(), rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return SH(data)


@pytest.fixture
def photo(store):
    """Makes a photo of a fresh project: make(original=bytes|None, **columns)."""
    project = store.create_project("現場")

    def make(original=b"original", composite=None, **cols):
        n = len(store.list_photos(project))
        rel = f"photos/{project}/p{n}.jpg"
        if original is not None:
            write(rel, original)
        if composite is not None:
            cols["blackboard_path"] = f"photos/{project}/bb{n}.jpg"
            write(cols["blackboard_path"], composite)
        cols.setdefault("label", f"p{n}.jpg")
        cols.setdefault("taken_at", "2026-05-01 09:00")
        pid = store.add_photo(project, file_path=rel, **cols)
        return store.get_photo(pid)

    make.db, make.project = store, project
    return make


def ledger_for(p, sha, basis="import", composite=None, seq=1, **fields):
    ev = dict(event(seq, p.id, p.file_path, sha, None, basis=basis, composite=composite), sig="x")
    v = auth.LedgerVerification(events={seq: ev}, by_photo={p.id: [seq]})
    for k, val in fields.items():
        setattr(v, k, val)
    return v


def judge(p, ledger=None, cap=None, chain=None, devices=None, labels=None, rejected=(), uid=None):
    return auth._judge_photo(1, p, ledger or auth.LedgerVerification(), cap, chain or auth.ChainVerification(),
                             devices or {}, labels or {}, rejected, uid)


def test_nothing_at_all(photo):
    p = photo(original=None, sha256="c" * 64)
    v = judge(p)
    assert (v.sha256, v.source, v.recorded_sha256, v.signature, v.chain, v.verdict) == (
        "", "記録なし", "c" * 64, "なし", "台帳記録なし", auth.V_UNVERIFIABLE)
    assert v.reasons == ["原本ファイルが見つかりません", NO_RECORD]
    assert (v.no, v.photo_id, v.file_name, v.file_rel, v.taken_at) == (1, p.id, p.label, p.file_path, "2026-05-01 09:00")


@pytest.mark.parametrize("db_sha,reasons,verdict", [
    ("c" * 64, ["原本が写真データベースの SHA-256 と一致しません", NO_RECORD], auth.V_SUSPECT),
    ("", [NO_RECORD], auth.V_UNVERIFIABLE)])
def test_no_record_with_file(photo, db_sha, reasons, verdict):
    v = judge(photo(sha256=db_sha))
    assert (v.reasons, v.verdict) == (reasons, verdict)


@pytest.mark.parametrize("basis,source,reason", [
    ("import", "PC取込", f"取込（{AT_SHOWN}）以後の変更は検出されず。取込前の変更は照合の対象外"),
    ("backfill", "遡及登録", f"遡及登録（{AT_SHOWN}）以後の変更は検出されず。それより前の変更は照合の対象外")])
def test_import_ok(photo, basis, source, reason):
    p = photo(sha256=SH(b"original"))
    v = judge(p, ledger_for(p, SH(b"original"), basis))
    assert (v.verdict, v.source, v.recorded_sha256, v.chain, v.reasons) == (
        auth.V_IMPORT_OK, source, SH(b"original"), "台帳1番 正常", [reason])


@pytest.mark.parametrize("basis,when", [("import", "取込"), ("backfill", "遡及登録")])
def test_altered_original_after_import(photo, basis, when):
    p = photo(original=b"edited")
    v = judge(p, ledger_for(p, SH(b"original"), basis))
    assert v.reasons == [f"原本が{when}時点（{AT_SHOWN}）から変更されています"] and v.verdict == auth.V_SUSPECT


def test_database_hash_differs_from_ledger(photo):
    p = photo(sha256="d" * 64)
    v = judge(p, ledger_for(p, SH(b"original")))
    assert v.reasons == ["写真データベースの SHA-256 が取込台帳と一致しません（取込後・遡及登録前の変更、またはデータベースの書き換えの可能性）"]


@pytest.mark.parametrize("kid,tail", [("0123456789abcdef", "（署名の鍵 0123456789abcdef）"), ("", "（照合に使える鍵がありません）")])
def test_unanchored_event(photo, kid, tail):
    p = photo()
    v = judge(p, ledger_for(p, SH(b"original"), unanchored={1: kid}))
    assert (v.chain, v.source, v.verdict) == ("台帳1番 鍵未確認", "PC取込（鍵未確認）", auth.V_UNVERIFIABLE)
    assert v.reasons == ["取込台帳の記録の署名を、この PC の鍵で裏付けられません" + tail]


def test_unreadable_first_event(photo):
    p = photo(sha256="e" * 64)
    led = auth.LedgerVerification(by_photo={p.id: [4]}, bad={4: ["記録を読み取れません（書き換えまたは破損の可能性）"]})
    v = judge(p, led)
    assert (v.chain, v.source, v.recorded_sha256) == ("台帳4番 異常", "PC取込（台帳異常）", "e" * 64)
    assert v.reasons == ["取込台帳の記録に不整合があります（記録を読み取れません（書き換えまたは破損の可能性））"]


def test_several_events_of_one_photo(photo):
    p = photo()
    led = ledger_for(p, SH(b"original"))
    led.events[3] = dict(led.events[1], seq=3, sha256="f" * 64)
    led.events[5] = dict(led.events[1], seq=5)
    led.by_photo[p.id] = [1, 3, 5]
    led.bad = {5: ["a", "b"]}
    v = judge(p, led)
    assert v.reasons == ["取込台帳の同じ写真の記録（5番）に不整合があります（a・b）",
                         "取込台帳に同じ写真の記録が複数あり内容が異なります（3番）"]


@pytest.fixture
def device():
    return Device()


def capture(device, original=b"original", composite=None, **changes):
    body = body_1(device, original_sha256=SH(original), composite_sha256=SH(composite) if composite else None, **changes)
    return sign(body, device)


@pytest.mark.parametrize("with_bb", [False, True])
def test_signed_ok(photo, device, with_bb):
    comp = b"composite" if with_bb else None
    p = photo(composite=comp)
    rec = capture(device, composite=comp)
    v = judge(p, cap=(rec, "2024-05-01T10:30:00+09:00"), devices={device.kid: device.b64}, labels={device.kid: "現場A"})
    assert (v.verdict, v.signature, v.source) == (auth.V_SIGNED_OK, "有効", "端末署名（現場A）")
    assert v.reasons[0] == "撮影端末の署名記録と原本" + ("・黒板合成画像" if with_bb else "") + "の SHA-256 が一致"
    assert v.chain == "端末1番 正常／台帳記録なし" and v.taken_at == "2024-05-01 10:20:30+09:00"
    assert v.recorded_sha256 == SH(b"original")


def test_capture_record_findings(photo, device):
    # Unpinned key, altered original, a composite file that the record does not cover.
    p = photo(original=b"edited", composite=b"bb", sha256="9" * 64)
    v = judge(p, cap=(capture(device), ""))
    assert (v.signature, v.source) == ("未登録端末", f"端末署名（端末 {device.kid[:8]}）")
    assert v.reasons == ["原本が撮影記録の SHA-256 と一致しません", "端末の公開鍵が登録されていません（検証の基点がありません）",
                         "黒板合成画像は撮影記録に含まれておらず、端末署名の対象外です",
                         "（参考）写真データベースの SHA-256 が撮影記録と異なります"]
    assert v.verdict == auth.V_SUSPECT


def test_pinned_mismatch_and_bad_signature(photo, device):
    p = photo()
    rec = capture(device)
    v = judge(p, cap=(rec, ""), devices={device.kid: Device().b64})
    assert v.signature == "鍵不一致" and "撮影記録: 登録済みの端末鍵と一致しません（別の鍵で署名された記録）" in v.reasons
    forged = dict(rec, captured_at="2024-05-01T10:20:31+09:00")
    v = judge(p, cap=(forged, ""), devices={device.kid: device.b64})
    assert v.signature == "無効" and v.reasons[0] == "撮影記録: 署名が一致しません（撮影記録の変更、または署名形式の不正）"


def test_missing_composite_file(photo, device):
    p = photo()
    v = judge(p, cap=(capture(device, composite=b"bb"), ""), devices={device.kid: device.b64})
    assert v.reasons == ["撮影時の黒板合成画像が見つかりません"] and v.verdict == auth.V_UNVERIFIABLE


@pytest.mark.parametrize("received,late", [("2024-05-01T10:18:30+09:00", False), ("2024-05-01T10:18:29+09:00", True),
                                           ("garbage", False)])
def test_clock(photo, device, received, late):
    v = judge(photo(), cap=(capture(device), received), devices={device.kid: device.b64})
    clock = "撮影日時が取込先PCの受信日時より後です（端末またはPCの時計のずれの可能性）"
    assert (clock in v.reasons) == late


def test_project_id_note_and_chain_tags(photo, device):
    p = photo()
    rec = sign(body_2(device, original_sha256=SH(b"original")), device)
    h = record_hash(rec)
    chain = auth.ChainVerification(notes={h: [("note", "gap", "G1"), ("note", "gap", "G2"), ("suspect", "fork", "F")]})
    v = judge(p, cap=(rec, ""), chain=chain, devices={device.kid: device.b64}, uid="ffffffff-0000-0000-0000-000000000000")
    assert v.chain == "端末1番 工事ID違い・欠番あり・分岐／台帳記録なし"
    assert v.reasons == ["F", f"撮影端末が記録した工事ID（{PROJECT_ID[:8]}…）が、この工事の工事ID と異なります"
                         "（端末の接続先・受信先の工事の取り違えの可能性。写真と撮影記録は保存しています）", "G1", "G2"]
    assert v.verdict == auth.V_SUSPECT
    # A gap alone leaves the signed verdict; no uid, no project note.
    chain = auth.ChainVerification(notes={h: [("note", "gap", "G1")]})
    v = judge(p, cap=(rec, ""), chain=chain, devices={device.kid: device.b64})
    assert v.verdict == auth.V_SIGNED_OK and v.chain == "端末1番 欠番あり／台帳記録なし"


def test_rejections_and_unreadable_record(photo):
    p = photo()
    v = judge(p, rejected=["理由A", "理由B"])
    assert v.signature == "受付拒否" and v.reasons[:2] == ["撮影記録を受け付けられませんでした（理由A）", "撮影記録を受け付けられませんでした（理由B）"]
    v = judge(p, ledger_for(p, SH(b"original")), cap=(None, "x"))
    assert (v.source, v.signature, v.recorded_sha256, v.chain, v.verdict) == (
        "端末署名", "読取不可", "", "台帳1番 正常", auth.V_SUSPECT)
    assert v.reasons == ["撮影記録を読み取れません（書き換えまたは破損の可能性）"]


def test_camera_composite_without_record(photo):
    p = photo(composite=b"bb", bb_is_camera=1, bb_sha256="0" * 64)
    v = judge(p)
    assert v.reasons[0] == "撮影時の黒板合成画像が写真データベースの記録（受信時の SHA-256）と一致しません"
    assert v.reasons[-1] == "撮影時の黒板合成画像は、撮影記録・取込台帳のどちらにも記録が無いため照合していません（照合したのは原本だけです）"


def test_ledger_composite(photo):
    p = photo(composite=b"bb", bb_is_camera=1)
    assert judge(p, ledger_for(p, SH(b"original"), composite=SH(b"bb"))).verdict == auth.V_IMPORT_OK
    v = judge(p, ledger_for(p, SH(b"original"), composite=SH(b"other")))
    assert v.reasons == [f"撮影時の黒板合成画像が取込時点（{AT_SHOWN}）から変更されています"]
    q = photo(composite=b"bb")
    v = judge(q, ledger_for(q, SH(b"original"), composite=SH(b"bb")))
    assert v.reasons == ["取込時点にあった撮影時の黒板合成画像が、撮影時合成として登録されていません（データベースの書き換えの可能性）"]


def test_reason_order_is_by_severity(photo, device):
    # A note (composite not covered) found before an unverifiable and a suspect one.
    p = photo(composite=b"bb")
    v = judge(p, cap=(capture(device, original=b"x"), ""), rejected=["R"])
    sev = ["撮影記録を受け付けられませんでした（R）", "原本が撮影記録の SHA-256 と一致しません",
           "端末の公開鍵が登録されていません（検証の基点がありません）", "黒板合成画像は撮影記録に含まれておらず、端末署名の対象外です"]
    assert v.reasons == sev


# ---------------------------------------------------------------------------
# verify_project
# ---------------------------------------------------------------------------

@pytest.fixture
def project(photo):
    db = photo.db
    key = new_key()
    install_pc_key(paths.data_dir(), key)
    register(db, key)
    auth.ensure_schema(db)
    ps = [photo(original=f"o{i}".encode()) for i in range(3)]
    append_events(db, key, [(p.id, p.file_path, SH(f"o{i}".encode())) for i, p in enumerate(ps)])
    return db, photo.project, ps


def test_verify_project(project):
    db, pid, ps = project
    calls = []
    r = auth.verify_project(db, str(pid), progress=lambda d, t: calls.append((d, t)) or True)
    assert isinstance(r, auth.ProjectVerdicts) and r.project_id == pid and not r.cancelled
    assert [v.verdict for v in r] == [auth.V_IMPORT_OK] * 3 and calls == [(1, 3), (2, 3), (3, 3)]
    assert r.ledger.ok and r.chain.devices == {} and r.deleted_after_import == []


def test_cancel_at_first_photo(project):
    db, pid, _ = project
    r = auth.verify_project(db, pid, progress=lambda d, t: None)
    assert len(r) == 1 and r.cancelled


def test_deleted_after_import_and_unreadable_capture(project):
    db, pid, ps = project
    key = new_key()
    register(db, key)
    prev = db.conn.execute("SELECT event_sha256 FROM import_ledger ORDER BY seq DESC").fetchone()[0]
    rows = [(9001, f"photos\\{pid}\\gone.jpg", "a" * 64), (9002, f"photos/{pid}3/x.jpg", "b" * 64)]
    append_events(db, key, rows, start=4, prev=prev)
    db.conn.execute("INSERT INTO capture_records(photo_id, device_key_id, seq, record_json, received_at) "
                    "VALUES (?, 'k', 1, '{not json', '2026-01-01T00:00:00+09:00')", (ps[0].id,))
    db.conn.commit()
    assert auth._load_captures(db) == {ps[0].id: (None, "2026-01-01T00:00:00+09:00")}
    r = auth.verify_project(db, pid)
    assert r.deleted_after_import == [(9001, f"photos\\{pid}\\gone.jpg")]
    assert (r[0].signature, r[0].verdict) == ("読取不可", auth.V_SUSPECT)


def test_project_without_photos(store):
    r = auth.verify_project(store, store.create_project("空"), progress=lambda d, t: False)
    assert list(r) == [] and not r.cancelled and r.ledger is not None and r.chain is not None


def test_stored_capture_record_end_to_end(project, device):
    db, pid, ps = project
    rec = capture(device, original=b"o1")
    auth.store_capture_record(db, ps[1].id, auth.canonical_text(rec))
    r = auth.verify_project(db, pid)
    assert r[1].verdict == auth.V_SIGNED_OK and r[1].chain == "端末1番 正常／台帳2番 正常"


def test_altered_composite_against_capture_record(photo, device):
    p = photo(composite=b"edited composite")
    v = judge(p, cap=(capture(device, composite=b"composite"), ""), devices={device.kid: device.b64})
    assert v.reasons == ["黒板合成画像が撮影記録の SHA-256 と一致しません"] and v.verdict == auth.V_SUSPECT
    assert v.signature == "有効"


def test_device_chain_gap_end_to_end(project, device):
    db, pid, ps = project
    first = sign(body_1(device, 1, None, original_sha256=SH(b"o0")), device)
    third = sign(body_1(device, 3, record_hash(first), original_sha256=SH(b"o2"),
                        captured_at="2024-05-01T10:30:00+09:00"), device)
    auth.store_capture_record(db, ps[0].id, auth.canonical_text(first))
    auth.store_capture_record(db, ps[2].id, auth.canonical_text(third))
    r = auth.verify_project(db, pid)
    assert r[2].chain == "端末3番 欠番あり／台帳3番 正常" and r[2].verdict == auth.V_SIGNED_OK
    assert r[2].reasons == ["撮影端末の署名記録と原本の SHA-256 が一致",
                            "直前の連番 2（1枚）が取込先PCにありません（端末で削除または未転送）"]
    assert r[0].chain == "端末1番 正常／台帳1番 正常"
