"""Capture-record field checks of the authenticity module: date-times with a
UTC offset, SHA-256 hex forms and calendar dates, against a reference built
from the interpreter's regular expressions and date-time reader."""
import re
from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import given, settings, strategies as st

from vantiro.core import authenticity as au

HEX = "0123456789abcdef" * 4
ISO = re.compile(r"^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})$")


def reference_parse_iso(value):
    """The lenient reader as the module documents it, in plain Python."""
    if not isinstance(value, str):
        return None
    m = ISO.match(value)
    if not m or not value[: m.end()].isascii() or int(m.group(2)[:2]) > 23:
        return None
    text = m.group(1) + "T" + m.group(2)
    if m.group(3):
        text += "." + (m.group(3)[1:] + "000000")[:6]
    text += "+00:00" if m.group(4) == "Z" else m.group(4)
    try:
        return datetime.fromisoformat(text)
    except ValueError:
        return None


def tz(hours, minutes=0):
    return timezone(timedelta(hours=hours, minutes=minutes))


@pytest.mark.parametrize(
    "value, expected",
    [
        ("2024-05-01T10:20:30+09:00", datetime(2024, 5, 1, 10, 20, 30, tzinfo=tz(9))),
        ("2024-05-01T10:20:30Z", datetime(2024, 5, 1, 10, 20, 30, tzinfo=tz(0))),
        ("2024-05-01T10:20:30-00:00", datetime(2024, 5, 1, 10, 20, 30, tzinfo=tz(0))),
        ("2024-05-01T10:20:30.5Z", datetime(2024, 5, 1, 10, 20, 30, 500000, tzinfo=tz(0))),
        ("2024-05-01T10:20:30.1234567Z", datetime(2024, 5, 1, 10, 20, 30, 123456, tzinfo=tz(0))),
        ("2024-05-01T10:20:30.999999999Z", datetime(2024, 5, 1, 10, 20, 30, 999999, tzinfo=tz(0))),
        ("2024-05-01T10:20:30+09:00\n", datetime(2024, 5, 1, 10, 20, 30, tzinfo=tz(9))),
        ("2024-02-29T23:59:59-23:59", datetime(2024, 2, 29, 23, 59, 59, tzinfo=tz(-23, -59))),
        ("0001-01-01T00:00:00+23:59", datetime(1, 1, 1, tzinfo=tz(23, 59))),
        ("9999-12-31T23:59:59-23:59", datetime(9999, 12, 31, 23, 59, 59, tzinfo=tz(-23, -59))),
        ("2024-05-01T10:20:30+05:75", datetime(2024, 5, 1, 10, 20, 30, tzinfo=tz(6, 15))),
    ],
)
def test_parse_iso_accepts(value, expected):
    got = au._parse_iso(value)
    assert got == expected and got.utcoffset() == expected.utcoffset()
    assert got.microsecond == expected.microsecond


@pytest.mark.parametrize(
    "value",
    [
        "2024-05-01T10:20:30", "2024-05-01 10:20:30Z", "2024-05-01t10:20:30Z", "2024-05-01T10:20:30z",
        "2024-05-01T10:20:30+0900", "2024-05-01T10:20:30+09", "2023-02-29T10:20:30Z", "2024-05-01T10:60:30Z",
        "2024-05-01T10:20:60Z", "2024-05-01T10:20:30.1234567890Z", "2024-05-01T10:20:30.Z",
        "2024-05-01T10:20:30,5Z", "2024-05-01T10:20:30Z\n\n", "2024-05-01T10:20:30Z\r\n", "2024-05-01T10:20:30Z ",
        "2024-05-01T10:20:30+24:00", "2024-05-01T24:00:00Z", "２024-05-01T10:20:30Z", "2024-05-01T1０:20:30Z",
        "2024-05-01T10:20:30.123456７Z", "0000-01-01T00:00:00Z", "2024-13-01T00:00:00Z", "2024-05-01T10:20:30+09:00:00",
        "", b"2024-05-01T10:20:30Z", 20240501, None,
    ],
)
def test_parse_iso_refuses(value):
    assert au._parse_iso(value) is None


@pytest.mark.parametrize(
    "value, ok",
    [
        ("2024-05-01T10:20:30+09:00", True),
        ("2024-05-01T10:20:30-23:59", True),
        ("2024-05-01T10:20:30.5+09:00", False),
        ("2024-05-01T10:20:30Z", False),
        ("2024-05-01T10:20:30+09:00\n", False),
        ("2024-05-01T10:20:30+09:60", False),
        ("2024-05-01T10:20:30+24:00", False),
        ("2024-13-01T10:20:30+09:00", False),
        ("2024-02-30T10:20:30+09:00", False),
        ("２０２４-05-01T10:20:30+09:00", False),
        ("2024-05-01T10:20:30+０9:00", False),
        (None, False),
        (b"2024-05-01T10:20:30+09:00", False),
    ],
)
def test_strict_captured_at(value, ok):
    assert au._strict_captured_at(value) is ok


@pytest.mark.parametrize(
    "value, lenient, strict",
    [
        (HEX, True, True),
        (HEX + "\n", True, False),
        (HEX + "\n\n", False, False),
        (HEX + "\r\n", False, False),
        (HEX[:63], False, False),
        (HEX + "0", False, False),
        (HEX[:63] + "A", False, False),
        (HEX[:63] + "g", False, False),
        ("\n" + HEX, False, False),
        (HEX.encode(), False, False),
        (None, False, False),
        (12, False, False),
    ],
)
def test_hex64(value, lenient, strict):
    assert au._is_hex64(value) is lenient
    assert au._hex64_strict(value) is strict


@pytest.mark.parametrize(
    "value, ok",
    [
        ("2024-02-29", True), ("0001-01-01", True), ("9999-12-31", True), ("2023-02-29", False),
        ("2024-2-29", False), ("2024-02-00", False), ("0000-01-01", False), ("2024-13-01", False),
        ("2024-04-31", False), ("２０２４-02-29", False), ("2024-02-29 ", False), ("2024-02-29\n", False),
        ("", False), ("1900-02-29", False), ("2000-02-29", True),
    ],
)
def test_real_date(value, ok):
    assert au._real_date(value) is ok


@pytest.mark.parametrize("value", [None, 20240229, b"2024-02-29"])
def test_real_date_of_non_text_is_the_pattern_engine_error(value):
    with pytest.raises(TypeError):
        au._real_date(value)


def test_patterns():
    assert au._HEX64.match(HEX + "\n") and not au._HEX64.fullmatch(HEX + "\n")
    assert au._DATE.fullmatch("２０２４-０２-２９")
    assert au._PROJECT_ID.fullmatch("0123abcd-0000-f000-z000-000000000000") is None
    assert au._PROJECT_ID.fullmatch("0123abcd-0000-f000-0000-000000000000")
    assert au._PROJECT_ID.fullmatch("0123ABCD-0000-4000-8000-000000000000") is None
    assert au._PROJECT_ID.fullmatch("{0123abcd-0000-4000-8000-000000000000}") is None
    assert au._DECIMAL.match("-35.5") and not au._DECIMAL.match("35.")
    for name in ("_HEX64", "_HEX16", "_ISO_OFFSET", "_CAPTURED_AT_2", "_DECIMAL", "_DATE", "_PROJECT_ID"):
        assert getattr(au, name).flags == re.UNICODE


def test_replaced_patterns_are_applied(monkeypatch):
    monkeypatch.setattr(au, "_HEX64", re.compile("^[0-9A-F]{64}$"))
    assert au._is_hex64(HEX.upper()) and au._hex64_strict(HEX.upper())
    assert not au._is_hex64(HEX)
    monkeypatch.setattr(au, "_DATE", re.compile(r"^\d{8}$"))
    assert au._real_date("20240229") is False  # strptime "%Y-%m-%d" refuses it
    monkeypatch.setattr(au, "_ISO_OFFSET", re.compile(r"^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})\Z"))
    assert au._parse_iso("2024-05-01T10:20:30Z\n") is None
    assert au._parse_iso("2024-05-01T10:20:30Z") == datetime(2024, 5, 1, 10, 20, 30, tzinfo=tz(0))
    assert au._strict_captured_at("2024-05-01T10:20:30+09:00") is True


def test_strict_captured_at_uses_the_module_reader(monkeypatch):
    monkeypatch.setattr(au, "_parse_iso", lambda value: None)
    assert au._strict_captured_at("2024-05-01T10:20:30+09:00") is False


def test_keyword_arguments():
    assert au._parse_iso(value="2024-05-01T10:20:30Z") is not None
    assert au._is_hex64(v=HEX) and au._hex64_strict(v=HEX)
    assert au._strict_captured_at(value="2024-05-01T10:20:30+09:00") and au._real_date(value="2024-02-29")
    with pytest.raises(TypeError):
        au._parse_iso()
    with pytest.raises(TypeError):
        au._is_hex64(HEX, HEX)


digit = st.sampled_from("0123456789０٣")
two = st.tuples(digit, digit).map("".join)
four = st.tuples(digit, digit, digit, digit).map("".join)
iso_like = st.builds(
    lambda y, mo, d, sep, h, mi, s, frac, off, tail: f"{y}-{mo}-{d}{sep}{h}:{mi}:{s}{frac}{off}{tail}",
    four, two, two, st.sampled_from("TTt "), two, two, two,
    st.one_of(st.just(""), st.text(alphabet="0123456789７", min_size=0, max_size=11).map(lambda f: "." + f)),
    st.one_of(st.sampled_from(["Z", "z", ""]), st.builds(lambda sg, a, b: f"{sg}{a}:{b}", st.sampled_from("+-"), two, two)),
    st.sampled_from(["", "", "\n", "\n\n", " ", "\r\n"]),
)
plausible = st.builds(
    lambda dt, off, frac, tail: dt.strftime("%Y-%m-%dT%H:%M:%S") + frac + off + tail,
    st.datetimes(min_value=datetime(1, 1, 1), max_value=datetime(9999, 12, 31, 23, 59, 59)),
    st.builds(lambda sg, h, m: f"{sg}{h:02d}:{m:02d}", st.sampled_from("+-"), st.integers(0, 25), st.integers(0, 99)),
    st.one_of(st.just(""), st.integers(0, 10**9 - 1).map(lambda n: "." + str(n))),
    st.sampled_from(["", "\n"]),
)


@settings(max_examples=2000, deadline=None)
@given(st.one_of(iso_like, plausible, st.text(max_size=40)))
def test_random_date_times_agree_with_the_reference(text):
    got = au._parse_iso(text)
    want = reference_parse_iso(text)
    assert got == want
    if got is not None:
        assert got.utcoffset() == want.utcoffset() and got.microsecond == want.microsecond
    m = re.fullmatch(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-](\d{2}):(\d{2})", text)
    strict = bool(m) and int(m.group(1)) <= 23 and int(m.group(2)) <= 59 and want is not None
    assert au._strict_captured_at(text) is strict


@settings(max_examples=1000, deadline=None)
@given(st.one_of(st.builds(lambda y, m, d: f"{y}-{m}-{d}", four, two, two), st.text(max_size=12)))
def test_random_dates_agree_with_the_reference(text):
    want = False
    if re.fullmatch(r"\d{4}-\d{2}-\d{2}", text) and text.isascii():
        try:
            datetime.strptime(text, "%Y-%m-%d")
            want = True
        except ValueError:
            pass
    assert au._real_date(text) is want


@settings(max_examples=500, deadline=None)
@given(st.one_of(st.text(alphabet="0123456789abcdefA\n", min_size=60, max_size=67), st.text(max_size=70)))
def test_random_hex_agrees_with_the_pattern(text):
    assert au._is_hex64(text) is bool(re.match(r"^[0-9a-f]{64}$", text))
    assert au._hex64_strict(text) is bool(re.fullmatch(r"^[0-9a-f]{64}$", text))
