"""Ledger by place as PDF volumes: geometry on a recording canvas, real
volumes read back with pypdf, pdftotext and pdftoppm, page numbers, volumes,
cover, cancel, missing and corrupt photos, commit and clean-up."""
import os
import subprocess
from io import BytesIO
from types import SimpleNamespace

import pytest
from PIL import Image
from pypdf import PdfReader
from reportlab import rl_config
from reportlab.lib.units import mm
from reportlab.pdfbase import pdfmetrics

from vantiro.core.database import CATEGORY_PHASES
from vantiro.io import sitebook as sb

BEFORE, DURING, AFTER = CATEGORY_PHASES
COLORS = [(200, 60, 40), (40, 160, 90), (30, 90, 200), (220, 200, 30)]


# Temporary folders of the export go where the test can see them.
pytestmark = pytest.mark.usefixtures("private_tempdir")


@pytest.fixture
def project(store, tmp_path):
    db = store
    pid = db.create_project("第1工区 改良工事", contractor="山田建設")
    folder = tmp_path / "data" / "photos" / str(pid)
    folder.mkdir(parents=True)

    def add(station, phase, size=(320, 240), **values):
        n = len(db.list_photos(pid)) + 1
        name = f"IMG_{n:04d}.jpg"
        Image.new("RGB", size, COLORS[(n - 1) % len(COLORS)]).save(folder / name, "JPEG", quality=80)
        fields = dict(file_path=f"photos/{pid}/{name}", original_name=name, bb_station=station, phase=phase,
                      taken_at="2024-05-01T10:00:00+09:00", bb_status="掘削")
        fields.update(values)
        db.add_photo(pid, **fields)
        return db.list_photos(pid)

    def places(count):
        """`count` places of one photo each: one block per place."""
        for k in range(count):
            photos = add(f"No.{k}", BEFORE)
        return photos

    return SimpleNamespace(db=db, id=pid, add=add, places=places, folder=folder,
                           out=tmp_path / "exports" / "台帳_場所.pdf")


def pdf_text(path, first=None):
    args = ["pdftotext", "-layout"] + (["-f", str(first), "-l", str(first)] if first else [])
    return subprocess.run(args + [str(path), "-"], check=True, capture_output=True, text=True).stdout


def leftovers(folder, tmpdir):
    return [n for n in os.listdir(folder) if n.endswith(".part")] + os.listdir(tmpdir)


class Cover:
    def __init__(self, pages=1):
        self.pages, self.calls = pages, []

    def draw_pdf_page(self, c, font):
        self.calls.append(font)
        for k in range(self.pages):
            c.setFont(font, 20)
            c.drawString(100, 500, f"表紙{k + 1}")
            c.showPage()


# -- volumes and pages -----------------------------------------------------------

@pytest.mark.parametrize("blocks, ppv, pages", [
    (7, None, [3]),
    (7, 1, [1, 1, 1]),
    (7, 2, [2, 1]),
    (7, 0, [3]),
    (7, -5, [3]),
    (34, 1, [1] * 12),
])
def test_volumes_pages_and_numbers(project, private_tempdir, blocks, ppv, pages):
    photos = project.places(blocks)
    calls = []
    cover = Cover(pages=2)
    result = sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out), per_page=4,
                                    pages_per_volume=ppv, cover=cover,
                                    progress=lambda d, t: calls.append((d, t)) or True)
    out = str(project.out)
    width = len(str(len(pages)))
    expected = [out] if len(pages) == 1 else [out[:-4] + f"_分冊{k:0{width}d}.pdf" for k in range(1, len(pages) + 1)]
    assert result == expected[0] and result.paths == expected and result.failures == []
    assert sorted(os.listdir(project.out.parent)) == sorted(os.path.basename(p) for p in expected)
    assert [len(PdfReader(p).pages) for p in expected] == [pages[0] + 2] + pages[1:]
    assert cover.calls == ["HeiseiKakuGo-W5"] and calls == [(k, blocks) for k in range(1, blocks + 1)]
    assert leftovers(project.out.parent, private_tempdir) == []
    total, page_no = sum(pages), 0
    for path in expected:
        reader = PdfReader(path)
        assert (reader.metadata.title, reader.metadata.author) == ("工事写真台帳", "Vantiro")
        assert b"ASCII85Decode" not in open(path, "rb").read()
        for page in reader.pages[2 if path == expected[0] else 0:]:
            page_no += 1
            text = page.extract_text()
            assert f"{page_no} / {total}" in text and f"- {page_no} -" in text
    assert page_no == total


def test_ledger_read_back_and_rendered(project, monkeypatch):
    project.add("No.1", BEFORE, comment="転圧状況を確認。\n\n看板レイアウト\nstd_01")
    project.add("No.1", DURING, bb_board_type="material", bb_material="砕石", bb_spec="RC-40")
    photos = project.add("No.2", AFTER, bb_date="2024-06-30")
    monkeypatch.setattr(rl_config, "useA85", 1)
    result = sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out),
                                    header_lines=[("発注者", "見本市"), ("備考", "")])
    assert rl_config.useA85 == 1
    raw = project.out.read_bytes()
    assert b"ASCII85Decode" not in raw and raw.count(b"/DCTDecode") == 3
    text = pdf_text(result)
    for expected in ("工事写真台帳（場所ごと 施工前・施工中・施工後）", "1/1", "工事名: 第1工区 改良工事",
                     "受注者: 山田建設", "発注者: 見本市", "No.1", "［黒板の測点］", "撮り残し: 施工後",
                     "撮り残し: 施工前・施工中", "施工前", "No.1", "施工中", "No.2", "施工後", "No.3",
                     "2024-05-01", "2024-06-30", "掘削", "転圧状況を確認。", "（未撮影）", "-1-"):
        assert expected in text, expected
    assert "砕石\u3000RC-40" in PdfReader(result).pages[0].extract_text()
    assert "看板レイアウト" not in text and "備考" not in text and "(画像なし)" not in text

    png = subprocess.run(["pdftoppm", "-r", "30", "-png", str(result)], check=True, capture_output=True).stdout
    with Image.open(BytesIO(png)) as page:
        px = 30 / 25.4
        rgb = page.convert("RGB")
        assert abs(page.size[0] - 210 * px) <= 1 and abs(page.size[1] - 297 * px) <= 1

        def near(x_mm, y_from_top_mm, colour, tol=20):
            got = rgb.getpixel((int(x_mm * px), int(y_from_top_mm * px)))
            return max(abs(a - b) for a, b in zip(got, colour)) < tol

        assert near(100, 24, (4, 44, 83))           # header band
        assert near(100, 36, (239, 159, 39))        # title bar of the first block
        assert near(43, 70, COLORS[0])              # first photo, first cell
        assert near(105, 70, COLORS[1])             # second photo, second cell
        assert near(166, 70, (255, 255, 255))       # third cell: a stage still to be shot


def test_empty_ledger_writes_one_page_and_keeps_earlier_volumes(project, private_tempdir):
    folder = project.out.parent
    folder.mkdir(parents=True)
    for name in ("台帳_場所_分冊1.pdf", "台帳_場所_分冊2.pdf", "台帳_場所.pdf"):
        (folder / name).write_text("earlier")
    progress, cover = [], Cover()
    result = sb.export_pdf_sitebook(project.db, project.id, [], str(project.out), cover=cover,
                                    progress=lambda *a: progress.append(a), header_lines=[("備考", "空")])
    assert result == str(project.out) and result.paths == [str(project.out)] and result.failures == []
    assert progress == [] and os.listdir(private_tempdir) == []
    assert sorted(os.listdir(folder)) == ["台帳_場所.pdf", "台帳_場所_分冊1.pdf", "台帳_場所_分冊2.pdf"]
    reader = PdfReader(result)
    assert len(reader.pages) == 2
    text = pdf_text(result, 2)
    assert "対象の写真がありません。" in text and "1/1" in text and "備考: 空" in text and "-1-" not in text


def test_empty_ledger_that_fails_keeps_the_earlier_file(project):
    project.out.parent.mkdir(parents=True)
    project.out.write_text("earlier ledger")

    class FailingCover:
        def draw_pdf_page(self, c, font):
            raise RuntimeError("cover failed")

    with pytest.raises(RuntimeError, match="cover failed"):
        sb.export_pdf_sitebook(project.db, project.id, [], str(project.out), cover=FailingCover())
    assert project.out.read_text() == "earlier ledger" and os.listdir(project.out.parent) == ["台帳_場所.pdf"]


def test_missing_and_corrupt_photos_become_failures(project):
    project.add("No.1", BEFORE)
    project.add("No.1", DURING)
    project.add("No.1", AFTER)
    photos = project.add("No.2", BEFORE, file_path="")
    (project.folder / "IMG_0002.jpg").unlink()
    whole = (project.folder / "IMG_0003.jpg").read_bytes()
    (project.folder / "IMG_0003.jpg").write_bytes(whole[:len(whole) // 2])
    result = sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out))
    assert [(f.photo_id, f.no, f.file, f.reason) for f in result.failures] == [
        (photos[1].id, 2, "IMG_0002.jpg", "ファイルが見つかりません"),
        (photos[2].id, 3, "IMG_0003.jpg", "画像データが途中で切れています（破損）"),
        (photos[3].id, 4, "IMG_0004.jpg", "ファイルが見つかりません")]
    text = pdf_text(result)
    assert text.count("(画像なし)") == 3 and "施工前\u3000No.4" in PdfReader(result).pages[0].extract_text()


# -- cancel, commit, clean-up -------------------------------------------------------

def test_a_progress_answer_of_none_cancels_after_the_first_block(project, private_tempdir):
    photos = project.places(5)
    project.out.parent.mkdir(parents=True)
    project.out.write_text("earlier ledger")
    (project.folder / "IMG_0001.jpg").unlink()
    calls = []
    result = sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out),
                                    progress=lambda d, t: calls.append((d, t)))
    assert result == "" and result.paths == [] and calls == [(1, 5)] and [f.no for f in result.failures] == [1]
    assert project.out.read_text() == "earlier ledger" and leftovers(project.out.parent, private_tempdir) == []


def test_cancel_in_volume_two_of_three_changes_no_file(project, private_tempdir):
    photos = project.places(9)
    folder = project.out.parent
    folder.mkdir(parents=True)
    (folder / "台帳_場所_分冊1.pdf").write_text("earlier 1")
    result = sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out), pages_per_volume=1,
                                    progress=lambda d, t: d < 5)
    assert result == "" and os.listdir(folder) == ["台帳_場所_分冊1.pdf"]
    assert (folder / "台帳_場所_分冊1.pdf").read_text() == "earlier 1" and os.listdir(private_tempdir) == []


def test_stale_volumes_go_and_a_held_final_file_stops_the_commit(project, private_tempdir):
    photos = project.places(12)
    folder = project.out.parent
    first = sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out), pages_per_volume=1)
    assert len(first.paths) == 4
    second = sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out))
    assert os.listdir(folder) == ["台帳_場所.pdf"] and second.paths == [str(project.out)]
    os.remove(project.out)
    project.out.mkdir()   # a final path that cannot be written
    with pytest.raises(IsADirectoryError):
        sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out))
    assert os.listdir(folder) == ["台帳_場所.pdf"] and leftovers(folder, private_tempdir) == []


def test_an_error_while_drawing_cleans_up_and_passes_unchanged(project, private_tempdir, monkeypatch):
    photos = project.places(8)
    error = ValueError("host closed")

    def progress(done, total):
        if done == 7:
            raise error
        return True

    with pytest.raises(ValueError) as info:
        sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out), pages_per_volume=1,
                               progress=progress)
    assert info.value is error
    assert leftovers(project.out.parent, private_tempdir) == [] and os.listdir(project.out.parent) == []


# -- geometry on a recording canvas ----------------------------------------------------

class RecordingCanvas:
    made = []

    def __init__(self, path, pagesize=None):
        self.path, self.pagesize, self.calls = path, pagesize, []
        RecordingCanvas.made.append(self)

    def stringWidth(self, text, font, size):
        return pdfmetrics.stringWidth(text, font, size)

    def save(self):
        # Given the open part file, as the library's canvas is.
        self.path.write(b"%PDF-1.4 recorded\n")

    def __getattr__(self, name):
        def record(*args, **kwargs):
            self.calls.append((name, args, kwargs))
        return record


def recorded(monkeypatch, project, photos, **kwargs):
    RecordingCanvas.made = []
    monkeypatch.setattr(sb, "canvas", SimpleNamespace(Canvas=RecordingCanvas))
    result = sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out), **kwargs)
    return RecordingCanvas.made, result


def approx_mm(*values):
    return tuple(pytest.approx(v * mm, abs=1e-6) for v in values)


@pytest.mark.parametrize("comment, img_h, avail_h, captions", [
    ("", 57, 55, (69, 73, 77)),
    ("コメント" * 40, 48, 46, (60, 64, 68)),
])
def test_block_geometry(project, monkeypatch, comment, img_h, avail_h, captions):
    project.add("No.1", BEFORE, size=(4000, 3000), comment=comment)
    project.add("No.1", DURING, size=(300, 400))
    project.add("No.2", BEFORE)
    project.add("No.3", BEFORE)
    photos = project.add("No.4", BEFORE)
    [c], result = recorded(monkeypatch, project, photos, header_lines=[("発注者", "見本市")])
    assert result.failures == []
    rects = [(a, k) for name, a, k in c.calls if name == "rect"]
    assert rects[0] == (approx_mm(15, 264, 180, 18), {"fill": 1, "stroke": 0})        # header band
    assert rects[1] == (approx_mm(15, 262.8, 180, 1.2), {"fill": 1, "stroke": 0})     # gold rule
    bars = [a for a, k in rects if k == {"fill": 1, "stroke": 0} and a[3] == pytest.approx(7 * mm)]
    assert [b[1] + b[3] for b in bars] == list(approx_mm(264, 179, 94, 264))         # block tops, two pages
    frames = [a for a, k in rects if k == {"fill": 0, "stroke": 1}]
    assert len(frames) == 12
    assert [f[0] for f in frames[:3]] == list(approx_mm(15, 76.333333333, 137.666666667))
    assert frames[2][0] + frames[2][2] == pytest.approx(195 * mm)
    assert frames[0][1:] == approx_mm(264 - 8 - img_h, 57.333333333, img_h)

    images = [a for name, a, k in c.calls if name == "drawImage"]
    assert len(images) == 5 and all(not os.path.exists(a[0]) for a in images)
    (_, x, y, w, h), (_, x2, y2, w2, h2) = images[:2]
    area_bottom = 264 - 9 - avail_h
    # 4:3 fills the width of the 55.333 mm area and is centred upright (the
    # prepared JPEG is a whole number of pixels, so the ratio is nearly exact).
    def close(*values):
        return tuple(pytest.approx(v * mm, rel=3e-3) for v in values)

    assert (w, h) == close(55.333333333, 41.5)
    assert x == pytest.approx(16 * mm) and y + h / 2 == pytest.approx((area_bottom + avail_h / 2) * mm)
    # 3:4 fills the height and is centred across.
    assert (w2, h2) == close(avail_h * 0.75, avail_h)
    assert x2 + w2 / 2 == pytest.approx((76.333333333 + 1 + 55.333333333 / 2) * mm)
    assert y2 == pytest.approx((area_bottom) * mm)

    strings = {}
    for name, a, k in c.calls:
        if name in ("drawString", "drawRightString", "drawCentredString"):
            strings.setdefault(a[2], a[:2])
    assert strings[sb.TITLE] == approx_mm(20, 275)
    assert strings["1 / 2"] == approx_mm(190, 275)
    assert strings["工事名: 第1工区 改良工事\u3000受注者: 山田建設"] == approx_mm(20, 270.4)
    assert strings["発注者: 見本市"] == approx_mm(20, 266)
    assert strings["No.1\u3000［黒板の測点］\u3000撮り残し: 施工後"] == approx_mm(17, 264 - 7 + 2.2)
    assert strings["施工前\u3000No.1"] == approx_mm(16, 264 - captions[0])
    assert strings["施工中\u3000No.2"] == approx_mm(15 + 61.333333333 + 1, 264 - captions[0])
    assert strings["（未撮影）"] == approx_mm(137.666666667 + 57.333333333 / 2, 264 - 8 - img_h / 2)
    assert strings["施工後"] == approx_mm(138.666666667, 264 - captions[0])
    assert strings["2024-05-01"] == approx_mm(16, 264 - captions[1])
    assert strings["掘削"] == approx_mm(16, 264 - captions[2])
    assert strings["- 1 -"] == approx_mm(195, 9)
    notes = [a for name, a, k in c.calls if name == "drawString" and a[2] and set(a[2]) <= set("コメント…")]
    if comment:
        assert [n[1] for n in notes] == [pytest.approx((264 - d) * mm) for d in (71.5, 74.5, 77.5)]
        assert notes[-1][2].endswith("…")
    else:
        assert notes == []
    names = [name for name, a, k in c.calls]
    assert names[:4] == ["setTitle", "setAuthor", "setCreator", "setFillColor"]
    assert names.count("showPage") == 2 and names[-1] == "showPage"


def test_cells_without_prepared_image_or_with_broken_ones(project, monkeypatch):
    project.add("No.1", BEFORE)
    project.add("No.1", DURING)
    photos = project.add("No.1", AFTER)
    prepared = iter([sb.printbook._Prepared(src="/x/a.jpg", tmp="/x/a.jpg", width=0, height=10),
                     sb.printbook._Prepared(src="/x/b.jpg", error=OSError("truncated data")),
                     sb.printbook._Prepared(src="/x/c.jpg", tmp="/x/c.jpg", width=100, height=100)])

    class Pool:
        def __init__(self, items, fn):
            self.items = items

        def __iter__(self):
            return self

        def __next__(self):
            return next(prepared)

        def close(self):
            pass

    monkeypatch.setattr(sb, "prefetch", Pool)
    [c], result = recorded(monkeypatch, project, photos)
    assert [(f.no, f.file, f.reason) for f in result.failures] == [
        (1, "IMG_0001.jpg", "画像を処理できません（ZeroDivisionError: float division by zero）"),
        (2, "IMG_0002.jpg", "画像データが途中で切れています（破損）")]
    [(_, x, y, w, h)] = [a for name, a, k in c.calls if name == "drawImage"]
    assert (w, h) == approx_mm(55, 55)     # a small image is scaled up
    centred = [a for name, a, k in c.calls if name == "drawCentredString"]
    assert [a[2] for a in centred] == ["(画像なし)", "(画像なし)"]


def test_image_jobs_are_numbered_cells_in_ledger_order(project, monkeypatch):
    project.add("No.1", BEFORE)
    project.add("No.1", AFTER)
    photos = project.add("No.2", DURING)
    seen = []
    real = sb.printbook._prepare_image

    def prepare(photo, w, h, tmp):
        seen.append((photo.id, os.path.basename(tmp), round(w / mm, 3), round(h / mm, 3)))
        return real(photo, w, h, tmp)

    monkeypatch.setattr(sb.printbook, "_prepare_image", prepare)
    result = sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out))
    assert result.failures == []
    assert sorted(seen) == [(photos[0].id, "photo_1.jpg", 55.333, 55.0), (photos[1].id, "photo_2.jpg", 55.333, 55.0),
                            (photos[2].id, "photo_3.jpg", 55.333, 55.0)]


def test_partial_marks_no_missing_stage(project):
    project.add("No.1", BEFORE)
    photos = project.add("No.2", AFTER)
    pdf = sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out), partial=True)
    book = sb.export_excel_sitebook(project.db, project.id, photos, str(project.out)[:-4] + ".xlsx", partial=True)
    text = pdf_text(pdf)
    assert "（未撮影）" not in text and "撮り残し" not in text and "施工中" not in text.replace(sb.TITLE, "")
    import openpyxl
    ws = openpyxl.load_workbook(book).active
    assert [ws.cell(2, c).value for c in (1, 2, 3)] == [None, None, None]
    assert [ws.cell(3, c).value for c in (1, 2, 3)] == ["施工前\u3000No.1", None, None]
    assert ws.cell(1, 1).value == "No.1\u3000［黒板の測点］"


@pytest.mark.parametrize("proj, extra, expected", [
    (None, [("発注者", "市")], []),
    (SimpleNamespace(name="", contractor=""), [], [("工事名: ", 269)]),
    (SimpleNamespace(name="橋", contractor=None), [], [("工事名: 橋", 269)]),
    (SimpleNamespace(name="橋", contractor="山"), [("a", "b")], [("工事名: 橋\u3000受注者: 山", 270.4), ("a: b", 266)]),
    (SimpleNamespace(name="長" * 200), [], [("cut", 269)]),
])
def test_page_header_lines(project, monkeypatch, proj, extra, expected):
    photos = project.places(1)
    monkeypatch.setattr(project.db, "get_project", lambda pid: proj)
    [c], _ = recorded(monkeypatch, project, photos, header_lines=extra)
    header = []
    for name, a, k in c.calls:
        if name == "drawString" and a[1] > 262 * mm:
            header.append((a[2], round(a[1] / mm, 3)))
    if expected[:1] == [("cut", 269)]:
        fitted = sb.printbook._fit_text(c, "工事名: " + proj.name, "HeiseiKakuGo-W5", 9, 170 * mm)
        assert fitted.endswith("…") and len(fitted) < 100
        expected = [(fitted, 269)]
    assert header == [(sb.TITLE, 275)] + expected
    rects = [a for name, a, k in c.calls if name == "rect"][:2]
    assert rects == [approx_mm(15, 264, 180, 18), approx_mm(15, 262.8, 180, 1.2)]


@pytest.mark.parametrize("value, error", [(0, ZeroDivisionError), (-1, ValueError), (2.5, TypeError)])
def test_a_bad_blocks_per_page_is_a_clear_error(project, monkeypatch, value, error):
    photos = project.places(2)
    monkeypatch.setattr(sb, "_BLOCKS_PER_PAGE", value)
    with pytest.raises(error):
        sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out))
    with pytest.raises(error):
        sb.export_excel_sitebook(project.db, project.id, photos, str(project.out)[:-4] + ".xlsx")


def test_two_blocks_a_page_when_the_module_says_so(project, monkeypatch):
    photos = project.places(3)
    monkeypatch.setattr(sb, "_BLOCKS_PER_PAGE", 2)
    result = sb.export_pdf_sitebook(project.db, project.id, photos, str(project.out))
    assert len(PdfReader(result).pages) == 2
