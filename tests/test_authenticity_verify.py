"""Verification of one capture record and its result record."""
import base64
import hashlib
import inspect
import json
import types

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

from capture_records import HEX_A, HEX_B, PROJECT_ID, Device, body_1, body_2, body_3, record_hash, sign

import vantiro.core.authenticity as auth

DEVICE = Device()
OTHER = Device()
GOOD = sign(body_1(DEVICE), DEVICE)
FIELDS = ["sig_ok", "key_status", "original_ok", "composite_ok", "problems", "warnings", "structure_ok",
          "device_key_id", "seq", "record_sha256", "profile", "project_id"]
SIG_MISMATCH = "署名が一致しません（撮影記録の変更、または署名形式の不正）"
PIN_MISMATCH = "登録済みの端末鍵と一致しません（別の鍵で署名された記録）"


def compressed_spki(device):
    point = device.key.public_key().public_bytes(serialization.Encoding.X962,
                                                 serialization.PublicFormat.CompressedPoint)
    prefix = bytes.fromhex("3039301306072a8648ce3d020106082a8648ce3d030107032200")
    return prefix + point


# --- the result record -------------------------------------------------------

def test_capture_verification_record():
    v = auth.CaptureVerification()
    assert [f for f in v.__dataclass_fields__] == FIELDS
    assert (v.sig_ok, v.key_status, v.original_ok, v.composite_ok, v.structure_ok) == (
        False, "unpinned", None, None, False)
    assert (v.device_key_id, v.seq, v.record_sha256, v.profile, v.project_id) == ("", None, "", "", "")
    v.problems.append("x")
    assert auth.CaptureVerification().problems == []
    assert auth.CaptureVerification(True, seq=3) == auth.CaptureVerification(sig_ok=True, seq=3)
    with pytest.raises(TypeError):
        hash(v)
    assert repr(v).startswith("CaptureVerification(sig_ok=False, key_status='unpinned'")


@pytest.mark.parametrize("fields, record_ok, ok", [
    ({}, False, False),
    ({"sig_ok": True, "structure_ok": True}, True, True),
    ({"sig_ok": True, "structure_ok": True, "key_status": "pinned-mismatch"}, False, False),
    ({"sig_ok": True, "structure_ok": True, "key_status": "pinned-match"}, True, True),
    ({"sig_ok": True, "structure_ok": False}, False, False),
    ({"sig_ok": True, "structure_ok": True, "original_ok": False}, True, False),
    ({"sig_ok": True, "structure_ok": True, "composite_ok": False}, True, False),
    ({"sig_ok": True, "structure_ok": True, "original_ok": True, "composite_ok": None}, True, True),
])
def test_record_ok_and_ok(fields, record_ok, ok):
    v = auth.CaptureVerification(**fields)
    assert (v.record_ok, v.ok) == (record_ok, ok)


def test_signatures_of_the_functions():
    sig = inspect.signature(auth._verify_capture)
    assert [(p.name, p.default) for p in sig.parameters.values()] == [
        ("record", inspect.Parameter.empty), ("original_sha256", None), ("composite_sha256", None),
        ("composite_given", False), ("pinned", None)]
    sig = inspect.signature(auth.verify_capture_record)
    assert [(p.name, p.default) for p in sig.parameters.values()] == [
        ("record", inspect.Parameter.empty), ("original_bytes", None), ("composite_bytes", None), ("pinned", None)]
    assert list(inspect.signature(auth._lookup_pinned).parameters) == ["pinned", "kid"]


# --- _lookup_pinned ------------------------------------------------------------

@pytest.mark.parametrize("pinned, expected", [
    (None, None),
    ("abc", "abc"),
    (b"abc", b"abc"),
    (bytearray(b"abc"), bytearray(b"abc")),
    ({"k": "v"}, "v"),
    ({"other": "v"}, None),
    (types.MappingProxyType({"k": 1}), 1),
    (["k"], None),
    (5, None),
])
def test_lookup_pinned(pinned, expected):
    assert auth._lookup_pinned(pinned, "k") == expected


# --- verification ----------------------------------------------------------------

def test_valid_record():
    v = auth.verify_capture_record(GOOD)
    assert (v.structure_ok, v.sig_ok, v.key_status, v.record_ok, v.ok) == (True, True, "unpinned", True, True)
    assert (v.original_ok, v.composite_ok, v.problems, v.warnings) == (None, None, [], [])
    assert (v.device_key_id, v.seq, v.profile, v.project_id) == (DEVICE.kid, 1, "vantiro-capture-1", "")
    assert v.record_sha256 == record_hash(GOOD)


@pytest.mark.parametrize("form", [
    lambda r: json.dumps(r),
    lambda r: json.dumps(r, ensure_ascii=False).encode("utf-8"),
    lambda r: bytearray(json.dumps(r).encode()),
    lambda r: types.MappingProxyType(r),
])
def test_record_forms(form):
    v = auth.verify_capture_record(form(GOOD))
    assert (v.ok, v.record_sha256) == (True, record_hash(GOOD))


@pytest.mark.parametrize("record", [[GOOD], 5, None, "x".join])
def test_not_an_object(record):
    v = auth._verify_capture(record)
    assert v.problems == ["撮影記録が JSON オブジェクトではありません"]
    assert (v.key_status, v.record_ok, v.ok) == ("unpinned", False, False)


def test_mapping_only_verified_through_the_public_entry():
    proxy = types.MappingProxyType(GOOD)
    assert auth._verify_capture(proxy).problems == ["撮影記録が JSON オブジェクトではありません"]
    assert auth.verify_capture_record(proxy).ok


@pytest.mark.parametrize("text, message", [
    ("[1]", "JSON オブジェクトではありません"),
    ('{"a": 1.5}', "浮動小数点数は使えません: 1.5"),
])
def test_unreadable_text(text, message):
    v = auth.verify_capture_record(text)
    assert v.problems == [f"撮影記録を読み取れません（{message}）"]
    assert v == auth.CaptureVerification(problems=v.problems)


def test_value_without_canonical_form_ends_early():
    record = dict(GOOD, extra=1.5)
    v = auth.verify_capture_record(record, original_bytes=b"x", pinned={DEVICE.kid: DEVICE.b64})
    assert v.problems == ["正規化できない値が含まれています（浮動小数点数は使えません（文字列で持つこと）: $.extra）"]
    assert v.warnings == ["仕様外の項目があります: extra"]
    assert (v.record_sha256, v.structure_ok, v.sig_ok, v.key_status) == ("", False, False, "unpinned")
    assert (v.original_ok, v.device_key_id, v.seq) == (None, DEVICE.kid, 1)


@pytest.mark.parametrize("pinned, status, problems", [
    ({"0000000000000000": OTHER.b64}, "unpinned", []),
    ({DEVICE.kid: DEVICE.b64}, "pinned-match", []),
    ({DEVICE.kid: DEVICE.der}, "pinned-match", []),
    (DEVICE.b64, "pinned-match", []),
    (bytearray(DEVICE.der), "pinned-match", []),
    ({DEVICE.kid: OTHER.b64}, "pinned-mismatch", [PIN_MISMATCH]),
    ({DEVICE.kid: "not base64!"}, "pinned-mismatch", [PIN_MISMATCH]),
    ({DEVICE.kid: ""}, "pinned-mismatch", [PIN_MISMATCH]),
    (OTHER.der, "pinned-mismatch", [PIN_MISMATCH]),
    (42, "unpinned", []),
])
def test_pinned_keys(pinned, status, problems):
    v = auth.verify_capture_record(GOOD, pinned=pinned)
    assert (v.key_status, v.problems, v.sig_ok) == (status, problems, True)
    assert v.record_ok == (status != "pinned-mismatch")


def test_single_pinned_key_ignores_the_key_id():
    record = sign(body_1(DEVICE, device_key_id="0123456789abcdef"), DEVICE)
    v = auth.verify_capture_record(record, pinned=DEVICE.b64)
    assert v.key_status == "pinned-match"
    assert v.problems == ["device_key_id が端末公開鍵と一致しません"]
    assert (v.structure_ok, v.sig_ok) == (False, True)


def test_pinned_key_encoded_differently_is_a_mismatch():
    record = sign(body_1(DEVICE, device_pubkey_spki=base64.b64encode(compressed_spki(DEVICE)).decode(),
                         device_key_id=hashlib.sha256(compressed_spki(DEVICE)).hexdigest()[:16]), DEVICE)
    v = auth.verify_capture_record(record, pinned=DEVICE.der)
    assert v.warnings == ["端末公開鍵(SPKI)が非正規の符号化です（非圧縮点の DER を推奨）"]
    assert (v.sig_ok, v.structure_ok, v.key_status) == (True, True, "pinned-mismatch")


@pytest.mark.parametrize("spki, message", [
    (None, "公開鍵(SPKI) がありません"),
    ("", "公開鍵(SPKI) がありません"),
    (0, "公開鍵(SPKI) がありません"),
    ("QUJD\n", "公開鍵(SPKI) が標準 base64 ではありません"),
    (base64.b64encode(b"not a key").decode(), "公開鍵(SPKI)を読み取れません"),
])
def test_unreadable_device_key(spki, message):
    record = sign(body_1(DEVICE, device_pubkey_spki=spki), DEVICE)
    v = auth.verify_capture_record(record, pinned={DEVICE.kid: DEVICE.b64})
    problems = [p for p in v.problems if not p.startswith("device_pubkey_spki")]
    assert problems == ["端末公開鍵: " + message, PIN_MISMATCH]
    assert (v.structure_ok, v.sig_ok, v.key_status) == (False, False, "pinned-mismatch")


def test_device_key_not_on_p256():
    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    der = rsa_key.public_key().public_bytes(serialization.Encoding.DER,
                                            serialization.PublicFormat.SubjectPublicKeyInfo)
    record = sign(body_1(DEVICE, device_pubkey_spki=base64.b64encode(der).decode()), DEVICE)
    assert auth.verify_capture_record(record).problems == ["端末公開鍵: P-256 の公開鍵ではありません"]


def test_missing_device_key():
    record = body_1(DEVICE)
    del record["device_pubkey_spki"]
    v = auth.verify_capture_record(sign(record, DEVICE))
    assert v.problems == ["必須項目「device_pubkey_spki」がありません", "端末公開鍵: 公開鍵(SPKI) がありません"]


def test_key_id_that_is_not_text():
    record = sign(body_1(DEVICE, device_key_id=7), DEVICE)
    v = auth.verify_capture_record(record, pinned={"": DEVICE.b64})
    assert v.device_key_id == ""
    assert v.problems == ["device_key_id が16桁の16進小文字ではありません", "device_key_id が端末公開鍵と一致しません"]
    assert v.key_status == "pinned-match"


@pytest.mark.parametrize("seq", [True, "1"])
def test_seq_copied_only_when_an_integer(seq):
    assert auth.verify_capture_record(sign(body_1(DEVICE, seq=seq), DEVICE)).seq is None


@pytest.mark.parametrize("body, project_id", [
    (lambda: body_1(DEVICE, project_id=PROJECT_ID), ""),
    (lambda: body_2(DEVICE), PROJECT_ID),
    (lambda: body_3(DEVICE), PROJECT_ID),
    (lambda: body_2(DEVICE, project_id=5), ""),
])
def test_project_id(body, project_id):
    assert auth.verify_capture_record(sign(body(), DEVICE)).project_id == project_id


def test_strict_profiles_verify():
    for body in (body_2, body_3):
        v = auth.verify_capture_record(sign(body(DEVICE), DEVICE))
        assert (v.ok, v.profile, v.problems) == (True, body(DEVICE)["profile"], [])


def test_high_s_twin_and_tampering():
    twin = sign(body_1(DEVICE), DEVICE, high_s=True)
    v = auth.verify_capture_record(twin)
    assert v.problems == ["署名値が正規形（low-S）ではありません（署名値が変形された可能性）"]
    assert (v.sig_ok, v.structure_ok) == (False, True)
    tampered = dict(GOOD, captured_at="2024-05-01T10:20:31+09:00")
    assert auth.verify_capture_record(tampered).problems == [SIG_MISMATCH]
    wrong_key = sign(body_1(DEVICE), OTHER)
    assert auth.verify_capture_record(wrong_key).problems == [SIG_MISMATCH]


def test_file_hashes():
    record = sign(body_1(DEVICE, original_sha256=hashlib.sha256(b"").hexdigest()), DEVICE)
    v = auth.verify_capture_record(record, original_bytes=b"")
    assert (v.original_ok, v.ok) == (True, True)
    v = auth.verify_capture_record(record, original_bytes=b"x")
    assert (v.original_ok, v.ok, v.record_ok) == (False, False, True)
    assert v.problems == ["原本が撮影記録の SHA-256 と一致しません"]


def test_composite():
    v = auth.verify_capture_record(GOOD, composite_bytes=b"img")
    assert (v.composite_ok, v.record_ok, v.ok) == (False, True, False)
    assert v.problems == ["撮影記録には黒板合成画像がありません"]
    with_composite = sign(body_1(DEVICE, composite_sha256=hashlib.sha256(b"img").hexdigest()), DEVICE)
    assert auth.verify_capture_record(with_composite).composite_ok is None
    assert auth.verify_capture_record(with_composite, composite_bytes=b"img").composite_ok is True
    v = auth.verify_capture_record(with_composite, composite_bytes=b"other")
    assert (v.composite_ok, v.problems) == (False, ["黒板合成画像が撮影記録の SHA-256 と一致しません"])
    v = auth._verify_capture(with_composite, composite_sha256=None, composite_given=True)
    assert v.composite_ok is False


def test_problems_in_step_order():
    record = sign(body_1(DEVICE, device_key_id="0123456789abcdef", alg="ES512"), DEVICE)
    record["original_sha256"] = HEX_B     # changed after signing
    v = auth._verify_capture(record, HEX_A, HEX_A, True, {"0123456789abcdef": OTHER.b64})
    assert v.problems == ["alg が ES256 ではありません", "device_key_id が端末公開鍵と一致しません", SIG_MISMATCH,
                          PIN_MISMATCH, "原本が撮影記録の SHA-256 と一致しません", "撮影記録には黒板合成画像がありません"]


def test_caller_mapping_is_not_changed():
    record = dict(GOOD)
    auth.verify_capture_record(record, pinned=DEVICE.b64)
    assert record == GOOD


# The module's functions are looked up at call time: replacing the key and
# signature functions sends the verification through them, with the same
# results as the native path.
CASES = [
    GOOD,
    sign(body_1(DEVICE), DEVICE, high_s=True),
    dict(GOOD, seq=2),
    sign(body_1(DEVICE, device_pubkey_spki=base64.b64encode(compressed_spki(DEVICE)).decode()), DEVICE),
    sign(body_1(DEVICE, device_pubkey_spki="@@"), DEVICE),
    sign(body_1(DEVICE, device_pubkey_spki=base64.b64encode(b"junk").decode()), DEVICE),
    sign(body_2(DEVICE), DEVICE),
]


@pytest.mark.parametrize("record", CASES)
def test_replaced_functions_give_the_same_results(monkeypatch, record):
    native = auth.verify_capture_record(record, b"x", None, {DEVICE.kid: DEVICE.b64})
    calls = []
    own = auth._spki_bytes

    def spki_bytes(spki):
        calls.append(spki)
        return own(spki)

    monkeypatch.setattr(auth, "_spki_bytes", spki_bytes)
    through = auth.verify_capture_record(record, b"x", None, {DEVICE.kid: DEVICE.b64})
    assert calls
    assert through == native


def test_replaced_structure_check_is_used(monkeypatch):
    monkeypatch.setattr(auth, "_capture_structure", lambda record: (["p"], ["w"]))
    v = auth.verify_capture_record(GOOD)
    assert (v.problems, v.warnings, v.structure_ok, v.sig_ok) == (["p"], ["w"], False, True)


def test_result_class_read_at_call_time(monkeypatch):
    class Mine(auth.CaptureVerification):
        pass

    monkeypatch.setattr(auth, "CaptureVerification", Mine)
    assert type(auth.verify_capture_record(GOOD)) is Mine


@pytest.mark.parametrize("record", [
    GOOD,
    sign(body_3(DEVICE), DEVICE),                       # "step_id" sorts after "sig"
    dict(GOOD, zzz="after sig"),
    dict(GOOD, sig='é"\n\\ \u2028'),
    dict(GOOD, sig=5),
    {k: v for k, v in GOOD.items() if k != "sig"},
    {"sig": "x"},
    {"sig": None, "a": {"sig": "inner"}},
    {},
])
def test_record_hash_of_every_shape(record):
    assert auth._verify_capture(record).record_sha256 == record_hash(record)


@pytest.mark.parametrize("depth", [0, 1, 2])
def test_record_hash_under_a_lowered_depth_limit(monkeypatch, depth):
    monkeypatch.setattr(auth, "_MAX_CANONICAL_DEPTH", depth)
    try:
        expected = auth.record_sha256(GOOD)
    except ValueError as e:
        expected = f"正規化できない値が含まれています（{e}）"
    v = auth._verify_capture(GOOD)
    assert (v.record_sha256 or v.problems[-1]) == expected


# Randomized members: the verification never raises for record content, and
# the native path agrees with the one through the namespace's functions.
from hypothesis import HealthCheck, given, settings, strategies as st  # noqa: E402

VALUES = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats(allow_nan=True) | st.text(max_size=80)
    | st.sampled_from([DEVICE.kid, DEVICE.b64, HEX_A, "vantiro-capture-2", "vantiro-capture-3", "2024-02-29"]),
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=12), inner, max_size=4),
    max_leaves=8)
MEMBERS = list(GOOD) + ["project_id", "point_uuid", "human_id_written", "step_id", "extra"]


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(changes=st.dictionaries(st.sampled_from(MEMBERS), VALUES, max_size=4),
       profile=st.sampled_from(["vantiro-capture-1", "vantiro-capture-2", "vantiro-capture-3"]))
def test_random_members_never_raise(monkeypatch, changes, profile):
    record = dict(sign(body_3(DEVICE) if profile.endswith("3") else body_2(DEVICE), DEVICE)) \
        if profile != "vantiro-capture-1" else dict(GOOD)
    record.update(changes)
    native = auth._verify_capture(record, HEX_A, HEX_A, True, {DEVICE.kid: DEVICE.b64})
    own = auth._spki_bytes
    with monkeypatch.context() as m:
        m.setattr(auth, "_spki_bytes", lambda spki: own(spki))
        through = auth._verify_capture(record, HEX_A, HEX_A, True, {DEVICE.kid: DEVICE.b64})
    assert through == native
    assert all(isinstance(p, str) for p in native.problems + native.warnings)
    result = auth.verify_capture_chain([record, json.dumps(record, default=str)])
    assert len(result.invalid) + sum(len(d.seqs) for d in result.devices.values()) >= 1


def test_key_that_changes_the_record_while_it_is_read():
    class Vanishing:
        """A non-text key whose comparison removes itself from the record."""

        def __init__(self):
            self.record = None

        def __hash__(self):
            return 1

        def __eq__(self, other):
            self.record.pop(self, None)
            return False

    for _ in range(50):
        key = Vanishing()
        record = dict(GOOD)
        record[key] = "x" * 1000
        key.record = record
        del key
        v = auth._verify_capture(record)  # whatever the verdict, no crash
        assert isinstance(v.problems, list)
