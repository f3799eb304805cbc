"""The workbook library's default font is one object for the whole process:
the photo-ledger workbook and the workbook by place pin it under one shared
lock, so exports on two threads at once never leave it changed and each saves
its workbook with the pinned font."""
import threading
import zipfile

import openpyxl
import pytest
from openpyxl.styles import fonts as xl_fonts
from PIL import Image

from vantiro.core.database import CATEGORY_PHASES
from vantiro.io import gridbook as gb
from vantiro.io import sitebook as sb

ODD = ("Odd", 7, 3, "minor")


def font_state():
    f = xl_fonts.DEFAULT_FONT
    return (f.name, f.sz, f.family, f.scheme, f.color.rgb if f.color else None)


@pytest.fixture
def odd_default_font():
    """The process default font set to values that no export writes."""
    font = xl_fonts.DEFAULT_FONT
    saved = {a: getattr(font, a) for a in ("name", "sz", "family", "scheme", "color")}
    font.name, font.sz, font.family, font.scheme = ODD
    font.color = "FF112233"
    yield font_state()
    for k, v in saved.items():
        setattr(font, k, v)


@pytest.fixture
def photos(store, tmp_path):
    pid = store.create_project("並行 工事")
    folder = tmp_path / "data" / "photos" / str(pid)
    folder.mkdir(parents=True)
    for n, phase in enumerate(CATEGORY_PHASES * 2, start=1):
        name = f"IMG_{n:04d}.jpg"
        Image.new("RGB", (320, 240), (30 * n, 120, 200)).save(folder / name, "JPEG")
        store.add_photo(pid, file_path=f"photos/{pid}/{name}", original_name=name, phase=phase,
                        bb_station=f"No.{n // 4}", taken_at="2024-05-01T10:00:00+09:00")
    return store, pid, store.list_photos(pid)


class WatchedLock:
    """The shared lock, telling when the place export's thread asks for it and
    when the photo-ledger export's thread gives it back."""

    def __init__(self, events):
        self.lock, self.events = threading.RLock(), events
        self.place_waiting = threading.Event()

    def acquire(self, *args):
        if threading.current_thread().name == "place":
            self.place_waiting.set()
        return self.lock.acquire(*args)

    def release(self):
        self.lock.release()
        if threading.current_thread().name == "grid":
            self.events.append("grid out")


def saved_default_font(path):
    styles = zipfile.ZipFile(path).read("xl/styles.xml").decode()
    first = styles.split("</font>")[0]
    return 'name val="Calibri"' in first and 'sz val="11"' in first and "scheme" not in first


def test_both_workbook_exports_share_one_process_wide_lock():
    assert sb._FONT_PIN_LOCK is gb._FONT_PIN_LOCK
    lock = gb._FONT_PIN_LOCK
    assert lock.acquire(blocking=False) and lock.acquire(blocking=False)   # re-entrant
    lock.release()
    lock.release()


def test_overlapping_exports_on_two_threads_leave_the_default_font(photos, tmp_path, monkeypatch,
                                                                   odd_default_font):
    db, pid, items = photos
    events, results, errors = [], {}, []
    lock = WatchedLock(events)
    monkeypatch.setattr(gb, "_FONT_PIN_LOCK", lock)
    monkeypatch.setattr(sb, "_FONT_PIN_LOCK", lock)

    grid_inside = threading.Event()

    def grid_progress(done, total):
        if done == 1:
            events.append(("grid in", font_state()))
            grid_inside.set()
            # The place export asks for the pin while this one is inside its own.
            assert lock.place_waiting.wait(30)
        return True

    def place_progress(done, total):
        if done == 1:
            events.append(("place in", font_state()))
        return True

    def run(kind):
        try:
            if kind == "grid":
                results[kind] = gb.export_gridbook(db, pid, items, str(tmp_path / "grid.xlsx"),
                                                   progress=grid_progress)
            else:
                assert grid_inside.wait(30)
                results[kind] = sb.export_excel_sitebook(db, pid, items, str(tmp_path / "place.xlsx"),
                                                         progress=place_progress)
        except BaseException as e:   # reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(k,), name=k) for k in ("grid", "place")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)

    pinned = ("Calibri", 11, 2, None, None)
    assert errors == [] and not any(t.is_alive() for t in threads)
    # The place export pinned only after the photo-ledger export had restored the font.
    assert events == [("grid in", pinned), "grid out", ("place in", pinned)]
    assert font_state() == odd_default_font

    grid, place = results["grid"], results["place"]
    assert grid == str(tmp_path / "grid.xlsx") and grid.failures == []
    assert place == str(tmp_path / "place.xlsx") and place.failures == []
    for path in (grid, place):
        assert saved_default_font(path)
    ws = openpyxl.load_workbook(grid).active
    assert ws.title == "写真台帳" and len(ws._images) == len(items)
    ws = openpyxl.load_workbook(place).active
    assert ws.title == "写真台帳（3枚組）" and len(ws._images) == len(items)
