"""Step-notes loading (notes folder or archive, packaged or not, with the log
records of each road), step lookup with cited sources, and the criteria split."""
import json
import logging
import os
import sys

import pytest

from conftest import run_python
from vantiro.core import procedures, stagenotes as sn

READ_FAILED = "保護書庫の読み出しに失敗しました"
MISSING = "保護書庫が見つからないか、読み取れません"


def document(key, **extra):
    d = {"format": "vantiro-stagenotes", "version": 1, "template_key": key,
         "steps": {
             "掘削状況": {"purpose": "掘削の記録",
                          "procedure": [{"title": "撮影", "source": ["s2", "s9"]}, {"do": "確認", "source": ["s1"]}],
                          "criteria": [{"item": "基準高", "source": ["s2"]}]},
             "完成全景": {"purpose": "完成の記録", "procedure": [{"shoot": "全景"}]},
         },
         "sources": [{"id": "s1", "title": "基準1"}, {"id": "s2", "title": "基準2"}, {"id": "s3", "title": "基準3"}]}
    d.update(extra)
    return d


@pytest.fixture
def site(tmp_path, monkeypatch, caplog):
    """The module's folder moved to tmp_path: notes folder, archive path, no packaging."""
    caplog.set_level(logging.ERROR, logger="vantiro.core.stagenotes")
    notes = tmp_path / "stagenotes"
    notes.mkdir()
    for key in ("doko", "my_custom"):
        (notes / f"{key}.json").write_text(json.dumps(document(key), ensure_ascii=False), encoding="utf-8")
    monkeypatch.setattr(sn, "DETAIL_DIR", str(notes))
    monkeypatch.setattr(sn, "ARCHIVE_PATH", str(tmp_path / "stagenotes.bin"))
    monkeypatch.delattr(sys, "frozen", raising=False)
    return notes


def packaged(monkeypatch):
    monkeypatch.setattr(sys, "frozen", True, raising=False)


def test_load_by_key_and_display_name(site):
    doko = next(t for t in procedures.BUILTIN_TEMPLATES if t.key == "doko")
    by_key, by_name = sn.load("doko"), sn.load(doko.name)
    assert by_key == by_name and by_key["template_key"] == "doko"
    assert by_key == sn._validate(document("doko"), "doko")
    assert sn.load(template_key="my_custom")["template_key"] == "my_custom"


def test_load_hands_out_copies(site):
    a, b = sn.load("doko"), sn.load("doko")
    assert a == b and a is not b
    a["steps"]["掘削状況"]["procedure"][0]["title"] = "changed"
    a["sources"].clear()
    assert sn.load("doko") == b


@pytest.mark.parametrize("reference", ["Doko", "a-b", "", "doko\n", "../doko", "x" * 1001, 5, None])
def test_load_refuses_references_without_touching_files(site, monkeypatch, reference):
    monkeypatch.setattr(sn, "_read", lambda *a: pytest.fail("notes file read"))
    monkeypatch.setattr(sn, "_read_archive", lambda *a: pytest.fail("archive read"))
    monkeypatch.setattr(sn, "os", None)   # any status query or path test would fail
    assert sn.load(reference) is None
    packaged(monkeypatch)
    assert sn.load(reference) is None


def test_unpackaged_build_reads_the_folder_even_beside_an_archive(site, tmp_path, caplog):
    sn.build_archive(sn.ARCHIVE_PATH, site)
    (site / "doko.json").write_text(json.dumps(document("doko", steps={"folder": {"purpose": "from folder"}})))
    assert list(sn.load("doko")["steps"]) == ["folder"]
    (site / "doko.json").unlink()
    assert sn.load("doko") is None
    assert sn.archive_problem() == "" and not caplog.records


def test_packaged_build_prefers_the_archive(site, monkeypatch, caplog):
    sn.build_archive(sn.ARCHIVE_PATH, site)
    (site / "doko.json").write_text(json.dumps(document("doko", steps={"folder": {"purpose": "from folder"}})))
    packaged(monkeypatch)
    assert list(sn.load("doko")["steps"]) == ["掘削状況", "完成全景"]
    assert sn.load("absent_key") is None
    # Without the archive, the folder; without both, nothing, and the log says why.
    os.unlink(sn.ARCHIVE_PATH)
    assert list(sn.load("doko")["steps"]) == ["folder"]
    assert not caplog.records
    monkeypatch.setattr(sn, "DETAIL_DIR", str(site) + "-missing")
    assert sn.load("doko") is None
    assert [r.getMessage() for r in caplog.records] == [MISSING]
    assert sn.archive_problem() == sn.ARCHIVE_ERROR_MESSAGE


def test_packaged_build_with_a_damaged_archive(site, monkeypatch, caplog):
    sn.build_archive(sn.ARCHIVE_PATH, site)
    data = bytearray(open(sn.ARCHIVE_PATH, "rb").read())
    data[-1] ^= 0xFF
    open(sn.ARCHIVE_PATH, "wb").write(bytes(data))
    packaged(monkeypatch)
    assert sn.load("doko") is None and sn.detail_for("doko", "完成全景") is None
    assert [r.getMessage() for r in caplog.records] == [READ_FAILED]
    assert str(caplog.records[0].exc_info[1]) == "保護書庫の認証値が一致しません"
    assert sn._ARCHIVE_KEY.hex() not in caplog.text


def test_archive_entry_that_is_not_a_document(site, monkeypatch, tmp_path):
    catalog = tmp_path / "catalog.txt"
    catalog.write_text("catalogue")
    sn.build_archive(sn.ARCHIVE_PATH, site, catalog)
    packaged(monkeypatch)
    assert sn._template_key("_mobile_catalog") == "_mobile_catalog"
    assert sn.load("_mobile_catalog") is None
    assert sn.mobile_catalog() == b"catalogue"


def test_notes_file_size_limit(site):
    body = json.dumps(document("big_one"), ensure_ascii=False).encode()
    (site / "big_one.json").write_bytes(body[:-1] + b" " * (2097152 - len(body)) + b"}")
    assert sn.load("big_one")["template_key"] == "big_one"
    (site / "big_one.json").write_bytes(body[:-1] + b" " * (2097153 - len(body)) + b"}")
    assert sn.load("big_one") is None


def test_changed_file_is_read_again(site):
    assert sn.load("my_custom")["steps"]["完成全景"]["purpose"] == "完成の記録"
    (site / "my_custom.json").write_text(json.dumps(document("my_custom", steps={"新": {"purpose": "新しい"}})))
    assert list(sn.load("my_custom")["steps"]) == ["新"]


def test_detail_for(site):
    record = sn.detail_for("doko", "掘削状況")
    # Cited sources once each, in the document's order; unknown ids add nothing.
    assert record["sources"] == [{"id": "s1", "title": "基準1"}, {"id": "s2", "title": "基準2"}]
    assert record["purpose"] == "掘削の記録"
    assert sn.detail_for(template_key="doko", step_name="完成全景")["sources"] == []
    for name in (" 掘削状況", "掘削状況　", None, 1, ["掘削状況"]):
        assert sn.detail_for("doko", name) is None
    assert sn.detail_for("nothing_here", "掘削状況") is None
    assert sn.detail_for("doko", "その他") is None
    record["sources"].append("mine")
    assert sn.detail_for("doko", "掘削状況")["sources"][-1] != "mine"


def test_detail_for_sample_notes():
    record = sn.detail_for("concrete", "スランプ試験")
    assert record["criteria"][0]["standard"] == "±2.5 cm"
    assert [s["id"] for s in record["sources"]] == ["mlit-photo", "jis-a1101", "jis-a5308"]


B, C, K = "建築", "土木", "共通"


@pytest.mark.parametrize("rows, default, first, second, split", [
    (None, B, [], [], False),
    ([], B, [], [], False),
    ([B, K], C, [B, K], [], False),
    ([B, C, K, None], B, [B, K], [C, None], True),
    ([B, C, K, None], C, [C, K], [B, None], True),
    ([B, C, K, None], K, [K], [B, C, None], True),
    ([C, "x", B], "x", ["x"], [C, B], True),
])
def test_split_criteria(rows, default, first, second, split):
    def row(basis):
        return {"item": "項目"} if basis is None else {"item": "項目", "basis": basis}
    criteria = None if rows is None else [row(b) for b in rows] + ["not a map", 3]
    got = sn.split_criteria(criteria, default)
    assert isinstance(got, tuple)
    assert [r.get("basis") for r in got[0]] == first
    assert [r.get("basis") for r in got[1]] == second
    assert got[2] is split


def test_split_criteria_default_and_identity():
    rows = [{"basis": B}, {"basis": C}]
    first, second, split = sn.split_criteria(rows)
    assert first[0] is rows[0] and second[0] is rows[1] and split
    import inspect
    assert str(inspect.signature(sn.split_criteria)).startswith("(criteria, default")
    assert sn.split_criteria.__defaults__ == ("建築",)


def test_module_names_and_loading_reads_nothing():
    code = """
import sys, os
opened = []
import builtins
from vantiro.core import stagenotes as sn
assert "vantiro.core.procedures" not in sys.modules
names = [n for n in vars(sn) if not n.startswith("__")]
order = ["log", "ARCHIVE_ERROR_MESSAGE", "DETAIL_DIR", "MAX_TEXT", "MAX_ITEMS", "MAX_BYTES", "ARCHIVE_PATH",
         "_ARCHIVE_MAGIC", "_ARCHIVE_KEY", "_ARCHIVE_LIMIT", "_KEY", "BASES", "DEFAULT_BASIS", "_template_key",
         "_text", "_strings", "_record", "_detail", "_read", "_validate", "_transform", "build_archive",
         "_read_archive", "archive_problem", "mobile_catalog", "load", "detail_for", "split_criteria"]
assert [n for n in names if n in order] == order, names
assert sn.log.name == "vantiro.core.stagenotes"
here = os.path.dirname(sn.__file__)
assert sn.DETAIL_DIR == os.path.join(here, "stagenotes") and sn.ARCHIVE_PATH == os.path.join(here, "stagenotes.bin")
assert (sn.MAX_TEXT, sn.MAX_ITEMS, sn.MAX_BYTES, sn._ARCHIVE_LIMIT) == (1000, 20, 2097152, 33554432)
assert sn._ARCHIVE_MAGIC == b"VTSN\\x01" and isinstance(sn._ARCHIVE_KEY, bytes) and len(sn._ARCHIVE_KEY) == 32
assert sn._KEY.pattern == "^[a-z0-9_]+$" and sn._KEY.flags == sn.re.compile("x").flags
assert sn.BASES == ("建築", "土木", "共通") and sn.DEFAULT_BASIS == "建築"
for f in ("load", "detail_for", "split_criteria", "build_archive", "archive_problem", "mobile_catalog"):
    assert getattr(sn, f).__doc__, f
sn.load("doko")
assert "vantiro.core.procedures" in sys.modules
print("ok")
"""
    r = run_python(code)
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stderr


def test_log_records_of_packaged_and_unpackaged_processes(tmp_path):
    """What the host's log shows in each kind of process, with logging set up as a host would."""
    code = f"""
import logging, sys
logging.basicConfig(format="%(levelname)s %(name)s: %(message)s")
{{setup}}
from vantiro.core import stagenotes as sn
sn.DETAIL_DIR = {str(tmp_path / "no-notes")!r}
sn.ARCHIVE_PATH = {str(tmp_path / "stagenotes.bin")!r}
{{archive}}
print(repr(sn.archive_problem()), sn.load("doko"), sn.mobile_catalog())
"""
    unpackaged = run_python(code.format(setup="", archive=""))
    assert unpackaged.stdout.strip() == "'' None None" and unpackaged.stderr == ""

    missing = run_python(code.format(setup="sys.frozen = True", archive=""))
    assert missing.stdout.strip() == "'資料を読み込めませんでした（再インストールしてください）' None None"
    lines = missing.stderr.splitlines()
    assert lines[0] == "ERROR vantiro.core.stagenotes: 保護書庫が見つからないか、読み取れません"
    assert lines[-1].startswith("FileNotFoundError: [Errno 2] No such file or directory")
    assert missing.stderr.count("保護書庫が見つからないか") == 2   # archive_problem, then load's own call

    damaged = run_python(code.format(setup="sys.frozen = True",
                                     archive="open(sn.ARCHIVE_PATH, 'wb').write(b'VTSN\\x01' + bytes(40))"))
    assert damaged.stdout.strip() == "'資料を読み込めませんでした（再インストールしてください）' None None"
    assert damaged.stderr.splitlines()[0] == "ERROR vantiro.core.stagenotes: 保護書庫の読み出しに失敗しました"
    assert damaged.stderr.splitlines()[-1] == "ValueError: 保護書庫の認証値が一致しません"
    assert damaged.stderr.count("保護書庫の読み出しに失敗しました") == 1   # once per version of the file
    for r in (missing, damaged):
        assert "_ARCHIVE_KEY" not in r.stderr


def test_lookups_from_several_threads(site, monkeypatch):
    from concurrent.futures import ThreadPoolExecutor
    sn.build_archive(sn.ARCHIVE_PATH, site)
    expected = sn.detail_for("doko", "掘削状況")

    def work(i):
        if i % 2:
            return sn.detail_for("doko", "掘削状況")
        st = os.stat(sn.ARCHIVE_PATH)
        return sn._validate(sn._read_archive(sn.ARCHIVE_PATH, st.st_mtime_ns, st.st_size)["doko"], "doko")["steps"]
    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(work, range(200)))
    assert all(r == expected for r in results[1::2])
    assert all(r == sn.load("doko")["steps"] for r in results[::2])
    assert len({id(r) for r in results[1::2]}) == 100   # every caller gets its own record
