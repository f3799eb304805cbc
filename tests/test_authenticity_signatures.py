"""P-256 record signatures of the authenticity module: r||s and DER, low-S,
signing and verifying records, checked against the cryptography library."""
import base64
import json
import re

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
from hypothesis import given, settings, strategies as st

from vantiro.core import authenticity as au

N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
HALF = N // 2
LENGTH = "署名は 64 バイト（r||s）である必要があります"
RANGE = "署名の値が範囲外です"
NOT_PRIVATE = "P-256 の秘密鍵ではありません"


def rs(r, s):
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def split(sig):
    return int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big")


@pytest.fixture(scope="module")
def key():
    return ec.generate_private_key(ec.SECP256R1())


@pytest.fixture(scope="module")
def record(key):
    return au.sign_record({"profile": "vantiro-capture-1", "seq": 7, "note": "日本", "gps": {"lat": "35.1"}}, key)


def test_constants():
    assert au._P256_N == N
    assert au._P256_HALF_N == HALF and au._P256_HALF_N * 2 + 1 == au._P256_N


@pytest.mark.parametrize("value", [bytes(63), bytes(65), b"", "a" * 64, None, memoryview(bytes(range(1, 65)))])
def test_p1363_to_der_length(value):
    with pytest.raises(ValueError) as info:
        au.p1363_to_der(value)
    assert str(info.value) == LENGTH


@pytest.mark.parametrize("r, s", [(0, 1), (1, 0), (0, 0), (N, 1), (1, N), (2**256 - 1, 1)])
def test_p1363_to_der_range(r, s):
    with pytest.raises(ValueError) as info:
        au.p1363_to_der(rs(r, s))
    assert str(info.value) == RANGE


@pytest.mark.parametrize("r, s", [(1, 1), (N - 1, 1), (1, N - 1), (HALF, HALF + 1), (0x80, 0x7F), (2**255, 2**200)])
def test_der_round_trip_matches_the_library(r, s):
    der = au.p1363_to_der(rs(r, s))
    assert der == encode_dss_signature(r, s)
    assert au.p1363_to_der(bytearray(rs(r, s))) == der
    assert au.der_to_p1363(der) == rs(r, s)
    assert au.der_to_p1363(bytearray(der)) == rs(r, s)
    assert au.der_to_p1363(memoryview(der)) == rs(r, s)


@pytest.mark.parametrize("r, s", [(0, 1), (1, 0), (N, 1), (1, N + 5), (2**300, 1)])
def test_der_to_p1363_range(r, s):
    with pytest.raises(ValueError) as info:
        au.der_to_p1363(encode_dss_signature(r, s))
    assert str(info.value) == RANGE


@pytest.mark.parametrize("der", [b"", b"\x30\x00", b"\x30\x06\x02\x01\x01\x02\x01", b"garbage", b"\x30\x06\x02\x01\x01\x02\x01\x01\x00",
     b"\x30\x06\x02\x01\xff\x02\x01\x01", b"\x30\x07\x02\x02\x00\x01\x02\x01\x01", b"\x30\x81\x06\x02\x01\x01\x02\x01\x01"])
def test_der_to_p1363_malformed_gives_the_library_error(der):
    with pytest.raises(Exception) as ours:
        au.der_to_p1363(der)
    with pytest.raises(Exception) as library:
        decode_dss_signature(der)
    assert type(ours.value) is type(library.value)


@pytest.mark.parametrize(
    "s, low",
    [(HALF, True), (HALF + 1, False), (0, True), (N - 1, False), (1, True)],
)
def test_low_s(s, low):
    sig = rs(12345, s)
    assert au.is_low_s(sig) is low
    assert au.is_low_s(bytearray(sig)) is low
    fixed = au.to_low_s(sig)
    assert fixed[:32] == sig[:32]
    assert split(fixed)[1] == (s if low else N - s)


def test_low_s_edges():
    assert au.is_low_s(bytes(64)) is True
    assert au.is_low_s(bytes(65)) is False
    assert au.is_low_s(b"") is False
    assert au.to_low_s(rs(5, HALF + 1)) == rs(5, HALF)
    assert type(au.to_low_s(bytearray(rs(5, 9)))) is bytes


def test_require_p256_private(key):
    assert au._require_p256_private(key) is key
    others = [
        ec.generate_private_key(ec.SECP384R1()),
        rsa.generate_private_key(public_exponent=65537, key_size=1024),
        ed25519.Ed25519PrivateKey.generate(),
        key.public_key(),
        None,
        b"key",
    ]
    for other in others:
        with pytest.raises(ValueError) as info:
            au._require_p256_private(other)
        assert str(info.value) == NOT_PRIVATE


def test_sign_record(key):
    original = {"b": 1, "sig": "old", "a": [True, None]}
    signed = au.sign_record(original, key)
    assert original["sig"] == "old"
    assert list(signed) == ["b", "a", "sig"] and signed["a"] is original["a"]
    assert len(signed["sig"]) == 88 and signed["sig"].endswith("==")
    raw = base64.b64decode(signed["sig"], validate=True)
    assert au.is_low_s(raw)
    r, s = split(raw)
    # Independent check with the library, over the canonical bytes without "sig".
    key.public_key().verify(encode_dss_signature(r, s), b'{"a":[true,null],"b":1}', ec.ECDSA(hashes.SHA256()))
    assert au.verify_record_signature(signed, key.public_key()) is True
    other = ec.generate_private_key(ec.SECP256R1()).public_key()
    assert au.verify_record_signature(signed, other) is False


class Twin(str):
    """A text whose copies with the same characters stay apart as dict keys."""

    def __hash__(self):
        return id(self)


class Mapping(dict):
    pass


@pytest.mark.parametrize(
    "record",
    [
        # Forty keys that all read "k": written in the order they were put in.
        {**{Twin("k"): i for i in range(40)}, "a": 0, "z": 1},
        {"z": [Mapping(b=1, a=[2, "三"])], "a": Mapping(), "m": True},
        {"n": 10**40, "t": "\u2028\x00", "l": [[], {}], "é": None},
    ],
)
def test_signed_message_is_the_interpreters_canonical_form(key, record):
    """Whatever road the writer takes (one walk for plain values, check and write
    for the rest), the signature covers the bytes the interpreter's JSON gives."""
    signed = au.sign_record(record, key)
    r, s = split(base64.b64decode(signed["sig"], validate=True))
    message = json.dumps(record, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    key.public_key().verify(encode_dss_signature(r, s), message, ec.ECDSA(hashes.SHA256()))


def test_sign_record_refusals(key):
    touched = []

    class Watch(dict):
        def items(self):
            touched.append(True)
            return super().items()

    for bad_key in (ec.generate_private_key(ec.SECP384R1()), key.public_key()):
        with pytest.raises(ValueError, match=re.escape(NOT_PRIVATE)):
            au.sign_record(Watch(a=1), bad_key)
    assert touched == []
    with pytest.raises(ValueError, match=re.escape("浮動小数点数は使えません（文字列で持つこと）: $.x")):
        au.sign_record({"x": 1.5}, key)


def with_sig(record, raw):
    changed = dict(record)
    changed["sig"] = base64.b64encode(raw).decode("ascii")
    return changed


def test_high_s_twin_and_other_forms(record, key):
    pub = key.public_key()
    raw = base64.b64decode(record["sig"])
    r, s = split(raw)
    twin = with_sig(record, rs(r, N - s))
    assert au.verify_record_signature(twin, pub) is False
    assert au._sig_is_high_s(twin) is True
    short = with_sig(record, raw[:63])
    assert au.verify_record_signature(short, pub) is False
    assert au._sig_is_high_s(short) is True
    missing = {k: v for k, v in record.items() if k != "sig"}
    assert au.verify_record_signature(missing, pub) is False
    assert au._sig_is_high_s(missing) is False
    assert au._sig_is_high_s(record) is False


@pytest.mark.parametrize(
    "change",
    [
        lambda r: r.update(seq=8),
        lambda r: r.update(extra=1),
        lambda r: r.update(extra=1.0),
        lambda r: r.update(extra=(1,)),
        lambda r: r.update({1: 2}),
        lambda r: r.update(sig=None),
        lambda r: r.update(sig=""),
        lambda r: r.update(sig=5),
        lambda r: r.update(sig=r["sig"][:40] + "\n" + r["sig"][40:]),
        lambda r: r.update(sig="!" + r["sig"][1:]),
        lambda r: r.update(sig=base64.b64encode(bytes(64)).decode()),
        lambda r: r.update(sig=base64.b64encode(rs(N, 1)).decode()),
        lambda r: r.update(sig=base64.b64encode(rs(1, 0)).decode()),
        lambda r: r["gps"].update(lat="35.2"),
        lambda r: r.update(gps={"lat": "35.1", "deep": [[[[]]]]}),
    ],
)
def test_altered_records_do_not_verify(record, key, change):
    altered = {k: (dict(v) if isinstance(v, dict) else v) for k, v in record.items()}
    change(altered)
    assert au.verify_record_signature(altered, key.public_key()) is False


def test_key_order_and_too_deep(record, key, monkeypatch):
    reordered = dict(reversed(list(record.items())))
    assert au.verify_record_signature(reordered, key.public_key()) is True
    monkeypatch.setattr(au, "_MAX_CANONICAL_DEPTH", 1)
    assert au.verify_record_signature(record, key.public_key()) is False


def test_wrong_kinds_pass_to_the_caller(record, key):
    with pytest.raises(AttributeError):
        au.verify_record_signature([1, 2], key.public_key())
    with pytest.raises(AttributeError):
        au.verify_record_signature(record, None)
    with pytest.raises(AttributeError):
        au._sig_is_high_s([1])


def test_verification_through_the_library_for_other_key_objects(record, key):
    calls = []

    class Proxy:
        """A key object that is not the library's EC key: its own verify answers."""

        def verify(self, der, message, algorithm):
            calls.append((der, message))
            return key.public_key().verify(der, message, algorithm)

    assert au.verify_record_signature(record, Proxy()) is True
    assert calls and calls[0][0] == au.p1363_to_der(base64.b64decode(record["sig"]))

    class Refuses:
        def verify(self, der, message, algorithm):
            raise InvalidSignature()

    assert au.verify_record_signature(record, Refuses()) is False

    class Broken:
        def verify(self, der, message, algorithm):
            raise RuntimeError("boom")

    with pytest.raises(RuntimeError):
        au.verify_record_signature(record, Broken())


def test_verification_uses_the_module_functions(record, key, monkeypatch):
    monkeypatch.setattr(au, "canonical_bytes", lambda obj: b"other bytes")
    assert au.verify_record_signature(record, key.public_key()) is False


def test_verify_with_p384_key_is_false(record):
    other = ec.generate_private_key(ec.SECP384R1()).public_key()
    assert au.verify_record_signature(record, other) is False


@settings(max_examples=300, deadline=None)
@given(st.binary(min_size=0, max_size=80))
def test_random_signature_values(raw):
    """Native conversions agree with the library on any byte string."""
    if len(raw) != 64:
        with pytest.raises(ValueError, match=re.escape(LENGTH)):
            au.p1363_to_der(raw)
        return
    r, s = split(raw)
    if 0 < r < N and 0 < s < N:
        der = au.p1363_to_der(raw)
        assert der == encode_dss_signature(r, s)
        assert au.der_to_p1363(der) == raw
    else:
        with pytest.raises(ValueError, match=re.escape(RANGE)):
            au.p1363_to_der(raw)
    assert au.is_low_s(raw) is (s <= HALF)


@settings(max_examples=300, deadline=None)
@given(st.binary(max_size=90))
def test_random_der_agrees_with_the_library(data):
    try:
        r, s = decode_dss_signature(data)
    except Exception as e:
        with pytest.raises(type(e)):
            au.der_to_p1363(data)
        return
    if 0 < r < N and 0 < s < N:
        assert au.der_to_p1363(data) == rs(r, s)
    else:
        with pytest.raises(ValueError, match=re.escape(RANGE)):
            au.der_to_p1363(data)


def test_group_order_is_read_at_call_time(record, key, monkeypatch):
    raw = base64.b64decode(record["sig"])
    r, s = split(raw)
    twin = with_sig(record, rs(r, N - s))
    # With a half order above every s, the high-S twin counts as low-S and verifies.
    monkeypatch.setattr(au, "_P256_HALF_N", N)
    assert au.is_low_s(rs(r, N - s)) is True
    assert au.verify_record_signature(twin, key.public_key()) is True
