"""Ledger by place: loading, the layout model, the texts printed from it, the
default paths, and the place grouping stand-in."""
import inspect
from types import SimpleNamespace

import pytest

from tests.conftest import run_python
from vantiro.core import spotmap
from vantiro.core.database import CATEGORY_PHASES, Photo
from vantiro.io import sitebook as sb


class Place:
    """A crafted place group that counts how often it is asked."""

    def __init__(self, name, rows, missing=(), source="station"):
        self.name, self.source = name, source
        self._rows, self._missing = rows, list(missing)
        self.missing_calls = 0

    def rows(self):
        return self._rows

    def missing(self):
        self.missing_calls += 1
        return list(self._missing)


def photo(pid, **values):
    return Photo(id=pid, project_id=1, **values)


def shape(blocks):
    return [[(c["stage"], c["photo"].id if c["photo"] else None, c["no"]) for c in b["cells"]] for b in blocks]


# -- loading --------------------------------------------------------------------

def test_module_names_and_signatures():
    assert sb.TITLE == "工事写真台帳（場所ごと 施工前・施工中・施工後）"
    assert sb._SOURCE_LABELS == {"field": "スマホで追加した場所", "plan": "図面の撮影地点", "station": "黒板の測点", "none": ""}
    assert (sb._BLOCKS_PER_PAGE, sb.COMMENT_LINES, sb.COMMENT_CHARS) == (3, 3, 60)
    assert (sb._COL_PX, sb._TITLE_PX, sb._IMAGE_PX, sb._CAPTION_PX, sb._GAP_PX, sb._COMMENT_PX, sb._PAD_X,
            sb._PAD_Y) == (226, 24, 200, 18, 12, 48, 12, 4)
    from vantiro.io import bookkit, gridbook, printbook
    assert sb.printbook is printbook and sb.gridbook is gridbook and sb.prefetch is bookkit.prefetch
    assert sb.group_by_place is spotmap.group_by_place and sb.STAGE_LABELS is spotmap.STAGE_LABELS
    names = list(vars(sb))
    order = ["Workbook", "canvas", "Database", "STAGE_LABELS", "gridbook", "printbook", "LedgerFailure", "TITLE",
             "_layout", "export_pdf_sitebook", "_COL_PX", "_fixed_default_font", "export_excel_sitebook",
             "default_pdf_path", "default_excel_path"]
    assert [names.index(n) for n in order] == sorted(names.index(n) for n in order)
    assert str(inspect.signature(sb._layout)) == "(groups: 'list[PlaceSet]', partial: 'bool' = False) -> 'list[dict]'"
    assert list(inspect.signature(sb.export_pdf_sitebook).parameters) == [
        "db", "project_id", "photos", "out_path", "per_page", "progress", "pages_per_volume", "cover",
        "header_lines", "partial"]
    assert sb.export_excel_sitebook.__defaults__ == (3, None, None, (), False)
    for name in ("_layout", "_caption", "_has_comment", "_stage_label", "_block_title", "export_pdf_sitebook",
                 "export_excel_sitebook", "default_pdf_path", "default_excel_path", "_fixed_default_font"):
        assert getattr(sb, name).__doc__, name
    with pytest.raises(TypeError):
        sb._caption()


@pytest.mark.parametrize("broken", ["spotmap.PlaceSet", "bookkit.printable_comment"])
def test_loading_fails_when_a_name_is_missing(broken):
    module, name = broken.split(".")
    package = "core" if module == "spotmap" else "io"
    result = run_python(
        f"import vantiro.{package}.{module} as m\n"
        f"del m.{name}\n"
        "try:\n"
        "    import vantiro.io.sitebook\n"
        "except ImportError as e:\n"
        "    print(e)\n")
    assert result.returncode == 0, result.stderr
    assert f"cannot import name '{name}'" in result.stdout


def test_loading_touches_no_font_and_retries_after_a_failure():
    result = run_python(
        "import sys, vantiro.io.printbook as pb\n"
        "import vantiro.core.spotmap as sm\n"
        "saved = sm.STAGE_LABELS; del sm.STAGE_LABELS\n"
        "try:\n"
        "    import vantiro.io.sitebook\n"
        "except ImportError:\n"
        "    print('first failed')\n"
        "sm.STAGE_LABELS = saved\n"
        "import threading, vantiro.io.sitebook as sb\n"
        "print(pb._FONT_REGISTERED, threading.active_count(), sb.export_pdf_sitebook.__module__)\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:2] == ["first failed", "False 1 vantiro.io.sitebook"]


# -- the layout model -------------------------------------------------------------

def test_numbers_run_over_places_and_rows():
    a, b, c, d = (photo(i) for i in range(1, 5))
    first = Place("P1", [[("before", a), ("during", b)], [("before", c)]])
    second = Place("P2", [[("after", d)]])
    blocks = sb._layout([first, second])
    assert shape(blocks) == [[("before", 1, 1), ("during", 2, 2)], [("before", 3, 3)], [("after", 4, 4)]]
    assert [b["first"] for b in blocks] == [True, False, True]
    assert [b["group"] for b in blocks] == [first, first, second]
    assert list(blocks[0]) == ["group", "first", "cells", "missing"]
    assert list(blocks[0]["cells"][0]) == ["stage", "photo", "no"]
    assert sb._layout([]) == [] and sb._has_comment([]) is False


@pytest.mark.parametrize("partial, stages, missing, calls", [
    (False, ["before", "during", "none"], ["施工中"], 3),
    (True, ["before", "none", "none"], [], 0),
])
def test_missing_stages_with_and_without_partial(partial, stages, missing, calls):
    a = photo(7)
    place = Place("P", [[("before", a), ("during", None), ("after", None)]], missing=["during"])
    [block] = sb._layout([place], partial)
    assert [c["stage"] for c in block["cells"]] == stages
    assert [c["no"] for c in block["cells"]] == [1, None, None]
    assert block["missing"] == missing and place.missing_calls == calls


def test_every_block_of_a_place_shares_one_missing_list_and_only_the_first_title_shows_it():
    rows = [[("before", photo(n))] for n in range(3)]
    place = Place("No.5+10", rows, missing=["during", "after"])
    blocks = sb._layout([place])
    assert blocks[0]["missing"] is blocks[1]["missing"] is blocks[2]["missing"]
    assert [sb._block_title(b) for b in blocks] == [
        "No.5+10\u3000［黒板の測点］\u3000撮り残し: 施工中・施工後",
        "No.5+10（続き）\u3000［黒板の測点］",
        "No.5+10（続き）\u3000［黒板の測点］"]


@pytest.mark.parametrize("source, title", [
    ("none", "場所A"),
    ("odd", "場所A\u3000撮り残し: 施工前"),
    ("field", "場所A\u3000［スマホで追加した場所］\u3000撮り残し: 施工前"),
    ("plan", "場所A\u3000［図面の撮影地点］\u3000撮り残し: 施工前"),
])
def test_titles_by_source(source, title):
    [block] = sb._layout([Place("場所A", [[("during", photo(1))]], missing=["before"], source=source)])
    assert sb._block_title(block) == title


def test_places_without_rows_give_no_block_and_rows_without_photos_do():
    empty = Place("E", [], missing=["before"])
    blank = Place("B", [[("before", None), ("x", None)]], missing=["before"])
    blocks = sb._layout([empty, blank])
    assert shape(blocks) == [[("before", None, None), ("none", None, None)]]


def test_one_photo_and_many_photos():
    many = [Place(f"P{k}", [[("before", photo(3 * k)), ("during", photo(3 * k + 1)), ("after", photo(3 * k + 2))]])
            for k in range(200)]
    blocks = sb._layout(many)
    assert len(blocks) == 200 and [c["no"] for c in blocks[-1]["cells"]] == [598, 599, 600]
    [single] = sb._layout([Place("S", [[("after", photo(1))]])])
    assert single["cells"] == [{"stage": "after", "photo": photo(1), "no": 1}]


@pytest.mark.parametrize("pair, error", [
    (("before",), ValueError),
    (("before", None, 3), ValueError),
    (5, TypeError),
])
def test_malformed_pairs_raise(pair, error):
    with pytest.raises(error):
        sb._layout([Place("P", [[pair]])])


def test_an_unknown_missing_key_is_a_lookup_error_unless_partial():
    place = Place("P", [[("before", photo(1))]], missing=["unknown"])
    with pytest.raises(KeyError):
        sb._layout([place])
    assert len(sb._layout([place], True)) == 1


def test_errors_of_the_group_pass_unchanged():
    error = RuntimeError("grouping failed")

    class Broken(Place):
        def rows(self):
            raise error

    with pytest.raises(RuntimeError) as info:
        sb._layout([Broken("P", [])])
    assert info.value is error


# -- texts ----------------------------------------------------------------------

@pytest.mark.parametrize("values, expected", [
    (dict(bb_date="2024-06-01", taken_at="2024-05-01T10:00:00", bb_status="掘削"), ("2024-06-01", "掘削")),
    (dict(taken_at="2024-05-01T10:00:00+09:00"), ("2024-05-01", "")),
    (dict(taken_at="2024-05"), ("2024-05", "")),
    (dict(), ("", "")),
    (dict(bb_board_type="material", bb_spec="RC-40", bb_status="掘削"), ("", "RC-40")),
    (dict(bb_board_type="material", bb_material="砕石", bb_spec="RC-40"), ("", "砕石\u3000RC-40")),
    (dict(bb_board_type="material", bb_status="掘削", work_type="舗装工"), ("", "")),
    (dict(work_type="舗装工", bb_work_type="道路土工"), ("", "舗装工")),
    (dict(bb_work_type="道路土工"), ("", "道路土工")),
    (dict(bb_status="長" * 300), ("", "長" * 300)),
])
def test_caption(values, expected):
    assert sb._caption(photo(1, **values)) == expected


def test_caption_of_a_record_without_board_type_and_one_missing_a_field():
    fields = dict(bb_date="", taken_at="2024-01-02 03:04", bb_status="", work_type="", bb_work_type="土工")
    assert sb._caption(SimpleNamespace(**fields)) == ("2024-01-02", "土工")
    del fields["bb_status"]
    with pytest.raises(AttributeError):
        sb._caption(SimpleNamespace(**fields))


def test_stage_label_and_has_comment():
    assert [sb._stage_label(k) for k in ("before", "during", "after", "other", "")] == [
        "施工前", "施工中", "施工後", "区分なし", "区分なし"]
    notes = photo(1, comment="看板レイアウト\nstd_01")
    said = photo(2, comment="看板レイアウト\nstd_01\n\n転圧を確認")
    assert sb._has_comment(sb._layout([Place("P", [[("before", notes), ("during", None)]])])) is False
    assert sb._has_comment(sb._layout([Place("P", [[("before", notes)]]), Place("Q", [[("after", said)]])])) is True


def test_block_title_needs_a_text_name():
    [block] = sb._layout([Place(12, [[("before", photo(1))]])])
    with pytest.raises(TypeError):
        sb._block_title(block)


def test_default_paths(store):
    from vantiro.core import paths
    exports = paths.exports_dir()
    assert sb.default_pdf_path("A/B 工事") == f"{exports}/写真台帳_AB 工事_場所3枚組.pdf"
    assert sb.default_pdf_path("///") == f"{exports}/写真台帳_project_場所3枚組.pdf"
    assert sb.default_excel_path("工事A") == f"{exports}/写真台帳_工事A_場所3枚組.xlsx"


# -- the place grouping stand-in ------------------------------------------------------

def test_spotmap_groups_by_station_and_phase():
    before, during, after = CATEGORY_PHASES
    photos = [photo(1, bb_station="No.1", phase=before), photo(2, bb_station=" No.2 ", phase=during),
              photo(3, bb_station="No.1", phase=before), photo(4, bb_station="No.1", bb_status="完成検査"),
              photo(5, phase=after), photo(6, bb_station="No.2"), photo(7, bb_station="No.2"),
              photo(8, bb_station="No.2")]
    groups = spotmap.group_by_place(None, 1, photos)
    assert [(g.name, g.source) for g in groups] == [("No.1", "station"), ("No.2", "station"), ("測点なし", "none")]
    ids = [[[(k, p.id if p else None) for k, p in row] for row in g.rows()] for g in groups]
    assert ids[0] == [[("before", 1), ("during", None), ("after", 4)], [("before", 3), ("during", None), ("after", None)]]
    assert ids[1] == [[("before", None), ("during", 2), ("after", None)], [("other", 6), ("other", 7), ("other", 8)]]
    assert ids[2] == [[("before", None), ("during", None), ("after", 5)]]
    assert [g.missing() for g in groups] == [["during"], ["before", "after"], ["before", "during"]]
    for g in groups:
        assert all(key in spotmap.STAGE_LABELS for key in g.missing())
    assert spotmap.group_by_place(None, 1, []) == []
