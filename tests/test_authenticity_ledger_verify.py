"""Import-ledger verification: crafted ledgers, every finding with its text,
and a tamper table over one good ledger."""
import csv
import json
import os

import pytest

from ledger_events import (AT, append_events, canonical, endorse, event, install_pc_key, kid, new_key, put_row,
                           record_hash, register, set_head, sign)
from vantiro.core import authenticity as auth
from vantiro.core import paths

H = ["%064x" % (i + 1) for i in range(20)]
UNREADABLE = "記録を読み取れません（書き換えまたは破損の可能性）"
BAD_SIG = "署名が一致しません（書き換えまたは破損の可能性）"
BROKEN = "直前の記録と連結しません（差し替えの可能性）"
HASH = "記録ハッシュが一致しません（書き換えまたは破損の可能性）"


@pytest.fixture
def pc(store):
    """The store with a PC key installed and registered."""
    key = new_key()
    install_pc_key(paths.data_dir(), key)
    register(store, key)
    auth.ensure_schema(store)
    return store, key


def photos(db, n, project=None):
    project = project or db.create_project("現場")
    out = []
    for i in range(n):
        rel = f"photos/{project}/p{i}.jpg"
        out.append((db.add_photo(project, file_path=rel, label=f"p{i}.jpg"), rel, H[i]))
    return out


def good_ledger(db, key, n=5):
    return append_events(db, key, photos(db, n))


def test_empty_ledger_is_sound(store):
    v = auth.verify_ledger(store)
    assert (v.count, v.ok, v.summary, v.problems, v.warnings) == (0, True, "記録 0 件・正常", [], [])


@pytest.mark.parametrize("seq,text", [(3, "取込台帳の末尾の記録 1〜3 番がありません（削除の可能性）"),
                                      (1, "取込台帳の末尾の記録 1 番がありません（削除の可能性）")])
def test_empty_ledger_with_head(store, seq, text):
    set_head(store, seq, H[0])
    assert auth.verify_ledger(store).problems == [text]


def test_good_ledger_verifies_clean(pc):
    db, key = pc
    evs = good_ledger(db, key)
    v = auth.verify_ledger(db)
    assert v.ok and v.problems == [] and v.warnings == [] and v.bad == {}
    assert (v.count, v.head_seq, v.head_sha256) == (5, 5, record_hash(evs[-1]))
    assert v.current_key_id == kid(key) and v.key_usage == {kid(key): 5}
    assert list(v.events) == [1, 2, 3, 4, 5] and v.events[2] == evs[1]
    assert v.summary == f"記録 5 件・正常・最新 5 番 {record_hash(evs[-1])[:16]}"


def rows(db):
    return db.conn.execute("SELECT seq, photo_id, event_json, event_sha256 FROM import_ledger ORDER BY seq").fetchall()


def edit_byte(db, key):
    text = rows(db)[2]["event_json"].replace(H[2], H[9])
    db.conn.execute("UPDATE import_ledger SET event_json = ? WHERE seq = 3", (text,))


def swap(db, key):
    r = rows(db)
    for a, b in ((2, 3), (3, 2)):
        src = r[b - 1]
        db.conn.execute("UPDATE import_ledger SET event_json = ?, event_sha256 = ?, photo_id = ? WHERE seq = ?",
                        (src["event_json"], src["event_sha256"], src["photo_id"], a))


def delete_middle(db, key):
    db.conn.execute("DELETE FROM import_ledger WHERE seq = 3")


def delete_tail(db, key):
    db.conn.execute("DELETE FROM import_ledger WHERE seq = 5")


def append_foreign(db, key):
    last = rows(db)[-1]
    ev = sign(event(6, 99, "photos/x.jpg", H[7], last["event_sha256"]), new_key())
    put_row(db, 6, 99, canonical(ev), record_hash(ev))


def rewrite_head(db, key):
    set_head(db, 5, H[11])


# Each tampering, and exactly what it leaves in problems and bad.
TAMPER = [
    ("edit a byte", edit_byte, ["取込台帳の連結が切れています（4番）"], {3: [HASH, BAD_SIG], 4: [BROKEN]}),
    ("swap two events", swap, ["取込台帳の連結が切れています（2番・3番・4番）"],
     {2: ["記録内の連番が行の連番と一致しません", BROKEN], 3: ["記録内の連番が行の連番と一致しません", BROKEN], 4: [BROKEN]}),
    ("delete a middle event", delete_middle, ["取込台帳の記録 3 番が欠番です（削除の可能性）"], {}),
    ("delete the tail", delete_tail, ["取込台帳の末尾の記録 5 番がありません（削除の可能性）"], {}),
    ("append by another key", append_foreign, ["取込台帳の末尾が控えと一致しません（正規の手順を経ない追記の可能性）"],
     {6: [BAD_SIG]}),
    ("rewrite the head", rewrite_head, ["取込台帳の最新記録が控えと一致しません（差し替えの可能性）"], {}),
]


@pytest.mark.parametrize("name,tamper,problems,bad", TAMPER, ids=[t[0] for t in TAMPER])
def test_tamper_table(pc, name, tamper, problems, bad):
    db, key = pc
    good_ledger(db, key)
    assert auth.verify_ledger(db).ok
    tamper(db, key)
    db.conn.commit()
    v = auth.verify_ledger(db)
    assert (v.problems, v.bad, v.ok) == (problems, bad, False)
    if name == "delete a middle event":
        assert v.deleted_seqs == [3] and v.breaks == []
    if name == "swap two events":
        assert v.breaks == [2, 3, 4]


def test_changed_photo_id_column(pc):
    db, key = pc
    good_ledger(db, key, 2)
    db.conn.execute("UPDATE import_ledger SET photo_id = 777 WHERE seq = 2")
    db.conn.commit()
    assert auth.verify_ledger(db).bad == {2: ["写真IDの列が記録と一致しません（書き換えまたは破損の可能性）"]}


def test_gap_range_and_no_link_after_gap(pc):
    db, key = pc
    ps = photos(db, 5)
    evs = append_events(db, key, ps[:2])
    # Rows 1, 2 and 5; event 5 claims a link to nothing in particular.
    ev5 = sign(event(5, ps[4][0], ps[4][1], H[4], H[19]), key)
    put_row(db, 5, ps[4][0], canonical(ev5), record_hash(ev5))
    set_head(db, 5, record_hash(ev5))
    v = auth.verify_ledger(db)
    assert v.problems == ["取込台帳の記録 3〜4 番が欠番です（削除の可能性）"] and v.deleted_seqs == [3, 4]
    assert v.bad == {} and v.breaks == [] and evs


def test_ledger_starting_at_two(pc):
    db, key = pc
    append_events(db, key, photos(db, 1), start=2, prev=H[0])
    assert auth.verify_ledger(db).problems == ["取込台帳の記録 1 番が欠番です（削除の可能性）"]


@pytest.mark.parametrize("head,text", [
    (2, "取込台帳の末尾が控えと一致しません（正規の手順を経ない追記の可能性）"),
    (5, "取込台帳の末尾の記録 4〜5 番がありません（削除の可能性）"),
    ("true", "取込台帳の末尾の控えがありません（記録または控えの削除の可能性）"),
    ("notjson", "取込台帳の末尾の控えがありません（記録または控えの削除の可能性）"),
    (None, "取込台帳の末尾の控えがありません（記録または控えの削除の可能性）"),
])
def test_tail_against_head(pc, head, text):
    db, key = pc
    evs = good_ledger(db, key, 3)
    if head == "true":
        db.conn.execute("UPDATE meta SET value = ? WHERE key = 'auth_ledger_head'",
                        (json.dumps({"seq": True, "sha256": record_hash(evs[-1])}),))
    elif head == "notjson":
        db.conn.execute("UPDATE meta SET value = '{seq' WHERE key = 'auth_ledger_head'")
    elif head is None:
        db.conn.execute("DELETE FROM meta WHERE key = 'auth_ledger_head'")
    else:
        set_head(db, head, record_hash(evs[-1]))
    db.conn.commit()
    assert auth.verify_ledger(db).problems == [text]


@pytest.mark.parametrize("n,listed", [(10, "・".join(f"{s}番" for s in range(2, 12))),
                                      (11, "・".join(f"{s}番" for s in range(2, 12)) + "…")])
def test_broken_links_listed_up_to_ten(pc, n, listed):
    db, key = pc
    ps = photos(db, n + 1)
    prev = None
    for i, (pid, rel, sha) in enumerate(ps, start=1):
        ev = sign(event(i, pid, rel, sha, prev), key)
        put_row(db, i, pid, canonical(ev), record_hash(ev))
        prev = H[19]   # every later event claims a wrong predecessor
    set_head(db, n + 1, record_hash(ev))
    v = auth.verify_ledger(db)
    assert v.problems == [f"取込台帳の連結が切れています（{listed}）"]
    assert v.breaks == list(range(2, n + 2))


def test_unreadable_event(pc):
    db, key = pc
    ps = photos(db, 3)
    evs = append_events(db, key, ps)
    db.conn.execute("UPDATE import_ledger SET event_json = '{\"seq\": 2, \"seq\": 2}' WHERE seq = 2")
    db.conn.commit()
    v = auth.verify_ledger(db)
    assert v.bad == {2: [UNREADABLE]} and 2 not in v.events
    assert v.by_photo[ps[1][0]] == [2]
    # Event 3 links to the stored hash of the unreadable row: no break.
    assert v.breaks == [] and record_hash(evs[1]) == rows(db)[1]["event_sha256"]


def test_first_event_with_predecessor_and_structure(pc):
    db, key = pc
    pid = photos(db, 1)[0][0]
    ev = event(1, pid, "a.jpg", H[0], H[1])
    ev["extra"] = 1
    ev = sign(ev, key)
    del ev["sig"]
    put_row(db, 1, pid, canonical(ev), record_hash(ev))
    set_head(db, 1, record_hash(ev))
    bad = auth.verify_ledger(db).bad[1]
    assert bad == ["必須項目「sig」がありません", "仕様外の項目があります: extra", BAD_SIG,
                   "先頭の記録なのに直前記録ハッシュがあります"]


def test_structure_checks():
    ev = {"profile": "x", "seq": True, "photo_id": "1", "file_rel": 3, "sha256": "AB", "imported_at": "2026-01-01",
          "basis": "other", "prev_event_sha256": None, "sig": "", "composite_sha256": None, "zz": 1, "aa": 2}
    assert auth._import_structure(ev, 1) == [
        "仕様外の項目があります: aa, zz", "composite_sha256 が64桁の16進小文字ではありません",
        "profile が vantiro-import-1 ではありません", "記録内の連番が行の連番と一致しません", "photo_id が整数ではありません",
        "file_rel が文字列ではありません", "sha256 が64桁の16進小文字ではありません",
        "imported_at が時差付きの ISO-8601 ではありません", "basis が import / backfill ではありません"]
    assert auth._import_structure({"sig": "x"}, 1)[:2] == ["必須項目「profile」がありません", "必須項目「seq」がありません"]


def test_no_key_at_all(store):
    auth.ensure_schema(store)
    append_events(store, new_key(), photos(store, 2))
    v = auth.verify_ledger(store)
    assert v.unanchored == {1: "", 2: ""} and v.bad == {}
    assert v.problems == ["取込台帳の署名を確かめられる鍵がありません（記録 2 件を照合できません）"]
    assert v.warnings == []


def test_no_pc_key_but_registered_keys(store):
    auth.ensure_schema(store)
    a, b = new_key(), new_key()
    register(store, a, b)
    ps = photos(store, 2)
    e1 = append_events(store, b, ps[:1])
    append_events(store, a, ps[1:], start=2, prev=record_hash(e1[0]))
    os.makedirs(os.path.join(paths.data_dir(), "keys"), exist_ok=True)
    open(os.path.join(paths.data_dir(), "keys", "desktop_es256_0123.dpapi"), "wb").close()
    v = auth.verify_ledger(store)
    assert v.unanchored == {1: kid(b), 2: kid(a)}
    ids = ", ".join(sorted([kid(a), kid(b)]))
    assert v.problems == [f"この PC で開ける PC 鍵が無いため、取込台帳の記録 2 件の署名の鍵（{ids}）を裏付けられません（別の PC から移した直後の可能性）"]
    assert v.warnings == ["この PC・利用者では PC 鍵を開けません（別の PC・利用者から移したデータの可能性。次の取込で新しい鍵を作り、"
                          "そのとき控えの公開鍵を引き継ぎます）"]


def test_unanchored_and_unknown_keys(pc):
    db, key = pc
    other, stranger = new_key(), new_key()
    register(db, other)
    ps = photos(db, 3)
    e = append_events(db, key, ps[:1])
    e += append_events(db, other, ps[1:2], start=2, prev=record_hash(e[-1]))
    append_events(db, stranger, ps[2:], start=3, prev=record_hash(e[-1]))
    v = auth.verify_ledger(db)
    assert v.unanchored == {2: kid(other)} and v.bad == {3: [BAD_SIG]}
    assert v.problems == [f"取込台帳の記録 1 件が、この PC の鍵から引き継いでいない鍵（{kid(other)}）で署名されています"
                          "（鍵の差し替えの可能性）。別の PC で取り込んだ写真は、元の PC へ戻すと検証不能になります。"]


def test_key_rotation_with_endorsement(store):
    auth.ensure_schema(store)
    old, new = new_key(), new_key()
    register(store, old, new)
    endorse(store, new, [old], at="2026-06-01T09:00:00+09:00")
    install_pc_key(paths.data_dir(), new)
    ps = photos(store, 3)
    e = append_events(store, old, ps[:2])
    append_events(store, new, ps[2:], start=3, prev=record_hash(e[-1]))
    v = auth.verify_ledger(store)
    assert v.ok and v.key_usage == {kid(old): 2, kid(new): 1}
    assert v.endorsed_since == {kid(old): "2026-06-01T09:00:00+09:00"}
    items = sorted([f"{kid(old)}=2件（2026-06-01 09:00:00+09:00 に引き継ぎ）", f"{kid(new)}=1件"])
    assert v.warnings == ["取込台帳に現在と異なる署名鍵で署名された記録があります（鍵の作り直し・移行）: " + ", ".join(items)]


def test_unreadable_registered_key_warns(pc):
    db, key = pc
    reg = json.loads(db.get_meta("auth_desktop_pubkeys"))
    reg["00000000deadbeef"] = "QUJD"
    db.conn.execute("UPDATE meta SET value = ? WHERE key = 'auth_desktop_pubkeys'", (json.dumps(reg, sort_keys=True),))
    db.conn.commit()
    assert auth.verify_ledger(db).warnings == ["控えの公開鍵 00000000deadbeef を読み取れません"]


def test_orphans_sorted_with_first_path(pc):
    db, key = pc
    ps = photos(db, 3)
    append_events(db, key, ps)
    for pid, _, _ in (ps[2], ps[0]):
        db.conn.execute("DELETE FROM photos WHERE id = ?", (pid,))
    db.conn.commit()
    assert auth.verify_ledger(db).orphans == [(ps[0][0], ps[0][1]), (ps[2][0], ps[2][1])]


def test_summary_with_findings():
    v = auth.LedgerVerification(count=7, head_seq=7, head_sha256="f" * 64, problems=["a", "b"],
                                bad={1: ["x"], 2: ["y", "z"], 3: ["w"]})
    assert v.summary == "記録 7 件・異常 5 件・最新 7 番 " + "f" * 16 and not v.ok


@pytest.mark.parametrize("value,shown", [(None, ""), ("", ""), ("2026-05-01T10:00:00+09:00", "2026-05-01 10:00:00+09:00")])
def test_fmt_ts(value, shown):
    assert auth._fmt_ts(value) == shown


def test_replaced_signature_check_is_used(pc, monkeypatch):
    db, key = pc
    good_ledger(db, key, 2)
    monkeypatch.setattr(auth, "verify_record_signature", lambda record, public_key: False)
    assert auth.verify_ledger(db).bad == {1: [BAD_SIG], 2: [BAD_SIG]}


def test_records_by_import(pc):
    """The ledger the module itself writes verifies clean."""
    db, key = pc
    ps = photos(db, 2)
    for pid, rel, _ in ps:
        path = os.path.join(paths.data_dir(), rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(rel.encode())
        auth.record_import(db, pid)
    v = auth.verify_ledger(db)
    assert v.ok and v.warnings == [] and v.count == 2 and AT


def test_forged_far_seq_is_bounded(pc):
    db, key = pc
    ps = photos(db, 2)
    e = append_events(db, key, ps[:1])
    far = 2 ** 63 - 1
    ev = sign(event(far, ps[1][0], ps[1][1], H[1], record_hash(e[0])), key)
    put_row(db, far, ps[1][0], canonical(ev), record_hash(ev))
    set_head(db, far, record_hash(ev))
    v = auth.verify_ledger(db)
    assert v.problems == [f"取込台帳の記録 2〜{far - 1} 番が欠番です（削除の可能性）"]
    assert len(v.deleted_seqs) == 1_000_000 and v.deleted_seqs[:2] == [2, 3]
    assert v.bad == {} and v.head_seq == far


# -- a store tampered beyond what the readers take ---------------------------------

DEEP = {"array": "[" * 100000 + "]" * 100000, "object": '{"seq": ' * 100000 + "1" + "}" * 100000}
NO_HEAD = "取込台帳の末尾の控えがありません（記録または控えの削除の可能性）"


@pytest.mark.parametrize("form", list(DEEP))
@pytest.mark.parametrize("meta, problems", [
    ("auth_ledger_head", [NO_HEAD]),
    # Registry and endorsements read as empty: the current key alone still
    # verifies what it signed.
    ("auth_desktop_pubkeys", []),
    ("auth_desktop_key_endorsements", []),
])
def test_meta_nested_too_deep_is_read_as_unreadable(pc, tmp_path, meta, problems, form):
    db, key = pc
    ps = photos(db, 3)
    append_events(db, key, ps)
    db.set_meta(meta, DEEP[form])
    v = auth.verify_ledger(db)
    assert (v.problems, v.bad, v.count) == (problems, {}, 3)
    # The project verification and its report go through as well.
    project = db.get_photo(ps[0][0]).project_id
    verdicts = auth.verify_project(db, project)
    assert verdicts.ledger.problems == problems and len(verdicts) == 3
    out = auth.write_report_csv(str(tmp_path / "report.csv"), db.get_project(project), verdicts, verdicts.ledger)
    with open(out, encoding="utf-8-sig", newline="") as f:
        lines = [row for row in csv.reader(f)]
    assert [row[1] for row in lines if row[:1] == ["取込台帳の問題"]] == problems


def rebuild_without_key(db):
    """The ledger table as a careless repair leaves it: no types, no key."""
    db.conn.executescript(
        "ALTER TABLE import_ledger RENAME TO old_ledger;"
        "CREATE TABLE import_ledger(seq, photo_id, event_json, event_sha256);"
        "INSERT INTO import_ledger SELECT * FROM old_ledger; DROP TABLE old_ledger;")


@pytest.mark.parametrize("stored", [1e30, -1e30, 2.5e300, 2.0 ** 63])
def test_real_seq_beyond_64_bits_is_a_finding(pc, stored):
    db, key = pc
    evs = good_ledger(db, key, 2)
    rebuild_without_key(db)
    db.conn.execute("INSERT INTO import_ledger VALUES (?, 1, 'not an event', '')", (stored,))
    db.conn.commit()
    v = auth.verify_ledger(db)
    seq = int(stored)                          # the conversion the Part makes
    assert v.bad == {seq: [UNREADABLE]} and v.count == 3
    if seq > 0:
        # After rows 1 and 2: a gap up to it, and a head that stops short.
        assert v.problems == [f"取込台帳の記録 3〜{seq - 1} 番が欠番です（削除の可能性）",
                              "取込台帳の末尾が控えと一致しません（正規の手順を経ない追記の可能性）"]
        assert v.deleted_seqs[:2] == [3, 4] and v.head_seq == seq
    else:
        # Sorted first: rows 1 and 2 then follow a gap that starts right after it.
        assert v.problems == [f"取込台帳の記録 {seq + 1}〜0 番が欠番です（削除の可能性）"]
        assert v.deleted_seqs[:2] == [seq + 1, seq + 2] and v.head_seq == 2
        assert v.head_sha256 == record_hash(evs[-1])
    assert len(v.deleted_seqs) == 1_000_000 and v.breaks == []
