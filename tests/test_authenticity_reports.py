"""Verification reports: shared texts, the CSV byte for byte, and the PDF read
back with pypdf and pdftotext, rendered with pdftoppm, and measured on a
recording canvas."""
import datetime
import os
import subprocess

import pypdf
import pytest
from reportlab.pdfgen import canvas as rl_canvas

from vantiro.core import authenticity as auth

WHEN = datetime.datetime(2026, 5, 1, 9, 8, 7)
MM = 72 / 25.4


def verdict(no, **kw):
    kw.setdefault("file_name", f"p{no}.jpg")
    kw.setdefault("verdict", auth.V_IMPORT_OK)
    return auth.PhotoVerdict(no, 100 + no, **kw)


def test_report_texts():
    assert auth.REPORT_TITLE == "写真ファイルの照合結果"
    assert len(auth.REPORT_DISCLAIMER) == 181
    assert [(t, len(x)) for t, x in auth.REPORT_NOTES] == [("照合の方法", 149), ("照合結果の意味", 354), ("照合の限界", 351),
                                                          ("発注者との関係", 222)]
    assert auth._CSV_FORMULA_START == "=+-@\t\r＝＋－＠" and len(auth._CSV_SKIPPABLE) == 10


@pytest.mark.parametrize("value,cell", [
    (None, ""), (42, 42), (-7, -7), ("-7", "'-7"), (True, "True"), ("=SUM(A1)", "'=SUM(A1)"), ("＠x", "'＠x"),
    ("\tx", "'\tx"), ("\rx", "'\rx"), ("\u3000＝x", "'\u3000＝x"), ("\u200b+1", "'\u200b+1"), ("\nab", "\nab"),
    ("\n=1", "'\n=1"), ("   ", "   "), ("", ""), ("a=b", "a=b"), ("(欠損)", "(欠損)")])
def test_csv_cell(value, cell):
    assert auth._csv_cell(value) == cell


@pytest.mark.parametrize("name,safe", [(None, "project"), ("", "project"), (" \u3000 ", "project"), ("///", "project"),
                                       (" 第1工区・舗装（仮） ", "第1工区舗装（仮）"), ("A/B:C", "ABC"), ("々ー①Ⅻ", "々ー①Ⅻ")])
def test_safe_name(name, safe):
    assert auth._safe_name(name) == safe


@pytest.mark.parametrize("ext,tail", [("csv", ".csv"), (".CSV", ".csv"), ("..csv", ".csv"), ("xlsx", ".pdf"),
                                      ("", ".pdf"), (" csv", ".pdf")])
def test_default_report_path(store, ext, tail):
    from vantiro.core import paths
    assert auth.default_report_path("", ext) == os.path.join(paths.exports_dir(), "写真照合結果_project" + tail)
    assert auth.default_report_path("現場").endswith("写真照合結果_現場.pdf")


def test_project_name(store):
    p = store.get_project(store.create_project("現場"))
    assert [auth._project_name(x) for x in (None, "名", p, 5)] == ["", "名", "現場", ""]


def test_ledger_line():
    ok = auth.LedgerVerification(count=12, head_seq=12, head_sha256="a" * 64, current_key_id="0123456789abcdef")
    assert auth._ledger_line(ok) == "取込台帳: 記録 12 件・正常・最新記録 12 番 " + "a" * 64 + "・署名鍵 0123456789abcdef"
    assert auth._ledger_line(auth.LedgerVerification()) == "取込台帳: 記録 0 件・正常"
    bad = auth.LedgerVerification(count=2, problems=["P1", "P2"], bad={1: ["x", "y"]})
    assert auth._ledger_line(bad) == "取込台帳: 記録 2 件・異常 3 件（P1／P2）"
    assert auth._ledger_line(auth.LedgerVerification(bad={1: ["x"]})) == "取込台帳: 記録 0 件・異常 1 件"
    assert auth._ledger_line(None) == ""


def test_check_writable():
    assert auth._check_writable([]) == []
    items = [verdict(1)]
    assert auth._check_writable(items) == items and auth._check_writable(items) is not items
    with pytest.raises(ValueError, match="^中断した検証結果は出力できません（もう一度検証してください）$"):
        auth._check_writable(auth.ProjectVerdicts(items, cancelled=True))


def test_records():
    v = verdict(1, sha256="", recorded_sha256="0123456789ab" + "c" * 48 + "wxyz", reasons=["a", "b"])
    assert v.sha256_short == "0123456789ab…wxyz" and v.reason == "a／b"
    assert verdict(1, sha256="x" * 63).sha256_short == "x" * 63 and verdict(1).sha256_short == "—"
    a, b = verdict(1), verdict(2)
    a.reasons.append("x")
    assert b.reasons == []
    pv = auth.ProjectVerdicts(deleted_after_import=((1, "a"),))
    pv.deleted_after_import.append((2, "b"))
    pv.append(a)
    assert len(pv) == 1 and pv[0] is a and not pv.cancelled and pv.ledger is None
    counts = auth.summarize([a, verdict(3, verdict="other"), verdict(4, verdict="other")])
    assert list(counts.items()) == [(auth.V_SIGNED_OK, 0), (auth.V_IMPORT_OK, 1), (auth.V_SUSPECT, 0),
                                    (auth.V_UNVERIFIABLE, 0), ("other", 2)]


# ---------------------------------------------------------------------------
# CSV
# ---------------------------------------------------------------------------

def fixture_verdicts():
    ledger = auth.LedgerVerification(count=3, head_seq=3, head_sha256="f" * 64, current_key_id="0123456789abcdef",
                                     problems=["=問題"], bad={7: ["b", "c"], 3: ["a"]}, warnings=["注意"])
    rows = [verdict(1, file_name='a,"b"', file_rel="photos/1/a.jpg", taken_at="2026-05-01 09:00", source="PC取込",
                    sha256="1" * 64, recorded_sha256="1" * 64, signature="なし", chain="台帳1番 正常",
                    reasons=["取込（x）以後の変更は検出されず。取込前の変更は照合の対象外"]),
            verdict(2, file_name="@b.jpg", sha256="", verdict=auth.V_SUSPECT, reasons=["r1", "r2\nx"])]
    return auth.ProjectVerdicts(rows, project_id=1, ledger=ledger, deleted_after_import=[(9, "-photos/1/z.jpg")])


def test_csv_byte_for_byte(tmp_path):
    path = str(tmp_path / "out" / "r.csv")
    assert auth.write_report_csv(path, "+現場", fixture_verdicts(), generated_at=WHEN) == path
    notes = "".join(f"注記{i},{t},{x}\r\n" for i, (t, x) in enumerate(auth.REPORT_NOTES, start=1))
    expected = (
        "\ufeff写真ファイルの照合結果\r\n"
        "工事名,'+現場\r\n"
        "出力日時,2026-05-01 09:08:07\r\n"
        "対象枚数,2\r\n"
        "集計,撮影端末の署名以後の変更は検出されず,0\r\n"
        "集計,取込台帳の記録以後の変更は検出されず,1\r\n"
        "集計,不一致あり（要確認）,1\r\n"
        "集計,検証不能,0\r\n"
        "取込台帳,記録 3 件・異常 3 件・最新 3 番 ffffffffffffffff,最新記録ハッシュ," + "f" * 64 + ",署名鍵,0123456789abcdef\r\n"
        "取込台帳の問題,'=問題\r\n"
        "取込台帳の記録の問題,3,a\r\n"
        "取込台帳の記録の問題,7,b／c\r\n"
        "取込台帳の注意,注意\r\n"
        "取込後に削除された写真,1\r\n"
        ",9,'-photos/1/z.jpg\r\n"
        f"注記,{auth.REPORT_DISCLAIMER}\r\n" + notes + "\r\n"
        "No.,写真ID,ファイル名,原本パス(data内),撮影日時,出所,SHA-256（現在の原本）,SHA-256（記録）,署名,チェーン,照合結果,理由\r\n"
        "1,101,\"a,\"\"b\"\"\",photos/1/a.jpg,2026-05-01 09:00,PC取込," + "1" * 64 + "," + "1" * 64 +
        ",なし,台帳1番 正常,取込台帳の記録以後の変更は検出されず,取込（x）以後の変更は検出されず。取込前の変更は照合の対象外\r\n"
        "2,102,'@b.jpg,,,,(欠損),,,,不一致あり（要確認）,\"r1／r2\nx\"\r\n")
    with open(path, "rb") as f:
        assert f.read() == expected.encode("utf-8")


def test_csv_plain_list_and_defaults(store, monkeypatch, tmp_path):
    from vantiro.core import paths
    path = auth.write_report_csv(None, None, [], generated_at=WHEN)
    assert path == os.path.join(paths.exports_dir(), "写真照合結果_project.csv")
    lines = open(path, encoding="utf-8-sig", newline="").read().split("\r\n")
    assert lines[1] == "工事名," and lines[3] == "対象枚数,0" and lines[-2].startswith("No.,写真ID") and lines[-1] == ""
    assert not any(x.startswith("取込台帳") for x in lines)
    monkeypatch.chdir(tmp_path)
    assert auth.write_report_csv("bare.csv", "x", [], ledger=auth.LedgerVerification()) == "bare.csv"
    text = open(tmp_path / "bare.csv", encoding="utf-8-sig", newline="").read()
    assert "取込台帳,記録 0 件・正常,最新記録ハッシュ,,署名鍵,\r\n" in text


def test_cancelled_reports_leave_earlier_files(tmp_path):
    cancelled = auth.ProjectVerdicts([verdict(1)], cancelled=True)
    for write, name in ((auth.write_report_csv, "r.csv"), (auth.write_report_pdf, "r.pdf")):
        path = tmp_path / "new" / name
        with pytest.raises(ValueError, match="中断した検証結果"):
            write(str(path), None, cancelled)
        assert not (tmp_path / "new").exists()
        earlier = tmp_path / name
        earlier.write_bytes(b"earlier")
        with pytest.raises(ValueError):
            write(str(earlier), None, cancelled)
        assert earlier.read_bytes() == b"earlier"


def test_failed_pdf_keeps_earlier_report(tmp_path, monkeypatch):
    path = tmp_path / "r.pdf"
    path.write_bytes(b"earlier")

    def broken(self):
        raise RuntimeError("drawing failed")
    monkeypatch.setattr(auth.ReportPageContext, "draw_footer", broken)
    with pytest.raises(RuntimeError, match="drawing failed"):
        auth.write_report_pdf(str(path), None, [verdict(1)])
    assert path.read_bytes() == b"earlier" and os.listdir(tmp_path) == ["r.pdf"]


# ---------------------------------------------------------------------------
# PDF
# ---------------------------------------------------------------------------

def pdftext(path):
    """The text as poppler reads it, and as pypdf reads it (which keeps blanks)."""
    poppler = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return poppler + "\n".join(page.extract_text() for page in pypdf.PdfReader(str(path)).pages)


def test_pdf_read_back(tmp_path):
    path = tmp_path / "a" / "r.pdf"
    vs = fixture_verdicts()
    assert auth.write_report_pdf(str(path), "第1工区", vs, None, WHEN) == str(path)
    reader = pypdf.PdfReader(str(path))
    assert len(reader.pages) == 2 and reader.metadata.title == "写真ファイルの照合結果"
    assert [round(float(x)) for x in reader.pages[0].mediabox[2:]] == [842, 595]
    text = pdftext(path)
    for t in ("写真ファイルの照合結果", "1 / 2", "2 / 2", "工事名: 第1工区", "出力日時: 2026-05-01 09:08　対象: 2枚　取込後に削除された写真: 1枚",
              "不一致あり（要確認） 1枚", "取込台帳: 記録 3 件・異常 3 件", "1111111111111111…1111".replace("1111111111111111", "111111111111"),
              "注記", "1. 照合の方法", "4. 発注者との関係", "取込台帳の問題・注意（全文）", "問題: 記録 3 番 — a", "問題: 記録 7 番 — b／c",
              "注意: 注意", "(欠損)".replace("(欠損)", "—")):
        assert t in text, t
    assert text.index("問題: =問題") < text.index("問題: 記録 3 番") < text.index("問題: 記録 7 番") < text.index("注意: 注意")


def test_pdf_empty_and_rendered(tmp_path):
    path = tmp_path / "r.pdf"
    auth.write_report_pdf(str(path), None, [], generated_at=WHEN)
    text = pdftext(path)
    assert "対象の写真がありません。" in text and "工事名: —" in text and "対象: 0枚" in text
    assert "取込台帳の問題・注意（全文）" not in text and len(pypdf.PdfReader(str(path)).pages) == 2
    subprocess.run(["pdftoppm", "-r", "40", "-f", "1", "-l", "1", "-png", str(path), str(tmp_path / "page")], check=True)
    from PIL import Image
    with Image.open(tmp_path / "page-1.png") as im:
        assert im.size == (468, 331)
        px = im.convert("RGB")
        # The navy title band near the top-left, white paper in the middle.
        assert px.getpixel((400, 22)) == (4, 44, 83) and px.getpixel((234, 250)) == (255, 255, 255)


@pytest.mark.parametrize("n,pages", [(16, 2), (17, 3), (33, 4)])
def test_pdf_paging_rows(tmp_path, n, pages):
    path = tmp_path / "r.pdf"
    auth.write_report_pdf(str(path), "x", [verdict(i + 1) for i in range(n)], generated_at=WHEN)
    assert len(pypdf.PdfReader(str(path)).pages) == pages == auth.report_pdf_page_count(n)


def test_pdf_long_notes_continue(tmp_path):
    ledger = auth.LedgerVerification(problems=[f"問題その{i}" for i in range(60)])
    path = tmp_path / "r.pdf"
    auth.write_report_pdf(str(path), "x", [verdict(1)], ledger, WHEN)
    reader = pypdf.PdfReader(str(path))
    assert len(reader.pages) > auth.report_pdf_page_count(1)
    text = pdftext(path)
    assert "注記（続き）" in text and f"1 / {len(reader.pages)}" in text and "問題: 問題その59" in text


class Recording(rl_canvas.Canvas):
    """A canvas that keeps every rectangle and text it draws."""
    log = []

    def rect(self, x, y, w, h, stroke=1, fill=0):
        Recording.log.append(("rect", round(x / MM, 3), round(y / MM, 3), round(w / MM, 3), round(h / MM, 3), fill))
        super().rect(x, y, w, h, stroke=stroke, fill=fill)

    def drawString(self, x, y, text, *a, **k):
        Recording.log.append(("text", round(x / MM, 3), round(y / MM, 3), text))
        super().drawString(x, y, text, *a, **k)

    def drawCentredString(self, x, y, text, *a, **k):
        Recording.log.append(("centre", round(x / MM, 3), round(y / MM, 3), text))
        super().drawCentredString(x, y, text, *a, **k)

    def drawRightString(self, x, y, text, *a, **k):
        Recording.log.append(("right", round(x / MM, 3), round(y / MM, 3), text))
        super().drawRightString(x, y, text, *a, **k)


def test_pdf_geometry(tmp_path, monkeypatch):
    Recording.log = []
    monkeypatch.setattr(rl_canvas, "Canvas", Recording)
    long_reason = "理由がとても長い。" * 40
    rows = [verdict(1, taken_at="2026-05-01 09:00:00+09:00", verdict=auth.V_SUSPECT, reasons=[long_reason],
                    file_name="とても長いファイル名" * 10),
            verdict(2, verdict=auth.V_UNVERIFIABLE), verdict(3)]
    auth.write_report_pdf(str(tmp_path / "r.pdf"), "現場", rows, auth.LedgerVerification(), WHEN)
    log = Recording.log
    title = ("text", 14.0, 193.7, "写真ファイルの照合結果")
    first_page = log[:[i for i, e in enumerate(log) if e == title][1]]
    # Title band, accent strip and column-header row.
    assert ("rect", 10.0, 191.0, 277.0, 9.0, 1) in first_page
    assert ("rect", 10.0, 169.8, 277.0, 1.2, 1) in first_page
    assert ("rect", 10.0, 162.8, 277.0, 7.0, 1) in first_page
    assert ("text", 14.0, 193.7, "写真ファイルの照合結果") in first_page
    assert ("right", 283.0, 194.0, "1 / 2") in first_page
    info = [e for e in first_page if e[0] == "text" and e[1] == 11.0]
    assert [e[2] for e in info] == [186.4, 181.6, 176.8, 172.0]
    assert info[3][3] == "取込台帳: 記録 0 件・正常"
    # Row backgrounds: suspect and unverifiable rows only, full width.
    bgs = [e for e in first_page if e[0] == "rect" and e[5] == 1 and e[4] == 8.4]
    assert [e[2] for e in bgs] == [154.4, 146.0]
    # Shooting time in two lines, reason cut to three lines ending in "…".
    date_lines = [e for e in first_page if e[0] == "text" and e[3] in ("2026-05-01", "09:00:00+09:00")]
    assert len(date_lines) == 2 and round(date_lines[0][2] - date_lines[1][2], 3) == 3.0
    reason_x = round(10 + 277 * 0.75 + 0.8, 3)
    reason = [e for e in first_page if e[0] == "text" and e[1] == reason_x and e[2] > 154.4 and e[2] < 162.8]
    assert len(reason) == 3 and reason[-1][3].endswith("…")
    name = [e for e in first_page if e[0] == "text" and e[1] == round(10 + 277 * 0.035 + 0.8, 3) and e[2] > 154.4 and e[2] < 162.8]
    assert len(name) == 2 and name[-1][3].endswith("…")
    # Footer: disclaimer in two lines and the note.
    footer = [e for e in first_page if e[0] == "text" and e[1] == 10.0]
    assert [e[2] for e in footer] == [17.6, 14.5, 11.4]


def test_page_context_operations(tmp_path):
    c = rl_canvas.Canvas(str(tmp_path / "x.pdf"))
    from vantiro.io import printbook
    ctx = auth.ReportPageContext(c=c, font=printbook._ensure_font(), mm=MM, row_h=8.4 * MM, counts={auth.V_SUSPECT: 2},
                                 fit_text=printbook._fit_text, wrap_text=printbook._wrap_text)
    assert ctx.verdict_count_texts == [f"{auth.V_SIGNED_OK} 0枚", f"{auth.V_IMPORT_OK} 0枚", f"{auth.V_SUSPECT} 2枚",
                                       f"{auth.V_UNVERIFIABLE} 0枚"]
    ctx.draw_lines([], 0, 100, 6.8, 3.0)
    lv = auth.LedgerVerification(problems=["p"], warnings=["w"], bad={12: ["x", "y"], 3: ["z"]})
    assert auth._ledger_issue_lines(lv) == ["問題: p", "問題: 記録 3 番 — z", "問題: 記録 12 番 — x／y", "注意: w"]
    assert auth._ledger_issue_lines(None) == [] and auth._ledger_issue_lines(auth.LedgerVerification()) == []


@pytest.mark.parametrize("n,pages", [(0, 2), (1, 2), (16, 2), (17, 3), (32, 3), (33, 4), (-5, 2), (16.9, 2)])
def test_page_count(n, pages):
    assert auth.report_pdf_rows_per_page() == 16 and auth.report_pdf_page_count(n) == pages


def test_pdf_library_bound_only_when_writing(tmp_path):
    from conftest import run_python
    code = (
        "import sys, datetime\n"
        "import vantiro.core.authenticity as a\n"
        "print(any(m.startswith('reportlab') for m in sys.modules), 'vantiro.io.printbook' in sys.modules)\n"
        f"a.write_report_pdf({str(tmp_path / 'r.pdf')!r}, None, [])\n"
        "print(any(m.startswith('reportlab') for m in sys.modules), 'vantiro.io.printbook' in sys.modules)\n")
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["False", "False", "True", "True"]
