"""The record reader gives the same value, or the same refusal, whether the
native reader takes the text or the interpreter's JSON reader does."""
import json
import types

import pytest
from hypothesis import given, settings, strategies as st

import vantiro.core.authenticity as auth

texts = st.text(st.characters(blacklist_categories=("Cs",)), max_size=12) | st.sampled_from(
    ["", "\\", '"', "\x00", "\x1f", "\u2028", "😀", "県道", "a/b"])
scalars = st.none() | st.booleans() | st.integers() | st.integers(-10**20, 10**20) | st.floats(allow_nan=True) | texts
values = st.recursive(scalars, lambda inner: st.lists(inner, max_size=4) | st.dictionaries(texts, inner, max_size=4),
                      max_leaves=20)


def through_interpreter(text):
    """parse_record with the module's json replaced by a stand-in."""
    own = auth.json
    auth.json = types.SimpleNamespace(loads=json.loads)
    try:
        return outcome(text)
    finally:
        auth.json = own


def outcome(text):
    try:
        value = auth.parse_record(text)
        return ("value", repr(value), [type(v).__name__ for v in walk(value)])
    except Exception as e:       # the refusal, word for word
        return ("error", type(e).__name__, str(e))


def walk(value):
    yield value
    if isinstance(value, dict):
        for k, v in value.items():
            yield k
            yield from walk(v)
    elif isinstance(value, list):
        for v in value:
            yield from walk(v)


def mutate(text, data):
    if not text or not data.draw(st.booleans()):
        return text
    i = data.draw(st.integers(0, len(text)))
    piece = data.draw(st.sampled_from(["", " ", "\t", ",", "}", "]", "\"", "\\", "\\u", "\\ud800", "1", "0", ".", "e",
                                       "-", "NaN", "\x00", "{\"a\":1}", "\n\n", "\ufeff"]))
    cut = data.draw(st.integers(0, 3))
    return text[:i] + piece + text[i + cut:]


@settings(max_examples=400, deadline=None)
@given(value=st.dictionaries(texts, values, max_size=5), ascii_=st.booleans(), indent=st.sampled_from([None, 0, 2]),
       data=st.data())
def test_native_and_interpreter_readers_agree(value, ascii_, indent, data):
    text = mutate(json.dumps(value, ensure_ascii=ascii_, indent=indent), data)
    assert outcome(text) == through_interpreter(text)
    raw = text.encode("utf-8", "surrogatepass")
    assert outcome(raw) == through_interpreter(raw)


@pytest.mark.parametrize("text", [
    '{"a": 1, "a": 2}', '{"a": {"b": 1, "b": 2}}', '{"n": 1.0}', '{"n": 1e5}', '{"n": NaN}', '{"n": -Infinity}',
    '{"n": 01}', '{"n": -}', '{"s": "\\ud83d\\ude00"}', '{"s": "\\ud800"}', '{"s": "\\udc00\\ud800"}',
    '{"s": "\x01"}', '\ufeff{}', '[]', '"x"', '{} {}', '{"n": ' + "9" * 18 + '}', '{"n": -' + "9" * 19 + '}',
    '{"n": ' + "1" * 5000 + '}', '{"d": ' + '[' * 300 + ']' * 300 + '}', ' {"k" :\t[1 ,2] }\r\n', '{"\\u0000": "\\/"}',
    '{"a": true, "b": false, "c": null, "d": [], "e": {}}',
])
def test_corners(text):
    assert outcome(text) == through_interpreter(text)
    assert outcome(text.encode("utf-8", "surrogatepass")) == through_interpreter(text.encode("utf-8", "surrogatepass"))
