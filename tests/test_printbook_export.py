"""PDF photo ledger export: page geometry on a recording canvas, volumes,
cancel, failures, commit and stale volumes, clean-up, and the real PDFs read
back with pypdf, pdftotext and pdftoppm."""
import os
import shutil
import subprocess
from types import SimpleNamespace

import pytest
from PIL import Image
from pypdf import PdfReader
from reportlab import rl_config
from reportlab.lib.units import mm
from reportlab.pdfbase import pdfmetrics

from vantiro.io import printbook as pb

COLORS = [(200, 60, 40), (40, 160, 90), (30, 90, 200), (220, 200, 30)]


# Temporary folders of the export go where the test can see them.
pytestmark = pytest.mark.usefixtures("private_tempdir")


@pytest.fixture
def project(store, tmp_path):
    """A project with categories and a maker of real JPEG photos."""
    db = store
    pid = db.create_project("第1工区（北）新築工事", work_type="舗装工", contractor="山田建設",
                            period_start="2024-04-01", period_end="2024-09-30")
    cat = db.add_category(pid, "舗装工")
    sub = db.add_category(pid, "路盤", cat)
    folder = tmp_path / "data" / "photos" / str(pid)
    folder.mkdir(parents=True)

    def add(count, **values):
        for n in range(count):
            name = f"IMG_{len(db.list_photos(pid)) + 1:04d}.jpg"
            Image.new("RGB", (320, 240), COLORS[n % len(COLORS)]).save(folder / name, "JPEG", quality=80)
            fields = dict(file_path=f"photos/{pid}/{name}", original_name=name, category_id=sub,
                          phase="施工中", kind="出来形", taken_at="2024-05-01T10:00:00+09:00",
                          bb_station=f"No.{n}+5.0", comment=f"コメント{n + 1}")
            fields.update(values)
            db.add_photo(pid, **fields)
        return db.list_photos(pid)

    return SimpleNamespace(db=db, id=pid, add=add, folder=folder, out=tmp_path / "exports" / "写真台帳_A.pdf")


def pdf_text(path, first=None, last=None):
    args = ["pdftotext", "-layout"]
    if first:
        args += ["-f", str(first), "-l", str(last or first)]
    return subprocess.run(args + [str(path), "-"], check=True, capture_output=True, text=True).stdout


def leftovers(folder, tmpdir):
    return [n for n in os.listdir(folder) if n.endswith(".part")] + os.listdir(tmpdir)


class Cover:
    def __init__(self):
        self.calls = []

    def draw_pdf_page(self, c, font):
        self.calls.append(font)
        c.setFont(font, 20)
        c.drawString(100, 500, "表紙　工事写真台帳")
        c.showPage()


# -- volumes and pages ----------------------------------------------------------

@pytest.mark.parametrize("n, per_page, ppv, pages", [
    (7, 2, None, [4]),
    (7, 3, 2, [2, 1]),
    (7, 4, None, [2]),
    (36, 2, 5, [5, 5, 5, 3]),
    (36, 3, None, [12]),
    (36, 4, 0, [9]),
    (36, 4, -5, [9]),
    (36, 3, 1, [1] * 12),
    (7, 5, None, [3]),
    (7, 0, None, [3]),
])
def test_volumes_names_and_page_counts(project, private_tempdir, n, per_page, ppv, pages):
    photos = project.add(n)
    calls = []
    cover = Cover()
    result = pb.export_printbook(project.db, project.id, photos, str(project.out), per_page=per_page,
                                 pages_per_volume=ppv, cover=cover, progress=lambda d, t: calls.append((d, t)) or 1,
                                 header_lines=[("工種", "舗装工"), ("備考", "")])
    out = str(project.out)
    if len(pages) == 1:
        expected = [out]
    else:
        width = len(str(len(pages)))
        expected = [out[:-4] + f"_分冊{k:0{width}d}.pdf" for k in range(1, len(pages) + 1)]
    assert result == expected[0] and result.paths == expected and result.failures == []
    assert sorted(os.listdir(project.out.parent)) == sorted(os.path.basename(p) for p in expected)
    assert [len(PdfReader(p).pages) for p in expected] == [pages[0] + 1] + pages[1:]   # the cover page
    assert cover.calls == ["HeiseiKakuGo-W5"]
    assert calls == [(k, n) for k in range(1, n + 1)]
    assert leftovers(project.out.parent, private_tempdir) == []
    for path in expected:
        assert b"ASCII85Decode" not in open(path, "rb").read()
        info = PdfReader(path).metadata
        assert (info.title, info.author, info.creator) == ("工事写真台帳", "Vantiro", "Vantiro")
    total = sum(pages)
    last = PdfReader(expected[-1])
    assert f"{total} / {total}" in last.pages[-1].extract_text()
    assert f"- {total} -" in last.pages[-1].extract_text()


def test_ledger_pdf_content_read_back(project, monkeypatch):
    project.add(4, comment="路盤の転圧状況。\n\n看板レイアウト\nstd_01")
    photos = project.add(1, bb_board_type="material", bb_material="砕石", bb_spec="RC-40", bb_station="",
                          comment="")
    monkeypatch.setattr(rl_config, "useA85", 1)
    result = pb.export_printbook(project.db, project.id, photos, str(project.out),
                                 header_lines=[("工種", "舗装工"), ("備考", "")])
    assert rl_config.useA85 == 1
    raw = project.out.read_bytes()
    assert b"ASCII85Decode" not in raw and b"/DCTDecode" in raw
    reader = PdfReader(result)
    info = reader.metadata
    assert (info.title, info.author, info.creator) == ("工事写真台帳", "Vantiro", "Vantiro")
    assert len(reader.pages) == 2
    text = pdf_text(result, 1)
    assert "1 / 2" in reader.pages[0].extract_text()
    for expected in ("工事写真台帳", "工事名: 第1工区（北）新築工事", "工種: 舗装工", "受注者: 山田建設",
                     "工期: 2024-04-01〜2024-09-30", "工種: 舗装工", "工事項目", "舗装工 / 路盤",
                     "施工中／出来形", "2024-05-01", "No.0+5.0", "路盤の転圧状況。", "-1-"):
        assert expected in text, expected
    assert "看板レイアウト" not in text and "備考" not in text and "(画像なし)" not in text
    page2 = pdf_text(result, 2)
    assert "品名・規格" in page2 and "砕石" in page2 and page2.count("測点") == 2   # two empty cells
    assert "砕石\u3000RC-40" in reader.pages[1].extract_text()

    png = subprocess.run(["pdftoppm", "-r", "30", "-f", "1", "-l", "1", "-png", str(result)],
                         check=True, capture_output=True).stdout
    from io import BytesIO
    with Image.open(BytesIO(png)) as page:
        px = 30 / 25.4
        assert abs(page.size[0] - 210 * px) <= 1 and abs(page.size[1] - 297 * px) <= 1
        # Inside the header band, in its 5 mm left padding where no text is drawn.
        band = page.convert("RGB").getpixel((int(17.5 * px), int(25 * px)))
        assert max(abs(a - b) for a, b in zip(band, (4, 44, 83))) < 12
        image = page.convert("RGB").getpixel((int(60 * px), int(75 * px)))   # inside the first photo
        assert max(abs(a - b) for a, b in zip(image, COLORS[0])) < 20


def test_export_without_photos(project, private_tempdir, monkeypatch):
    old = project.out.parent
    old.mkdir(parents=True)
    for name in ("写真台帳_A_分冊1.pdf", "写真台帳_A_分冊2.pdf", "Ledger.pdf"):
        (old / name).write_text("earlier")
    cover = Cover()
    progress = []
    for photos in ([], None):
        result = pb.export_printbook(project.db, project.id, photos, str(project.out), cover=cover,
                                     progress=lambda *a: progress.append(a))
        assert result == str(project.out) and result.paths == [str(project.out)] and result.failures == []
    assert progress == [] and private_tempdir.exists() and os.listdir(private_tempdir) == []
    assert sorted(os.listdir(old)) == ["Ledger.pdf", "写真台帳_A.pdf"]
    reader = PdfReader(result)
    assert len(reader.pages) == 2 and reader.metadata.title == "工事写真台帳"
    assert b"ASCII85Decode" not in project.out.read_bytes()
    text = pdf_text(result, 2)
    assert "対象の写真がありません。" in text and "工事名: 第1工区（北）新築工事" in text
    assert "1 / 1" in reader.pages[1].extract_text()


def test_export_without_photos_keeps_the_earlier_ledger_when_writing_fails(project):
    project.out.parent.mkdir(parents=True)
    project.out.write_text("earlier ledger")

    class FailingCover:
        def draw_pdf_page(self, c, font):
            raise RuntimeError("cover failed")

    with pytest.raises(RuntimeError, match="cover failed"):
        pb.export_printbook(project.db, project.id, [], str(project.out), cover=FailingCover())
    assert project.out.read_text() == "earlier ledger"
    assert os.listdir(project.out.parent) == ["写真台帳_A.pdf"]


@pytest.mark.parametrize("with_photos", [False, True])
def test_a_folder_at_the_final_path_fails_and_leaves_nothing(project, private_tempdir, with_photos):
    project.out.mkdir(parents=True)
    photos = project.add(4) if with_photos else []
    with pytest.raises(IsADirectoryError):
        pb.export_printbook(project.db, project.id, photos, str(project.out))
    assert os.listdir(project.out.parent) == ["写真台帳_A.pdf"] and project.out.is_dir()
    assert leftovers(project.out.parent, private_tempdir) == []


def test_output_path_without_folder_writes_into_the_current_folder(project, tmp_path, monkeypatch):
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    for photos in ([], project.add(2)):
        result = pb.export_printbook(project.db, project.id, photos, "ledger.pdf")
        assert result == "ledger.pdf" and len(PdfReader(work / "ledger.pdf").pages) == 1


def test_missing_and_corrupt_photos_become_failures(project):
    photos = project.add(3)
    (project.folder / "IMG_0002.jpg").unlink()
    whole = (project.folder / "IMG_0003.jpg").read_bytes()
    (project.folder / "IMG_0003.jpg").write_bytes(whole[:len(whole) // 2])
    photos = project.add(1, file_path="")
    result = pb.export_printbook(project.db, project.id, photos, str(project.out), per_page=2)
    assert [(f.photo_id, f.no, f.file) for f in result.failures] == [
        (photos[1].id, 2, "IMG_0002.jpg"), (photos[2].id, 3, "IMG_0003.jpg"), (photos[3].id, 4, "IMG_0004.jpg")]
    assert result.failures[0].reason == "ファイルが見つかりません"
    assert result.failures[1].reason == "画像データが途中で切れています（破損）"
    assert result.failures[2].reason == "ファイルが見つかりません"
    text = pdf_text(result)
    assert text.count("(画像なし)") == 3


def test_an_importer_error_ends_the_export_after_clean_up(project, private_tempdir, monkeypatch):
    photos = project.add(8)
    real = pb.importer.absolute_path

    def absolute_path(photo, field):
        if photo.id == photos[5].id:
            raise PermissionError("store locked")
        return real(photo, field)

    monkeypatch.setattr(pb, "importer", SimpleNamespace(absolute_path=absolute_path))
    project.out.parent.mkdir(parents=True)
    with pytest.raises(PermissionError, match="store locked"):
        pb.export_printbook(project.db, project.id, photos, str(project.out), pages_per_volume=1)
    assert leftovers(project.out.parent, private_tempdir) == [] and os.listdir(project.out.parent) == []


# -- cancel ---------------------------------------------------------------------

def test_a_progress_answer_of_none_cancels_after_the_first_photo(project, private_tempdir):
    photos = project.add(5)
    project.out.parent.mkdir(parents=True)
    project.out.write_text("earlier ledger")
    (project.folder / "IMG_0001.jpg").unlink()
    calls = []
    result = pb.export_printbook(project.db, project.id, photos, str(project.out),
                                 progress=lambda d, t: calls.append((d, t)))
    assert result == "" and not result and result.paths == [] and calls == [(1, 5)]
    assert [f.no for f in result.failures] == [1]
    assert project.out.read_text() == "earlier ledger"
    assert leftovers(project.out.parent, private_tempdir) == []


@pytest.mark.parametrize("stop_at", [5, 13])
def test_cancel_in_a_later_volume_writes_and_removes_nothing(project, private_tempdir, stop_at):
    photos = project.add(13)
    folder = project.out.parent
    folder.mkdir(parents=True)
    for name in ("写真台帳_A.pdf", "写真台帳_A_分冊1.pdf", "写真台帳_A_分冊9.pdf"):
        (folder / name).write_text("earlier " + name)
    result = pb.export_printbook(project.db, project.id, photos, str(project.out), pages_per_volume=2,
                                 progress=lambda d, t: d != stop_at)
    assert result == "" and result.failures == []
    assert sorted(os.listdir(folder)) == ["写真台帳_A.pdf", "写真台帳_A_分冊1.pdf", "写真台帳_A_分冊9.pdf"]
    assert (folder / "写真台帳_A_分冊1.pdf").read_text() == "earlier 写真台帳_A_分冊1.pdf"
    assert leftovers(folder, private_tempdir) == []


# -- commit, stale volumes, clean-up ---------------------------------------------

def test_later_exports_remove_stale_volumes_case_sensitively(project):
    photos = project.add(12)
    folder = project.out.parent
    folder.mkdir(parents=True)
    (folder / "写真台帳_a.PDF").write_text("someone else's file")
    first = pb.export_printbook(project.db, project.id, photos, str(project.out), pages_per_volume=1)
    assert len(first.paths) == 4
    second = pb.export_printbook(project.db, project.id, photos, str(project.out), pages_per_volume=3)
    assert sorted(os.listdir(folder)) == ["写真台帳_A_分冊1.pdf", "写真台帳_A_分冊2.pdf", "写真台帳_a.PDF"]
    assert [len(PdfReader(p).pages) for p in second.paths] == [3, 1]
    third = pb.export_printbook(project.db, project.id, photos, str(project.out))
    assert third.paths == [str(project.out)]
    assert sorted(os.listdir(folder)) == ["写真台帳_A.pdf", "写真台帳_a.PDF"]


def test_clean_up_runs_every_step_and_the_first_error_wins(project, private_tempdir, monkeypatch):
    photos = project.add(7)
    folder = project.out.parent
    removed = []

    def failing_rmtree(path, *args, **kwargs):
        removed.append(path)
        shutil.rmtree(path)
        raise OSError("temporary folder busy")

    monkeypatch.setattr(pb, "shutil", SimpleNamespace(rmtree=failing_rmtree))

    def progress(done, total):
        if done == 7:
            raise ValueError("host closed")
        return True

    with pytest.raises(ValueError, match="host closed"):
        pb.export_printbook(project.db, project.id, photos, str(project.out), pages_per_volume=1,
                            progress=progress)
    assert len(removed) == 1 and os.listdir(folder) == [] and os.listdir(private_tempdir) == []

    # Without an earlier error, the clean-up's own error reaches the caller, after the commit.
    with pytest.raises(OSError, match="temporary folder busy"):
        pb.export_printbook(project.db, project.id, photos, str(project.out), pages_per_volume=1)
    assert sorted(os.listdir(folder)) == [f"写真台帳_A_分冊{k}.pdf" for k in range(1, 4)]


def test_the_image_pool_runs_on_ledger_threads_and_is_shut_down(project, monkeypatch):
    import threading

    photos = project.add(9)
    seen = set()
    real = pb._prepare_image

    def prepare(*args):
        seen.add(threading.current_thread().name.split("_")[0:2] == ["ledger", "img"])
        return real(*args)

    monkeypatch.setattr(pb, "_prepare_image", prepare)
    before = threading.active_count()
    pb.export_printbook(project.db, project.id, photos, str(project.out))
    assert seen == {True} and threading.active_count() == before


# -- page geometry on a recording canvas ------------------------------------------

class RecordingCanvas:
    def __init__(self, path, pagesize=None):
        self.path = path
        self.pagesize = pagesize
        self.calls = []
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
    monkeypatch.setattr(pb, "canvas", SimpleNamespace(Canvas=RecordingCanvas))
    result = pb.export_printbook(project.db, project.id, photos, str(project.out), **kwargs)
    return RecordingCanvas.made, result


def approx_mm(values):
    return [pytest.approx(v * mm, abs=1e-6) for v in values]


@pytest.mark.parametrize("per_page, tops, cell_h, row_h, comment_h, max_lines", [
    (2, [264, 136.5], 121.5, 8.5, 62, 16),
    (3, [264, 179, 94], 79, 79 * 0.5 / 7, 39.5, 10),
    (4, [264, 200.25, 136.5, 72.75], 57.75, 4.125, 28.875, 7),
])
def test_page_geometry(project, monkeypatch, per_page, tops, cell_h, row_h, comment_h, max_lines):
    photos = project.add(1, comment="長" * 2000)
    [c], _ = recorded(monkeypatch, project, photos, per_page=per_page, header_lines=[("備考", "試験")])
    rects = [(a, k) for name, a, k in c.calls if name == "rect"]
    assert rects[0] == (tuple(approx_mm([15, 264, 180, 18])), {"fill": 1, "stroke": 0})      # header band
    assert rects[1] == (tuple(approx_mm([15, 262.8, 180, 1.2])), {"fill": 1, "stroke": 0})   # gold rule
    frames = [a for a, k in rects if k == {"fill": 0, "stroke": 1} and a[2] == pytest.approx(93.6 * mm)]
    assert [f[1] + f[3] for f in frames] == approx_mm(tops)
    assert [f[3] for f in frames] == approx_mm([cell_h] * per_page)
    rows = [a for a, k in rects if k == {"fill": 0, "stroke": 1} and a[2] == pytest.approx(80.4 * mm)]
    assert [r[3] for r in rows[:8]] == approx_mm([row_h] * 7 + [comment_h])
    assert all(r[0] == pytest.approx(114.6 * mm) for r in rows)

    # The image: a 4:3 picture in the first frame's box of 91.6 mm by cell_h - 2 mm, centred.
    [(path, x, y, w, h)] = [a for name, a, k in c.calls if name == "drawImage"]
    avail_h = cell_h - 2
    scale = min(91.6 / 1, avail_h / 0.75)
    assert (w, h) == pytest.approx((scale * mm, scale * 0.75 * mm), rel=2e-3)
    assert x + w / 2 == pytest.approx((15 + 1 + 91.6 / 2) * mm)
    assert y + h / 2 == pytest.approx((264 - cell_h + 1 + avail_h / 2) * mm)
    assert os.path.basename(path) == "photo_1.jpg" and not os.path.exists(path)

    strings = [a for name, a, k in c.calls if name == "drawString"]
    comment = [s for s in strings if s[2].startswith("長") or s[2] == "…"]
    assert len(comment) == max_lines and comment[-1][2].endswith("…")
    first_comment_top = 264 - 7 * row_h
    assert comment[0][:2] == tuple(approx_mm([138.1, first_comment_top - 3.2]))
    assert [b[1] - a[1] for a, b in zip(comment, comment[1:])] == pytest.approx([-10.5] * (max_lines - 1))
    texts = {}
    for s in strings:
        texts.setdefault(s[2], s[:2])   # where each text is drawn first
    assert texts["工事写真台帳"] == tuple(approx_mm([20, 275]))
    assert texts["備考: 試験"] == tuple(approx_mm([20, 266]))
    assert texts["工事名: 第1工区（北）新築工事　工種: 舗装工　受注者: 山田建設"] == tuple(approx_mm([20, 270.4]))
    assert texts["No."] == (pytest.approx((114.6 + 1.5) * mm), pytest.approx((264 - row_h / 2) * mm - 2.6))
    right = {a[2]: a[:2] for name, a, k in c.calls if name == "drawRightString"}
    assert right["1 / 1"] == tuple(approx_mm([190, 275]))
    assert right["工期: 2024-04-01〜2024-09-30"] == tuple(approx_mm([190, 270.4]))
    assert right["- 1 -"] == tuple(approx_mm([195, 9]))
    names = [name for name, a, k in c.calls]
    assert names[:4] == ["setTitle", "setAuthor", "setCreator", "setFillColor"]
    assert names[-2:] == ["drawRightString", "showPage"]
    assert ("setLineWidth", (0.7,), {}) in c.calls and ("setLineWidth", (0.5,), {}) in c.calls


def test_header_without_project_record_and_cells_without_image(project, monkeypatch):
    photos = project.add(2, bb_title="写真の工事名")
    monkeypatch.setattr(project.db, "get_project", lambda pid: None)
    prepared = iter([pb._Prepared(src="/x/a.jpg", tmp="/x/a.jpg", width=0, height=10),
                     pb._Prepared(src="/x/b.jpg", error=OSError("truncated data at the end"))])

    class Pool:
        def __init__(self, items, fn):
            pass

        def __iter__(self):
            return self

        def __next__(self):
            return next(prepared)

        def close(self):
            pass

    monkeypatch.setattr(pb, "prefetch", Pool)
    [c], result = recorded(monkeypatch, project, photos, header_lines=[("備考", "見えない")])
    assert [f.reason for f in result.failures] == [
        "画像を処理できません（ZeroDivisionError: float division by zero）", "画像データが途中で切れています（破損）"]
    assert [f.file for f in result.failures] == ["IMG_0001.jpg", "IMG_0002.jpg"]
    strings = [a[2] for name, a, k in c.calls if name in ("drawString", "drawRightString", "drawCentredString")]
    assert "工事写真台帳" in strings and "1 / 1" in strings and "備考: 見えない" not in strings
    assert not any(s.startswith("工事名: ") or s.startswith("工期") for s in strings)
    assert strings.count("写真の工事名") == 2 and strings.count("(画像なし)") == 2
    assert strings.count("測点") == 3   # one empty cell
    assert [name for name, a, k in c.calls].count("drawImage") == 0
    placeholders = [a[:2] for name, a, k in c.calls if name == "drawCentredString"]
    assert placeholders == [tuple(approx_mm([61.8, 224.5])), tuple(approx_mm([61.8, 139.5]))]   # frame centres
