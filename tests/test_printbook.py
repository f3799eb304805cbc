"""PDF photo ledger toolkit: loading, fonts, document information, the ASCII85
switch, text fitting, volume files and image preparation."""
import inspect
import os
import textwrap
from types import SimpleNamespace

import pytest
from PIL import Image
from reportlab import rl_config
from reportlab.lib import colors

from conftest import run_python
from vantiro.core.database import Photo
from vantiro.io import printbook as pb


# -- loading ------------------------------------------------------------------

def test_load_binds_no_font_and_changes_no_setting():
    r = run_python(textwrap.dedent("""
        from reportlab import rl_config
        from reportlab.pdfbase import pdfmetrics
        before = rl_config.useA85
        from vantiro.io import printbook as pb
        fonts = pdfmetrics.getRegisteredFontNames()
        print(pb._FONT_REGISTERED, "HeiseiKakuGo-W5" in fonts, "HeiseiMin-W3" in fonts, rl_config.useA85 == before)
        print(pb._ensure_font(), pb._FONT_REGISTERED)
        fonts = pdfmetrics.getRegisteredFontNames()
        print("HeiseiKakuGo-W5" in fonts, "HeiseiMin-W3" in fonts)
        import threading; print(threading.active_count())
    """))
    assert r.returncode == 0, r.stderr
    assert r.stdout.split("\n")[:4] == ["False False False True", "HeiseiKakuGo-W5 True", "True True", "1"]


def test_a_missing_host_module_fails_the_load_with_its_import_error():
    r = run_python(textwrap.dedent("""
        import sys
        sys.modules["vantiro.io.importer"] = None
        try:
            import vantiro.io.printbook
        except ImportError as e:
            print(isinstance(e, ImportError), "importer" in str(e))
    """))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "True True"


def test_constants_and_colours():
    assert (pb._NAVY, pb._GOLD, pb._INK, pb._LINE) == tuple(
        colors.HexColor(h) for h in ("#042C53", "#EF9F27", "#1F2933", "#BFC6CF"))
    assert (pb._JP_FONT, pb._JP_FONT_MIN) == ("HeiseiKakuGo-W5", "HeiseiMin-W3")
    assert (pb._PRINT_DPI, pb._JPEG_QUALITY, pb.PAGES_PER_VOLUME, pb._EXIF_ORIENTATION) == (300, 80, 200, 274)
    assert pb.A4 == pytest.approx((595.2756, 841.8898))


def test_function_signatures():
    def params(fn):
        return [p.name + ("" if p.default is p.empty else f"={p.default!r}")
                for p in inspect.signature(fn).parameters.values()]

    assert params(pb.export_printbook) == [
        "db", "project_id", "photos", "out_path", "per_page=3", "progress=None", "pages_per_volume=None",
        "cover=None", "header_lines=()"]
    assert params(pb._prepare_image) == ["photo", "avail_w", "avail_h", "tmp"]
    assert params(pb._wrap_text) == ["c", "text", "font", "size", "max_w", "max_lines"]
    assert params(pb._ensure_font) == [] and params(pb._no_ascii85) == []
    with pytest.raises(TypeError, match="takes from 4 to 9 positional arguments but 10 were given"):
        pb.export_printbook(*range(10))
    with pytest.raises(TypeError, match="unexpected keyword argument 'pages'"):
        pb.export_printbook(None, 1, [], "x.pdf", pages=3)


# -- fonts, metadata, ASCII85 ---------------------------------------------------

def test_failed_font_registration_gives_helvetica_and_is_retried(monkeypatch):
    monkeypatch.setattr(pb, "_FONT_REGISTERED", False)
    made = []

    def failing(name):
        made.append(name)
        raise RuntimeError("no CMap")

    monkeypatch.setattr(pb, "UnicodeCIDFont", failing)
    assert pb._ensure_font() == "Helvetica"
    assert pb._FONT_REGISTERED is False
    registered = []
    monkeypatch.setattr(pb, "UnicodeCIDFont", lambda name: name)
    monkeypatch.setattr(pb, "pdfmetrics", SimpleNamespace(registerFont=registered.append))
    assert pb._ensure_font() == "HeiseiKakuGo-W5"
    assert registered == ["HeiseiKakuGo-W5", "HeiseiMin-W3"] and pb._FONT_REGISTERED is True
    assert pb._ensure_font() == "HeiseiKakuGo-W5" and len(registered) == 2
    assert made == ["HeiseiKakuGo-W5"]


def test_interrupt_during_font_registration_is_not_swallowed(monkeypatch):
    monkeypatch.setattr(pb, "_FONT_REGISTERED", False)

    def interrupted(name):
        raise KeyboardInterrupt

    monkeypatch.setattr(pb, "UnicodeCIDFont", interrupted)
    with pytest.raises(KeyboardInterrupt):
        pb._ensure_font()


@pytest.mark.parametrize("before", [1, 0])
def test_no_ascii85_scope_restores_the_setting(monkeypatch, before):
    monkeypatch.setattr(rl_config, "useA85", before)
    with pb._no_ascii85() as value:
        assert value is None and rl_config.useA85 == 0
        with pb._no_ascii85():
            assert rl_config.useA85 == 0
        assert rl_config.useA85 == 0
    assert rl_config.useA85 == before
    error = ValueError("body")
    with pytest.raises(ValueError) as caught:
        with pb._no_ascii85():
            raise error
    assert caught.value is error and rl_config.useA85 == before


@pytest.mark.parametrize("before", [1, 0])
@pytest.mark.parametrize("first_out", ["first in", "last in"])
def test_overlapping_ascii85_scopes_restore_what_stood_before_the_first(monkeypatch, before, first_out):
    # Scopes of exports on other threads interleave without nesting.
    monkeypatch.setattr(rl_config, "useA85", before)
    scopes = [pb._no_ascii85(), pb._no_ascii85()]
    scopes[0].__enter__()
    rl_config.useA85 = 7   # changed in between: the first scope's value still counts
    scopes[1].__enter__()
    assert rl_config.useA85 == 0
    order = scopes if first_out == "first in" else scopes[::-1]
    order[0].__exit__(None, None, None)
    assert rl_config.useA85 == 0   # the other export is still writing
    order[1].__exit__(None, None, None)
    assert rl_config.useA85 == before


# -- text fitting ---------------------------------------------------------------

class UnitCanvas:
    """Every character, "…" included, measures one point."""

    def __init__(self):
        self.measured = []

    def stringWidth(self, text, font, size):
        self.measured.append(text)
        return float(len(text))


@pytest.mark.parametrize("text, max_w, expected", [
    ("abc", 3, "abc"),
    ("abcd", 3, "ab…"),
    ("", 3, ""),
    ("", 0, ""),
    ("", -1, "…"),
    ("abcd", 0, "…"),
    ("abcd", 0.5, "…"),
    ("a\nbcd", 3, "a\n…"),
    ("𠮷𠮷𠮷𠮷", 3, "𠮷𠮷…"),
])
def test_fit_text(text, max_w, expected):
    assert pb._fit_text(UnitCanvas(), text, "F", 9, max_w) == expected


def test_fit_text_measures_logarithmically_and_returns_the_same_text():
    canvas = UnitCanvas()
    text = "x" * 1000
    assert pb._fit_text(canvas, text, "F", 9, 1000) is text
    pb._fit_text(canvas, text, "F", 9, 10)
    assert len(canvas.measured) <= 1 + 1 + 10 + 1


@pytest.mark.parametrize("text, max_w, max_lines, expected", [
    ("abcdefg", 3, 3, ["abc", "def", "g"]),
    ("abcdef", 3, 2, ["abc", "def"]),
    ("abcdefgh", 3, 2, ["abc", "de…"]),
    ("ab\ncd", 3, 3, ["ab", "cd"]),
    ("ab\n\ncd", 3, 3, ["ab", "", "cd"]),
    ("ab\n", 3, 2, ["ab"]),
    ("ab\n", 3, 1, ["ab…"]),
    ("abc\n", 3, 1, ["ab…"]),
    ("", 3, 2, [""]),
    (None, 3, 2, [""]),
    ("abc", 3, 0, [""]),
    ("abc", 3, -2, [""]),
    ("abcd", -1, 2, ["a", "…"]),
    ("\n", 3, 2, [""]),
    ("\n", 3, 1, ["…"]),
    ("a\r\nb", 3, 3, ["a\r", "b"]),
    ("ab\r\ncd", 3, 3, ["ab\r", "cd"]),
    ("abc\r\nd", 3, 3, ["abc", "\r", "d"]),
    (12345, 3, 3, ["123", "45"]),
])
def test_wrap_text(text, max_w, max_lines, expected):
    assert pb._wrap_text(UnitCanvas(), text, "F", 9, max_w, max_lines) == expected


def test_text_fitting_with_the_japanese_font():
    from reportlab.pdfgen.canvas import Canvas

    font = pb._ensure_font()
    c = Canvas(os.devnull)
    text = "工事名: 第1工区（北）新築工事　工種: 舗装工　受注者: 山田建設株式会社　" * 3
    fitted = pb._fit_text(c, text, font, 9, 200)
    assert fitted.endswith("…") and c.stringWidth(fitted, font, 9) <= 200
    assert c.stringWidth(text[:len(fitted)] + "…", font, 9) > 200
    lines = pb._wrap_text(c, text, font, 8.5, 157.04, 3)
    assert len(lines) == 3 and lines[-1].endswith("…")
    assert all(c.stringWidth(line, font, 8.5) <= 157.04 for line in lines)


# -- volume files -------------------------------------------------------------

@pytest.mark.parametrize("out_path, k, n, expected", [
    ("D:\\台帳\\写真台帳_A.pdf", 1, 1, "D:\\台帳\\写真台帳_A.pdf"),
    ("D:\\台帳\\写真台帳_A.pdf", 2, 3, "D:\\台帳\\写真台帳_A_分冊2.pdf"),
    ("D:\\台帳\\写真台帳_A.pdf", 3, 12, "D:\\台帳\\写真台帳_A_分冊03.pdf"),
    ("D:\\台帳\\写真台帳_A.pdf", 7, 100, "D:\\台帳\\写真台帳_A_分冊007.pdf"),
    ("D:\\台帳\\ledger", 1, 1, "D:\\台帳\\ledger"),
    ("D:\\台帳\\ledger", 1, 2, "D:\\台帳\\ledger_分冊1.pdf"),
    ("D:\\台帳\\ledger.PDF", 2, 2, "D:\\台帳\\ledger_分冊2.PDF"),
    ("D:\\2024.04\\ledger", 1, 2, "D:\\2024.04\\ledger_分冊1.pdf"),
    ("D:\\台帳\\a.tar.gz", 1, 2, "D:\\台帳\\a.tar_分冊1.gz"),
    ("/x/2024.04/ledger", 1, 2, "/x/2024.04/ledger_分冊1.pdf"),
    ("/x/.pdf", 1, 2, "/x/.pdf_分冊1.pdf"),
    ("/x/..pdf", 1, 2, "/x/..pdf_分冊1.pdf"),
    ("ledger", 1, 0, "ledger"),
    ("ledger", 1, -3, "ledger"),
    ("a.pdf", 123, 12, "a_分冊123.pdf"),
])
def test_volume_path(out_path, k, n, expected):
    assert pb._volume_path(out_path, k, n) == expected


def test_commit_probes_every_existing_final_before_moving(tmp_path):
    parts = [tmp_path / "a.pdf.part", tmp_path / "b.pdf.part"]
    for p in parts:
        p.write_text("new " + p.name)
    (tmp_path / "a.pdf").write_text("old a")
    (tmp_path / "c.pdf").mkdir()   # a folder at a final path fails the probe
    finals = [str(tmp_path / n) for n in ("a.pdf", "b.pdf", "c.pdf")]
    with pytest.raises(IsADirectoryError):
        pb._commit_volumes([str(p) for p in parts], finals)
    assert (tmp_path / "a.pdf").read_text() == "old a" and all(p.exists() for p in parts)
    assert not (tmp_path / "b.pdf").exists()

    (tmp_path / "c.pdf").rmdir()
    (tmp_path / "c.pdf").write_text("old c")
    pb._commit_volumes([str(p) for p in parts], finals)
    assert [(tmp_path / n).read_text() for n in ("a.pdf", "b.pdf", "c.pdf")] == [
        "new a.pdf.part", "new b.pdf.part", "old c"]
    assert not any(p.exists() for p in parts)


def _names(folder):
    return sorted(os.listdir(folder))


def test_stale_volume_removal(tmp_path, monkeypatch):
    folder = tmp_path / "台帳"
    folder.mkdir()
    names = ["写真台帳_A.pdf", "写真台帳_A_分冊1.pdf", "写真台帳_A_分冊2.pdf", "写真台帳_A_分冊3.pdf",
             "写真台帳_A_分冊03.pdf", "写真台帳_A_分冊１２.pdf", "写真台帳_A_分冊.pdf", "写真台帳_A_分冊2.pdf.part",
             "写真台帳_A (1).pdf", "写真台帳_AB.pdf", "写真台帳_a.PDF", "写真台帳_A_分冊1.PDF", "other.pdf"]
    for n in names:
        (folder / n).write_text(n)
    (folder / "写真台帳_A_分冊4.pdf").mkdir()
    (folder / "写真台帳_A_分冊5.pdf").symlink_to(folder / "other.pdf")
    monkeypatch.chdir(tmp_path)
    keep = [str(folder / "写真台帳_A_分冊1.pdf"), "台帳/./写真台帳_A_分冊2.pdf"]
    pb._remove_stale_volumes(str(folder / "写真台帳_A.pdf"), keep)
    assert _names(folder) == sorted([
        "写真台帳_A_分冊1.pdf", "写真台帳_A_分冊2.pdf", "写真台帳_A_分冊.pdf", "写真台帳_A_分冊2.pdf.part",
        "写真台帳_A (1).pdf", "写真台帳_AB.pdf", "other.pdf",
        # names that differ in letter case are other files on a case-sensitive file system
        "写真台帳_a.PDF", "写真台帳_A_分冊1.PDF",
        # only regular files go
        "写真台帳_A_分冊4.pdf", "写真台帳_A_分冊5.pdf"])


def test_stale_volume_removal_of_a_path_without_extension_or_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for n in ("ledger", "ledger_分冊1", "ledger_分冊1.pdf", "Ledger"):
        (tmp_path / n).write_text(n)
    pb._remove_stale_volumes("ledger", [])
    assert _names(tmp_path) == ["Ledger", "ledger_分冊1.pdf"]
    pb._remove_stale_volumes(str(tmp_path / "missing" / "ledger.pdf"), [])   # no folder: no error


# -- image preparation ----------------------------------------------------------

def make_jpeg(path, size, orientation=None, color=(200, 120, 40)):
    image = Image.new("RGB", size, color)
    kwargs = {}
    if orientation is not None:
        exif = Image.Exif()
        exif[274] = orientation
        kwargs["exif"] = exif
    image.save(path, "JPEG", quality=85, **kwargs)
    return str(path)


@pytest.fixture
def data(store, tmp_path):
    """The data folder of the stand-in store."""
    folder = tmp_path / "data"
    folder.mkdir(exist_ok=True)
    return folder


def photo(**values):
    return Photo(id=values.pop("id", 1), project_id=1, **values)


def test_photo_image_path_prefers_an_existing_composite(data):
    make_jpeg(data / "bb.jpg", (40, 30))
    make_jpeg(data / "orig.jpg", (40, 30))
    assert pb._photo_image_path(photo(file_path="orig.jpg", blackboard_path="bb.jpg", rotation=90)) == (
        str(data / "bb.jpg"), 0)
    assert pb._photo_image_path(photo(file_path="orig.jpg", blackboard_path="gone.jpg", rotation=90)) == (
        str(data / "orig.jpg"), 90)
    assert pb._photo_image_path(photo(rotation=180)) == ("", 180)


@pytest.mark.parametrize("size, orientation, rotation, frame, need", [
    ((4000, 3000), None, 0, (300, 200), 1112),
    ((3000, 4000), 6, 0, (300, 200), 1112),
    ((3000, 4000), 6, 90, (300, 200), 834),
    ((4000, 3000), None, 0, (243, 170.1), 946),
    ((4000, 3000), None, 0, (0, 0), 1),
    ((4000, 3000), None, 0, (-5, 10), 1),
    ((4000, 3000), 0, -90, (300, 200), 834),
])
def test_needed_long_side(tmp_path, size, orientation, rotation, frame, need):
    src = make_jpeg(tmp_path / "p.jpg", size, orientation)
    assert pb._needed_long_side(src, rotation, *frame) == need


class FakeImage:
    def __init__(self, size, exif):
        self.size = size
        self._exif = exif

    def getexif(self):
        if isinstance(self._exif, Exception):
            raise self._exif
        return self._exif


def fake_imaging(size, exif=None):
    from contextlib import contextmanager

    @contextmanager
    def open_photo(path):
        yield FakeImage(size, {} if exif is None else exif)

    return SimpleNamespace(open_photo=open_photo)


@pytest.mark.parametrize("size, rotation, message", [
    ((0, 3000), 0, "画像サイズが不正です（0x3000）"),
    ((0, 3000), 90, "画像サイズが不正です（3000x0）"),
    ((-1, 5), 180, "画像サイズが不正です（-1x5）"),
])
def test_needed_long_side_refuses_bad_sizes(monkeypatch, size, rotation, message):
    monkeypatch.setattr(pb, "imaging", fake_imaging(size))
    with pytest.raises(ValueError) as caught:
        pb._needed_long_side("x.jpg", rotation, 300, 200)
    assert str(caught.value) == message


@pytest.mark.parametrize("exif", [{274: 0}, {274: "six"}, {274: None}, ValueError("bad exif"), {274: "6"}])
def test_unreadable_orientation_counts_as_upright(monkeypatch, exif):
    monkeypatch.setattr(pb, "imaging", fake_imaging((4000, 3000), exif))
    expected = 834 if exif == {274: "6"} else 1112   # a text "6" converts like int() does
    assert pb._needed_long_side("x.jpg", 0, 300, 200) == expected


def test_prepare_image_writes_a_scaled_upright_jpeg(data, tmp_path):
    make_jpeg(data / "p.jpg", (3000, 4000), orientation=6)
    tmp = str(tmp_path / "photo_1.jpg")
    prep = pb._prepare_image(photo(file_path="p.jpg"), 300.0, 200.0, tmp)
    assert prep == pb._Prepared(src=str(data / "p.jpg"), tmp=tmp, width=1112, height=834)
    with Image.open(tmp) as im:
        assert im.format == "JPEG" and im.size == (1112, 834) and im.mode == "RGB"

    make_jpeg(data / "small.jpg", (80, 60))
    prep = pb._prepare_image(photo(file_path="small.jpg"), 300.0, 200.0, tmp)
    assert (prep.width, prep.height, prep.error) == (80, 60, None)


def test_prepare_image_reports_faults_in_the_record(data, tmp_path):
    from vantiro.io import bookkit

    tmp = str(tmp_path / "photo_1.jpg")
    prep = pb._prepare_image(photo(), 300.0, 200.0, tmp)
    assert (prep.src, prep.tmp, prep.width, prep.height) == ("", "", 0, 0)
    assert type(prep.error) is FileNotFoundError and str(prep.error) == "(未登録)"

    prep = pb._prepare_image(photo(file_path="gone.jpg"), 300.0, 200.0, tmp)
    assert type(prep.error) is FileNotFoundError and str(prep.error) == str(data / "gone.jpg")

    (data / "broken.jpg").write_bytes(b"not an image")
    prep = pb._prepare_image(photo(file_path="broken.jpg"), 300.0, 200.0, tmp)
    assert bookkit.failure_reason(prep.error) == "画像として読み込めません（破損または非対応の形式）"
    assert prep.tmp == "" and not os.path.exists(tmp)

    whole = (data / "whole.jpg")
    make_jpeg(whole, (1200, 900))
    (data / "cut.jpg").write_bytes(whole.read_bytes()[:3000])
    prep = pb._prepare_image(photo(file_path="cut.jpg"), 300.0, 200.0, tmp)
    assert bookkit.failure_reason(prep.error) == "画像データが途中で切れています（破損）"

    prep = pb._prepare_image(photo(file_path="whole.jpg"), 300.0, 200.0, str(tmp_path / "no" / "x.jpg"))
    assert isinstance(prep.error, FileNotFoundError) and prep.tmp == ""


def test_prepare_image_raises_importer_errors(monkeypatch):
    def broken(photo, field):
        raise LookupError("store unreachable")

    monkeypatch.setattr(pb, "importer", SimpleNamespace(absolute_path=broken))
    with pytest.raises(LookupError, match="store unreachable"):
        pb._prepare_image(photo(file_path="p.jpg"), 300.0, 200.0, "x.jpg")


def test_prepare_image_closes_the_image_when_the_save_fails(monkeypatch, data, tmp_path):
    make_jpeg(data / "p.jpg", (400, 300))
    closed = []

    class Loaded:
        size = (10, 8)

        def save(self, *args, **kwargs):
            raise OSError(28, "No space left on device")

        def close(self):
            closed.append(True)

    real = pb.imaging
    monkeypatch.setattr(pb, "imaging", SimpleNamespace(open_photo=real.open_photo,
                                                       load_for_output=lambda *a, **k: Loaded()))
    prep = pb._prepare_image(photo(file_path="p.jpg"), 300.0, 200.0, str(tmp_path / "t.jpg"))
    assert closed == [True] and prep.error.errno == 28 and prep.width == 0


def test_imaging_stand_in_turns_and_shrinks(tmp_path):
    from vantiro.core import imaging

    src = make_jpeg(tmp_path / "p.jpg", (400, 300), orientation=6)
    with imaging.open_photo(src) as im:
        assert im.size == (400, 300) and im.getexif()[274] == 6
    for rotation, size in ((0, (150, 200)), (90, (200, 150)), (180, (150, 200)), (-90, (200, 150))):
        with imaging.load_for_output(src, rotation=rotation, max_side=200) as out:
            assert out.size == size and out.mode == "RGB"
    assert imaging.fit_rect(100, 100, 200, 100) == (100.0, 50.0, 0.0, 25.0)
