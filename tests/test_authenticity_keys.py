"""Strict base64, key ids and public keys of the authenticity module."""
import base64
import binascii
import hashlib
import re

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

from vantiro.core import authenticity as au

MISSING = "公開鍵(SPKI) がありません"
NOT_B64 = "公開鍵(SPKI) が標準 base64 ではありません"
UNREADABLE = "公開鍵(SPKI)を読み取れません"
NOT_P256 = "P-256 の公開鍵ではありません"
COMPRESSED_PREFIX = bytes.fromhex("3039301306072a8648ce3d020106082a8648ce3d030107032200")


def der_of(public_key) -> bytes:
    return public_key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)


@pytest.fixture(scope="module")
def p256():
    return ec.generate_private_key(ec.SECP256R1()).public_key()


@pytest.fixture(scope="module")
def compressed_der(p256):
    point = p256.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)
    return COMPRESSED_PREFIX + point


@pytest.mark.parametrize(
    "text, expected",
    [("QUJD", b"ABC"), ("QUI=", b"AB"), ("QQ==", b"A"), ("AAAA", b"\0\0\0"), ("+/+/", b"\xfb\xff\xbf")],
)
def test_b64d_accepts_standard_base64(text, expected):
    assert au._b64d(text, "sig") == expected
    assert au._b64d(value=text, what="sig") == expected


@pytest.mark.parametrize(
    "text",
    [
        "QUI", "QUJD=", "QQ=", "QQ===", "Q===", "====", "=QUJ", "QU=D", "QQ==QUJD", "QQ==\n",
        "QUJD\n", "QU JD", " QUJD", "QUJD\t", "QUJ\rD", "-_-_", "QU+-", "Q_JD", "QUJDé", "ＱＵＪＤ", "QUJ\0",
        "QR==", "QUJ=",
    ],
)
def test_b64d_refusals(text):
    with pytest.raises(ValueError) as info:
        au._b64d(text, "sig")
    assert str(info.value) == "sig が標準 base64 ではありません"
    assert isinstance(info.value.__cause__, (binascii.Error, UnicodeEncodeError))


@pytest.mark.parametrize("value", [None, "", b"QUJD", bytearray(b"QUJD"), 5, ["QUJD"]])
def test_b64d_missing(value):
    with pytest.raises(ValueError) as info:
        au._b64d(value, "sig")
    assert str(info.value) == "sig がありません"


def test_b64d_agrees_with_the_standard_encoder_on_every_length():
    for n in range(0, 40):
        data = bytes(range(n))
        text = base64.b64encode(data).decode("ascii")
        if n == 0:
            continue
        assert au._b64d(text, "x") == data


def test_key_id_of_bytes_bytearray_and_base64(p256):
    der = der_of(p256)
    expected = hashlib.sha256(der).hexdigest()[:16]
    assert au.key_id(der) == expected
    assert au.key_id(bytearray(der)) == expected
    assert au.key_id(base64.b64encode(der).decode("ascii")) == expected
    assert au._spki_bytes(bytearray(der)) == der and type(au._spki_bytes(bytearray(der))) is bytes


def test_key_id_does_not_parse():
    assert au.key_id(b"") == "e3b0c44298fc1c14"
    assert au.key_id(b"not a key") == hashlib.sha256(b"not a key").hexdigest()[:16]
    assert au.key_id("QUJD") == hashlib.sha256(b"ABC").hexdigest()[:16]


@pytest.mark.parametrize("value", [None, "", 5, memoryview(b"abc"), ["x"]])
@pytest.mark.parametrize("fn", ["key_id", "load_public_key", "_spki_bytes"])
def test_missing_spki(fn, value):
    with pytest.raises(ValueError) as info:
        getattr(au, fn)(value)
    assert str(info.value) == MISSING


@pytest.mark.parametrize("fn", ["key_id", "load_public_key"])
def test_spki_text_not_standard_base64(fn, p256):
    text = base64.b64encode(der_of(p256)).decode("ascii")
    for bad in (text[:40] + "\n" + text[40:], text + "=", text.rstrip("=") if "=" in text else text + "A", " " + text,
                text.replace("+", "-").replace("/", "_") if ("+" in text or "/" in text) else text + "_"):
        with pytest.raises(ValueError) as info:
            getattr(au, fn)(bad)
        assert str(info.value) == NOT_B64


def test_compressed_point_loads_and_comes_back_standard(p256, compressed_der):
    standard = der_of(p256)
    assert len(compressed_der) == 59 and len(standard) == 91
    key = au.load_public_key(compressed_der)
    assert isinstance(key, ec.EllipticCurvePublicKey) and isinstance(key.curve, ec.SECP256R1)
    assert au.spki_der(key) == standard
    assert au.key_id(compressed_der) != au.key_id(standard)
    assert au.spki_der(au.load_public_key(base64.b64encode(standard).decode())) == standard


def test_spki_der_of_other_keys_is_the_library_form():
    p384 = ec.generate_private_key(ec.SECP384R1()).public_key()
    assert au.spki_der(p384) == der_of(p384)
    private = ec.generate_private_key(ec.SECP256R1())
    assert au.spki_der(private.public_key()) == der_of(private.public_key())


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: rsa.generate_private_key(public_exponent=65537, key_size=1024).public_key(), NOT_P256),
        (lambda: ec.generate_private_key(ec.SECP384R1()).public_key(), NOT_P256),
        (lambda: ec.generate_private_key(ec.SECP256K1()).public_key(), NOT_P256),
        (lambda: ed25519.Ed25519PrivateKey.generate().public_key(), NOT_P256),
    ],
)
def test_load_public_key_refuses_other_keys(make, message):
    der = der_of(make())
    with pytest.raises(ValueError) as info:
        au.load_public_key(der)
    assert str(info.value) == message


@pytest.mark.parametrize("data", [b"", b"random text, not a key", b"\x30\x03\x02\x01\x01"])
def test_load_public_key_unreadable(data):
    with pytest.raises(ValueError) as info:
        au.load_public_key(data)
    assert str(info.value) == UNREADABLE
    assert info.value.__cause__ is not None


def test_load_public_key_truncated_and_trailing(p256):
    der = der_of(p256)
    for bad in (der[:-1], der + b"\0"):
        with pytest.raises(ValueError, match=re.escape(UNREADABLE)):
            au.load_public_key(bad)


def test_library_names_are_read_at_call_time(monkeypatch, p256):
    class Loader:
        @staticmethod
        def load_der_public_key(data):
            raise TypeError("nope")

    monkeypatch.setattr(au, "serialization", Loader)
    with pytest.raises(ValueError, match=re.escape(UNREADABLE)):
        au.load_public_key(der_of(p256))
