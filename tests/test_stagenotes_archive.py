"""The protected step-notes archive: its byte format (checked against an
independent construction), building, the authenticated and bounded read with
its log records, the problem report and the capture app's catalogue."""
import hashlib
import hmac
import json
import logging
import math
import os
import sys
import zlib

import pytest
from hypothesis import given, settings, strategies as st

from vantiro.core import stagenotes as sn

LABEL = b"VTSN:notes"
MAGIC = b"VTSN\x01"
READ_FAILED = "保護書庫の読み出しに失敗しました"
MISSING = "保護書庫が見つからないか、読み取れません"


def doc(key, **steps):
    return {"format": "vantiro-stagenotes", "version": 1, "template_key": key,
            "steps": steps or {"全景": {"purpose": "記録"}}}


def seal(stream: bytes) -> bytes:
    """An archive around a given zlib stream, made with the format's public steps."""
    pad = hashlib.shake_256(sn._ARCHIVE_KEY + LABEL).digest(len(stream))
    body = bytes(a ^ b for a, b in zip(stream, pad))
    return MAGIC + hmac.new(sn._ARCHIVE_KEY, MAGIC + body, hashlib.sha256).digest() + body


def payload_archive(payload) -> bytes:
    return seal(zlib.compress(json.dumps(payload, ensure_ascii=False, separators=(",", ":")).encode(), 9))


@pytest.fixture
def notes(tmp_path):
    folder = tmp_path / "notes"
    folder.mkdir()
    docs = {"b_key": doc("b_key", 工程B={"tools": ["スタッフ"]}), "a_key": doc("a_key")}
    for key, d in docs.items():
        (folder / f"{key}.json").write_text(json.dumps(d, ensure_ascii=False, indent=2), encoding="utf-8")
    return folder


@pytest.fixture
def logs(caplog):
    caplog.set_level(logging.ERROR, logger="vantiro.core.stagenotes")
    return caplog


def read(path):
    st = os.stat(path)
    return sn._read_archive(str(path), st.st_mtime_ns, st.st_size)


def key_not_in(text: str):
    assert sn._ARCHIVE_KEY.hex() not in text.lower()
    assert repr(sn._ARCHIVE_KEY) not in text


def failure(logs, path):
    """The logged reason why the archive at path gives None."""
    logs.clear()
    assert read(path) is None
    [record] = logs.records
    assert record.name == "vantiro.core.stagenotes" and record.levelno == logging.ERROR
    assert record.getMessage() == READ_FAILED
    key_not_in(logs.text + logging.Formatter().formatException(
        (type(record.exc_info[1]), record.exc_info[1], record.exc_info[2])))
    return record.exc_info[1]


def test_transform():
    assert sn._transform(b"") == b""
    data = os.urandom(5000)
    assert sn._transform(sn._transform(data)) == data
    assert sn._transform(data)[:1234] == sn._transform(data[:1234])
    assert sn._transform(data) == bytes(a ^ b for a, b in zip(data, hashlib.shake_256(sn._ARCHIVE_KEY + LABEL).digest(5000)))


def test_round_trip_and_format(notes, tmp_path):
    catalog = tmp_path / "catalog.json"
    catalog.write_bytes(b"\xef\xbb\xbf{\"templates\": [\"doko\"]}\n")
    out = tmp_path / "stagenotes.bin"
    assert sn.build_archive(str(out), notes, catalog) == 2
    data = out.read_bytes()
    # Byte for byte what the format's public steps give: documents in path
    # order as parsed from their files, then the catalogue.
    expected = {"a_key": json.loads((notes / "a_key.json").read_text("utf-8")),
                "b_key": json.loads((notes / "b_key.json").read_text("utf-8")),
                "_mobile_catalog": "\ufeff{\"templates\": [\"doko\"]}\n"}
    assert data == payload_archive(expected)
    assert len(sn._ARCHIVE_KEY) == 32 and data[:5] == sn._ARCHIVE_MAGIC == MAGIC
    payload = read(out)
    assert payload == expected and list(payload) == list(expected)
    # Without a catalogue; the default folder is DETAIL_DIR.
    assert sn.build_archive(out, directory=notes) == 2
    assert "_mobile_catalog" not in read(out)


def test_built_archive_of_sample_notes_reads_like_the_folder(tmp_path, monkeypatch):
    out = tmp_path / "stagenotes.bin"
    count = sn.build_archive(out)
    assert count == len(list(os.scandir(sn.DETAIL_DIR)))
    from_folder = {k: sn.load(k) for k in ("doko", "concrete")}
    monkeypatch.setattr(sys, "frozen", True, raising=False)
    monkeypatch.setattr(sn, "ARCHIVE_PATH", str(out))
    assert {k: sn.load(k) for k in ("doko", "concrete")} == from_folder


def test_build_limits(notes, tmp_path):
    out = tmp_path / "out.bin"
    body = json.dumps(doc("big")).encode()
    (notes / "big.json").write_bytes(body[:-1] + b" " * (2097152 - len(body)) + b"}")
    assert sn.build_archive(out, notes) == 3
    out.unlink()
    (notes / "big.json").write_bytes(body[:-1] + b" " * (2097153 - len(body)) + b"}")
    with pytest.raises(ValueError) as e:
        sn.build_archive(out, notes)
    assert str(e.value) == "工程詳細の容量超過: big.json" and not out.exists()


@pytest.mark.parametrize("content, error", [
    (b"[]", "工程詳細の形式不正: c.json"),
    (json.dumps(doc("other")).encode(), "工程詳細の形式不正: c.json"),
    (json.dumps(dict(doc("c"), version=1.0)).encode(), "工程詳細の形式不正: c.json"),
])
def test_build_refuses_bad_documents(notes, tmp_path, content, error):
    (notes / "c.json").write_bytes(content)
    out = tmp_path / "out.bin"
    out.write_bytes(b"earlier archive")
    with pytest.raises(ValueError) as e:
        sn.build_archive(out, notes)
    assert str(e.value) == error
    assert out.read_bytes() == b"earlier archive"


@pytest.mark.parametrize("content, kind", [
    (b'{"format": ', json.JSONDecodeError),
    (b"\xff\xfe{}", UnicodeDecodeError),
])
def test_build_passes_reader_errors(notes, tmp_path, content, kind):
    (notes / "c.json").write_bytes(content)
    with pytest.raises(kind) as e:
        sn.build_archive(tmp_path / "out.bin", notes)
    if kind is json.JSONDecodeError:
        with pytest.raises(json.JSONDecodeError) as expected:
            json.loads(content.decode())
        assert (e.value.msg, e.value.pos) == (expected.value.msg, expected.value.pos)


def test_build_empty_and_oversized(tmp_path, monkeypatch, notes):
    (tmp_path / "empty").mkdir()
    (tmp_path / "empty" / "x.txt").write_text("{}")
    for folder in (tmp_path / "empty", tmp_path / "missing"):
        with pytest.raises(ValueError, match="^工程詳細が空$"):
            sn.build_archive(tmp_path / "out.bin", folder)
    assert not (tmp_path / "out.bin").exists()
    monkeypatch.setattr(sn, "_ARCHIVE_LIMIT", 100)
    with pytest.raises(ValueError, match="^工程詳細書庫の容量超過$"):
        sn.build_archive(tmp_path / "out.bin", notes)
    with pytest.raises(FileNotFoundError):
        sn.build_archive(tmp_path / "no" / "out.bin", notes, tmp_path / "no-catalog")


def test_failed_rebuild_keeps_the_archive(notes, tmp_path):
    out = tmp_path / "stagenotes.bin"
    sn.build_archive(out, notes)
    before = out.read_bytes()
    (notes / "bad.json").write_text("{}")
    with pytest.raises(ValueError):
        sn.build_archive(out, notes)
    assert out.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["notes", "stagenotes.bin"]


def tampered(data: bytes, offset: int) -> bytes:
    b = bytearray(data)
    b[offset] ^= 0x01
    return bytes(b)


def test_read_refusals_and_their_log_records(notes, tmp_path, logs):
    good = tmp_path / "good.bin"
    sn.build_archive(good, notes)
    data = good.read_bytes()
    stream = zlib.compress(b'{"a":1}', 9)
    cases = [
        (b"", ValueError, "保護書庫の形式または容量が不正です"),
        (b"VTSN", ValueError, "保護書庫の形式または容量が不正です"),
        (b"XTSN\x01" + data[5:], ValueError, "保護書庫の形式または容量が不正です"),
        (MAGIC + data[5:36], ValueError, "保護書庫の認証値が一致しません"),
        (data[:-1], ValueError, "保護書庫の認証値が一致しません"),
        (data + b"\x00", ValueError, "保護書庫の認証値が一致しません"),
        (seal(stream[:-1]), ValueError, "保護書庫の展開に失敗しました"),
        (seal(stream + b"\x00"), ValueError, "保護書庫の展開に失敗しました"),
        (seal(b""), ValueError, "保護書庫の展開に失敗しました"),
        (seal(b"\x00" + stream), zlib.error, "Error -3 while decompressing data: incorrect header check"),
        (seal(zlib.compress(b"[1]")), ValueError, "保護書庫の資料が空か、形式が不正です"),
        (seal(zlib.compress(b"{}")), ValueError, "保護書庫の資料が空か、形式が不正です"),
        (seal(zlib.compress(b'{"a":')), json.JSONDecodeError, "Expecting value: line 1 column 6 (char 5)"),
        (seal(zlib.compress(b'{"a":"\xff"}')), UnicodeDecodeError, None),
        (seal(zlib.compress(b"[" * 5000)), RecursionError, None),
    ]
    for offset in (0, 4):
        cases.append((tampered(data, offset), ValueError, "保護書庫の形式または容量が不正です"))
    for offset in (5, 36, 37, len(data) // 2, len(data) - 1):
        cases.append((tampered(data, offset), ValueError, "保護書庫の認証値が一致しません"))
    for i, (content, kind, message) in enumerate(cases):
        path = tmp_path / f"case{i}.bin"
        path.write_bytes(content)
        exc = failure(logs, path)
        assert type(exc) is kind, (i, exc)
        if message is not None:
            assert str(exc) == message, i


def test_payload_and_file_limits(tmp_path, logs, monkeypatch):
    monkeypatch.setattr(sn, "_ARCHIVE_LIMIT", 4000)
    text = json.dumps({"k": "x" * 3990}, separators=(",", ":")).encode()
    exact = text + b" " * (4000 - len(text))
    (tmp_path / "exact.bin").write_bytes(seal(zlib.compress(exact, 9)))
    assert read(tmp_path / "exact.bin") == {"k": "x" * 3990}
    (tmp_path / "over.bin").write_bytes(seal(zlib.compress(exact + b" ", 9)))
    assert str(failure(logs, tmp_path / "over.bin")) == "保護書庫の展開に失敗しました"
    # A small archive that unpacks far past the real limit stops at it.
    monkeypatch.setattr(sn, "_ARCHIVE_LIMIT", 33554432)
    (tmp_path / "bomb.bin").write_bytes(seal(zlib.compress(b" " * 50_000_000, 9)))
    assert os.path.getsize(tmp_path / "bomb.bin") < 100_000
    assert str(failure(logs, tmp_path / "bomb.bin")) == "保護書庫の展開に失敗しました"
    monkeypatch.setattr(sn, "_ARCHIVE_LIMIT", 4000)
    # The file itself: exactly the limit passes the size test, one byte more does not.
    padded = seal(zlib.compress(b'{"a":1}', 9))
    (tmp_path / "file4000.bin").write_bytes(padded + b"\x00" * (4000 - len(padded)))
    assert str(failure(logs, tmp_path / "file4000.bin")) == "保護書庫の認証値が一致しません"
    (tmp_path / "file4001.bin").write_bytes(padded + b"\x00" * (4001 - len(padded)))
    assert str(failure(logs, tmp_path / "file4001.bin")) == "保護書庫の形式または容量が不正です"


def test_failure_is_memoised_and_logged_once_per_version(tmp_path, logs):
    path = tmp_path / "bad.bin"
    path.write_bytes(b"nonsense")
    assert read(path) is None and read(path) is None
    assert len(logs.records) == 1
    st = os.stat(path)
    os.utime(path, ns=(st.st_mtime_ns + 10**9, st.st_mtime_ns + 10**9))
    assert read(path) is None
    assert len(logs.records) == 2
    assert sn._read_archive.cache_info().maxsize == 2
    # A missing file is an operating-system error, logged the same way.
    assert sn._read_archive(str(tmp_path / "none.bin"), 0, 0) is None
    assert isinstance(logs.records[-1].exc_info[1], FileNotFoundError)


def test_archive_problem(tmp_path, logs, monkeypatch, notes):
    monkeypatch.setattr(sn, "ARCHIVE_PATH", str(tmp_path / "stagenotes.bin"))
    assert sn.archive_problem() == ""          # not packaged: not even looked at
    monkeypatch.setattr(sys, "frozen", True, raising=False)
    assert sn.archive_problem() == sn.ARCHIVE_ERROR_MESSAGE == "資料を読み込めませんでした（再インストールしてください）"
    [record] = logs.records
    assert record.getMessage() == MISSING and isinstance(record.exc_info[1], FileNotFoundError)
    sn.build_archive(sn.ARCHIVE_PATH, notes)
    assert sn.archive_problem() == ""
    (tmp_path / "stagenotes.bin").write_bytes(b"VTSN\x01broken")
    logs.clear()
    assert sn.archive_problem() == sn.ARCHIVE_ERROR_MESSAGE
    assert sn.archive_problem() == sn.ARCHIVE_ERROR_MESSAGE
    assert [r.getMessage() for r in logs.records] == [READ_FAILED]


def test_mobile_catalog(tmp_path, logs, monkeypatch, notes):
    path = tmp_path / "stagenotes.bin"
    monkeypatch.setattr(sn, "ARCHIVE_PATH", str(path))
    assert sn.mobile_catalog() is None and not logs.records
    sn.build_archive(path, notes)
    assert sn.mobile_catalog() is None
    catalog = tmp_path / "catalog.txt"
    catalog.write_bytes("\ufeff撮影カタログ v1\r\n".encode())
    sn.build_archive(path, notes, catalog)
    assert sn.mobile_catalog() == catalog.read_bytes()           # not packaged: still given
    path.write_bytes(path.read_bytes()[:-3])
    assert sn.mobile_catalog() is None and sn.mobile_catalog() is None
    assert [r.getMessage() for r in logs.records] == [READ_FAILED]
    # Above the limit: refused on its size, the file is not read.
    monkeypatch.setattr(sn, "_ARCHIVE_LIMIT", 10)
    monkeypatch.setattr(sn, "_read_archive", lambda *a: pytest.fail("read"))
    assert sn.mobile_catalog() is None
    # A catalogue member that is not text.
    monkeypatch.setattr(sn, "_ARCHIVE_LIMIT", 1 << 25)
    monkeypatch.setattr(sn, "_read_archive", lambda *a: {"_mobile_catalog": ["x"]})
    assert sn.mobile_catalog() is None
    monkeypatch.setattr(sn, "_read_archive", lambda *a: {"_mobile_catalog": "\ud800"})
    assert sn.mobile_catalog() is None


# The JSON reader behind notes files and archives reads exactly what the
# interpreter's json.loads reads: values go into an archive as parsed, so a
# round trip through build_archive and _read_archive shows them.
JSON_TEXTS = [
    "0", "-0", "-0.0", "1e400", "-1e400", "1E+2", "1.5e-3", "123456789012345678", "1234567890123456789",
    "-9223372036854775809", "9" * 4300, "[NaN, Infinity, -Infinity]", '"\\ud83d\\ude00"', '"\\u00e9\\/\\b\\f\\n\\r\\t\\"\\\\"', '"\u3042\U0001F600"',
    '{"a": 1, "b": 2, "a": 3}', ' \r\n\t[ 1 , { } , [ ] , "" ] ', "[true, false, null]", '"\x7f"',
]
BAD_JSON = [
    "", " ", "[", "[1,]", '{"a":1,}', "{'a': 1}", '{"a" 1}', "[1 2]", "01", "1.", ".5", "-", "-NaN", "nan",
    "+1", "1e", '"abc', '"a\\x"', '"\\u12"', '"\\u12zz"', '"\\ud800\\uzzzz"', '"a\nb"', "[1] [2]", "tru",
    "{1: 2}", '{"a"}', "[1,", '"\\', "1 2",
]


def through_archive(tmp_path, value_text: str):
    folder = tmp_path / "j"
    folder.mkdir(exist_ok=True)
    text = '{"format":"vantiro-stagenotes","version":1,"template_key":"t","steps":{},"v":' + value_text + "}"
    (folder / "t.json").write_text(text, encoding="utf-8", errors="surrogatepass")
    out = tmp_path / "j.bin"
    sn.build_archive(out, folder)
    return read(out)["t"]["v"]


def test_json_reader_matches_the_interpreter(tmp_path):
    for text in JSON_TEXTS:
        got = through_archive(tmp_path, text)
        expected = json.loads(text)
        assert json.dumps(got) == json.dumps(expected) and type(got) is type(expected), text


@pytest.mark.parametrize("text", ['"\\ud800"', '"\\udc00\\ud800"', '"\\ud800\\u0041"', '"\\ud800\\ud800\\udc00"'])
def test_json_reader_keeps_escaped_lone_surrogates(tmp_path, text):
    path = tmp_path / "t.json"
    path.write_text('{"format":"vantiro-stagenotes","version":1,"template_key":"t","steps":{"s":{"purpose":'
                    + text + "}}}")
    st = os.stat(path)
    assert sn._read(str(path), "t", st.st_mtime_ns, st.st_size)["steps"]["s"]["purpose"] == json.loads(text)
    # Such a text cannot be written into an archive as UTF-8.
    with pytest.raises(UnicodeEncodeError):
        sn.build_archive(tmp_path / "x.bin", tmp_path)


def test_json_reader_refuses_what_the_interpreter_refuses(tmp_path):
    folder = tmp_path / "bad"
    folder.mkdir()
    for text in BAD_JSON:
        (folder / "t.json").write_text(text, encoding="utf-8")
        with pytest.raises(json.JSONDecodeError) as expected:
            json.loads(text)
        with pytest.raises(json.JSONDecodeError) as got:
            sn.build_archive(tmp_path / "x.bin", folder)
        assert (got.value.msg, got.value.pos) == (expected.value.msg, expected.value.pos), text


def test_json_reader_digit_limit_is_the_interpreters(tmp_path):
    # Integers longer than the interpreter's conversion limit fail as they do in json.loads.
    folder = tmp_path / "big"
    folder.mkdir()
    (folder / "t.json").write_text("9" * (sys.get_int_max_str_digits() + 1))
    with pytest.raises(ValueError, match="digits"):
        sn.build_archive(tmp_path / "x.bin", folder)


json_values = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False) | st.text(),
    lambda inner: st.lists(inner, max_size=4) | st.dictionaries(st.text(max_size=5), inner, max_size=4),
    max_leaves=20)


@settings(max_examples=150, deadline=None)
@given(json_values, st.booleans(), st.sampled_from([None, 1, "\t"]))
def test_json_reader_round_trips_the_interpreters_output(tmp_path_factory, value, ascii_only, indent):
    tmp = tmp_path_factory.mktemp("h")
    text = json.dumps(value, ensure_ascii=ascii_only, indent=indent)
    got = through_archive(tmp, text)
    assert json.dumps(got) == json.dumps(json.loads(text))
