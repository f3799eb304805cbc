"""Original-file integrity: stored hashes, their backfill and verification,
and the hash ledger CSV, against a real data folder and stand-in store."""
import csv
import hashlib
import inspect
import io
import os
import subprocess
import sys
from types import SimpleNamespace

import pytest
from hypothesis import given, settings, strategies as st

from vantiro.core import integrity, paths
from vantiro.core.database import Database

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_python(code: str) -> subprocess.CompletedProcess:
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)


def sha(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


@pytest.fixture
def env(tmp_path, monkeypatch):
    data = tmp_path / "data"
    data.mkdir()
    monkeypatch.setattr(paths, "_data_dir", str(data))
    db = Database(str(tmp_path / "store.db"))
    pid = db.create_project("市道改良工事")

    def add(name, content=None, **values):
        """A photo whose original is photos/<pid>/<name>; content None: no file."""
        rel = f"photos/{pid}/{name}" if name else ""
        if content is not None:
            path = data / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content)
        values.setdefault("label", name)
        return db.add_photo(pid, file_path=rel, **values)

    yield SimpleNamespace(db=db, pid=pid, data=data, add=add, tmp=tmp_path)
    db.close()


class Recorder:
    """A progress callback that records its calls and answers from a list."""

    def __init__(self, answers=None):
        self.calls, self.answers = [], list(answers or [])

    def __call__(self, done, total):
        self.calls.append((done, total))
        return self.answers.pop(0) if self.answers else True


@pytest.fixture
def counted_hashing(monkeypatch):
    """Replace the host hashing module in the integrity namespace, counting calls."""
    real = integrity.hashing
    calls = []

    def sha256_of_file(path):
        calls.append(path)
        return real.sha256_of_file(path)

    monkeypatch.setattr(integrity, "hashing", SimpleNamespace(sha256_of_file=sha256_of_file))
    return calls


# -- loading ------------------------------------------------------------------

def test_module_namespace_and_signatures():
    for name in ("_abs", "backfill_hashes", "verify_integrity", "VerifyResult", "Progress", "_csv_safe",
                 "export_hash_ledger", "hashing", "paths", "Database", "Photo"):
        assert hasattr(integrity, name), name
    assert str(inspect.signature(integrity.backfill_hashes)) == \
        "(db: 'Database', project_id: 'int', progress: 'Progress' = None) -> 'int'"
    assert str(inspect.signature(integrity.export_hash_ledger)) == \
        "(db: 'Database', project_id: 'int', out_path: 'str', progress: 'Progress' = None) -> 'str'"
    assert integrity.verify_integrity.__defaults__ == (None,)
    with pytest.raises(TypeError):
        integrity.verify_integrity(None)
    with pytest.raises(TypeError):
        integrity._abs(None, None)


def test_load_fails_with_import_error_and_can_be_retried():
    r = run_python(
        "import sys\n"
        "sys.modules['vantiro.core.hashing'] = None\n"
        "try:\n"
        "    import vantiro.core.integrity\n"
        "except ImportError as e:\n"
        "    print('refused', type(e).__name__)\n"
        "del sys.modules['vantiro.core.hashing']\n"
        "from vantiro.core import integrity\n"
        "print(integrity.VerifyResult().summary)\n")
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["refused ModuleNotFoundError", "一致 0 / 改変 0 / 欠損 0 / 未記録 0"]


# -- VerifyResult -------------------------------------------------------------

def test_verify_result_is_a_plain_record_with_fresh_lists():
    a, b = integrity.VerifyResult(), integrity.VerifyResult()
    a.ok.append(1)
    assert b.ok == [] and a != b
    r = integrity.VerifyResult([1], [(2, "x")], [], [], True)
    assert r == integrity.VerifyResult(ok=[1], altered=[(2, "x")], cancelled=True)
    assert repr(r) == "VerifyResult(ok=[1], altered=[(2, 'x')], missing=[], unrecorded=[], cancelled=True)"
    with pytest.raises(AttributeError):
        r.total = 3


@pytest.mark.parametrize("ok, altered, missing, unrecorded, cancelled, total, clean, summary", [
    (12, 1, 0, 3, False, 16, False, "一致 12 / 改変 1 / 欠損 0 / 未記録 3"),
    (0, 0, 0, 0, False, 0, True, "一致 0 / 改変 0 / 欠損 0 / 未記録 0"),
    (2, 0, 0, 5, True, 7, True, "一致 2 / 改変 0 / 欠損 0 / 未記録 5"),
    (0, 0, 1, 0, False, 1, False, "一致 0 / 改変 0 / 欠損 1 / 未記録 0"),
])
def test_verify_result_properties(ok, altered, missing, unrecorded, cancelled, total, clean, summary):
    r = integrity.VerifyResult(list(range(ok)), [(i, "a") for i in range(altered)],
                               [(i, "m") for i in range(missing)], [(i, "u") for i in range(unrecorded)], cancelled)
    assert (r.total, r.is_clean, r.summary) == (total, clean, summary)


# -- _abs -----------------------------------------------------------------------

@pytest.mark.parametrize("file_path, expected", [
    ("", ""),
    (None, ""),
    ("photos/1/a.jpg", "{data}/photos/1/a.jpg"),
    ("/elsewhere/a.jpg", "/elsewhere/a.jpg"),
])
def test_abs(env, file_path, expected):
    assert integrity._abs(SimpleNamespace(file_path=file_path)) == expected.format(data=env.data)


# -- backfill -------------------------------------------------------------------

def test_backfill_stores_only_missing_hashes(env, counted_hashing):
    a = env.add("a.jpg", b"alpha")
    b = env.add("b.jpg", b"beta", sha256="f" * 64)          # wrong but stored: never replaced
    c = env.add("c.jpg", None)                               # original gone
    d = env.add("", None)                                    # no original at all
    (env.data / f"photos/{env.pid}/dir.jpg").mkdir(parents=True)
    e = env.add("dir.jpg", None)                             # a folder stands at the path
    f = env.add("f.jpg", b"")
    progress = Recorder()
    assert integrity.backfill_hashes(env.db, env.pid, progress) == 2
    stored = {p.id: p.sha256 for p in env.db.list_photos(env.pid)}
    assert stored == {a: sha(b"alpha"), b: "f" * 64, c: "", d: "", e: "", f: sha(b"")}
    assert progress.calls == [(i, 5) for i in range(1, 6)]
    assert len(counted_hashing) == 2
    assert integrity.backfill_hashes(env.db, env.pid, progress) == 0
    assert progress.calls[5:] == [(1, 3), (2, 3), (3, 3)]


@pytest.mark.parametrize("answers, first_has_file, expected_count, expected_calls", [
    ([None], True, 1, 1),        # a callback that returns nothing stops after one photo
    ([0], False, 0, 1),
    ([True, ""], True, 2, 2),
])
def test_backfill_stops_at_a_false_answer(env, answers, first_has_file, expected_count, expected_calls):
    env.add("a.jpg", b"a" if first_has_file else None)
    for name in ("b.jpg", "c.jpg"):
        env.add(name, name.encode())
    progress = Recorder(answers)
    assert integrity.backfill_hashes(env.db, env.pid, progress=progress) == expected_count
    assert len(progress.calls) == expected_calls
    assert sum(1 for p in env.db.list_photos(env.pid) if p.sha256) == expected_count


def test_backfill_with_nothing_to_do_reads_no_file(env, counted_hashing):
    env.add("a.jpg", b"a", sha256=sha(b"a"))
    progress = Recorder()
    assert integrity.backfill_hashes(env.db, 999, progress) == 0
    assert integrity.backfill_hashes(env.db, env.pid, progress) == 0
    assert progress.calls == [] and counted_hashing == []


def test_backfill_errors_pass_unchanged_and_keep_what_was_stored(env, monkeypatch):
    env.add("a.jpg", b"a")
    env.add("b.jpg", b"b")
    error = PermissionError(13, "denied")
    real = integrity.hashing.sha256_of_file

    def failing(path):
        if path.endswith("b.jpg"):
            raise error
        return real(path)

    monkeypatch.setattr(integrity, "hashing", SimpleNamespace(sha256_of_file=failing))
    with pytest.raises(PermissionError) as info:
        integrity.backfill_hashes(env.db, env.pid)
    assert info.value is error
    assert [p.sha256 for p in env.db.list_photos(env.pid)] == [sha(b"a"), ""]


# -- verification -----------------------------------------------------------------

def test_verify_sorts_photos_into_four_groups(env, counted_hashing):
    ok = env.add("ok.jpg", b"same", sha256=sha(b"same"))
    changed = env.add("changed.jpg", b"edited", sha256=sha(b"original"))
    upper = env.add("upper.jpg", b"x", sha256=sha(b"x").upper())
    gone = env.add("gone.jpg", None, sha256=sha(b"gone"))
    never = env.add("never.jpg", None)
    empty_path = env.add("", None, sha256=sha(b"z"), label="no file")
    (env.data / f"photos/{env.pid}/folder.jpg").mkdir()
    folder = env.add("folder.jpg", None)
    fresh = env.add("fresh.jpg", b"new", label="same label")
    fresh2 = env.add("fresh2.jpg", b"new2", label="same label")
    progress = Recorder()
    r = integrity.verify_integrity(env.db, env.pid, progress)
    assert r.ok == [ok]
    assert r.altered == [(changed, "changed.jpg"), (upper, "upper.jpg")]
    assert r.missing == [(gone, "gone.jpg"), (never, "never.jpg"), (empty_path, "no file"), (folder, "folder.jpg")]
    assert r.unrecorded == [(fresh, "same label"), (fresh2, "same label")]
    assert (r.cancelled, r.total, r.is_clean) == (False, 9, False)
    assert progress.calls == [(i, 9) for i in range(1, 10)]
    # Only photos with both a file and a stored hash are read, and nothing is written.
    assert len(counted_hashing) == 3
    assert [p.sha256 for p in env.db.list_photos(env.pid)][-2:] == ["", ""]


def test_verify_of_a_project_without_photos(env):
    r = integrity.verify_integrity(env.db, 12345, Recorder([False]))
    assert r == integrity.VerifyResult()
    assert (r.total, r.is_clean, r.summary) == (0, True, "一致 0 / 改変 0 / 欠損 0 / 未記録 0")


def test_verify_cancel_keeps_the_photo_just_classified(env):
    env.add("a.jpg", b"a")
    env.add("b.jpg", None)
    r = integrity.verify_integrity(env.db, env.pid, Recorder([None]))
    assert (r.cancelled, r.total, r.is_clean, len(r.unrecorded)) == (True, 1, True, 1)


def test_verify_hashing_error_passes_unchanged(env, monkeypatch):
    env.add("a.jpg", b"a", sha256=sha(b"a"))
    error = OSError("unreadable")
    monkeypatch.setattr(integrity, "hashing", SimpleNamespace(sha256_of_file=lambda p: (_ for _ in ()).throw(error)))
    with pytest.raises(OSError) as info:
        integrity.verify_integrity(env.db, env.pid)
    assert info.value is error


def test_host_hashing_matches_an_independent_digest(tmp_path):
    path = tmp_path / "big.bin"
    data = os.urandom(3 * (1 << 20) + 17)
    path.write_bytes(data)
    assert integrity.hashing.sha256_of_file(str(path)) == sha(data)


# -- formula guard --------------------------------------------------------------------

@pytest.mark.parametrize("value, expected", [
    (None, ""), ("", ""), (0, ""), (False, ""), ([], ""),
    (12, "12"), ("plain", "plain"), ("a=b", "a=b"),
    ("-1", "'-1"), ("=SUM(A1)", "'=SUM(A1)"), ("+x", "'+x"), ("@x", "'@x"),
    ("＝x", "'＝x"), ("＋x", "'＋x"), ("－x", "'－x"), ("＠x", "'＠x"),
    ("\tx", "'\tx"), ("\rx", "'\rx"), ("\t", "'\t"),
    ("  =x", "'  =x"), ("\u3000\u200b\u200c\u200d\u2060\ufeff-x", "'\u3000\u200b\u200c\u200d\u2060\ufeff-x"),
    ("\n=x", "'\n=x"), ("\nx", "\nx"), ("\n", "\n"), ("  ", "  "), (" x=", " x="),
    (-5, "'-5"), (True, "True"),
])
def test_csv_safe(value, expected):
    assert integrity._csv_safe(value) == expected


# -- hash ledger ------------------------------------------------------------------------

def test_hash_ledger_bytes(env):
    db = env.db
    pid = db.create_project("=市道１号線", client="見本市", site_address="", contractor="-見本建設",
                            period_start="2026-04-01", period_end="")
    folder = env.data / "photos" / str(pid)
    folder.mkdir(parents=True)
    (folder / "a.jpg").write_bytes(b"alpha")
    db.add_photo(pid, file_path=f"photos/{pid}/a.jpg", label='A,"1"', original_name="@a.jpg",
                 taken_at="=2026-05-10", created_at="+09:00")
    db.add_photo(pid, file_path=f"photos/{pid}/b.jpg", label="\u3000＝b", original_name="b.jpg",
                 taken_at="2026-05-11 09:00:00", created_at="2026-05-11T18:00:00+09:00")
    db.add_photo(pid, file_path="", label="line\nbreak", original_name="c.jpg", sha256="-ABC")
    out = env.tmp / "out" / "ledger.csv"
    assert integrity.export_hash_ledger(db, pid, str(out)) == str(out)
    expected = (
        "\ufeffVantiro 原本ハッシュ台帳 (SHA-256)\r\n"
        "工事名,'=市道１号線\r\n"
        "発注者,見本市\r\n"
        "受注者,'-見本建設,工期,2026-04-01\r\n"
        "写真枚数,3\r\n"
        "\r\n"
        "No.,表示名,元ファイル名,撮影日時,取込日時,SHA-256（原本）,原本パス(data内)\r\n"
        f"1,\"A,\"\"1\"\"\",'@a.jpg,'=2026-05-10,'+09:00,{sha(b'alpha')},photos/{pid}/a.jpg\r\n"
        f"2,'\u3000＝b,b.jpg,2026-05-11 09:00:00,2026-05-11T18:00:00+09:00,(未記録),photos/{pid}/b.jpg\r\n"
        "3,\"line\nbreak\",c.jpg,,,-ABC,\r\n"
    ).encode("utf-8")
    assert out.read_bytes() == expected
    # The interpreter's own CSV reader agrees on every cell.
    rows = list(csv.reader(io.StringIO(out.read_text("utf-8-sig"), newline="")))
    assert rows[-1] == ["3", "line\nbreak", "c.jpg", "", "", "-ABC", ""]
    assert len(rows) == 10


@pytest.mark.parametrize("start,end,period", [
    ("=1+1", "", "'=1+1"), ("", "@cmd", "'@cmd"), ("+1", "2026-05-01", "'+1〜2026-05-01"),
    ("\u3000-2", "", "'\u3000-2"), ("2026-04-01", "=x", "2026-04-01〜=x"),
])
def test_hash_ledger_guards_period_and_dates(env, start, end, period):
    """Store text in the period and date cells never reaches a spreadsheet as a formula."""
    db = env.db
    pid = db.create_project("工事", period_start=start, period_end=end)
    db.add_photo(pid, file_path="", label="a", taken_at=start or end, created_at="@" + end)
    out = env.tmp / "ledger.csv"
    integrity.export_hash_ledger(db, pid, str(out))
    rows = list(csv.reader(io.StringIO(out.read_text("utf-8-sig"), newline="")))
    assert rows[2] == ["受注者", "", "工期", period]
    assert rows[-1][3:5] == [integrity._csv_safe(start or end), "'@" + end]


@pytest.mark.parametrize("project, head", [
    (None, ["工事名,"]),
    ({"name": "", "contractor": "", "period_start": "", "period_end": ""}, ["工事名,", "受注者,,工期,"]),
    ({"name": "P", "client": "C", "site_address": "S", "contractor": "K", "period_start": "2026-04-01",
      "period_end": "2027-03-31"}, ["工事名,P", "発注者,C", "工事場所,S", "受注者,K,工期,2026-04-01〜2027-03-31"]),
    ({"name": "P", "period_end": "2027-03-31"}, ["工事名,P", "受注者,,工期,2027-03-31"]),
    ({"name": "P", "period_start": "=1〜", "period_end": ""}, ["工事名,P", "受注者,,工期,'=1"]),
])
def test_hash_ledger_heading_rows(env, project, head):
    pid = 4242
    if project is not None:
        pid = env.db.create_project(project.pop("name"), **project)
    out = env.tmp / "h.csv"
    integrity.export_hash_ledger(env.db, pid, str(out))
    lines = out.read_bytes().decode("utf-8-sig").split("\r\n")
    assert lines[0] == "Vantiro 原本ハッシュ台帳 (SHA-256)"
    assert lines[1:1 + len(head)] == head
    assert lines[1 + len(head):] == ["写真枚数,0", "", "No.,表示名,元ファイル名,撮影日時,取込日時,SHA-256（原本）,原本パス(data内)", ""]


def test_hash_ledger_backfills_first_and_cancel_still_writes(env):
    env.add("a.jpg", b"a")
    env.add("b.jpg", b"b")
    out = env.tmp / "deep" / "er" / "ledger.csv"
    progress = Recorder([False])
    assert integrity.export_hash_ledger(env.db, env.pid, str(out), progress) == str(out)
    assert progress.calls == [(1, 2)]
    rows = list(csv.reader(io.StringIO(out.read_text("utf-8-sig"), newline="")))
    assert [r[5] for r in rows[-2:]] == [sha(b"a"), "(未記録)"]
    integrity.export_hash_ledger(env.db, env.pid, str(out))
    rows = list(csv.reader(io.StringIO(out.read_text("utf-8-sig"), newline="")))
    assert [r[5] for r in rows[-2:]] == [sha(b"a"), sha(b"b")]


def test_hash_ledger_returns_the_value_passed_in(env):
    out = env.tmp / "p.csv"
    assert integrity.export_hash_ledger(env.db, env.pid, out) is out
    assert out.read_bytes().startswith(b"\xef\xbb\xbf")


def test_failed_export_leaves_the_earlier_ledger_whole(env, monkeypatch):
    out = env.tmp / "ledger.csv"
    out.write_bytes(b"earlier ledger")
    env.add("a.jpg", b"a")
    photo = env.db.list_photos(env.pid)[0]
    photo.label = "bad \udc80 text"      # cannot be written as UTF-8
    monkeypatch.setattr(env.db, "list_photos", lambda project_id: [photo])
    with pytest.raises(UnicodeEncodeError):
        integrity.export_hash_ledger(env.db, env.pid, str(out))
    assert out.read_bytes() == b"earlier ledger"
    assert sorted(p.name for p in env.tmp.iterdir() if p.name.startswith("ledger")) == ["ledger.csv"]


def test_export_to_a_folder_path_fails_and_leaves_nothing(env):
    out = env.tmp / "taken"
    out.mkdir()
    with pytest.raises(IsADirectoryError):
        integrity.export_hash_ledger(env.db, env.pid, str(out))
    assert out.is_dir() and not any(p.name.startswith("taken.") for p in env.tmp.iterdir())


@settings(max_examples=60, deadline=None)
@given(cells=st.lists(st.text(alphabet=st.sampled_from('a,"\r\n =+-@\t＝\u3000\u200b日'), max_size=6),
                      min_size=3, max_size=3))
def test_photo_rows_match_the_interpreters_csv_writer(tmp_path_factory, cells):
    tmp = tmp_path_factory.mktemp("prop")
    db = Database(str(tmp / "s.db"))
    try:
        pid = db.create_project("p")
        label, taken, path = cells
        db.add_photo(pid, file_path=path, label=label, taken_at=taken, sha256="h")
        out = tmp / "l.csv"
        integrity.export_hash_ledger(db, pid, str(out))
    finally:
        db.close()
    expected = io.StringIO(newline="")
    csv.writer(expected, lineterminator="\r\n").writerow(
        [1, integrity._csv_safe(label), "", integrity._csv_safe(taken), "", "h", integrity._csv_safe(path)])
    assert out.read_bytes().decode("utf-8-sig").endswith(
        "原本パス(data内)\r\n" + expected.getvalue())
