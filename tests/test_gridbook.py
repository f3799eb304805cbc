"""Workbook ledger helpers: module state, units, cells, header text, border,
merge, image preparation, block geometry and anchoring, and the header
line-break repair of a saved workbook."""
import inspect
import os
import re
import tempfile
import zipfile

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from openpyxl import Workbook
from openpyxl.worksheet.cell_range import CellRange
from PIL import Image

from conftest import run_python
from vantiro.core import imaging
from vantiro.io import gridbook as gb


# ---- module state ------------------------------------------------------------

def test_constants_and_signatures():
    assert (gb._NAVY, gb._GOLD, gb._WHITE) == ("FF042C53", "FFEF9F27", "FFFFFFFF")
    assert gb._COL_PX == (96, 96, 96, 96, 96, 100, 104)
    assert (gb._PHOTO_COLS, gb._FRAME_W_PX, gb._PAD_X_PX, gb._PAD_Y_PX) == (4, 384, 12, 4)
    assert gb._ROW_PLAN == {2: (36, 257), 3: (34, 97), 4: (32, 24)}
    assert (gb._GAP_PX, gb._INFO_ROWS, gb._A4_CONTENT_PX) == (12, 8, 1031)
    for name in ("Workbook", "XLImage", "AnchorMarker", "OneCellAnchor", "XDRPositiveSize2D", "PILImage",
                 "imaging", "paths", "importer", "Database", "Photo", "prefetch", "LedgerResult"):
        assert hasattr(gb, name), name
    assert str(inspect.signature(gb.export_gridbook)).startswith(
        "(db: 'Database', project_id: 'int', photos: 'list[Photo]', out_path: 'str', per_page: 'int' = 3, "
        "progress: 'Optional[Callable[[int, int], bool]]' = None, cover: 'Optional[object]' = None, "
        "header_lines: 'Sequence[tuple[str, str]]' = ()")
    assert list(inspect.signature(gb._prepare_image).parameters) == ["photo", "inner_w", "inner_h", "tmp"]
    assert list(inspect.signature(gb._merge_fast).parameters) == ["ws", "min_row", "min_col", "max_row", "max_col"]
    for name in ("export_gridbook", "default_excel_path", "_text_cell", "_literal_header_newlines"):
        assert getattr(gb, name).__doc__


def test_loading_fails_without_a_bookkit_name():
    result = run_python(
        "from vantiro.io import bookkit\n"
        "del bookkit.prefetch\n"
        "try:\n"
        "    from vantiro.io import gridbook\n"
        "except ImportError as e:\n"
        "    print('ImportError', e.name, 'prefetch' in str(e))\n")
    assert result.stdout.split() == ["ImportError", "vantiro.io.bookkit", "True"], result.stderr


# ---- units, cells, header text, border -------------------------------------

@pytest.mark.parametrize("px, width", [(96, 13.0), (100, 13.571), (104, 14.143), (5, 0.0), (0, -0.714)])
def test_px_to_colwidth(px, width):
    assert gb._px_to_colwidth(px) == width and isinstance(gb._px_to_colwidth(px), float)


@pytest.mark.parametrize("px, pt", [(257, 192.75), (0.5, 0.38), (1.5, 1.12), (36, 27.0), (97, 72.75), (12, 9.0)])
def test_px_to_pt(px, pt):
    assert gb._px_to_pt(px) == pt and isinstance(gb._px_to_pt(px), float)


def test_units_reject_non_numbers():
    with pytest.raises(TypeError):
        gb._px_to_colwidth("96")
    with pytest.raises(TypeError):
        gb._px_to_pt(None)


@pytest.mark.parametrize("value, stored, data_type", [
    ("=SUM(A1:A3)", "=SUM(A1:A3)", "s"),
    ("\x01=1", "=1", "s"),
    ("a\tb\nc\r", "a\tb\nc\r", "s"),
    ("x\x00y\x0b\x1f", "xy", "s"),
    (12, 12, "n"),
    (None, None, "n"),
])
def test_text_cell(value, stored, data_type):
    ws = Workbook().active
    cell = gb._text_cell(ws, row=2, column=3, value=value)
    assert cell is ws["C2"]
    assert (cell.value, cell.data_type) == (stored, data_type)


def test_text_cell_by_position_and_library_errors_pass():
    ws = Workbook().active
    assert gb._text_cell(ws, 1, 1, "x").value == "x"
    with pytest.raises(ValueError):
        gb._text_cell(ws, 0, 1, "x")


@pytest.mark.parametrize("text, out", [(None, ""), ("", ""), ("A&B", "A&&B"), ("&&", "&&&&"), ("工事", "工事")])
def test_header_text(text, out):
    assert gb._header_text(text) == out


def test_header_text_of_a_non_text():
    with pytest.raises(AttributeError):
        gb._header_text(5)


def test_thin_border():
    a, b = gb._thin_border(), gb._thin_border()
    assert a is not b and a == b
    assert a.left is a.right is a.top is a.bottom
    assert (a.left.style, a.left.color.rgb) == ("thin", "FFBFC6CF")


# ---- merge --------------------------------------------------------------------

def merged(ws):
    return sorted(str(r) for r in ws.merged_cells.ranges)


def test_merge_fast_matches_the_ordinary_merge():
    fast, plain = Workbook().active, Workbook().active
    for ws in (fast, plain):
        ws["B2"] = "kept"
        ws["C3"] = "covered"
    gb._merge_fast(fast, 1, 1, 8, 4)
    gb._merge_fast(fast, 3, 6, 3, 7)
    plain.merge_cells("A1:D8")
    plain.merge_cells("F3:G3")
    assert merged(fast) == merged(plain) == ["A1:D8", "F3:G3"]
    for coord in ("A1", "B2", "C3", "D8", "F3", "G3"):
        assert type(fast[coord]) is type(plain[coord]), coord
        assert fast[coord].value == plain[coord].value


def test_merge_fast_skips_the_search_of_earlier_ranges(monkeypatch):
    from openpyxl.worksheet.cell_range import MultiCellRange

    def searching_add(self, coord):
        raise AssertionError("the collection's add was used")

    monkeypatch.setattr(MultiCellRange, "add", searching_add)
    ws = Workbook().active
    for top in range(1, 200, 9):
        gb._merge_fast(ws, top, 1, top + 7, 4)
    assert len(ws.merged_cells.ranges) == 23


class ListOfRanges:
    """A merged-cell collection that keeps its ranges in a list."""

    def __init__(self):
        self.ranges = []

    def add(self, mcr):
        self.ranges.append(mcr)


@pytest.mark.parametrize("spoil", ["list", "no_clean"])
def test_merge_fast_falls_back_to_the_ordinary_merge(spoil):
    ws = Workbook().active
    calls = []
    original = ws.merge_cells
    ws.merge_cells = lambda **kw: calls.append(kw) or original(**kw)
    if spoil == "list":
        ws.merged_cells = ListOfRanges()
    else:
        ws._clean_merge_range = None
        ws.merge_cells = lambda **kw: calls.append(kw) or ws.merged_cells.add(CellRange(
            min_row=kw["start_row"], min_col=kw["start_column"], max_row=kw["end_row"], max_col=kw["end_column"]))
    gb._merge_fast(ws, 1, 1, 8, 4)
    gb._merge_fast(ws, 3, 6, 3, 7)
    assert calls == [dict(start_row=1, start_column=1, end_row=8, end_column=4),
                     dict(start_row=3, start_column=6, end_row=3, end_column=7)]
    assert merged(ws) == ["A1:D8", "F3:G3"]


# ---- image preparation --------------------------------------------------------

@pytest.fixture
def photo_files(store, tmp_path):
    """A photo record maker with real files under the data folder."""
    pid = store.create_project("P")
    folder = tmp_path / "data" / "photos"
    folder.mkdir(parents=True)

    def make(name=None, size=(400, 300), blackboard=None, rotation=0, raw=None):
        if name:
            if raw is not None:
                (folder / name).write_bytes(raw)
            else:
                Image.new("RGB", size, (200, 80, 20)).save(folder / name, "JPEG")
        if blackboard:
            Image.new("RGB", (300, 400), (20, 80, 200)).save(folder / blackboard, "JPEG")
        pid_photo = store.add_photo(pid, file_path=f"photos/{name}" if name else "",
                                    blackboard_path=f"photos/{blackboard}" if blackboard else "",
                                    rotation=rotation)
        return store.get_photo(pid_photo)

    return make


def test_photo_image_path_prefers_the_composite(photo_files, tmp_path):
    photo = photo_files("a.jpg", blackboard="a_bb.jpg", rotation=90)
    assert gb._photo_image_path(photo) == (str(tmp_path / "data" / "photos" / "a_bb.jpg"), 0)
    os.remove(tmp_path / "data" / "photos" / "a_bb.jpg")
    assert gb._photo_image_path(photo) == (str(tmp_path / "data" / "photos" / "a.jpg"), 90)


def test_prepare_image_fits_the_box(photo_files, tmp_path, monkeypatch):
    asked = []
    real = imaging.load_for_output
    monkeypatch.setattr(imaging, "load_for_output", lambda *a, **kw: asked.append(kw) or real(*a, **kw))
    photo = photo_files("a.jpg", size=(4000, 3000), rotation=90)
    tmp = str(tmp_path / "out.jpg")
    prep = gb._prepare_image(photo, 360, 501, tmp)
    assert asked == [dict(rotation=90, max_side=1002)]
    # Turned a quarter: 3000 x 4000 fitted into 360 x 501.
    assert (prep.tmp, prep.w, prep.h, prep.dx, prep.dy, prep.error) == (tmp, 360, 480, 0, 10, None)
    with Image.open(tmp) as out:
        assert out.size == (prep.w, prep.h) and out.format == "JPEG"


def test_prepare_image_of_the_composite_ignores_rotation(photo_files, tmp_path):
    photo = photo_files("a.jpg", blackboard="a_bb.jpg", rotation=90)
    prep = gb._prepare_image(photo, 360, 240, str(tmp_path / "o.jpg"))
    assert prep.src.endswith("a_bb.jpg") and (prep.w, prep.h) == (180, 240) and prep.dx == 90


def truncated_jpeg():
    import io
    buf = io.BytesIO()
    Image.effect_noise((800, 600), 40).convert("RGB").save(buf, "JPEG", quality=90)
    return buf.getvalue()[:6000]


@pytest.mark.parametrize("case", ["unregistered", "deleted", "not_image", "truncated", "no_folder"])
def test_prepare_image_failures_travel_in_the_record(photo_files, tmp_path, case):
    tmp = str(tmp_path / "out.jpg")
    if case == "unregistered":
        photo = photo_files()
    elif case == "deleted":
        photo = photo_files("gone.jpg")
        os.remove(tmp_path / "data" / "photos" / "gone.jpg")
    elif case == "not_image":
        photo = photo_files("text.jpg", raw=b"this is no image")
    elif case == "truncated":
        photo = photo_files("cut.jpg", raw=truncated_jpeg())
    else:
        photo = photo_files("a.jpg")
        tmp = str(tmp_path / "removed" / "out.jpg")
    prep = gb._prepare_image(photo, 360, 240, tmp)
    assert prep.error is not None
    assert (prep.tmp, prep.w, prep.h, prep.dx, prep.dy) == ("", 0, 0, 0, 0)
    if case == "unregistered":
        assert prep.src == "" and isinstance(prep.error, FileNotFoundError) and str(prep.error) == "(未登録)"
    if case == "deleted":
        assert isinstance(prep.error, FileNotFoundError)
        assert str(prep.error) == str(tmp_path / "data" / "photos" / "gone.jpg") == prep.src
    if case in ("unregistered", "deleted", "not_image"):
        assert not os.path.exists(tmp)


def test_prepare_image_refuses_an_empty_fit(photo_files, tmp_path, monkeypatch):
    closed = []
    real = imaging.load_for_output

    def load(*a, **kw):
        image = real(*a, **kw)
        close = image.close
        image.close = lambda: closed.append(True) or close()
        return image

    monkeypatch.setattr(imaging, "load_for_output", load)
    monkeypatch.setattr(imaging, "fit_rect", lambda *a: (0, 100, 0, 0))
    tmp = str(tmp_path / "out.jpg")
    prep = gb._prepare_image(photo_files("a.jpg", size=(400, 300)), 360, 240, tmp)
    assert isinstance(prep.error, ValueError) and str(prep.error) == "画像サイズが不正です（400x300）"
    assert closed == [True] and not os.path.exists(tmp)


def test_prepare_image_raises_an_importer_error(photo_files, tmp_path, monkeypatch):
    photo = photo_files("a.jpg")
    monkeypatch.setattr(gb.importer, "absolute_path", lambda p, f: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        gb._prepare_image(photo, 360, 240, str(tmp_path / "o.jpg"))


# ---- block geometry and anchoring --------------------------------------------

PLAN2 = [36] * 7 + [257]


def test_block_height():
    assert [gb._block_height_px(n) for n in (2, 3, 4)] == [509, 335, 248]
    with pytest.raises(KeyError):
        gb._block_height_px(5)


@pytest.mark.parametrize("x, y, heights, col, col_off, row, row_off", [
    (0, 0, PLAN2, 0, 0, 9, 0),
    (96, 36, PLAN2, 1, 0, 10, 0),
    (95, 35, PLAN2, 0, 95, 9, 35),
    (395, 4, PLAN2, 4, 11, 9, 4),
    (12, 600, PLAN2, 0, 12, 17, 91),
    (12.7, 0, PLAN2, 0, 12, 9, 0),
    (12, 40, [], 0, 12, 9, 40),
])
def test_normalized_marker(x, y, heights, col, col_off, row, row_off):
    m = gb._normalized_marker(10, x, y, heights)
    assert (m.col, m.colOff, m.row, m.rowOff) == (col, col_off * 9525, row, row_off * 9525)


@pytest.mark.parametrize("per_page, w, h, dx, dy, col, col_off, row_off", [
    (3, 360, 270, 0, 28, 0, 12, 32),
    (4, 180, 240, 90, 0, 1, 6, 4),
])
def test_anchored_image(tmp_path, per_page, w, h, dx, dy, col, col_off, row_off):
    tmp = str(tmp_path / "p.jpg")
    Image.new("RGB", (w, h), (1, 2, 3)).save(tmp, "JPEG")
    info_h, comment_h = gb._ROW_PLAN[per_page]
    prep = gb._Prepared(src="s", tmp=tmp, w=w, h=h, dx=dx, dy=dy)
    img = gb._anchored_image(prep, 10, [info_h] * 7 + [comment_h])
    assert (img.width, img.height) == (w, h)
    start = img.anchor._from
    assert (start.col, start.colOff, start.row, start.rowOff) == (col, col_off * 9525, 9, row_off * 9525)
    assert (img.anchor.ext.width, img.anchor.ext.height) == (w * 9525, h * 9525)


def test_anchored_image_of_a_missing_file_raises(tmp_path):
    with pytest.raises(FileNotFoundError):
        gb._anchored_image(gb._Prepared(src="", tmp=str(tmp_path / "no.jpg"), w=1, h=1), 1, PLAN2)


# ---- header line-break repair ------------------------------------------------

SHEET = (b'<worksheet><sheetData><c t="inlineStr"><is><t>a_x000a_b</t></is></c></sheetData>'
         b'<headerFooter><oddHeader>&amp;Lone_x000a_two_x000a_three</oddHeader>'
         b'<evenHeader>x_x000A_y</evenHeader><firstHeader a="1">k_x000a_l</firstHeader>'
         b'<oddFooter>f_x000a_</oddFooter><evenFooter></evenFooter><firstFooter>_x000a_</firstFooter>'
         b'</headerFooter></worksheet>')
REPAIRED = (b'<worksheet><sheetData><c t="inlineStr"><is><t>a_x000a_b</t></is></c></sheetData>'
            b'<headerFooter><oddHeader>&amp;Lone&#10;two&#10;three</oddHeader>'
            b'<evenHeader>x_x000A_y</evenHeader><firstHeader a="1">k_x000a_l</firstHeader>'
            b'<oddFooter>f&#10;</oddFooter><evenFooter></evenFooter><firstFooter>&#10;</firstFooter>'
            b'</headerFooter></worksheet>')


def make_package(path, members):
    with zipfile.ZipFile(path, "w") as z:
        for name, data, method in members:
            info = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
            info.compress_type = method
            info.external_attr = 0o640 << 16
            z.writestr(info, data)


def entries(path):
    with zipfile.ZipFile(path) as z:
        return [(i.filename, i.date_time, i.compress_type, i.external_attr, z.read(i)) for i in z.infolist()]


MEMBERS = [
    ("[Content_Types].xml", b"<Types/>", zipfile.ZIP_DEFLATED),
    ("xl/worksheets/sheet1.xml", SHEET, zipfile.ZIP_DEFLATED),
    ("xl/sharedStrings.xml", b"<sst><t>_x000a_</t><oddHeader>_x000a_</oddHeader></sst>", zipfile.ZIP_STORED),
    ("xl/worksheets/sheet2.XML", b"<oddHeader>_x000a_</oddHeader>", zipfile.ZIP_DEFLATED),
    ("xl/media/image1.jpeg", os.urandom(3000), zipfile.ZIP_STORED),
]


def test_repair_changes_only_header_and_footer_breaks(tmp_path):
    path = str(tmp_path / "book.xlsx")
    make_package(path, MEMBERS)
    before = entries(path)
    assert gb._literal_header_newlines(path) is None
    after = entries(path)
    assert [e[:4] for e in after] == [e[:4] for e in before]
    assert after[1][4] == REPAIRED
    for i in (0, 2, 3, 4):
        assert after[i][4] == before[i][4]
    assert os.listdir(tmp_path) == ["book.xlsx"]


def test_repair_without_headers_keeps_every_member(tmp_path):
    path = str(tmp_path / "book.xlsx")
    make_package(path, [(n, d, m) for n, d, m in MEMBERS if n != "xl/worksheets/sheet1.xml"])
    before = entries(path)
    open(path + ".headers.part", "wb").write(b"left over by an interrupted run")
    gb._literal_header_newlines(path)
    assert entries(path) == before
    assert not os.path.exists(path + ".headers.part")


def test_repair_failures_leave_the_workbook(tmp_path, monkeypatch):
    path = str(tmp_path / "book.xlsx")
    make_package(path, MEMBERS)
    saved = open(path, "rb").read()

    def locked(src, dst):
        raise PermissionError(13, "locked", dst)

    monkeypatch.setattr(os, "replace", locked)
    with pytest.raises(PermissionError):
        gb._literal_header_newlines(path)
    monkeypatch.undo()
    assert open(path, "rb").read() == saved and os.listdir(tmp_path) == ["book.xlsx"]

    bad = tmp_path / "bad.xlsx"
    bad.write_bytes(b"not a zip")
    with pytest.raises(zipfile.BadZipFile):
        gb._literal_header_newlines(str(bad))
    assert bad.read_bytes() == b"not a zip" and not os.path.exists(str(bad) + ".headers.part")


FRAGMENTS = [b"<oddHeader>", b"</oddHeader>", b"<evenFooter>", b"</evenFooter>", b"<firstHeader>",
             b"</firstFooter>", b"<oddFooter a=\"1\">", b"</odd", b"<even", b"_x000a_", b"_x000A_", b"_x000a",
             b"x000a_", b"_", b"<", b">", b"/", b"a", b"\n", b"\xe5\xb7\xa5"]
PATTERN = re.compile(rb"<(?:odd|even|first)(?:Header|Footer)>.*?</(?:odd|even|first)(?:Header|Footer)>", re.S)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(st.sampled_from(FRAGMENTS), max_size=40))
def test_repair_matches_the_pattern_of_the_file_format(tmp_path, parts):
    data = b"".join(parts)
    path = str(tmp_path / "fuzz.xlsx")
    make_package(path, [("xl/worksheets/sheet1.xml", data, zipfile.ZIP_DEFLATED)])
    gb._literal_header_newlines(path)
    expected = PATTERN.sub(lambda m: m.group(0).replace(b"_x000a_", b"&#10;"), data)
    assert entries(path)[0][4] == expected
