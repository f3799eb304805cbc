"""Step-notes documents: the format check and its normal form, the cleaners,
template references and the memoised read of one notes file."""
import json
import os

import pytest
from hypothesis import given, settings, strategies as st

from vantiro.core import procedures, stagenotes as sn

WHITE = "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000"


def doc(key="t", steps=None, **extra):
    d = {"format": "vantiro-stagenotes", "version": 1, "template_key": key, "steps": steps or {}}
    d.update(extra)
    return d


def step(**members):
    return doc(steps={"工程": members})


def cleaned_step(**members):
    out = sn._validate(step(**members), "t")
    return out["steps"].get("工程")


def test_normal_form_is_new_ordered_and_clean():
    raw = {
        "zzz": "ignored",
        "sources": [
            {"url": " https://example.jp/a ", "title": "基準A", "id": "s1", "note": "x"},
            {"id": " s1 ", "title": "二番目（同じ id）", "section": "2章"},
            {"id": "s2"},
            {"id": "s3", "title": "基準C", "section": "3章"},
        ],
        "steps": {
            " 掘削 ": {
                "criteria": [{"source": ["s3", "nosuch"], "basis": "土木", "ng": "再施工", "item": " 基準高 ", "x": 1}],
                "procedure": [{"shoot": "全景", "no": 3, "title": "撮影", "extra": True}],
                "tools": ["スタッフ", "", 5],
                "purpose": "　目的　",
                "unknown": "drop",
            },
            "空": {"purpose": " ", "tools": []},
        },
        "template_key": "t",
        "version": 1,
        "format": "vantiro-stagenotes",
    }
    out = sn._validate(raw, "t")
    assert list(out) == ["format", "version", "template_key", "steps", "sources"]
    assert out == {
        "format": "vantiro-stagenotes", "version": 1, "template_key": "t",
        "steps": {" 掘削 ": {
            "purpose": "目的",
            "tools": ["スタッフ"],
            "procedure": [{"title": "撮影", "shoot": "全景", "no": 3}],
            "criteria": [{"item": "基準高", "ng": "再施工", "basis": "土木", "source": ["s3", "nosuch"]}],
        }},
        "sources": [{"id": "s1", "title": "基準A", "url": "https://example.jp/a"},
                    {"id": "s3", "title": "基準C", "section": "3章"}],
    }
    assert list(out["steps"][" 掘削 "]) == ["purpose", "tools", "procedure", "criteria"]
    assert list(out["steps"][" 掘削 "]["criteria"][0]) == ["item", "ng", "basis", "source"]
    # Built anew: no map or list is shared with the parsed document.
    raw_ids = set()

    def containers(v, into):
        if isinstance(v, (dict, list)):
            into.add(id(v))
            for x in (v.values() if isinstance(v, dict) else v):
                containers(x, into)
    containers(raw, raw_ids)
    out_ids = set()
    containers(out, out_ids)
    assert not raw_ids & out_ids
    # Cleaning the normal form again gives it back.
    assert sn._validate(out, "t") == out


@pytest.mark.parametrize("change", [
    {"version": 1.0}, {"version": True}, {"version": "1"}, {"version": 2}, {"version": None},
    {"format": "Vantiro-stagenotes"}, {"format": "vantiro-stagenotes "}, {"format": None},
    {"template_key": "t "}, {"template_key": "T"}, {"steps": []}, {"steps": None},
])
def test_format_check_rejects(change):
    d = doc(steps={"a": {"purpose": "x"}})
    d.update(change)
    if change.get("version", 0) is None:
        del d["version"]
    assert sn._validate(d, "t") is None


@pytest.mark.parametrize("data", [None, [], "text", 1, [doc()]])
def test_format_check_needs_an_object(data):
    assert sn._validate(data, "t") is None


def test_empty_steps_and_missing_sources():
    assert sn._validate(doc(), "t") == {"format": "vantiro-stagenotes", "version": 1, "template_key": "t",
                                        "steps": {}, "sources": []}
    assert sn._validate(doc(sources={"id": "a", "title": "b"}), "t")["sources"] == []


def test_steps_cut_before_dropping():
    steps = {f"s{i}": {} for i in range(500)}
    steps["s500"] = {"purpose": "501st"}
    assert sn._validate(doc(steps=steps), "t")["steps"] == {}
    steps = {f"s{i}": {"purpose": "x"} for i in range(600)}
    assert len(sn._validate(doc(steps=steps), "t")["steps"]) == 500


def test_step_names_and_empty_records():
    steps = {"": {"purpose": "x"}, "a" * 1001: {"purpose": "x"}, "b" * 1000: {"purpose": "x"},
             "  blanks  ": {"purpose": "x"}, "list": ["purpose"], "empty": {"purpose": "   ", "tools": [""]},
             "number": 5}
    assert list(sn._validate(doc(steps=steps), "t")["steps"]) == ["b" * 1000, "  blanks  "]


def test_text_rule_cases():
    assert len(sn._text(" " * 5 + "あ" * 1000)) == 995
    assert sn._text(WHITE * 3) == ""
    for value in (5, 1.5, True, None, ["x"], {"x": 1}):
        assert sn._text(value) == ""
    assert cleaned_step(purpose=5, timing="  ", frequency="x") == {"frequency": "x"}


@settings(max_examples=300, deadline=None)
@given(st.text(alphabet=st.sampled_from(list(WHITE) + ["a", "あ", "\u200b", "\ufeff"]), max_size=1100))
def test_text_rule_is_the_interpreters_cut_then_strip(value):
    assert sn._text(value) == value[:1000].strip()


def test_list_rule_cuts_before_dropping():
    assert sn._strings(["", " ", "\u3000"] + [f"t{i}" for i in range(22)]) == [f"t{i}" for i in range(17)]
    assert sn._strings("tools") == []
    assert sn._strings(("a",)) == []
    assert cleaned_step(tools="スタッフ", board=["黒板"]) == {"board": ["黒板"]}


@pytest.mark.parametrize("no, kept", [
    (1, True), (1000, True), (0, False), (1001, False), (-3, False), (2.0, False), (True, False), ("5", False),
])
def test_procedure_row_number(no, kept):
    rows = cleaned_step(procedure=[{"title": "撮影", "no": no}])["procedure"]
    assert rows == [{"title": "撮影", "no": no}] if kept else rows == [{"title": "撮影"}]


def test_rows_without_text_are_dropped():
    record = cleaned_step(procedure=[{"no": 1, "source": ["a"]}, "row", {"do": " 作業 ", "source": ["", "a"]}],
                          criteria=[{"basis": "土木"}, {"item": "幅", "basis": "土木 "}, {"ng": "不可", "basis": "土木"}])
    assert record == {"procedure": [{"do": "作業", "source": ["a"]}],
                      "criteria": [{"item": "幅"}, {"ng": "不可", "basis": "土木"}]}
    assert cleaned_step(procedure=[{"no": 1}], criteria="x") is None
    rows = cleaned_step(criteria=[{"item": str(i)} for i in range(25)])["criteria"]
    assert [r["item"] for r in rows] == [str(i) for i in range(20)]


def test_sources_rules():
    sources = [{"id": "a", "title": "一"}, {"id": " a ", "title": "二", "section": "more"},
               {"id": "b"}, {"id": "b", "title": "三"}] + [{"id": f"x{i}", "title": "t"} for i in range(16)]
    sources.append({"id": "21st", "title": "never"})
    out = sn._validate(doc(sources=sources), "t")["sources"]
    assert [s["id"] for s in out] == ["a", "b"] + [f"x{i}" for i in range(16)]
    assert out[1] == {"id": "b", "title": "三"}


def test_record_rule():
    assert sn._record({"b": " x ", "a": 1, "c": "y"}, ("c", "b", "a", "d")) == {"c": "y", "b": "x"}
    assert list(sn._record({"b": "1", "a": "2"}, ["a", "b"])) == ["a", "b"]
    assert sn._record(["a"], ("a",)) == {}
    assert sn._detail("text") == {}


def test_template_key_cases():
    first = procedures.BUILTIN_TEMPLATES[0]
    assert sn._template_key(first.key) == first.key
    assert sn._template_key(first.name) == first.key
    assert sn._template_key(first.key.upper()) is None
    assert sn._template_key("my_custom_2") == "my_custom_2"
    assert sn._template_key("_mobile_catalog") == "_mobile_catalog"
    for value in ("a-b", "a b", "", "a" * 1001, "abc\n", "abc\r\n", "\nabc", "ａｂｃ", "../x", 5, None, b"doko"):
        assert sn._template_key(value) is None, value
    # Every display name resolves to its key, and no key is refused.
    for spec in procedures.BUILTIN_TEMPLATES:
        assert sn._template_key(spec.name) == spec.key and sn._template_key(spec.key) == spec.key


def write(path, data: bytes):
    path.write_bytes(data)
    st = os.stat(path)
    return str(path), st.st_mtime_ns, st.st_size


def padded(size: int) -> bytes:
    body = json.dumps(doc(steps={"a": {"purpose": "x"}})).encode()
    return body[:-1] + b" " * (size - len(body)) + b"}"


def test_read_size_limit(tmp_path):
    path, m, s = write(tmp_path / "t.json", padded(2097152))
    assert sn._read(path, "t", m, s)["steps"] == {"a": {"purpose": "x"}}
    path, m, s = write(tmp_path / "u.json", padded(2097153))
    assert sn._read(path, "t", m, s) is None


@pytest.mark.parametrize("data, ok", [
    (b"\xef\xbb\xbf" + json.dumps(doc()).encode(), True),
    (b"\xef\xbb\xbf\xef\xbb\xbf" + json.dumps(doc()).encode(), False),
    (json.dumps(doc()).encode("utf-16"), False),
    (json.dumps(doc()).encode()[:-1] + b'"\xff"}', False),
    (json.dumps(doc()).encode() + b" x", False),
    (json.dumps(doc()).encode() + b" \n", True),
    (b"[" * 100000 + b"]" * 100000, False),
    (b'{"format":"vantiro-stagenotes","version":1,"template_key":"t","steps":{},"n":[NaN,Infinity,-Infinity,'
     + b"9" * 4000 + b"]}", True),
    (b'{"format":"x","format":"vantiro-stagenotes","version":1,"template_key":"t","steps":{}}', True),
    (b'{"format":"vantiro-stagenotes","version":1,"template_key":"t","steps":{},"steps":[]}', False),
])
def test_read_decoding_and_parsing(tmp_path, data, ok):
    path, m, s = write(tmp_path / "t.json", data)
    result = sn._read(path, "t", m, s)
    assert (result == sn._validate(doc(), "t")) if ok else result is None


@pytest.mark.parametrize("where", ["missing", "folder"])
def test_read_unreadable_gives_none(tmp_path, where):
    path = tmp_path / "t.json"
    if where == "folder":
        path.mkdir()
    assert sn._read(str(path), "t", 1, 1) is None


def test_read_memo(tmp_path):
    first = json.dumps(doc(steps={"a": {"purpose": "一"}}), ensure_ascii=False).encode()
    path, m, s = write(tmp_path / "t.json", first)
    a = sn._read(path, "t", m, s)
    # Same size, same time: answered from the memo, the very same map.
    second = first.replace("一".encode(), "二".encode())
    (tmp_path / "t.json").write_bytes(second)
    os.utime(path, ns=(m, m))
    assert sn._read(path, "t", m, s) is a
    # A new time is a new key: the file is read again.
    os.utime(path, ns=(m + 1000, m + 1000))
    assert sn._read(path, "t", m + 1000, s)["steps"]["a"]["purpose"] == "二"
    # A failed read is memoised like a result: a file that was locked (here:
    # not yet valid) stays unread until its time or size changes.
    good = padded(300)
    bad = tmp_path / "bad.json"
    path, m, s = write(bad, b"{" + b" " * 299)
    assert sn._read(path, "t", m, s) is None
    bad.write_bytes(good)
    os.utime(path, ns=(m, m))
    assert sn._read(path, "t", m, s) is None
    assert sn._read(path, "t", m + 1, s) is not None
    assert sn._read.cache_info().maxsize == 64
    assert sn._read.__wrapped__.__name__ == "_read"


texts = st.text(alphabet=st.sampled_from(["a", "あ", " ", "\u3000", "\n", "x"]), max_size=6)
anything = st.recursive(st.none() | st.booleans() | st.integers(-5, 1005) | st.floats(allow_nan=False) | texts,
                        lambda inner: st.lists(inner, max_size=3) | st.dictionaries(texts, inner, max_size=3),
                        max_leaves=6)
rows = st.lists(st.fixed_dictionaries({}, optional={
    k: anything | texts for k in ("title", "do", "shoot", "item", "standard", "ng", "basis", "no", "source")
}) | anything, max_size=4)
records = st.fixed_dictionaries({}, optional={
    "purpose": texts | anything, "tools": st.lists(texts | anything, max_size=4) | anything,
    "procedure": rows, "criteria": rows, "other": anything,
}) | anything
documents = st.fixed_dictionaries({
    "format": st.just("vantiro-stagenotes"), "version": st.just(1), "template_key": st.just("t"),
    "steps": st.dictionaries(texts, records, max_size=4),
}, optional={"sources": st.lists(st.fixed_dictionaries({}, optional={
    k: texts | anything for k in ("id", "title", "section", "url")}) | anything, max_size=4) | anything})


@settings(max_examples=150, deadline=None)
@given(documents)
def test_normal_form_properties(data):
    out = sn._validate(data, "t")
    assert sn._validate(out, "t") == out
    assert sn._validate(json.loads(json.dumps(out)), "t") == out

    def check_texts(v):
        if isinstance(v, str):
            assert 1 <= len(v) <= 1000 and v == v.strip()
        elif isinstance(v, dict):
            assert v
            for x in v.values():
                check_texts(x)
        elif isinstance(v, list):
            assert 1 <= len(v) <= 20
            for x in v:
                check_texts(x)
        else:
            assert type(v) is int and 1 <= v <= 1000
    for record in out["steps"].values():
        check_texts(record)
    for source in out["sources"]:
        check_texts(source)
        assert "id" in source and "title" in source
    assert len({s["id"] for s in out["sources"]}) == len(out["sources"])


@settings(max_examples=100, deadline=None)
@given(anything)
def test_format_check_never_raises(data):
    assert sn._validate(data, "t") is None or isinstance(data, dict)
    sn._detail(data)
    sn._strings(data)
