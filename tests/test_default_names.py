"""Default output names fit the file system's 255-byte name limit together
with every name that their writer derives from them (a PDF volume's
"_分冊NNN" and its ".part", a workbook's ".headers.part"): only the end of the
project name is cut, at a character boundary, and only as far as needed, so a
name that fits stays exactly what it was. A real export to each default path
of a 90-character project name is read back with pdftotext and openpyxl."""
import csv
import os
import subprocess

import openpyxl
import pytest
from PIL import Image

from vantiro.core import authenticity
from vantiro.io import gridbook, printbook, sitebook

NAME_MAX = 255
LONG_NAME = ("北陸新幹線高架橋耐震補強工事（第三工区）ならびに付帯する排水施設改良その他工事" * 3)[:90]


def volume_part(name):   # the longest volume name, three-digit number, as its ".part" file
    stem, ext = os.path.splitext(name)
    return stem + "_分冊999" + ext + ".part"


def workbook_part(name):
    return name + ".headers.part"


# default -> (the proposal for a name, the text before and after the project
# name in the file name, the longest name that its writer derives from it)
DEFAULTS = {
    "report csv": (lambda n: authenticity.default_report_path(n, "csv"), "写真照合結果_", ".csv", lambda n: n),
    "report pdf": (lambda n: authenticity.default_report_path(n, "pdf"), "写真照合結果_", ".pdf", lambda n: n),
    "printbook": (printbook.default_pdf_path, "写真台帳_", ".pdf", volume_part),
    "gridbook": (gridbook.default_excel_path, "写真台帳_", ".xlsx", workbook_part),
    "sitebook pdf": (sitebook.default_pdf_path, "写真台帳_", "_場所3枚組.pdf", volume_part),
    "sitebook workbook": (sitebook.default_excel_path, "写真台帳_", "_場所3枚組.xlsx", workbook_part),
}


def size(name):
    return len(name.encode("utf-8"))


def expected_name(prefix, stem, suffix, derive):
    """The whole name when it fits, else the longest cut of the stem that does."""
    for k in range(len(stem), -1, -1):
        name = prefix + stem[:k] + suffix
        if size(derive(name)) <= NAME_MAX:
            return name
    raise AssertionError("nothing fits")


# Project names made of kept characters only, so the stem is the name itself:
# the 90-character name, short names, ASCII names around each limit, and names
# whose cut falls inside a three- or four-byte character.
NAMES = [LONG_NAME, "第1工区（北）新築工事", "工事_v2.0 (案)", "x"]
NAMES += ["a" * n for n in range(195, 245)]
NAMES += ["a" + "橋" * n for n in range(60, 85)] + ["ab" + "𠮷" * n for n in range(50, 62)]


@pytest.mark.parametrize("default", list(DEFAULTS))
def test_a_default_name_fits_with_what_its_writer_derives(default, store):
    from vantiro.core import paths

    propose, prefix, suffix, derive = DEFAULTS[default]
    wrong = {}
    for name in NAMES:
        got = propose(name)
        want = os.path.join(paths.exports_dir(), expected_name(prefix, name, suffix, derive))
        if got != want or type(got) is not str:
            wrong[name] = got
    assert wrong == {}
    assert size(os.path.basename(propose(LONG_NAME))) < size(prefix + LONG_NAME + suffix)


def pdf_text(path):
    return subprocess.run(["pdftotext", str(path), "-"], check=True, capture_output=True, text=True).stdout


def workbook_header(path):
    return openpyxl.load_workbook(path).active.oddHeader.left.text


def report_text(path):
    with open(path, encoding="utf-8-sig", newline="") as f:
        return "\n".join(",".join(row) for row in csv.reader(f))


def long_project(store, tmp_path, photos):
    pid = store.create_project(LONG_NAME)
    (tmp_path / "data").mkdir(exist_ok=True)
    Image.new("RGB", (64, 48), (40, 120, 200)).save(tmp_path / "data" / "0.jpg", "JPEG")
    for n in range(photos):   # one place each; the photos after the first have no image file
        store.add_photo(pid, file_path="0.jpg" if n == 0 else f"{n}.jpg", original_name=f"{n}.jpg",
                        bb_station=f"No.{n}")
    return pid


# exporter -> (its default, export(db, pid, photos, out) -> paths written, reader)
EXPORTS = {
    "printbook": (printbook.default_pdf_path,
                  lambda db, pid, photos, out: printbook.export_printbook(db, pid, photos, out, per_page=3,
                                                                          pages_per_volume=1).paths, pdf_text),
    "gridbook": (gridbook.default_excel_path,
                 lambda db, pid, photos, out: [gridbook.export_gridbook(db, pid, photos, out)], workbook_header),
    "sitebook pdf": (sitebook.default_pdf_path,
                     lambda db, pid, photos, out: sitebook.export_pdf_sitebook(db, pid, photos, out,
                                                                               pages_per_volume=1).paths, pdf_text),
    "sitebook workbook": (sitebook.default_excel_path,
                          lambda db, pid, photos, out: [sitebook.export_excel_sitebook(db, pid, photos, out)],
                          workbook_header),
    "report csv": (None, lambda db, pid, photos, out: [authenticity.write_report_csv(
        None, db.get_project(pid), authenticity.verify_project(db, pid))], report_text),
    "report pdf": (None, lambda db, pid, photos, out: [authenticity.write_report_pdf(
        None, db.get_project(pid), authenticity.verify_project(db, pid))], pdf_text),
}


@pytest.mark.parametrize("exporter", list(EXPORTS))
def test_an_export_to_the_default_path_of_a_long_project_name(exporter, store, tmp_path, private_tempdir):
    default, export, read = EXPORTS[exporter]
    # 300 one-photo places: 100 one-page volumes of either PDF ledger, so the
    # volume numbers have three digits.
    pid = long_project(store, tmp_path, 300 if "pdf" in exporter else 2)
    proposal = (default or DEFAULTS[exporter][0])(LONG_NAME)
    written = export(store, pid, store.list_photos(pid), proposal)
    if "pdf" in exporter and exporter != "report pdf":
        assert len(written) == 100 and written[-1] == printbook._volume_path(proposal, 100, 100)
    else:
        assert written == [proposal]
    folder = os.path.dirname(proposal)
    assert sorted(os.listdir(folder)) == sorted(os.path.basename(p) for p in written)   # no part file left
    assert all(size(os.path.basename(p)) <= NAME_MAX for p in written)
    assert LONG_NAME[:20] in read(written[0])
