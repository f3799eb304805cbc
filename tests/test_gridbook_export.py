"""Photo-ledger workbook export: the saved workbook read back with openpyxl
(row plan, merges, labels and values, gap rows and breaks, print set-up,
header and footer, image anchors), the repaired XML, cancel, failures, cover,
errors that leave an earlier workbook in place, the header length cap, and
the file opened and printed by LibreOffice."""
import os
import re
import shutil
import subprocess
import tempfile
import zipfile
from types import SimpleNamespace

import openpyxl
import pytest
from openpyxl.styles import fonts
from PIL import Image

from vantiro.io import gridbook as gb

COLORS = [(200, 60, 40), (40, 160, 90), (30, 90, 200), (220, 200, 30)]
LABELS = ["No.", "工事名", "工種", "工事項目", "撮影区分", "撮影年月日", "測点", "コメント"]


# Temporary folders of the export go where the test can see them.
pytestmark = pytest.mark.usefixtures("private_tempdir")


@pytest.fixture
def project(store, tmp_path):
    """A project with categories and a maker of real JPEG photos."""
    db = store
    pid = db.create_project("第1工区&北 新築工事", work_type="舗装工", contractor="山田建設",
                            period_start="2024-04-01", period_end="2024-09-30")
    cat = db.add_category(pid, "舗装工")
    sub = db.add_category(pid, "路盤", cat)
    folder = tmp_path / "data" / "photos" / str(pid)
    folder.mkdir(parents=True)

    def add(count, size=(640, 480), **values):
        for n in range(count):
            name = f"IMG_{len(db.list_photos(pid)) + 1:04d}.jpg"
            Image.new("RGB", size, COLORS[n % len(COLORS)]).save(folder / name, "JPEG", quality=80)
            fields = dict(file_path=f"photos/{pid}/{name}", original_name=name, category_id=sub,
                          phase="施工中", kind="出来形", work_type="舗装工", taken_at="2024-05-01T10:00:00+09:00",
                          bb_station=f"No.{n}+5.0", comment=f"コメント{n + 1}")
            fields.update(values)
            db.add_photo(pid, **fields)
        return db.list_photos(pid)

    return SimpleNamespace(db=db, id=pid, add=add, folder=folder, out=str(tmp_path / "exports" / "写真台帳_A.xlsx"))


def load(path):
    return openpyxl.load_workbook(path).active


def sheet_xml(path):
    with zipfile.ZipFile(path) as z:
        return z.read("xl/worksheets/sheet1.xml")


def anchors(ws):
    return [(i.anchor._from.col, i.anchor._from.colOff // 9525, i.anchor._from.row, i.anchor._from.rowOff // 9525,
             i.anchor.ext.width // 9525, i.anchor.ext.height // 9525) for i in ws._images]


# A 300 x 400 portrait photo in each plan: (column, offset, row, offset, width, height) of its picture.
@pytest.mark.parametrize("per_page, info_pt, comment_pt, anchor", [
    (2, 27.0, 192.75, (0, 12, 0, 14, 360, 480)),
    (3, 25.5, 72.75, (0, 69, 0, 4, 245, 327)),
    (4, 24.0, 18.0, (1, 6, 0, 4, 180, 240)),
    (5, 25.5, 72.75, (0, 69, 0, 4, 245, 327)),
    (1, 25.5, 72.75, (0, 69, 0, 4, 245, 327)),
    (0, 25.5, 72.75, (0, 69, 0, 4, 245, 327)),
    (None, 25.5, 72.75, (0, 69, 0, 4, 245, 327)),
    ("x", 25.5, 72.75, (0, 69, 0, 4, 245, 327)),
    ([2], 25.5, 72.75, (0, 69, 0, 4, 245, 327)),
])
def test_row_plan(project, per_page, info_pt, comment_pt, anchor):
    photos = project.add(1, size=(300, 400))
    gb.export_gridbook(project.db, project.id, photos, project.out, per_page=per_page)
    ws = load(project.out)
    n = per_page if per_page in (2, 3, 4) else 3
    assert [ws.row_dimensions[r].height for r in range(1, 9)] == [info_pt] * 7 + [comment_pt]
    assert ws.print_area == f"'写真台帳'!$A$1:$G${9 * n}"
    assert anchors(ws) == [anchor]


def test_pages_blocks_and_breaks(project):
    photos = project.add(7)
    done = []
    result = gb.export_gridbook(project.db, project.id, photos, project.out,
                                progress=lambda n, total: done.append((n, total)) or True)
    assert result == project.out and result.paths == [project.out] and result.failures == []
    assert done == [(n, 7) for n in range(1, 8)]
    ws = load(project.out)
    assert ws.title == "写真台帳" and ws.sheet_view.showGridLines is False
    assert [ws.column_dimensions[c].width for c in "ABCDEFG"] == [13.0] * 5 + [13.571, 14.143]
    for gap in (9, 18, 36, 45, 63, 72):
        assert ws.row_dimensions[gap].height == 9.0 and not ws.row_dimensions[gap].hidden
    for gap in (27, 54, 81):
        # The library leaves a zero height out of the file; the row is hidden.
        assert not ws.row_dimensions[gap].height and ws.row_dimensions[gap].hidden
    assert [b.id for b in ws.row_breaks.brk] == [27, 54]
    assert ws.print_area == "'写真台帳'!$A$1:$G$81"
    expected = set()
    for top in range(1, 81, 9):
        expected.add(f"A{top}:D{top + 7}")
        expected.update(f"F{r}:G{r}" for r in range(top, top + 8))
    assert {str(r) for r in ws.merged_cells.ranges} == expected
    assert [a[2] for a in anchors(ws)] == [9 * k for k in range(7)]
    # Slots 8 and 9 are empty blocks with the standard labels.
    for top in (64, 73):
        assert [ws.cell(top + i, 5).value for i in range(8)] == LABELS
        assert all(ws.cell(top + i, 6).value is None for i in range(8))
        assert ws.cell(top, 1).value is None


def test_block_cells_and_styles(project):
    photos = project.add(1, comment="=1+1\n\n看板レイアウト\nstd-1", bb_title="")
    gb.export_gridbook(project.db, project.id, photos, project.out)
    ws = load(project.out)
    assert [ws.cell(r, 5).value for r in range(1, 9)] == LABELS
    assert [ws.cell(r, 6).value for r in range(1, 9)] == [
        "1", "第1工区&北 新築工事", "舗装工", "舗装工 / 路盤", "施工中／出来形", "2024-05-01", "No.0+5.0", "=1+1"]
    assert ws["F8"].data_type == "s" and "<f>" not in sheet_xml(project.out).decode()
    label, value = ws["E3"], ws["F3"]
    assert (label.font.b, label.font.sz, label.font.color.rgb) == (True, 10, "FFFFFFFF")
    assert (label.fill.fill_type, label.fill.fgColor.rgb) == ("solid", "FFEF9F27")
    assert (label.alignment.horizontal, label.alignment.vertical, label.alignment.wrap_text) == ("center", "center", True)
    assert (value.font.sz, value.alignment.horizontal, value.alignment.vertical) == (10, "left", "center")
    assert (ws["F8"].alignment.horizontal, ws["F8"].alignment.vertical) == ("left", "top")
    # Read back, a merged range shows the border on its outer edges.
    for coord, side in (("E1", "left"), ("F1", "left"), ("G1", "right"), ("A1", "left"), ("D8", "bottom")):
        border = ws[coord].border
        assert getattr(border, side).style == "thin" and getattr(border, side).color.rgb == "FFBFC6CF"
    assert ws["A1"].fill.fgColor.rgb == "FFF2F4F7"
    # In the file every cell of the frame has the frame fill and the border, and
    # A1 also the centring; G (merged into F) has the border.
    with zipfile.ZipFile(project.out) as z:
        styles = z.read("xl/styles.xml").decode()
    xfs = re.findall(r"<xf [^>]*?(?:/>|>.*?</xf>)", styles.split("<cellXfs")[1], re.S)
    fills = re.findall(r"<fill>.*?</fill>", styles, re.S)
    borders = re.findall(r"<border>.*?</border>|<border/>", styles, re.S)
    xml = sheet_xml(project.out).decode()

    def style_of(coord):
        xf = xfs[int(re.search(rf'<c r="{coord}" s="(\d+)"', xml).group(1))]
        fill = fills[int(re.search(r'fillId="(\d+)"', xf).group(1))]
        border = borders[int(re.search(r'borderId="(\d+)"', xf).group(1))]
        return ("FFF2F4F7" in fill, border.count('style="thin"'), 'horizontal="center"' in xf)

    for r in range(1, 9):
        for col in "ABCD":
            assert style_of(f"{col}{r}") == (True, 4, f"{col}{r}" == "A1"), f"{col}{r}"
        assert style_of(f"G{r}") == (False, 4, False)
    assert ws["A1"].alignment.horizontal == "center"


def test_info_row_variants(project):
    cases = [
        dict(bb_board_type="material", bb_material="鉄筋", bb_spec=""),
        dict(bb_board_type="material", bb_material="鉄筋", bb_spec="D13"),
        dict(phase="施工前", kind=""),
        dict(phase="", kind="", bb_date="", taken_at=""),
        dict(bb_date="2024-06-02", bb_title="別名工事", work_type="", bb_work_type="土工", category_id=None),
    ]
    for values in cases:
        project.add(1, **values)
    photos = project.db.list_photos(project.id)
    gb.export_gridbook(project.db, project.id, photos, project.out)
    ws = load(project.out)
    rows = [[ws.cell(9 * k + 1 + i, c).value for i in range(8) for c in (5, 6)] for k in range(5)]
    assert rows[0][12:14] == ["品名・規格", "鉄筋"]
    assert rows[1][12:14] == ["品名・規格", "鉄筋\u3000D13"]
    assert rows[2][8:10] == ["撮影区分", "施工前"]
    assert rows[3][9] is None and rows[3][11] is None and rows[3][12:14] == ["測点", "No.0+5.0"]
    assert rows[4][2:8] == ["工事名", "別名工事", "工種", "土工", "工事項目", None]
    assert rows[4][11] == "2024-06-02"


def header_text(path):
    """The odd header as stored, with the XML escapes undone."""
    raw = re.search(rb"<oddHeader>(.*?)</oddHeader>", sheet_xml(path), re.S).group(1).decode()
    return raw.replace("&#10;", "\n").replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">")


def test_header_footer_and_print_setup(project):
    photos = project.add(2)
    gb.export_gridbook(project.db, project.id, photos, project.out,
                       header_lines=[("発注者", "見本市"), ("空", "  "), ("場所", "A & B")])
    ws = load(project.out)
    assert header_text(project.out) == ("&L&9 工事名: 第1工区&&北 新築工事\n発注者: 見本市\u3000場所: A && B"
                                        "&C&14 工事写真台帳&R&9 工期: 2024-04-01〜2024-09-30")
    assert ws.oddHeader.center.text == "工事写真台帳" and ws.oddHeader.center.size == 14
    assert ws.oddHeader.left.size == 9 and ws.oddHeader.right.text == "工期: 2024-04-01〜2024-09-30"
    assert (ws.oddFooter.center.text, ws.oddFooter.center.size) == ("&P / &N", 9)
    setup = ws.page_setup
    assert (setup.paperSize, setup.orientation, setup.fitToWidth, setup.fitToHeight) == (9, "portrait", 1, 0)
    assert ws.sheet_properties.pageSetUpPr.fitToPage is True and ws.print_options.horizontalCentered is True
    m = ws.page_margins
    assert (m.left, m.right, m.top, m.bottom, m.header, m.footer) == (0.4724, 0.4724, 0.4724, 0.4724, 0.12, 0.2)
    xml = sheet_xml(project.out)
    assert b"&#10;" in re.search(rb"<oddHeader>.*?</oddHeader>", xml).group(0)
    assert b"_x000a_" not in xml


@pytest.mark.parametrize("start, end, right", [("2024-04-01", "", "工期: 2024-04-01"),
                                               ("", "2025-01-31", "工期: 2025-01-31"), ("", "", None)])
def test_period_and_single_line_header(project, start, end, right):
    pid = project.db.create_project("P", period_start=start, period_end=end)
    photos = project.add(1)
    gb.export_gridbook(project.db, pid, photos, project.out, header_lines=[("発注者", "")])
    ws = load(project.out)
    assert ws.oddHeader.right.text == right
    assert ws.oddHeader.left.text == "工事名: P" and ws.page_margins.header == 0.2


def test_without_project_record(project):
    photos = project.add(1, bb_title="")
    gb.export_gridbook(project.db, 9999, photos, project.out, header_lines=[("発注者", "見本市")])
    ws = load(project.out)
    assert ws.oddHeader.left.text is None and ws.oddHeader.right.text is None
    assert ws["F2"].value is None and ws.page_margins.header == 0.12


def test_no_photos(project, private_tempdir):
    made = []
    real = tempfile.mkdtemp
    tempfile.mkdtemp = lambda **kw: made.append(real(**kw)) or made[-1]
    try:
        result = gb.export_gridbook(project.db, project.id, [], project.out,
                                    progress=lambda *a: pytest.fail("progress called"))
    finally:
        tempfile.mkdtemp = real
    assert result == project.out and result.failures == []
    assert len(made) == 1 and os.path.basename(made[0]).startswith("vantiro_xlimg_") and not os.path.exists(made[0])
    ws = load(project.out)
    assert ws.print_area == "'写真台帳'!$A$1:$G$1" and ws.max_row == 1 and not ws.row_breaks.brk
    assert ws.oddHeader.center.text == "工事写真台帳" and ws.column_dimensions["G"].width == 14.143


def test_repair_leaves_every_other_member_as_saved(project, monkeypatch):
    photos = project.add(4)
    copies = []
    real = gb._literal_header_newlines

    def recording(path):
        copies.append(open(path, "rb").read())
        real(path)

    monkeypatch.setattr(gb, "_literal_header_newlines", recording)
    gb.export_gridbook(project.db, project.id, photos, project.out, header_lines=[("発注者", "見本市")])
    saved = project.out + ".saved"
    open(saved, "wb").write(copies[0])
    with zipfile.ZipFile(saved) as a, zipfile.ZipFile(project.out) as b:
        assert a.namelist() == b.namelist()
        for name in a.namelist():
            if name == "xl/worksheets/sheet1.xml":
                assert a.read(name).replace(b"_x000a_", b"&#10;") == b.read(name) != a.read(name)
            else:
                assert a.read(name) == b.read(name), name


def test_failed_photos(project):
    photos = project.add(5)
    (project.folder / "IMG_0002.jpg").unlink()
    (project.folder / "IMG_0003.jpg").write_bytes(Image.new("RGB", (10, 10)).tobytes())
    data = (project.folder / "IMG_0004.jpg").read_bytes()
    (project.folder / "IMG_0004.jpg").write_bytes(data[: len(data) // 2])
    project.db.update_photo(photos[4].id, file_path="")
    photos = project.db.list_photos(project.id)
    result = gb.export_gridbook(project.db, project.id, photos, project.out)
    assert [(f.photo_id, f.no, f.file) for f in result.failures] == [
        (photos[k].id, k + 1, f"IMG_{k + 1:04d}.jpg") for k in (1, 2, 3, 4)]
    reasons = [f.reason for f in result.failures]
    assert reasons[0] == reasons[3] == "ファイルが見つかりません"
    assert reasons[1] == "画像として読み込めません（破損または非対応の形式）"
    assert reasons[2] == "画像データが途中で切れています（破損）"
    ws = load(project.out)
    assert [ws.cell(9 * k + 1, 1).value for k in range(6)] == [None] + ["(画像なし)"] * 4 + [None]
    assert [a[2] for a in anchors(ws)] == [0]
    assert ws["F10"].value == "2" and ws["F17"].value == "コメント2"


def test_failed_anchoring_is_a_failure(project, monkeypatch):
    photos = project.add(2)

    def anchored(prep, top, heights):
        if top == 1:
            raise OSError("cannot read picture")
        return real(prep, top, heights)

    real = gb._anchored_image
    monkeypatch.setattr(gb, "_anchored_image", anchored)
    result = gb.export_gridbook(project.db, project.id, photos, project.out)
    assert [(f.no, f.reason) for f in result.failures] == [(1, "画像を処理できません（OSError: cannot read picture）")]
    assert load(project.out)["A1"].value == "(画像なし)"


def pin_odd_default_font():
    font = fonts.DEFAULT_FONT
    saved = {a: getattr(font, a) for a in ("name", "sz", "family", "scheme", "color")}
    font.name, font.sz, font.family, font.scheme, font.color = "Odd", 7, 3, "minor", "FF112233"
    return font, saved


def font_values(font):
    return (font.name, font.sz, font.family, font.scheme, font.color.rgb if font.color else None)


def test_cancel(project, private_tempdir):
    photos = project.add(5)
    (project.folder / "IMG_0002.jpg").unlink()
    font, saved = pin_odd_default_font()
    try:
        result = gb.export_gridbook(project.db, project.id, photos, project.out,
                                    progress=lambda n, total: n < 2)
        assert font_values(font) == ("Odd", 7, 3, "minor", "FF112233")
    finally:
        for k, v in saved.items():
            setattr(font, k, v)
    assert result == "" and result.paths == []
    assert [f.no for f in result.failures] == [2]
    assert not os.path.exists(os.path.dirname(project.out)) or os.listdir(os.path.dirname(project.out)) == []
    assert os.listdir(private_tempdir) == []


def test_progress_answering_none_cancels_after_the_first_photo(project):
    photos = project.add(3)
    calls = []
    result = gb.export_gridbook(project.db, project.id, photos, project.out, progress=lambda *a: calls.append(a))
    assert result == "" and result.failures == [] and calls == [(1, 3)]
    assert not os.path.exists(project.out)


class Cover:
    def __init__(self, fail=False):
        self.calls, self.fail = [], fail

    def add_to_workbook(self, wb):
        ws = wb.active
        self.calls.append((ws.print_area, font_values(fonts.DEFAULT_FONT)))
        if self.fail:
            raise RuntimeError("cover failed")
        cover = wb.create_sheet("表紙", 0)
        cover["A1"] = "工事写真台帳"


def test_cover_is_added_before_the_save_with_the_font_pinned(project):
    photos = project.add(1)
    font, saved = pin_odd_default_font()
    cover = Cover()
    try:
        gb.export_gridbook(project.db, project.id, photos, project.out, cover=cover)
        assert font_values(font) == ("Odd", 7, 3, "minor", "FF112233")
    finally:
        for k, v in saved.items():
            setattr(font, k, v)
    assert cover.calls == [("'写真台帳'!$A$1:$G$27", ("Calibri", 11, 2, None, None))]
    wb = openpyxl.load_workbook(project.out)
    assert wb.sheetnames == ["表紙", "写真台帳"] and wb["表紙"]["A1"].value == "工事写真台帳"


class FailingSave(openpyxl.Workbook):
    def save(self, filename):
        # As the library does: a path or a file object open for writing.
        if hasattr(filename, "write"):
            filename.write(b"PK partial")
        else:
            with open(filename, "wb") as f:
                f.write(b"PK partial")
        raise OSError(28, "No space left on device")


@pytest.mark.parametrize("fault", ["cover", "save", "repair", "importer", "progress", "no_record"])
def test_errors_leave_the_earlier_workbook(project, private_tempdir, monkeypatch, fault):
    photos = project.add(2)
    gb.export_gridbook(project.db, project.id, photos[:1], project.out)
    earlier = open(project.out, "rb").read()
    cover = None
    if fault == "cover":
        cover = Cover(fail=True)
        expected = RuntimeError
    elif fault == "save":
        monkeypatch.setattr(gb, "Workbook", FailingSave)
        expected = OSError
    elif fault == "repair":
        monkeypatch.setattr(gb, "_literal_header_newlines", lambda path: 1 / 0)
        expected = ZeroDivisionError
    elif fault == "importer":
        # An error while an image is chosen is no image fault: it ends the export.
        monkeypatch.setattr(gb.importer, "absolute_path", lambda photo, field: {}[field])
        expected = KeyError
    elif fault == "progress":
        def progress(done, total):
            raise LookupError("host failed")
        expected = LookupError
    else:
        # A hole in the photo list is no empty slot: its image job fails and ends the export.
        photos = [photos[0], None, photos[1]]
        expected = AttributeError
    font, saved = pin_odd_default_font()
    try:
        with pytest.raises(expected):
            gb.export_gridbook(project.db, project.id, photos, project.out, cover=cover,
                               progress=progress if fault == "progress" else None)
        assert font_values(font) == ("Odd", 7, 3, "minor", "FF112233")
    finally:
        for k, v in saved.items():
            setattr(font, k, v)
    assert os.listdir(os.path.dirname(project.out)) == [os.path.basename(project.out)]
    assert os.listdir(private_tempdir) == []
    if fault == "repair":
        # Saved, not repaired: the new ledger with both photos.
        assert load(project.out)["F10"].value == "2" and b"_x000a_" not in sheet_xml(project.out)
    else:
        assert open(project.out, "rb").read() == earlier


def test_long_header_is_cut_to_fit(project):
    name = "長い工事名" * 60
    pid = project.db.create_project(name, period_start="2024-04-01", period_end="2024-09-30")
    photos = project.add(1)
    gb.export_gridbook(project.db, pid, photos, project.out, header_lines=[("備考", "A&B" * 100)])
    text = header_text(project.out)
    assert len(text) <= 255
    left = text[len("&L&9 "):text.index("&C&14 ")]
    first, second = left.split("\n")
    assert first.startswith("工事名: 長い工事名") and first.endswith("…")
    assert second.startswith("備考: A&&B") and second.endswith("…") and not second[:-1].endswith("&&&")
    assert text.endswith("&R&9 工期: 2024-04-01〜2024-09-30")
    # A header that fits is not touched.
    pid = project.db.create_project("短い" * 40)
    gb.export_gridbook(project.db, pid, photos, project.out, header_lines=[("備考", "x" * 100)])
    assert header_text(project.out) == f"&L&9 工事名: {'短い' * 40}\n備考: {'x' * 100}&C&14 工事写真台帳"


@pytest.mark.parametrize("name, file", [
    ("橋梁補修工事 (第2期)", "写真台帳_橋梁補修工事 (第2期).xlsx"),
    ("a/b:c*d", "写真台帳_abcd.xlsx"),
    (" \u3000 ", "写真台帳_project.xlsx"),
    ("///", "写真台帳_project.xlsx"),
])
def test_default_excel_path(store, tmp_path, name, file):
    assert gb.default_excel_path(name) == os.path.join(str(tmp_path / "exports"), file)


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_prints_the_ledger(project, tmp_path):
    photos = project.add(4)
    gb.export_gridbook(project.db, project.id, photos, project.out, header_lines=[("発注者", "見本市")])
    out_dir = tmp_path / "pdf"
    profile = tmp_path / "lo-profile"
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "pdf",
                    "--outdir", str(out_dir), project.out], check=True, capture_output=True, timeout=180)
    pdf = out_dir / (os.path.splitext(os.path.basename(project.out))[0] + ".pdf")
    info = subprocess.run(["pdfinfo", str(pdf)], check=True, capture_output=True, text=True).stdout
    assert re.search(r"^Pages:\s+2$", info, re.M)
    text = subprocess.run(["pdftotext", "-layout", "-f", "1", "-l", "1", str(pdf), "-"],
                          check=True, capture_output=True, text=True).stdout
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    assert lines[0] == "工事名: 第1工区&北 新築工事"
    assert lines[1].startswith("発注者: 見本市") and "工事写真台帳" in lines[1] and "工期: 2024-04-01" in lines[1]
    assert "No." in text and "コメント1" in text
    # The four pictures are printed, three on the first page.
    listing = subprocess.run(["pdfimages", "-list", str(pdf)], check=True, capture_output=True, text=True).stdout
    pages = [int(line.split()[0]) for line in listing.splitlines()[2:] if line.split()]
    assert pages == [1, 1, 1, 2]
