"""Canonical JSON, the record hash and the strict record reader of the
authenticity module, checked against the interpreter's JSON writer and
hashlib, with randomized deep, wide and malformed documents."""
import hashlib
import json
import re
from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from vantiro.core import authenticity as au

DEEP = "入れ子が深すぎます: "
SURROGATE = "UTF-8 にできない文字（孤立サロゲート）があります: "
FLOAT = "浮動小数点数は使えません（文字列で持つこと）: "
KEY = "キーは文字列に限ります: "


def reference(obj) -> bytes:
    """The canonical bytes as the interpreter's JSON writer gives them."""
    return json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def nested_lists(levels, bottom):
    value = bottom
    for _ in range(levels):
        value = [value]
    return value


class IntSub(int):
    pass


class StrSub(str):
    pass


class DictSub(dict):
    pass


class ListSub(list):
    pass


@pytest.mark.parametrize(
    "value, expected",
    [
        ({"b": 1, "a": 2}, b'{"a":2,"b":1}'),
        ({"a": 1, "Z": 2}, b'{"Z":2,"a":1}'),
        ({"\U0001F600": 1, "\ufffd": 2}, '{"\ufffd":2,"\U0001F600":1}'.encode()),
        ({"ab": 1, "a": 2}, b'{"a":2,"ab":1}'),
        ({"k": "日本語"}, '{"k":"日本語"}'.encode()),
        ({"k": "a\tb"}, b'{"k":"a\\tb"}'),
        ({"k": "\x1f\x00\x7f/\u2028\u2029"}, '{"k":"\\u001f\\u0000\x7f/\u2028\u2029"}'.encode()),
        ({"k": '"\\\b\f\n\r'}, b'{"k":"\\"\\\\\\b\\f\\n\\r"}'),
        ({}, b"{}"),
        ([], b"[]"),
        ([True, False, None], b"[true,false,null]"),
        ({"n": -0}, b'{"n":0}'),
        ({"n": 10**300}, b'{"n":1' + b"0" * 300 + b"}"),
        ({"n": -(10**30)}, b'{"n":-1' + b"0" * 30 + b"}"),
        (IntSub(5), b"5"),
        (StrSub("x"), b'"x"'),
        (DictSub(b=1, a=2), b'{"a":2,"b":1}'),
        (ListSub([1, "2"]), b'[1,"2"]'),
        ({"a": {"c": [1, {"e": None, "d": ""}], "b": True}}, b'{"a":{"b":true,"c":[1,{"d":"","e":null}]}}'),
    ],
)
def test_canonical_bytes_and_text(value, expected):
    assert au.canonical_bytes(value) == expected
    assert au.canonical_bytes(value) == reference(value)
    assert au.canonical_text(value) == expected.decode("utf-8")


@pytest.mark.parametrize(
    "value, message",
    [
        ({"gps": {"lat": 1.0}}, FLOAT + "$.gps.lat"),
        ({"x": float("nan")}, FLOAT + "$.x"),
        (1.5, FLOAT + "$"),
        ({"t": (1, 2)}, "正規化できない型です（tuple）: $.t"),
        ({"k": b"x"}, "正規化できない型です（bytes）: $.k"),
        ({"items": [0, 1, 2, {1, 2}]}, "正規化できない型です（set）: $.items[3]"),
        ({"d": datetime(2024, 1, 1)}, "正規化できない型です（datetime）: $.d"),
        ({1: 2}, KEY + "$"),
        ({"a": {"b": {None: 1}}}, KEY + "$.a.b"),
        ({"blackboard": {"\ud800x": 1}}, SURROGATE + "$.blackboard"),
        ({"blackboard": {"date": "2024\udc00"}}, SURROGATE + "$.blackboard.date"),
        ({"日本": {"鍵": 1.0}}, FLOAT + "$.日本.鍵"),
        ({"a.b": [[], [0.5]]}, FLOAT + "$.a.b[1][0]"),
    ],
)
def test_refusals_name_the_place(value, message):
    with pytest.raises(ValueError) as info:
        au.canonical_bytes(value)
    assert str(info.value) == message
    assert type(info.value) is ValueError
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        au.canonical_text(value)


def test_lone_surrogate_carries_the_encoding_failure():
    with pytest.raises(ValueError) as info:
        au.canonical_bytes({"a": "\udc80"})
    assert isinstance(info.value.__cause__, UnicodeEncodeError)


def test_first_refusal_in_insertion_order_wins():
    with pytest.raises(ValueError, match=re.escape(FLOAT + "$.z")):
        au.canonical_bytes({"z": 1.0, "a": (1,)})


@pytest.mark.parametrize(
    "value, accepted, path",
    [
        (nested_lists(64, 1), True, None),
        (nested_lists(65, 1), False, "$" + "[0]" * 65),
        (nested_lists(64, []), True, None),
        (nested_lists(65, []), False, "$" + "[0]" * 65),
        (nested_lists(64, {}), True, None),
        (nested_lists(64, {"k": 1}), False, "$" + "[0]" * 64),
        (nested_lists(65, None), False, "$" + "[0]" * 65),
    ],
)
def test_depth_limit(value, accepted, path):
    if accepted:
        assert au.canonical_bytes(value) == reference(value)
        return
    with pytest.raises(ValueError) as info:
        au.canonical_bytes(value)
    assert str(info.value) == DEEP + path[:80]


def test_self_containing_list_is_refused_without_looping():
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError) as info:
        au.canonical_bytes(loop)
    assert str(info.value) == DEEP + ("$" + "[0]" * 65)[:80]


def test_depth_limit_is_read_at_each_call(monkeypatch):
    monkeypatch.setattr(au, "_MAX_CANONICAL_DEPTH", 2)
    assert au.canonical_bytes([[1]]) == b"[[1]]"
    with pytest.raises(ValueError, match=re.escape(DEEP + "$.a.b")):
        au.canonical_bytes({"a": {"b": {"c": 1}}})


def test_check_canonical_directly():
    assert au._check_canonical({"a": [1]}, "$") is None
    with pytest.raises(ValueError, match=re.escape(FLOAT + "@.x")):
        au._check_canonical({"x": 0.5}, "@")
    with pytest.raises(ValueError, match=re.escape(DEEP + "p")):
        au._check_canonical(None, "p", 65)
    assert au._check_canonical(None, "p", depth=64) is None
    with pytest.raises(ValueError, match=re.escape(DEEP + "x" * 80) + "$"):
        au._check_canonical(1, "x" * 200, 99)


def test_canonical_bytes_uses_the_module_check(monkeypatch):
    seen = []
    monkeypatch.setattr(au, "_check_canonical", lambda obj, where: seen.append(where))
    assert au.canonical_bytes({"a": 1}) == b'{"a":1}'
    assert seen == ["$"]


def test_the_value_is_not_changed():
    value = {"b": [3, 2, 1], "a": {"y": 1, "x": 2}}
    au.canonical_bytes(value)
    assert list(value) == ["b", "a"] and list(value["a"]) == ["y", "x"] and value["b"] == [3, 2, 1]


def test_huge_integer_past_the_digit_limit_is_a_value_error():
    with pytest.raises(ValueError):
        au.canonical_bytes({"n": 10**5000})


def test_record_sha256():
    record = {"b": 1, "a": "日本", "sig": "x"}
    expected = hashlib.sha256(reference(record)).hexdigest()
    assert au.record_sha256(record) == expected
    assert au.record_sha256({"sig": "x", "a": "日本", "b": 1}) == expected
    assert au.record_sha256({"b": 1, "a": "日本"}) != expected
    assert au.record_sha256([("a", 1)]) == hashlib.sha256(b'{"a":1}').hexdigest()
    assert re.fullmatch("[0-9a-f]{64}", expected)
    with pytest.raises(TypeError):
        au.record_sha256(None)
    with pytest.raises(TypeError):
        au.record_sha256(5)
    with pytest.raises(ValueError, match=re.escape(FLOAT + "$.a")):
        au.record_sha256({"a": 1.0})


def test_record_sha256_of_texts_read_differently():
    a = au.parse_record('{"a": 1, "b": "\\u65e5"}')
    b = au.parse_record(' {\n"b":"日",\t"a":1}  ')
    assert au.record_sha256(a) == au.record_sha256(b)


@pytest.mark.parametrize(
    "text, message",
    [
        ('{"a": 1, "a": 2}', "キーが重複しています: a"),
        ('{"x": {"y": [{"a": 1, "a": 2}]}}', "キーが重複しています: a"),
        ('{"a": 1, "\\u0061": 2}', "キーが重複しています: a"),
        ('{"a": 1.0}', "浮動小数点数は使えません: 1.0"),
        ('{"a": 1E2}', "浮動小数点数は使えません: 1E2"),
        ('{"a": -2.50E+3}', "浮動小数点数は使えません: -2.50E+3"),
        ('{"a": 1, "a": 2.5}', "浮動小数点数は使えません: 2.5"),
        ('{"a": NaN}', "使えない値です: NaN"),
        ('{"a": [Infinity]}', "使えない値です: Infinity"),
        ('{"a": -Infinity}', "使えない値です: -Infinity"),
        ("[1, 2]", "JSON オブジェクトではありません"),
        ('"text"', "JSON オブジェクトではありません"),
        ("3", "JSON オブジェクトではありません"),
        ("null", "JSON オブジェクトではありません"),
        ("true", "JSON オブジェクトではありません"),
    ],
)
def test_parse_record_refusals(text, message):
    with pytest.raises(ValueError) as info:
        au.parse_record(text)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "text",
    ["", "   ", "\ufeff{}", "{", '{"a": 1} x', '{"a": "\x01"}', "{'a': 1}", '{"a": 01}', '{"a": 1,}'],
)
def test_parse_record_malformed_json_names_the_position(text):
    with pytest.raises(json.JSONDecodeError) as info:
        au.parse_record(text)
    assert "line" in str(info.value) and "column" in str(info.value)


def test_parse_record_bytes():
    text = '{"名前": "日本", "n": -0, "big": 123456789012345678901234567890}'
    assert au.parse_record(text.encode("utf-8")) == au.parse_record(text)
    assert au.parse_record(bytearray(text.encode("utf-8"))) == au.parse_record(text)
    assert au.parse_record(text)["n"] == 0
    with pytest.raises(ValueError):
        au.parse_record(b"\xef\xbb\xbf{}")
    with pytest.raises(UnicodeDecodeError):
        au.parse_record(b'{"a": "\xff"}')
    for bad in (None, 5, memoryview(b"{}"), ["{}"]):
        with pytest.raises(TypeError):
            au.parse_record(bad)


def test_parse_record_keeps_order_and_lone_surrogates():
    record = au.parse_record('{"z": 1, "a": {"y": [], "b": "\\ud800"}, "m": "\\ud83d\\ude00"}')
    assert list(record) == ["z", "a", "m"] and list(record["a"]) == ["y", "b"]
    assert record["m"] == "\U0001F600"
    assert record["a"]["b"] == "\ud800"
    with pytest.raises(ValueError, match=re.escape(SURROGATE + "$.a.b")):
        au.record_sha256(record)


def test_parse_record_syntax_error_before_duplicate_of_same_object():
    with pytest.raises(ValueError, match="浮動小数点数"):
        au.parse_record('{"a": 1, "a": 2, "b": 0.5}')


def test_parse_record_far_too_deep_is_a_value_error():
    with pytest.raises(ValueError):
        au.parse_record('{"a":' + "[" * 200000 + "]" * 200000 + "}")


def test_parse_record_uses_the_module_json(monkeypatch):
    calls = []

    class FakeJson:
        @staticmethod
        def loads(text, **hooks):
            calls.append(sorted(hooks))
            return json.loads(text, **hooks)

    monkeypatch.setattr(au, "json", FakeJson)
    assert au.parse_record('{"a": 1}') == {"a": 1}
    assert calls == [["object_pairs_hook", "parse_constant", "parse_float"]]


def test_signatures_of_the_functions():
    import inspect

    assert str(inspect.signature(au._check_canonical)) == "(obj: 'Any', where: 'str', depth: 'int' = 0) -> 'None'"
    assert list(inspect.signature(au.parse_record).parameters) == ["text"]
    assert au.canonical_bytes(obj={"a": 1}) == b'{"a":1}'
    with pytest.raises(TypeError):
        au.canonical_bytes()
    with pytest.raises(TypeError):
        au.record_sha256({}, {})


class FixedClock:
    """Stands in for the datetime class: now() at 09:05:07.999 local time, +09:00."""

    @staticmethod
    def now():
        zone = timezone(timedelta(hours=9))
        return FixedNow(2024, 5, 1, 9, 5, 7, 999000, tzinfo=zone)


class FixedNow(datetime):
    def astimezone(self, tz=None):
        return self


def test_now_iso(monkeypatch):
    text = au._now_iso()
    assert re.fullmatch(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2}", text)
    parsed = datetime.fromisoformat(text)
    assert abs((datetime.now(timezone.utc) - parsed).total_seconds()) < 5
    monkeypatch.setattr(au, "datetime", FixedClock)
    assert au._now_iso() == "2024-05-01T09:05:07+09:00"


# Randomized documents: canonical values agree with the interpreter's writer;
# anything else is refused with a ValueError naming a "$" path; parse_record
# never fails other than with a clear error.

scalars = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(min_value=-(10**40), max_value=10**40),
    st.text(),
)
canonical_values = st.recursive(
    scalars,
    lambda inner: st.one_of(st.lists(inner, max_size=6), st.dictionaries(st.text(), inner, max_size=6)),
    max_leaves=60,
)
any_values = st.recursive(
    st.one_of(
        scalars,
        st.floats(allow_nan=True),
        st.binary(max_size=4),
        st.text(alphabet=st.characters(min_codepoint=0xD7F0, max_codepoint=0xE010), max_size=3),
    ),
    lambda inner: st.one_of(
        st.lists(inner, max_size=5),
        st.tuples(inner),
        st.dictionaries(st.one_of(st.text(max_size=3), st.integers(0, 3)), inner, max_size=5),
    ),
    max_leaves=40,
)


def is_canonical(value, depth=0):
    if depth > 64:
        return False
    if value is None or isinstance(value, bool) or isinstance(value, int):
        return True
    if isinstance(value, str):
        return not any(0xD800 <= ord(c) <= 0xDFFF for c in value)
    if isinstance(value, float):
        return False
    if isinstance(value, dict):
        return all(isinstance(k, str) and is_canonical(k, depth + 1) and is_canonical(v, depth + 1) for k, v in value.items())
    if isinstance(value, list):
        return all(is_canonical(v, depth + 1) for v in value)
    return False


@settings(max_examples=400, deadline=None)
@given(canonical_values)
def test_random_canonical_values_match_the_interpreter(value):
    data = au.canonical_bytes(value)
    assert data == reference(value)
    assert au.canonical_text(value) == data.decode("utf-8")
    if isinstance(value, dict):
        assert au.parse_record(data) == value
        assert au.record_sha256(value) == hashlib.sha256(data).hexdigest()


@settings(max_examples=400, deadline=None)
@given(any_values)
def test_random_values_accepted_or_refused_with_a_path(value):
    try:
        data = au.canonical_bytes(value)
    except ValueError as e:
        assert not is_canonical(value)
        assert re.search(r": \$", str(e))
    else:
        assert is_canonical(value)
        assert data == reference(value)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.integers(min_value=0, max_value=3000), st.sampled_from(["[", "{\"k\":"]))
def test_random_deep_documents(depth, opener):
    closer = "]" if opener == "[" else "}"
    text = '{"a":' + opener * depth + "1" + closer * depth + "}"
    try:
        record = au.parse_record(text)
    except ValueError:
        assert depth > 500
        return
    if depth + 1 <= 64:
        assert au.canonical_bytes(record) == reference(record)
    else:
        with pytest.raises(ValueError, match="^" + re.escape(DEEP + "$.a")):
            au.canonical_bytes(record)


@settings(max_examples=30, deadline=None)
@given(st.integers(min_value=1, max_value=20000))
def test_random_wide_documents(width):
    record = {f"k{i:05d}": [i, str(i), None] for i in range(width)}
    text = json.dumps(record)
    parsed = au.parse_record(text)
    assert au.canonical_bytes(parsed) == reference(record)


@settings(max_examples=800, deadline=None)
@given(
    st.one_of(
        st.binary(max_size=200),
        st.text(max_size=200),
        st.text(alphabet='{}[]":,0123456789.eE+-nulltrfaseNIy \\u\t\n', max_size=200),
    )
)
def test_random_malformed_documents_give_clear_errors(data):
    try:
        record = au.parse_record(data)
    except ValueError:
        return
    assert isinstance(record, dict)
    try:
        au.canonical_bytes(record)
    except ValueError as e:
        assert str(e).split(": ")[0] in {DEEP.rstrip(": "), SURROGATE.rstrip(": ")}
