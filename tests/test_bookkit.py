"""Ledger helpers: result records, ledger texts and the ordered prefetch pool."""
import dataclasses
import inspect
import io
import pickle
import re
import textwrap
import threading
import time
from types import SimpleNamespace

import pytest
from PIL import Image

from conftest import run_python
from vantiro.core.database import Photo
from vantiro.io import bookkit

NOTE = "看板レイアウト\nstd_01"
F = bookkit.LedgerFailure


# -- loading ------------------------------------------------------------------

def test_names_are_bound_in_load_order():
    names = [n for n in vars(bookkit) if not n.startswith("__")]
    assert names == [
        "Image", "UnidentifiedImageError", "Photo", "PREFETCH_WORKERS", "_LAYOUT_NOTE_RE",
        "CORRECTION_MARK", "printable_comment", "merge_comment", "LedgerFailure", "LedgerResult",
        "header_extra_text", "display_name", "failure_reason", "format_failures", "prefetch", "_Prefetcher",
    ]
    assert bookkit.Image is Image
    assert bookkit.Photo is Photo
    assert bookkit.CORRECTION_MARK == "\u3010誤記訂正\u3011"
    assert bookkit._LAYOUT_NOTE_RE.pattern == NOTE.replace("std_01", "[A-Za-z][A-Za-z0-9_-]{0,31}")
    assert bookkit._LAYOUT_NOTE_RE.flags == re.ASCII


def test_functions_have_python_signatures():
    def params(obj):
        return [p.name + ("" if p.default is p.empty else f"={p.default!r}")
                for p in inspect.signature(obj).parameters.values()]

    assert {name: params(getattr(bookkit, name)) for name in (
        "printable_comment", "merge_comment", "header_extra_text", "display_name", "failure_reason",
        "format_failures", "prefetch", "LedgerResult", "_Prefetcher")} == {
        "printable_comment": ["comment"],
        "merge_comment": ["stored", "text"],
        "header_extra_text": ["lines"],
        "display_name": ["photo", "src=''"],
        "failure_reason": ["exc"],
        "format_failures": ["failures", "limit=10"],
        "prefetch": ["items", "fn", f"workers={bookkit.PREFETCH_WORKERS}", "window=None"],
        "LedgerResult": ["path", "failures=None", "paths=None"],
        "_Prefetcher": ["items", "fn", "workers", "window"],
    }
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'text'"):
        bookkit.merge_comment("x")


@pytest.mark.parametrize("reported,expected", [(None, 1), (0, 1), (1, 1), (2, 2), (4, 4), (8, 4), (64, 4)])
def test_prefetch_workers_follow_the_processor_count(reported, expected):
    result = run_python(textwrap.dedent(f"""
        import os, threading
        os.cpu_count = lambda: {reported!r}
        from vantiro.io import bookkit
        p = bookkit.prefetch([], str)
        print(bookkit.PREFETCH_WORKERS, p._window, threading.active_count())
        p.close()
    """))
    assert result.stdout.split() == [str(expected), str(3 * expected), "1"], result.stderr


def test_load_fails_without_the_image_library_and_can_be_retried():
    result = run_python(textwrap.dedent("""
        import sys
        sys.modules["PIL"] = None
        try:
            from vantiro.io import bookkit
        except ImportError as e:
            print(type(e).__name__)
        del sys.modules["PIL"]
        from vantiro.io import bookkit
        print(bookkit.format_failures([bookkit.LedgerFailure(1, 1, "a", "b")]).count("No.1"))
    """))
    assert result.stdout.split() == ["ModuleNotFoundError", "1"], result.stderr


def test_load_fails_when_the_host_lacks_photo():
    result = run_python(textwrap.dedent("""
        from vantiro.core import database
        del database.Photo
        try:
            from vantiro.io import bookkit
        except ImportError as e:
            print(e)
    """))
    assert result.stdout.startswith("cannot import name 'Photo' from 'vantiro.core.database'"), result.stderr


# -- records ------------------------------------------------------------------

@pytest.mark.parametrize("args,kwargs,text,failures,paths", [
    (("",), {}, "", [], []),
    (("out/a.pdf",), {}, "out/a.pdf", [], ["out/a.pdf"]),
    (("out/a.pdf",), {"paths": []}, "out/a.pdf", [], []),
    (("out/a.pdf",), {"failures": []}, "out/a.pdf", [], ["out/a.pdf"]),
    (("", [F(1, 1, "a", "r")]), {}, "", [F(1, 1, "a", "r")], []),
    (("v1.pdf", (F(1, 1, "a", "r"),)), {"paths": ("v1.pdf", "v2.pdf")}, "v1.pdf", [F(1, 1, "a", "r")],
     ["v1.pdf", "v2.pdf"]),
    (("v1.pdf",), {"paths": iter(["x.pdf"])}, "v1.pdf", [], ["x.pdf"]),
])
def test_result_shapes(args, kwargs, text, failures, paths):
    r = bookkit.LedgerResult(*args, **kwargs)
    assert isinstance(r, str) and r == text and bool(r) is bool(text)
    assert type(r.failures) is list and r.failures == failures
    assert type(r.paths) is list and r.paths == paths


def test_result_is_its_path_text():
    r = bookkit.LedgerResult("b.pdf", [F(1, 1, "a", "r")])
    assert hash(r) == hash("b.pdf") and {r: 1}["b.pdf"] == 1
    assert "a.pdf" < r < "c.pdf"
    for derived in (r + "", r.upper(), r[:1], str(r), "/".join([r, r]), r.replace("b", "c")):
        assert type(derived) is str
    assert not hasattr(r.upper(), "failures")


def test_result_owns_its_lists():
    failures, paths = [F(1, 1, "a", "r")], ["a.pdf"]
    r = bookkit.LedgerResult("a.pdf", failures, paths=paths)
    failures.append(F(2, 2, "b", "r"))
    paths.clear()
    assert r.failures == [F(1, 1, "a", "r")] and r.paths == ["a.pdf"]
    empty, none = bookkit.LedgerResult("x", []), bookkit.LedgerResult("x")
    assert empty.failures == none.failures == [] and empty.failures is not none.failures
    again = pickle.loads(pickle.dumps(r))
    assert type(again) is bookkit.LedgerResult and again.failures == r.failures and again.paths == r.paths


def test_result_checks_nothing_but_list_conversion():
    with pytest.raises(TypeError):
        bookkit.LedgerResult("a", 5)
    with pytest.raises(TypeError):
        bookkit.LedgerResult()


def test_failure_is_a_frozen_record():
    f = F(7, 3, "IMG_0003.JPG", "ファイルが見つかりません")
    assert [fl.name for fl in dataclasses.fields(F)] == ["photo_id", "no", "file", "reason"]
    assert f == F(photo_id=7, no=3, file="IMG_0003.JPG", reason="ファイルが見つかりません")
    assert hash(f) == hash(F(7, 3, "IMG_0003.JPG", "ファイルが見つかりません"))
    assert f != F(7, 3, "IMG_0003.JPG", "other") and len({f, F(7, 3, "IMG_0003.JPG", "ファイルが見つかりません")}) == 1
    with pytest.raises(AttributeError):
        f.reason = "x"
    assert f.reason == "ファイルが見つかりません"
    with pytest.raises(TypeError):
        f < f
    for bad in ((1, 2, 3), (1, 2, 3, 4, 5)):
        with pytest.raises(TypeError):
            F(*bad)
    with pytest.raises(TypeError):
        F(1, 2, "f", reason="r", extra=1)


# -- comments -----------------------------------------------------------------

@pytest.mark.parametrize("comment,printed", [
    (None, ""),
    ("", ""),
    ("看板レイアウト\nstd-A", ""),
    ("看板レイアウト\nk", ""),
    ("現場状況\n\n" + NOTE, "現場状況"),
    (NOTE + "\n\n現場状況", "現場状況"),
    ("x\n\n看板レイアウト\nA\n\ny", "x\n\ny"),
    ("看板レイアウト\nA" + "b" * 31, ""),
    ("看板レイアウト\nA" + "b" * 32, "看板レイアウト\nA" + "b" * 32),
    ("看板レイアウト\n1std", "看板レイアウト\n1std"),
    ("看板レイアウト\nＡbc", "看板レイアウト\nＡbc"),
    ("看板レイアウト\nAb\u0661", "看板レイアウト\nAb\u0661"),
    ("看板レイアウト\nstd ", "看板レイアウト\nstd"),
    ("看板レイアウト\nstd\u3000", "看板レイアウト\nstd"),
    ("看板レイアウト\nstd_01\n", "看板レイアウト\nstd_01"),
    ("看板レイアウト\r\nstd_01", "看板レイアウト\r\nstd_01"),
    ("a\r\n\r\n" + NOTE, "a\r\n\r\n" + NOTE),
    ("a\n\n\n" + NOTE, "a\n\n\n" + NOTE),
    ("a\n\n\n\nb", "a\n\n\n\nb"),
    (" \u3000 現場\n 状況  \n\n" + NOTE + "\n\n", "現場\n 状況"),
])
def test_printable_comment(comment, printed):
    assert bookkit.printable_comment(comment) == printed


@pytest.mark.parametrize("stored,text,merged", [
    ("旧コメント\n\n" + NOTE, "  新しいコメント\n", "新しいコメント\n\n" + NOTE),
    ("看板レイアウト\nA\n\nx\n\n看板レイアウト\nB", " \n ", "看板レイアウト\nA\n\n看板レイアウト\nB"),
    (None, "x", "x"),
    ("", "\u3000", ""),
    (None, "", ""),
    ("old", "new\n\n看板レイアウト\nC", "new\n\n看板レイアウト\nC"),
    ("看板レイアウト\nA\n", "new", "new"),
])
def test_merge_comment(stored, text, merged):
    assert bookkit.merge_comment(stored, text) == merged


def test_merge_comment_needs_text():
    with pytest.raises((AttributeError, TypeError)):
        bookkit.merge_comment("a", None)


# -- header line --------------------------------------------------------------

@pytest.mark.parametrize("lines,text", [
    ([("工種", "舗装工"), ("備考", "")], "工種: 舗装工"),
    ([("工種", "舗装工"), ("備考", "雨天")], "工種: 舗装工\u3000備考: 雨天"),
    ([("a", "x  \ny")], "a: x y"),
    ([("a", "x\u3000y")], "a: x y"),
    ([("a", " \t x \u2028\u00a0 y \u3000")], "a: x y"),
    ([("a", None), ("b", " \n "), ("c", 12)], "c: 12"),
    ([("数量", []), ("b", ()), ("c", {}), ("d", b""), ("e", bytearray())], ""),
    ([("数量", 0), ("b", False), ("c", [1])], "数量: 0\u3000b: False\u3000c: [1]"),
    ([(" 工 種 ", "v"), ("", "w")], " 工 種 : v\u3000: w"),
    (None, ""),
    ([], ""),
    ((pair for pair in [("a", "1")]), "a: 1"),
])
def test_header_extra_text(lines, text):
    assert bookkit.header_extra_text(lines) == text


@pytest.mark.parametrize("lines,error,message", [
    ([("a", "1"), ("a", "b", "c")], ValueError, "too many values to unpack"),
    ([("a",)], ValueError, "not enough values to unpack"),
    ([5], TypeError, "cannot unpack non-iterable int object"),
])
def test_header_extra_text_needs_pairs(lines, error, message):
    with pytest.raises(error, match=message):
        bookkit.header_extra_text(lines)


# -- display names ------------------------------------------------------------

def _photo(**fields):
    return Photo(id=42, project_id=1, **fields)


@pytest.mark.parametrize("fields,src,name", [
    ({}, "C:\\data\\photos\\3\\abc.jpg", "abc.jpg"),
    ({}, "", "写真ID 42"),
    ({"file_path": "photos/3/"}, "", "写真ID 42"),
    ({"file_path": "photos/3/IMG_1.JPG"}, "", "IMG_1.JPG"),
    ({"file_path": "photos/3/IMG_1.JPG"}, None, "IMG_1.JPG"),
    ({"file_path": "photos/3/IMG_1.JPG"}, "C:\\tmp\\", "IMG_1.JPG"),
    ({}, "C:a.jpg", "a.jpg"),
    ({}, "a/b\\c.jpg", "c.jpg"),
    ({}, "plain.jpg", "plain.jpg"),
    ({"original_name": "orig.jpg", "display_name": "d.jpg", "file_path": "p/f.jpg"}, "s/s.jpg", "orig.jpg"),
    ({"display_name": "d.jpg", "file_path": "p/f.jpg"}, "s/s.jpg", "d.jpg"),
    ({"file_path": "p/f.jpg"}, "s/s.jpg", "s.jpg"),
])
def test_display_name(fields, src, name):
    assert bookkit.display_name(_photo(**fields), src) == name


def test_display_name_default_src_and_record_fields():
    assert bookkit.display_name(_photo(file_path="x/y.jpg")) == "y.jpg"
    # every field is read before any is tested; the id only when falling back
    with pytest.raises(AttributeError):
        bookkit.display_name(SimpleNamespace(original_name="a.jpg", display_name=""), "")
    assert bookkit.display_name(SimpleNamespace(original_name="a.jpg", display_name="", file_path=None)) == "a.jpg"


# -- failure reasons ----------------------------------------------------------

class LibraryError(Exception):
    pass


class FileGone(FileNotFoundError):
    pass


def _real_image_error(data: bytes, max_pixels=None):
    old = Image.MAX_IMAGE_PIXELS
    try:
        if max_pixels:
            Image.MAX_IMAGE_PIXELS = max_pixels
        with Image.open(io.BytesIO(data)) as im:
            im.load()
    except Exception as e:  # noqa: BLE001 - the error under test
        return e
    finally:
        Image.MAX_IMAGE_PIXELS = old
    raise AssertionError("no error")


def _jpeg(size=(64, 64)) -> bytes:
    out = io.BytesIO()
    Image.new("RGB", size, (200, 10, 10)).save(out, "JPEG")
    return out.getvalue()


@pytest.mark.parametrize("exc,reason", [
    (FileNotFoundError(2, "anything at all"), "ファイルが見つかりません"),
    (FileGone("x"), "ファイルが見つかりません"),
    (PermissionError(13, "denied"), "ファイルを開けません（使用中またはアクセス権がありません）"),
    (Image.DecompressionBombError("big"), "画像が大きすぎます"),
    (bookkit.UnidentifiedImageError("truncated"), "画像として読み込めません（破損または非対応の形式）"),
    (MemoryError(), "メモリが不足しました"),
    (OSError("Truncated File Read"), "画像データが途中で切れています（破損）"),
    (ValueError("Truncated File Read"), "画像を処理できません（ValueError: Truncated File Read）"),
    (RuntimeError("画像を描けませんでした"), "画像を処理できません（RuntimeError: 画像を描けませんでした）"),
    (RuntimeError(" \n "), "画像を処理できません（RuntimeError）"),
    (OSError(5, "I/O error"), "画像を処理できません（OSError: [Errno 5] I/O error）"),
    (LibraryError("  bad pixel  "), "画像を処理できません（LibraryError: bad pixel）"),
])
def test_failure_reason(exc, reason):
    assert bookkit.failure_reason(exc) == reason


@pytest.mark.parametrize("data,max_pixels,reason", [
    (_jpeg()[:400], None, "画像データが途中で切れています（破損）"),
    (b"this is not an image", None, "画像として読み込めません（破損または非対応の形式）"),
    (_jpeg((200, 200)), 1000, "画像が大きすぎます"),
])
def test_failure_reason_of_real_image_errors(data, max_pixels, reason):
    assert bookkit.failure_reason(_real_image_error(data, max_pixels)) == reason


def test_failure_reason_reads_the_image_module_at_each_call(monkeypatch):
    class Bomb(Exception):
        pass

    monkeypatch.setattr(bookkit, "Image", SimpleNamespace(DecompressionBombError=Bomb))
    assert bookkit.failure_reason(Bomb()) == "画像が大きすぎます"
    assert bookkit.failure_reason(Image.DecompressionBombError("x")) == \
        "画像を処理できません（DecompressionBombError: x）"


def test_failure_reason_raises_only_for_a_message_without_text():
    class Mute(Exception):
        def __str__(self):
            raise LookupError("no text")

    with pytest.raises(LookupError):
        bookkit.failure_reason(Mute())


# -- failure summary ----------------------------------------------------------

HEAD = " 枚を出力できませんでした（枠には「(画像なし)」と印字）:"


def _many(n):
    return [F(i, i, f"IMG_{i:04d}.JPG", "ファイルが見つかりません") for i in range(1, n + 1)]


def test_format_failures_worked_example():
    text = bookkit.format_failures(list(reversed(_many(12))))
    assert text == "\n".join(
        ["12" + HEAD] + [f"\u3000No.{i}  IMG_{i:04d}.JPG: ファイルが見つかりません" for i in range(1, 11)]
        + ["\u3000\u2026 ほか 2 枚"])


@pytest.mark.parametrize("failures,limit,lines", [
    ([], 10, []),
    (_many(10), 10, ["10" + HEAD] + [f"\u3000No.{i}  IMG_{i:04d}.JPG: ファイルが見つかりません" for i in range(1, 11)]),
    (_many(11), 10, None),
    (_many(3), 0, ["3" + HEAD, "\u3000… ほか 3 枚"]),
    (_many(3), -1, ["3" + HEAD, "\u3000… ほか 3 枚"]),
    ([F(5, 3, "c.jpg", "r3"), F(6, 1, "a.jpg", "r1")], 10, ["2" + HEAD, "\u3000No.1  a.jpg: r1", "\u3000No.3  c.jpg: r3"]),
    ([F(5, 2, "first.jpg", "r"), F(5, 1, "second.jpg", "r"), F(6, 4, "x.jpg", "r")], 10,
     ["2" + HEAD, "\u3000No.2  first.jpg: r", "\u3000No.4  x.jpg: r"]),
    ([F(8, 0, "b.jpg", "r"), F(7, 0, "a.jpg", "r"), F(9, 0, "c.jpg", "r")], 2,
     ["3" + HEAD, "\u3000No.0  b.jpg: r", "\u3000No.0  a.jpg: r", "\u3000… ほか 1 枚"]),
])
def test_format_failures(failures, limit, lines):
    text = bookkit.format_failures(iter(failures), limit)
    if lines is None:
        assert text.split("\n")[-1] == "\u3000… ほか 1 枚" and len(text.split("\n")) == 12
    else:
        assert text == "\n".join(lines)
    assert not text.endswith("\n")


def test_format_failures_reads_only_what_it_prints():
    unread = SimpleNamespace(photo_id=1)  # a later failure of the same photo: never read further
    shown = SimpleNamespace(photo_id=1, no=1, file="a.jpg", reason="r")
    hidden = SimpleNamespace(photo_id=2, no=2)
    assert bookkit.format_failures([shown, unread, hidden], 1) == "2" + HEAD + "\n\u3000No.1  a.jpg: r\n\u3000… ほか 1 枚"
    with pytest.raises(AttributeError):
        bookkit.format_failures([SimpleNamespace(no=1)])


# -- prefetch -----------------------------------------------------------------

class Source:
    """An input that counts how many items were taken from it."""

    def __init__(self, n, fail_at=None):
        self.n, self.taken, self.fail_at = n, 0, fail_at

    def __iter__(self):
        for i in range(self.n):
            if i == self.fail_at:
                raise KeyError("input broke")
            self.taken += 1
            yield i


def _ledger_threads():
    return [t for t in threading.enumerate() if t.name.startswith("ledger_img")]


@pytest.fixture
def no_threads_left():
    yield
    deadline = time.monotonic() + 5
    while _ledger_threads() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert not _ledger_threads()


@pytest.mark.parametrize("workers,window,threads,effective_window", [
    (0, None, 1, 1),
    (-2, None, 1, 1),
    (2, None, 2, 6),
    (2, 0, 2, 6),
    (2, -5, 2, 1),
    (2, 1, 2, 1),
    (3, 7, 3, 7),
    (8, None, 8, 24),
])
def test_workers_and_window_are_clamped(workers, window, threads, effective_window, no_threads_left):
    p = bookkit.prefetch(range(5), str, workers, window)
    assert type(p) is bookkit._Prefetcher and iter(p) is p
    assert p._window == effective_window and p._ex._max_workers == threads
    assert list(p) == ["0", "1", "2", "3", "4"]
    p.close()


def test_nothing_starts_before_the_first_result(no_threads_left):
    src = Source(5)
    p = bookkit.prefetch(src, str, 2)
    assert src.taken == 0 and not _ledger_threads()
    assert next(p) == "0"
    assert src.taken == 5 and _ledger_threads()
    p.close()


def test_empty_input(no_threads_left):
    calls = []
    p = bookkit.prefetch([], calls.append)
    with pytest.raises(StopIteration):
        next(p)
    with pytest.raises(StopIteration):
        next(p)
    assert calls == [] and not _ledger_threads()
    p.close()


def test_results_in_input_order_when_the_first_job_is_slowest(no_threads_left):
    finished, later_done = [], threading.Event()

    def job(i):
        if i == 0:
            assert later_done.wait(5)
        finished.append(i)
        if i == 5:
            later_done.set()
        return i * 10, threading.current_thread().name

    with bookkit.prefetch(range(12), job, workers=2, window=6) as p:
        first = next(p)
        assert finished[:5] == [1, 2, 3, 4, 5] and finished.index(0) >= 5
        rest = list(p)
    assert [r[0] for r in [first] + rest] == [i * 10 for i in range(12)]
    assert all(name.startswith("ledger_img") for _, name in [first] + rest)


def test_job_error_is_raised_at_its_own_step(no_threads_left):
    errors = {3: ValueError("item 3")}

    def job(i):
        if i in errors:
            raise errors[i]
        return i

    p = bookkit.prefetch(range(6), job, workers=2)
    assert [next(p), next(p), next(p)] == [0, 1, 2]
    with pytest.raises(ValueError) as caught:
        next(p)
    assert caught.value is errors[3]
    assert list(p) == [4, 5]
    p.close()


@pytest.mark.parametrize("window", [1, 3, 5])
def test_input_is_read_at_most_window_plus_one_ahead(window, no_threads_left):
    src = Source(40)
    ahead = []
    p = bookkit.prefetch(src, lambda i: (i, src.taken), workers=2, window=window)
    for returned, (i, _) in enumerate(p):
        assert i == returned
        ahead.append(src.taken - returned)
    p.close()
    assert max(ahead) == window + 1
    assert src.taken == 40


def test_window_one_keeps_a_job_running_ahead(no_threads_left):
    src, started = Source(5), []
    p = bookkit.prefetch(src, lambda i: started.append(i) or i, workers=1, window=1)
    assert next(p) == 0
    assert src.taken == 2
    p.close()


def test_close_cancels_queued_jobs_and_waits_for_running_ones(no_threads_left):
    ran, running, gate, done = [], threading.Event(), threading.Event(), threading.Event()

    def job(i):
        ran.append(i)
        if i == 2:
            running.set()
            assert gate.wait(5)
            time.sleep(0.1)
            done.set()
        return i

    class Pool:
        """The real pool; the running job may finish once shutdown has begun."""

        def __init__(self, real):
            self.real = real

        def submit(self, *args):
            return self.real.submit(*args)

        def shutdown(self, **kwargs):
            gate.set()
            self.real.shutdown(**kwargs)

    p = bookkit.prefetch(Source(10), job, workers=1, window=4)
    p._ex = Pool(p._ex)
    assert [next(p), next(p)] == [0, 1]
    assert running.wait(5)
    p.close()
    assert done.is_set() and not _ledger_threads()
    assert ran == [0, 1, 2] and len(p._pending) == 0
    assert p.close() is None  # a second close does nothing
    assert ran == [0, 1, 2]


def test_step_after_close(no_threads_left):
    src = Source(3)
    p = bookkit.prefetch(src, str, workers=1, window=1)
    assert next(p) == "0"
    p.close()
    taken = src.taken
    with pytest.raises(RuntimeError):
        next(p)
    assert src.taken == taken + 1
    exhausted = bookkit.prefetch([1], str)
    assert list(exhausted) == ["1"]
    exhausted.close()
    with pytest.raises(StopIteration):
        next(exhausted)


def test_scope_fills_on_entry_and_closes_on_error(no_threads_left):
    src, boom = Source(20), LookupError("in scope")
    with pytest.raises(LookupError) as caught:
        with bookkit.prefetch(src, str, workers=2, window=3) as p:
            assert src.taken == 3
            assert next(p) == "0"
            raise boom
    assert caught.value is boom
    assert p._ex._shutdown and len(p._pending) == 0


def test_failing_input_keeps_submitted_items_in_place(no_threads_left):
    src = Source(10, fail_at=3)
    p = bookkit.prefetch(src, str, workers=1, window=2)
    assert next(p) == "0"
    with pytest.raises(KeyError):
        next(p)  # the refill after taking item 1 meets the broken input
    assert list(p) == ["1", "2"]
    p.close()


def test_uniterable_input_fails_before_any_pool():
    before = threading.active_count()
    with pytest.raises(TypeError):
        bookkit.prefetch(5, str)
    assert threading.active_count() == before


def test_jobs_run_on_several_threads_at_once(no_threads_left):
    barrier = threading.Barrier(3, timeout=5)

    def job(i):
        barrier.wait()  # only passes when three jobs run at the same time
        return threading.current_thread().name

    with bookkit.prefetch(range(3), job, workers=3) as p:
        names = list(p)
    assert len(set(names)) == 3 and all(n.startswith("ledger_img") for n in names)
