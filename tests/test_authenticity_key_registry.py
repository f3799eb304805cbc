"""The registry of PC keys, the endorsements a new key makes of the keys
before it, and the anchoring walk from the current key."""
import base64
import json
import os

import pytest

from ledger_support import add_photos, kid_of, new_key
from vantiro.core import authenticity as au

KEYS, ENDORSE = "auth_desktop_pubkeys", "auth_desktop_key_endorsements"
# Stored values nested far deeper than the JSON reader goes.
DEEP_ARRAY = "[" * 100000 + "]" * 100000
DEEP_OBJECT = '{"a": ' * 100000 + "1" + "}" * 100000


def spki_b64(key) -> str:
    return base64.b64encode(au.spki_der(key.public_key())).decode("ascii")


def register(db, key, created=False):
    if created:
        au._mark_created(key)
    db.conn.execute("BEGIN IMMEDIATE")
    kid = au._register_desktop_key(db, key)
    db.conn.commit()
    return kid


def endorsement(db, kid) -> dict:
    return au.parse_record(json.loads(db.get_meta(ENDORSE))[kid])


def store_record(db, signer, record, kid=None):
    records = json.loads(db.get_meta(ENDORSE) or "{}")
    records[kid or record["endorser"]] = au.canonical_text(au.sign_record(record, signer))
    db.set_meta(ENDORSE, json.dumps(records, sort_keys=True))


def endorse_record(endorser, keys, at="2026-01-02T03:04:05+09:00") -> dict:
    return {"profile": au.KEY_ENDORSE_PROFILE, "endorser": kid_of(endorser),
            "keys": {kid_of(k): spki_b64(k) for k in keys}, "at": at}


def test_constants():
    assert (au.KEY_ENDORSE_PROFILE, au._META_DESKTOP_KEYS, au._META_KEY_ENDORSEMENTS) == (
        "vantiro-key-endorse-1", KEYS, ENDORSE)


def test_first_key_is_registered_alone_without_endorsement(store):
    key = new_key()
    kid = register(store, key, created=True)
    assert kid == kid_of(key)
    assert store.get_meta(KEYS) == json.dumps({kid: spki_b64(key)}) and len(spki_b64(key)) == 124
    assert store.get_meta(ENDORSE) is None
    assert au._desktop_keys(store) == {kid: spki_b64(key)}


def test_new_key_endorses_the_keys_before_it(store):
    a, b, c = new_key(), new_key(), new_key()
    register(store, a)
    register(store, b)
    kid_c = register(store, c, created=True)
    registry = {kid_of(k): spki_b64(k) for k in (a, b, c)}
    # Plain JSON object, sorted, ", " and ": ".
    assert store.get_meta(KEYS) == "{" + ", ".join(f'"{k}": "{v}"' for k, v in sorted(registry.items())) + "}"
    stored = json.loads(store.get_meta(ENDORSE))
    assert list(stored) == [kid_c]
    text = stored[kid_c]
    record = au.parse_record(text)
    assert list(record) == ["at", "endorser", "keys", "profile", "sig"] and text == au.canonical_text(record)
    assert record["keys"] == {kid_of(a): spki_b64(a), kid_of(b): spki_b64(b)}
    assert list(record["keys"]) == sorted(record["keys"])
    assert record["endorser"] == kid_c and record["profile"] == "vantiro-key-endorse-1"
    assert au._parse_iso(record["at"]) is not None and len(record["sig"]) == 88
    assert au.verify_record_signature(record, c.public_key())
    assert store.get_meta(ENDORSE) == json.dumps({kid_c: text}, sort_keys=True, ensure_ascii=False)


def test_registering_twice_writes_nothing(store):
    key = new_key()
    register(store, key, created=True)
    before = store.conn.total_changes
    assert register(store, key, created=True) == kid_of(key)
    assert store.conn.total_changes == before


def test_key_not_created_here_never_endorses(store):
    register(store, new_key())
    register(store, new_key())
    assert store.get_meta(ENDORSE) is None and len(au._desktop_keys(store)) == 2


def test_a_stored_endorsement_is_never_replaced(store):
    a, c = new_key(), new_key()
    register(store, a)
    store_record(store, c, endorse_record(c, [a], at="early"))
    before = store.get_meta(ENDORSE)
    register(store, c, created=True)
    assert store.get_meta(ENDORSE) == before and kid_of(c) in au._desktop_keys(store)


@pytest.mark.parametrize("stored, expected", [
    (None, {}), ("", {}), ("not json", {}), ("[1, 2]", {}), ('"text"', {}),
    ('{"a": "x", "a": "y"}', {"a": "y"}), ('{"k": 5, "n": null}', {"k": "5", "n": "null"}),
    (DEEP_ARRAY, {}), (DEEP_OBJECT, {}),
])
def test_reading_the_registry(store, stored, expected):
    if stored is not None:
        store.set_meta(KEYS, stored)
    assert au._desktop_keys(store) == expected
    for value in expected.values():
        with pytest.raises(ValueError):
            au.load_public_key(value)


def test_reading_endorsements_keeps_text_members_only(store):
    store.set_meta(ENDORSE, '{"a": "rec", "b": 7, "c": {"x": 1}}')
    assert au._endorsements(store) == {"a": "rec"}


@pytest.mark.parametrize("stored", [DEEP_ARRAY, DEEP_OBJECT, '{"a": "rec", "b": ' + DEEP_ARRAY + "}"])
def test_endorsements_nested_too_deep_read_as_none(store, stored):
    store.set_meta(ENDORSE, stored)
    assert au._endorsements(store) == {}


@pytest.mark.parametrize("meta", [KEYS, ENDORSE])
@pytest.mark.parametrize("stored", ["{broken", "[1, 2]", DEEP_ARRAY, DEEP_OBJECT])
def test_an_unreadable_stored_map_is_never_overwritten(store, meta, stored):
    a = new_key()
    register(store, a)
    store.set_meta(meta, stored)
    c = au._mark_created(new_key())
    store.conn.execute("BEGIN IMMEDIATE")
    if meta == ENDORSE:
        # The registry still reads, so the new key endorses: the endorsement map is what it would overwrite.
        with pytest.raises(ValueError, match=ENDORSE):
            au._register_desktop_key(store, c)
    else:
        with pytest.raises(ValueError, match=KEYS):
            au._register_desktop_key(store, c)
    store.conn.rollback()
    assert store.get_meta(meta) == stored


def test_members_reading_leaves_out_are_kept(store):
    a, c = new_key(), new_key()
    register(store, a)
    store.set_meta(ENDORSE, json.dumps({"0000000000000000": {"not": "text"}}))
    register(store, c, created=True)
    stored = json.loads(store.get_meta(ENDORSE))
    assert stored["0000000000000000"] == {"not": "text"} and kid_of(c) in stored


def test_key_change_then_registration_and_anchoring(store):
    """A new PC key (the old key file lost) endorses the old one at its first import."""
    pid = store.create_project("p")
    first, second = add_photos(store, pid, 2)
    au.record_import(store, first)
    old = au.load_desktop_key()
    os.unlink(au.desktop_key_path())
    au.record_import(store, second)
    new = au.load_desktop_key()
    assert kid_of(new) != kid_of(old)
    assert set(au._desktop_keys(store)) == {kid_of(old), kid_of(new)}
    record = endorsement(store, kid_of(new))
    assert record["keys"] == {kid_of(old): spki_b64(old)}
    anchored, since = au._anchored_keys(store, new)
    assert set(anchored) == {kid_of(old), kid_of(new)} and since == {kid_of(old): record["at"]}
    assert au.spki_der(anchored[kid_of(old)]) == au.spki_der(old.public_key())
    # From the old key, the newer one is not vouched for.
    anchored, since = au._anchored_keys(store, old)
    assert set(anchored) == {kid_of(old)} and since == {}


# -- anchoring ---------------------------------------------------------------

def test_anchoring_without_a_current_key_reads_nothing(store, monkeypatch):
    monkeypatch.setattr(au, "_endorsements", lambda db: pytest.fail("read"))
    assert au._anchored_keys(store, None) == ({}, {})


def test_current_key_without_record(store):
    cur = new_key()
    anchored, since = au._anchored_keys(store, cur)
    assert list(anchored) == [kid_of(cur)] and since == {}


def test_walk_through_records(store):
    a, b, c = new_key(), new_key(), new_key()
    store_record(store, c, endorse_record(c, [a, b], at="at-c"))
    store_record(store, b, endorse_record(b, [a], at="at-b"))
    anchored, since = au._anchored_keys(store, c)
    assert set(anchored) == {kid_of(k) for k in (a, b, c)}
    assert since == {kid_of(a): "at-c", kid_of(b): "at-c"}
    # From B only A is reached; C is not vouched for.
    anchored, since = au._anchored_keys(store, b)
    assert set(anchored) == {kid_of(a), kid_of(b)} and since == {kid_of(a): "at-b"}


def test_cycle_ends_and_the_current_key_gets_no_time(store):
    a, c = new_key(), new_key()
    store_record(store, a, endorse_record(a, [c], at="at-a"))
    store_record(store, c, endorse_record(c, [a], at="at-c"))
    anchored, since = au._anchored_keys(store, c)
    assert set(anchored) == {kid_of(a), kid_of(c)} and since == {kid_of(a): "at-c"}


@pytest.mark.parametrize("at, expected", [(None, ""), ("", ""), (0, ""), (False, ""), ("t", "t")])
def test_endorsement_time_forms(store, at, expected):
    a, c = new_key(), new_key()
    record = endorse_record(c, [a])
    if at is None:
        del record["at"]
    else:
        record["at"] = at
    store_record(store, c, record)
    assert au._anchored_keys(store, c)[1] == {kid_of(a): expected}


@pytest.mark.parametrize("fault", ["endorser", "profile", "keys", "signature", "unparsable"])
def test_records_that_fail_a_check_anchor_nothing(store, fault):
    a, c, other = new_key(), new_key(), new_key()
    record = endorse_record(c, [a])
    signer = c
    if fault == "endorser":
        record["endorser"] = kid_of(other)
    elif fault == "profile":
        record["profile"] = "vantiro-key-endorse-2"
    elif fault == "keys":
        record["keys"] = [kid_of(a)]
    elif fault == "signature":
        signer = other
    store_record(store, signer, record, kid=kid_of(c))
    if fault == "unparsable":
        store.set_meta(ENDORSE, json.dumps({kid_of(c): "{not json"}))
    anchored, since = au._anchored_keys(store, c)
    assert list(anchored) == [kid_of(c)] and since == {}


def test_members_of_the_wrong_key_or_unloadable_are_skipped(store):
    a, b, c = new_key(), new_key(), new_key()
    record = endorse_record(c, [a])
    record["keys"][kid_of(b)] = spki_b64(a)                   # SPKI of another key id
    record["keys"]["00000000000000ff"] = "not base64!"
    store_record(store, c, record)
    anchored, _ = au._anchored_keys(store, c)
    assert set(anchored) == {kid_of(a), kid_of(c)}


from hypothesis import HealthCheck, given, settings, strategies as st

_KEY = new_key()
_KID = kid_of(_KEY)
_NAMES = st.sampled_from([_KID, "0123456789abcdef", _KID.upper(), "a\"b", "é", "", _KID + " "])
_VALUES = st.sampled_from([spki_b64(_KEY), "x", "é", "a/b+c=", 5, None, ["l"]])


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(members=st.lists(st.tuples(_NAMES, _VALUES), max_size=4),
       separators=st.sampled_from([(", ", ": "), (",", ":"), (" ,  ", " : ")]), ascii_only=st.booleans())
def test_registration_agrees_with_the_json_reader(store, members, separators, ascii_only):
    """Whatever the stored registry's spelling, the key counts as registered exactly when the JSON reader lists it."""
    body = (separators[0]).join(json.dumps(k, ensure_ascii=ascii_only) + separators[1] +
                                json.dumps(v, ensure_ascii=ascii_only) for k, v in members)
    text = "{" + body + "}"
    store.set_meta(KEYS, text)
    store.conn.execute("BEGIN IMMEDIATE")
    before = store.conn.total_changes
    assert au._register_desktop_key(store, _KEY) == _KID
    wrote = store.conn.total_changes != before
    store.conn.rollback()
    assert wrote is (_KID not in json.loads(text))


@pytest.mark.parametrize("meta", [KEYS, ENDORSE])
@pytest.mark.parametrize("stored", [DEEP_ARRAY, DEEP_OBJECT])
def test_imports_refuse_to_overwrite_a_map_nested_too_deep(store, meta, stored):
    """The host's writers meet the refusal, never a RecursionError: record_import
    raises it with nothing written, import_ledger_key answers None."""
    register(store, new_key())
    store.set_meta(meta, stored)
    photo = add_photos(store, store.create_project("p"), 1)[0]
    # A key this process made, not yet registered beside the one above: its
    # registration extends the registry and writes an endorsement.
    assert kid_of(au.load_desktop_key()) in au._CREATED_KIDS
    with pytest.raises(ValueError, match=meta):
        au.record_import(store, photo)
    assert au.import_ledger_key(store) is None
    assert store.get_meta(meta) == stored
    assert store.conn.execute("SELECT COUNT(*) FROM import_ledger").fetchone()[0] == 0
