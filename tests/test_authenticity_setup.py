"""Loading the authenticity module: names and their order, the shared
constants and patterns, the error class, and failures of the imports."""
import re
import threading
import typing
from datetime import timedelta

import pytest

from conftest import run_python
from vantiro.core import authenticity as au

# The capture-record names in the order loading binds them.
ORDER = [
    "hashing", "paths", "integrity", "Database", "Photo", "Progress",
    "CAPTURE_PROFILE", "CAPTURE_PROFILE_2", "CAPTURE_PROFILE_3", "CAPTURE_PROFILES", "ALG",
    "KEY_PINNED_MATCH", "KEY_PINNED_MISMATCH", "KEY_UNPINNED", "CLOCK_TOLERANCE", "_P256_N", "_P256_HALF_N",
    "_CAPTURE_FIELDS", "_BLACKBOARD_FIELDS", "_GPS_FIELDS", "_CAPTURE_FIELDS_2", "_BLACKBOARD_FIELDS_2",
    "_BB2_NULL_WHEN", "_BB2_STR_MAX", "_HEX64", "_HEX16", "_ISO_OFFSET", "_CAPTURED_AT_2", "_DECIMAL", "_DATE",
    "_PROJECT_ID", "_SUSPECT", "_NOTE", "_DDL", "REJECTION_TEXT_MAX", "AuthenticityError",
    "_now_iso", "_MAX_CANONICAL_DEPTH", "_check_canonical", "canonical_bytes", "canonical_text", "record_sha256",
    "parse_record", "_b64d", "_spki_bytes", "spki_der", "key_id", "load_public_key",
    "p1363_to_der", "der_to_p1363", "_require_p256_private", "to_low_s", "is_low_s", "_sig_is_high_s",
    "sign_record", "verify_record_signature", "_parse_iso", "_is_hex64", "CaptureVerification",
    "_capture_structure", "_strict_captured_at", "_hex64_strict", "_real_date",
    "_capture_structure_2", "_capture_structure_3", "_lookup_pinned", "_verify_capture", "verify_capture_record",
    "DeviceChain", "ChainVerification", "verify_capture_chain",
    "ensure_schema", "pinned_devices", "list_devices", "pin_device", "get_capture_record",
    "store_capture_record", "record_capture_rejection", "capture_rejections", "_abs_attr", "_camera_composite_sha256",
]
MINE = [
    "Progress", "CAPTURE_PROFILE", "CAPTURE_PROFILE_2", "CAPTURE_PROFILE_3", "CAPTURE_PROFILES", "ALG",
    "KEY_PINNED_MATCH", "KEY_PINNED_MISMATCH", "KEY_UNPINNED", "CLOCK_TOLERANCE", "_P256_N", "_P256_HALF_N",
    "_GPS_FIELDS", "_HEX64", "_HEX16", "_ISO_OFFSET", "_CAPTURED_AT_2", "_DECIMAL", "_DATE", "_PROJECT_ID",
    "_SUSPECT", "_NOTE", "AuthenticityError", "_now_iso", "_MAX_CANONICAL_DEPTH", "_check_canonical",
    "canonical_bytes", "canonical_text", "record_sha256", "parse_record", "_b64d", "_spki_bytes", "spki_der",
    "key_id", "load_public_key", "p1363_to_der", "der_to_p1363", "_require_p256_private", "to_low_s", "is_low_s",
    "_sig_is_high_s", "sign_record", "verify_record_signature", "_parse_iso", "_is_hex64", "_strict_captured_at",
    "_hex64_strict", "_real_date",
]


def test_names_exist_in_loading_order():
    names = list(vars(au))
    for name in MINE:
        assert name in names, name
    present = [n for n in ORDER if n in names]
    assert sorted(present, key=names.index) == present


def test_constants():
    assert au.CAPTURE_PROFILES == ("vantiro-capture-1", "vantiro-capture-2", "vantiro-capture-3")
    assert (au.CAPTURE_PROFILE, au.CAPTURE_PROFILE_2, au.CAPTURE_PROFILE_3) == au.CAPTURE_PROFILES
    assert au.ALG == "ES256"
    assert (au.KEY_PINNED_MATCH, au.KEY_PINNED_MISMATCH, au.KEY_UNPINNED) == ("pinned-match", "pinned-mismatch", "unpinned")
    assert au.CLOCK_TOLERANCE == timedelta(seconds=120)
    assert au._P256_HALF_N * 2 + 1 == au._P256_N
    assert au._P256_N == 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
    assert (au._SUSPECT, au._NOTE) == ("suspect", "note")
    assert au._GPS_FIELDS == ("lat", "lon", "acc_m")
    assert au._MAX_CANONICAL_DEPTH == 64


def test_patterns_are_compiled_without_flags():
    texts = {
        "_HEX64": "^[0-9a-f]{64}$",
        "_HEX16": "^[0-9a-f]{16}$",
        "_ISO_OFFSET": r"^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})$",
        "_CAPTURED_AT_2": r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-](\d{2}):(\d{2})$",
        "_DECIMAL": r"^-?\d+(?:\.\d+)?$",
        "_DATE": r"^\d{4}-\d{2}-\d{2}$",
        "_PROJECT_ID": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$",
    }
    for name, text in texts.items():
        pattern = getattr(au, name)
        assert isinstance(pattern, re.Pattern) and pattern.pattern == text and pattern.flags == re.UNICODE
    assert au._HEX16.match("0123456789abcdef\n") and not au._HEX16.fullmatch("0123456789abcdef\n")


def test_authenticity_error():
    assert issubclass(au.AuthenticityError, ValueError)
    assert au.AuthenticityError.__module__ == "vantiro.core.authenticity"
    assert au.AuthenticityError.__qualname__ == "AuthenticityError"
    try:
        raise au.AuthenticityError("端末鍵が違います")
    except ValueError as e:
        assert e.args == ("端末鍵が違います",) and str(e) == "端末鍵が違います"


def test_progress_and_host_names():
    assert typing.get_origin(au.Progress) is typing.Union
    from vantiro.core import database, hashing, integrity, paths

    assert au.hashing is hashing and au.paths is paths and au.integrity is integrity
    assert au.Database is database.Database and au.Photo is database.Photo
    assert au.threading is threading


def test_functions_belong_to_the_module():
    for name in ("canonical_bytes", "key_id", "sign_record", "_parse_iso", "parse_record"):
        fn = getattr(au, name)
        assert fn.__name__ == name and fn.__qualname__ == name and fn.__module__ == "vantiro.core.authenticity"


@pytest.mark.parametrize(
    "blocked, error",
    [
        ("cryptography", "ModuleNotFoundError"),
        ("vantiro.core.integrity", "ModuleNotFoundError"),
        ("vantiro.core.hashing", "ModuleNotFoundError"),
    ],
)
def test_a_failed_import_reaches_the_host_and_can_be_retried(blocked, error):
    code = f"""
import sys
sys.modules[{blocked!r}] = None
try:
    import vantiro.core.authenticity
except ImportError as e:
    print(type(e).__name__)
print('vantiro.core.authenticity' in sys.modules)
del sys.modules[{blocked!r}]
import vantiro.core.authenticity as au
print(au.key_id(b""))
"""
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [error, "False", "e3b0c44298fc1c14"]
