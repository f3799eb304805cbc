"""Ledger by place as a workbook: the sheet read back with openpyxl, the saved
XML, LibreOffice's rendering of it, cancel, failures, saving over an earlier
workbook, and the default-font pin on every way out, nested and on two threads."""
import os
import subprocess
import tempfile
import threading
import zipfile
from types import SimpleNamespace

import openpyxl
import pytest
from openpyxl.styles import fonts as xl_fonts
from openpyxl.styles.colors import Color
from PIL import Image

from vantiro.core.database import CATEGORY_PHASES
from vantiro.io import sitebook as sb

BEFORE, DURING, AFTER = CATEGORY_PHASES
EMU = 9525


# Temporary folders of the export go where the test can see them.
pytestmark = pytest.mark.usefixtures("private_tempdir")


@pytest.fixture
def project(store, tmp_path):
    db = store
    pid = db.create_project("A&B 改良工事", contractor="山田建設")
    folder = tmp_path / "data" / "photos" / str(pid)
    folder.mkdir(parents=True)

    def add(station, phase, size=(400, 300), **values):
        n = len(db.list_photos(pid)) + 1
        name = f"IMG_{n:04d}.jpg"
        Image.new("RGB", size, (40 * n % 255, 120, 200)).save(folder / name, "JPEG")
        fields = dict(file_path=f"photos/{pid}/{name}", original_name=name, bb_station=station, phase=phase,
                      taken_at="2024-05-01T10:00:00+09:00", bb_status="掘削")
        fields.update(values)
        db.add_photo(pid, **fields)
        return db.list_photos(pid)

    def places(count, **values):
        for k in range(count):
            photos = add(f"No.{k}", BEFORE, **values)
        return photos

    return SimpleNamespace(db=db, id=pid, add=add, places=places, folder=folder,
                           out=tmp_path / "exports" / "台帳_場所.xlsx")


def font_state():
    f = xl_fonts.DEFAULT_FONT
    return (f.name, f.sz, f.family, f.scheme, f.color)


@pytest.fixture(autouse=True)
def default_font_unchanged():
    before = font_state()
    yield
    assert font_state() == before


# -- the sheet -------------------------------------------------------------------

@pytest.mark.parametrize("comment, image_pt, rows_per_block, first_break", [
    ("", 150.0, 6, 18),
    ("転圧を確認した。", 114.0, 7, 21),
])
def test_sheet_read_back(project, comment, image_pt, rows_per_block, first_break):
    project.add("No.1", BEFORE, comment=comment)
    project.add("No.1", DURING, bb_board_type="material", bb_material="砕石", bb_spec="RC-40")
    project.add("No.1", DURING, size=(300, 400))
    project.add("No.2", AFTER, bb_date="2024-06-30", bb_status="=SUM(A1)")
    project.add("No.3", BEFORE)
    photos = project.add("", AFTER)
    calls = []
    result = sb.export_excel_sitebook(project.db, project.id, photos, str(project.out), per_page="any",
                                      progress=lambda d, t: calls.append((d, t)) or True,
                                      header_lines=[("発注者", "見本&市")])
    assert result == str(project.out) and result.paths == [str(project.out)] and result.failures == []
    assert calls == [(k, 6) for k in range(1, 7)]
    ws = openpyxl.load_workbook(result).active
    assert ws.title == "写真台帳（3枚組）" and ws.sheet_view.showGridLines is False
    assert [ws.column_dimensions[c].width for c in "ABC"] == [31.571] * 3
    assert ws.max_column == 3

    titles = [1 + k * rows_per_block for k in range(5)]
    assert [ws.cell(t, 1).value for t in titles] == [
        "No.1\u3000［黒板の測点］\u3000撮り残し: 施工後", "No.1（続き）\u3000［黒板の測点］",
        "No.2\u3000［黒板の測点］\u3000撮り残し: 施工前・施工中", "No.3\u3000［黒板の測点］\u3000撮り残し: 施工中・施工後",
        "測点なし"]
    assert sorted(str(r) for r in ws.merged_cells.ranges) == sorted(f"A{t}:C{t}" for t in titles)
    title = ws.cell(1, 1)
    assert (title.font.sz, title.font.b, title.font.color.rgb) == (10, True, "FFFFFFFF")
    assert title.fill.fgColor.rgb == "FFEF9F27" and title.fill.fill_type == "solid"
    assert (title.alignment.horizontal, title.border.left.style) == ("left", None)

    heights = [ws.row_dimensions[r].height for r in range(1, rows_per_block + 1)]
    assert heights == [18.0, image_pt, 13.5, 13.5, 13.5] + ([36.0] if comment else []) + [9.0]
    img = ws.cell(2, 1)
    assert (img.fill.fgColor.rgb, img.alignment.horizontal, img.border.left.style) == ("FFF2F4F7", "center", "thin")
    assert [ws.cell(3, c).value for c in (1, 2, 3)] == ["施工前\u3000No.1", "施工中\u3000No.2", "施工後"]
    assert [ws.cell(4, c).value for c in (1, 2, 3)] == ["2024-05-01", "2024-05-01", None]
    assert [ws.cell(5, c).value for c in (1, 2)] == ["掘削", "砕石\u3000RC-40"]
    assert (ws.cell(3, 1).font.sz, ws.cell(3, 1).font.b, ws.cell(4, 1).font.sz, ws.cell(4, 1).font.b) == (10, True, 9, False)
    assert ws.cell(3, 1).font.name is None and ws.cell(3, 1).font.color is None
    assert ws.cell(2, 3).value == "（未撮影）" and ws.cell(2, 3).font.color.rgb == "FF8A96A3"
    assert ws.cell(1 + rows_per_block + 2, 1).value is None            # an empty slot: no stage line
    row2 = 1 + 2 * rows_per_block
    assert ws.cell(row2 + 4, 3).value == "=SUM(A1)" and ws.cell(row2 + 4, 3).data_type == "s"
    if comment:
        assert ws.cell(6, 1).value == comment and ws.cell(6, 1).font.sz == 8
        assert ws.cell(6, 3).value is None and ws.cell(6, 3).border.left.style == "thin"

    anchors = [(i.anchor._from.col, i.anchor._from.row, i.anchor._from.colOff, i.anchor._from.rowOff,
                i.anchor.ext.width, i.anchor.ext.height) for i in ws._images]
    box_h = 192 if not comment else 144
    assert [a[:2] for a in anchors] == [(0, 1), (1, 1), (1, 1 + rows_per_block), (2, 1 + 2 * rows_per_block),
                                        (0, 1 + 3 * rows_per_block), (2, 1 + 4 * rows_per_block)]
    # Each picture lies inside its cell's padded box: offset from the padding, size within the box.
    for col, row, col_off, row_off, w, h in anchors:
        assert 12 * EMU <= col_off and col_off + w <= (12 + 202) * EMU
        assert 4 * EMU <= row_off and row_off + h <= (4 + box_h) * EMU
        assert abs(2 * (col_off - 12 * EMU) + w - 202 * EMU) <= 2 * EMU     # centred across

    assert [b.id for b in ws.row_breaks.brk] == [first_break]
    assert ws.print_area == f"'写真台帳（3枚組）'!$A$1:$C${5 * rows_per_block}"
    assert (ws.page_setup.paperSize, ws.page_setup.orientation, ws.page_setup.fitToWidth,
            ws.page_setup.fitToHeight) == (9, "portrait", 1, 0)
    assert ws.sheet_properties.pageSetUpPr.fitToPage is True and ws.print_options.horizontalCentered is True
    m = ws.page_margins
    assert (m.left, m.right, m.top, m.bottom, m.header, m.footer) == (0.4724, 0.4724, 0.4724, 0.4724, 0.12, 0.2)
    assert ws.oddFooter.center.text == "&P / &N"
    assert ws.oddHeader.center.text == sb.TITLE and ws.oddHeader.center.size == 12
    assert ws.oddHeader.left.size == 9
    with zipfile.ZipFile(result) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    header = sheet[sheet.index("<oddHeader>"):sheet.index("</oddHeader>")]
    assert "工事名: A&amp;&amp;B 改良工事&#10;発注者: 見本&amp;&amp;市" in header and "_x000a_" not in header


def test_empty_ledger(project, private_tempdir, monkeypatch):
    made = []
    real = tempfile.mkdtemp
    monkeypatch.setattr(tempfile, "mkdtemp", lambda **kw: made.append(kw) or real(**kw))
    progress = []
    result = sb.export_excel_sitebook(project.db, project.id, [], str(project.out),
                                      progress=lambda *a: progress.append(a))
    assert result == str(project.out) and result.failures == [] and progress == []
    assert made == [{"prefix": "vantiro_place_xl_"}] and os.listdir(private_tempdir) == []
    ws = openpyxl.load_workbook(result).active
    assert ws["A1"].value == "対象の写真がありません。" and ws.max_row == 1
    assert ws.print_area == "'写真台帳（3枚組）'!$A$1:$C$1" and list(ws.row_breaks.brk) == []
    assert ws.page_margins.header == 0.2 and ws.oddHeader.left.text == "工事名: A&&B 改良工事"


def test_blocks_without_photos_and_no_project(project, monkeypatch):
    class Place:
        name, source = "空き地", "field"

        def rows(self):
            return [[("before", None), ("during", None)]]

        def missing(self):
            return ["during"]

    monkeypatch.setattr(sb, "group_by_place", lambda db, pid, photos: [Place()] * 4)
    monkeypatch.setattr(project.db, "get_project", lambda pid: None)
    calls = []
    result = sb.export_excel_sitebook(project.db, project.id, [], str(project.out), header_lines=[("a", "b")],
                                      progress=lambda *a: calls.append(a))
    ws = openpyxl.load_workbook(result).active
    assert calls == [] and ws._images == [] and [ws.cell(r, 1).value for r in (1, 7, 13, 19)] == [
        "空き地\u3000［スマホで追加した場所］\u3000撮り残し: 施工中"] + ["空き地（続き）\u3000［スマホで追加した場所］"] * 0 + [
        "空き地\u3000［スマホで追加した場所］\u3000撮り残し: 施工中"] * 3
    assert [ws.cell(2, c).value for c in (1, 2, 3)] == [None, "（未撮影）", None]
    assert [ws.cell(3, c).value for c in (1, 2)] == [None, "施工中"]
    assert ws.cell(2, 3).border.left.style is None and ws.cell(2, 3).fill.fill_type is None
    assert [b.id for b in ws.row_breaks.brk] == [18] and ws.print_area.endswith("$C$24")
    assert ws.oddHeader.left.text is None and ws.page_margins.header == 0.12


def test_missing_and_corrupt_photos(project):
    project.add("No.1", BEFORE)
    project.add("No.1", DURING)
    photos = project.add("No.1", AFTER, file_path="")
    (project.folder / "IMG_0001.jpg").write_bytes(b"not an image at all")
    calls = []
    result = sb.export_excel_sitebook(project.db, project.id, photos, str(project.out),
                                      progress=lambda d, t: calls.append(d) or True)
    assert [(f.no, f.file, f.reason) for f in result.failures] == [
        (1, "IMG_0001.jpg", "画像として読み込めません（破損または非対応の形式）"),
        (3, "IMG_0003.jpg", "ファイルが見つかりません")]
    assert calls == [1, 2, 3]
    ws = openpyxl.load_workbook(result).active
    assert [ws.cell(2, c).value for c in (1, 2, 3)] == ["(画像なし)", None, "(画像なし)"]
    assert [ws.cell(3, c).value for c in (1, 2, 3)] == ["施工前\u3000No.1", "施工中\u3000No.2", "施工後\u3000No.3"]
    assert len(ws._images) == 1


def test_image_jobs(project, monkeypatch):
    project.add("No.1", BEFORE, comment="あり")
    photos = project.add("No.2", DURING)
    seen = []
    real = sb.gridbook._prepare_image
    monkeypatch.setattr(sb.gridbook, "_prepare_image",
                        lambda p, w, h, tmp: seen.append((p.id, w, h, os.path.basename(tmp))) or real(p, w, h, tmp))
    sb.export_excel_sitebook(project.db, project.id, photos, str(project.out))
    assert sorted(seen) == [(photos[0].id, 202, 144, "photo_1.jpg"), (photos[1].id, 202, 144, "photo_2.jpg")]


# -- cancel, errors, the earlier workbook -------------------------------------------

def test_cancel_writes_nothing(project, private_tempdir):
    photos = project.places(4)
    project.out.parent.mkdir(parents=True)
    project.out.write_text("earlier workbook")
    calls, fonts = [], []
    result = sb.export_excel_sitebook(project.db, project.id, photos, str(project.out),
                                      progress=lambda d, t: calls.append((d, t)) or fonts.append(font_state()))
    assert result == "" and result.paths == [] and calls == [(1, 4)] and fonts == [PINNED]
    assert project.out.read_text() == "earlier workbook" and os.listdir(project.out.parent) == ["台帳_場所.xlsx"]
    assert os.listdir(private_tempdir) == []


@pytest.mark.parametrize("where", ["cover", "save", "repair"])
def test_a_failure_keeps_the_earlier_workbook(project, private_tempdir, monkeypatch, where):
    photos = project.places(2)
    project.out.parent.mkdir(parents=True)
    project.out.write_text("earlier workbook")
    error = OSError("disk full")

    class Cover:
        def add_to_workbook(self, wb):
            if where == "cover":
                raise error

    class FailingWorkbook(openpyxl.Workbook):
        def save(self, filename):
            # As the library does: a path or a file object open for writing.
            if hasattr(filename, "write"):
                filename.write(b"PK partial")
            else:
                with open(filename, "wb") as f:
                    f.write(b"PK partial")
            raise error

    if where == "save":
        monkeypatch.setattr(sb, "Workbook", FailingWorkbook)
    if where == "repair":
        def repair(path):
            raise error
        monkeypatch.setattr(sb.gridbook, "_literal_header_newlines", repair)
    with pytest.raises(OSError) as info:
        sb.export_excel_sitebook(project.db, project.id, photos, str(project.out), cover=Cover())
    assert info.value is error
    assert os.listdir(project.out.parent) == ["台帳_場所.xlsx"] and os.listdir(private_tempdir) == []
    if where == "repair":
        assert openpyxl.load_workbook(project.out).active.title == "写真台帳（3枚組）"
    else:
        assert project.out.read_text() == "earlier workbook"


def test_cover_is_added_before_saving(project):
    photos = project.places(1)

    class Cover:
        def add_to_workbook(self, wb):
            wb.create_sheet("表紙", 0)["A1"] = "表紙"

    result = sb.export_excel_sitebook(project.db, project.id, photos, str(project.out), cover=Cover())
    assert openpyxl.load_workbook(result).sheetnames == ["表紙", "写真台帳（3枚組）"]


# -- LibreOffice -----------------------------------------------------------------

def test_libreoffice_prints_the_pages_and_the_two_line_header(project, tmp_path):
    photos = project.places(7)
    result = sb.export_excel_sitebook(project.db, project.id, photos, str(project.out),
                                      header_lines=[("発注者", "見本市")])
    profile = tmp_path / "lo_profile"
    out = tmp_path / "lo_out"
    subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{profile}", "--convert-to", "pdf",
                    "--outdir", str(out), str(result)], check=True, capture_output=True, timeout=180)
    pdf = out / "台帳_場所.pdf"
    info = subprocess.run(["pdfinfo", str(pdf)], check=True, capture_output=True, text=True).stdout
    assert "Pages:           3" in info, info
    text = subprocess.run(["pdftotext", "-layout", "-f", "1", "-l", "1", str(pdf), "-"], check=True,
                          capture_output=True, text=True).stdout
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    assert lines[0] == "工事名: A&B 改良工事" and lines[1].startswith("発注者: 見本市")
    assert "工事写真台帳（場所ごと 施工前・施工中・施工後）" in lines[1]
    assert "No.0" in text and "［黒板の測点］" in text
    last = subprocess.run(["pdftotext", "-f", "3", "-l", "3", str(pdf), "-"], check=True, capture_output=True,
                          text=True).stdout
    assert "3/3" in last and "No.6" in last


# -- the default-font pin ------------------------------------------------------------

PINNED = ("Calibri", 11, 2, None, None)


def test_pin_inside_and_restored_exactly(monkeypatch):
    font = xl_fonts.DEFAULT_FONT
    monkeypatch.setattr(font, "name", "Meiryo")
    monkeypatch.setattr(font, "color", Color(rgb="FF123456"))
    monkeypatch.setattr(font, "scheme", "major")
    before = font_state()
    with sb._fixed_default_font() as entered:
        assert entered is None and font_state() == PINNED
    assert font_state() == before and font.color.rgb == "FF123456"


def test_pin_restores_on_an_error_and_passes_it_on():
    before = font_state()
    error = KeyError("boom")
    with pytest.raises(KeyError) as info:
        with sb._fixed_default_font():
            raise error
    assert info.value is error and font_state() == before


def test_pin_without_the_library_default_font(monkeypatch):
    monkeypatch.delattr(xl_fonts, "DEFAULT_FONT")
    ran = []
    with sb._fixed_default_font():
        ran.append(True)
    assert ran == [True]


def test_a_pin_that_fails_part_way_leaves_the_font_as_it_was(monkeypatch):
    class Font:
        name, sz, family, scheme, color = "Meiryo", 9, 3, "minor", "colour"

        def __setattr__(self, key, value):
            if key == "scheme" and value is None:
                raise ValueError("refused")
            object.__setattr__(self, key, value)

    odd = Font()
    monkeypatch.setattr(xl_fonts, "DEFAULT_FONT", odd)
    with sb._fixed_default_font():
        pass
    assert (odd.name, odd.sz, odd.family, odd.scheme, odd.color) == ("Meiryo", 9, 3, "minor", "colour")


def test_nested_pins():
    before = font_state()
    with sb._fixed_default_font():
        with sb._fixed_default_font():
            assert font_state() == PINNED
        assert font_state() == PINNED
    assert font_state() == before


def test_two_threads_never_leave_the_font_changed():
    before = font_state()
    entered, release = threading.Event(), threading.Event()
    order = []

    def first():
        with sb._fixed_default_font():
            order.append("first in")
            entered.set()
            release.wait(10)
            order.append("first out")

    def second():
        entered.wait(10)
        with sb._fixed_default_font():
            order.append("second in")

    threads = [threading.Thread(target=first), threading.Thread(target=second)]
    for t in threads:
        t.start()
    entered.wait(10)
    release.set()
    for t in threads:
        t.join(10)
    assert order == ["first in", "first out", "second in"] and font_state() == before


def test_two_exports_on_two_threads(project, tmp_path):
    photos = project.places(3)
    before = font_state()
    results, errors = [], []

    def run(k):
        try:
            results.append(sb.export_excel_sitebook(project.db, project.id, photos, str(tmp_path / f"t{k}.xlsx")))
        except BaseException as e:   # reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert errors == [] and len(results) == 2 and font_state() == before
    for r in results:
        styles = zipfile.ZipFile(r).read("xl/styles.xml").decode()
        assert 'name val="Calibri"' in styles and "scheme" not in styles.split("</font>")[0]


@pytest.mark.parametrize("name, extra", [("長" * 300, "x" * 120), ("A&B" * 100, ""), ("短い名前", "備考: " + "あ" * 400)])
def test_a_long_header_is_cut_to_what_spreadsheet_programs_accept(project, monkeypatch, name, extra):
    photos = project.places(1)
    monkeypatch.setattr(project.db, "get_project", lambda pid: SimpleNamespace(name=name, contractor=""))
    lines = [("備考", extra[4:])] if extra else []
    result = sb.export_excel_sitebook(project.db, project.id, photos, str(project.out), header_lines=lines)
    with zipfile.ZipFile(result) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    raw = sheet[sheet.index("<oddHeader>") + 11:sheet.index("</oddHeader>")]
    text = raw.replace("&#10;", "\n").replace("&amp;", "&")
    assert len(text) <= 255 and text.startswith("&L&9 工事名: ") and "&C&12 " + sb.TITLE in text
    left = text[len("&L&9 "):text.index("&C&12 ")]
    name_part, _, extra_part = left.partition("\n")
    if len(name) > 200:
        assert name_part.endswith("…") and name_part[5:-1] in name.replace("&", "&&")
    else:
        assert name_part == "工事名: " + name
    if extra:
        assert extra_part.endswith("…") and extra_part.startswith("備考: " + extra[4])
