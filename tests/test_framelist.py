"""The step-diagram table and its two lookups."""
import collections
import inspect
import re
import textwrap

import pytest

from conftest import run_python
from vantiro.core import framelist, procedures
from vantiro.core.database import CATEGORY_KINDS, CATEGORY_PHASES

TABLE = framelist.STEP_DIAGRAMS
CATALOGUE = procedures.BUILTIN_TEMPLATES

MAP_ORDER = [
    "doko", "jiban_kairyo", "kisei_kui", "basho_uchi_kui", "tekkin", "katawaku", "concrete", "tekkotsu", "hoso_as",
    "hoso_co", "haisui_kozobutsu", "kanro", "yoheki", "nomen", "ashiba", "yamadome", "kaitai", "bousui", "tosou",
    "naisou", "yane", "tategu", "tile_sakan", "gaikou", "denki", "kyuhaisui", "kucho", "shoubou", "kyoryo", "tunnel",
    "anzen_kyotsu", "zairyo_kyotsu", "anchor", "sealing", "kaishu_chosa", "kaishu_tekkyo", "kaishu_shitaji",
    "kaishu_tile", "kaishu_bousui", "kaishu_tosou", "kaishu_sealing", "kaishu_naisou", "kaishu_setsubi",
    "kaishu_yojo", "ishiwata", "spot", "kiroku", "jiko", "haiki", "jigyo", "tsugite", "kojo", "sleeve", "alc", "ishi",
    "mokko", "kinzoku", "cw", "yuka", "unit", "kaishu_toi", "kaishu_tategu", "taishin", "kaishu_kankyo",
    "denki_gaikou", "setsubi_tokushu", "kyoryo_kabu", "pc_keta", "kyodoko", "hoso_shuzen", "doro_iji", "kasen",
    "sabo_dam",
]

# 1-based step positions in the order a reader walking the map meets them.
STEP_ORDER = {
    "kisei_kui": [11, *range(1, 11), 12, 13, 14],
    "concrete": [19, 20, 2, 1, *range(3, 19), 21, 22, 23],
    "tekkotsu": [10, *range(1, 10), 11, 12, 13],
    "kojo": [4, 1, 2, 3, *range(5, 9)],
    "yoheki": [12, 13, *range(1, 12), 14],
    "kyoryo": [12, 13, 14, 15, 1, 2, 3, 4, 5, 7, 6, 8, 9, 10, 11, 16],
    "tunnel": [11, 12, *range(1, 11), 13, 14],
    "kiroku": [8, 9, 10, 11, *range(1, 8), 12, 13],
    "kyoryo_kabu": [8, 9, 10, 11, *range(1, 8), 12],
}

MULTI_USE = {
    "pano_ground": 14, "pano_room": 9, "pano_road": 8, "pano_building": 6, "con_crack": 5, "con_hammer": 5,
    "slump_air": 5, "mat_delivery": 4, "pano_bridge": 4, "pano_slope": 4, "rc_inspect": 4, "document": 3,
    "ndt_strength": 3, "pano_structure": 3, "rebar_scan": 3,
    **dict.fromkeys([
        "bousui_layer", "bousui_substrate", "bs_insul", "gk_color", "gk_green", "kaitai_asbestos", "kaitai_loading",
        "kd_glass", "mt_coping", "naisou_board", "naisou_finish", "pano_demolition", "pano_rooftop", "pano_spot",
        "road_base", "road_paving", "road_subgrade", "rv_equipment_before", "rv_protect", "seal_backup",
        "seal_done", "seal_fill", "seal_primer", "seal_simple", "specimen", "steel_ut", "tekkin_inspect",
        "tile_set", "tile_tap", "tosou_before", "tosou_coat1", "tosou_coat2", "tosou_coat3", "tosou_prep",
        "ya_gutter"], 2),
}


def _by_step_order(key):
    tpl = next(t for t in CATALOGUE if t.key == key)
    return [TABLE[key][s.name] for s in tpl.steps]


# -- the table ----------------------------------------------------------------

def test_one_entry_for_every_catalogue_step():
    assert list(TABLE) == MAP_ORDER
    assert sorted(TABLE) == sorted(t.key for t in CATALOGUE)
    for tpl in CATALOGUE:
        assert sorted(TABLE[tpl.key]) == sorted(s.name for s in tpl.steps), tpl.key
    assert sum(len(steps) for steps in TABLE.values()) == 651


def test_steps_stand_in_the_prescribed_order():
    for tpl in CATALOGUE:
        names = [s.name for s in tpl.steps]
        order = STEP_ORDER.get(tpl.key, range(1, len(names) + 1))
        assert list(TABLE[tpl.key]) == [names[i - 1] for i in order], tpl.key


def test_diagram_keys_have_the_stated_form_and_use():
    uses = collections.Counter(key for steps in TABLE.values() for key in steps.values())
    assert len(uses) == 551
    assert all(re.fullmatch(r"[a-z][a-z0-9_]*", key) for key in uses)
    assert max(uses, key=len) == "doko_backfill_material" and len("doko_backfill_material") == 22
    assert sorted(k for k in uses if re.search(r"\d", k)) == ["tosou_coat1", "tosou_coat2", "tosou_coat3"]
    assert {k: n for k, n in uses.items() if n > 1} == MULTI_USE
    assert sum(MULTI_USE.values()) == 150 and sum(1 for n in uses.values() if n == 1) == 501
    assert sorted(k for k in uses if "_" not in k) == [
        "bridge", "concrete", "cover", "document", "duct", "electrical", "insulation", "pipe", "rebar", "roof",
        "scaffold", "slope", "slump", "specimen", "steel", "wall", "weld"]
    pano = {k for k in uses if k.startswith("pano_")}
    assert len(pano) == 14 and sum(uses[k] for k in pano) == 58


@pytest.mark.parametrize("key,expected", [
    ("doko", ["pano_ground", "doko_chohari", "doko_safety", "doko_dig", "doko_dewater", "doko_floor", "doko_plate",
              "doko_measure", "doko_backfill_material", "doko_backfill", "doko_compact", "doko_density",
              "doko_haul", "pano_ground"]),
    ("hoso_as", ["pano_road", "road_subgrade", "road_proof", "road_aggregate", "road_base", "road_base",
                 "road_base_density", "road_base_thickness", "road_prime", "road_tack", "road_paving",
                 "road_paving", "road_rolling", "road_core", "road_flatness", "road_marking", "pano_road"]),
    ("kiroku", ["rc_neighbor", "rc_boundary", "rc_nawabari", "rc_obstacle", "rc_obstacle_done", "rc_progress",
                "rc_inspect", "rc_inspect", "tekkin_inspect", "rc_inspect", "rc_inspect", "rc_mismatch", "rc_idea"]),
    ("spot", ["pano_spot", "spot_during", "pano_spot"]),
])
def test_entries_follow_the_steps_of_the_template(key, expected):
    assert _by_step_order(key) == expected


def test_loading_builds_the_table_and_loads_nothing_else():
    code = textwrap.dedent("""
        import sys
        from vantiro.core import framelist
        print(sorted(n for n in vars(framelist) if not n.startswith("__")))
        print("vantiro.core.procedures" in sys.modules)
        framelist.diagram_for("doko", "掘削状況")
        print("vantiro.core.procedures" in sys.modules)
    """)
    result = run_python(code)
    assert result.stdout.splitlines() == [
        "['STEP_DIAGRAMS', 'diagram_by_step', 'diagram_for']", "False", "True"], result.stderr


def test_a_procedures_module_that_cannot_load_fails_the_lookup():
    code = textwrap.dedent("""
        import sys
        sys.modules["vantiro.core.procedures"] = None
        from vantiro.core import framelist
        for call in (lambda: framelist.diagram_for("doko", "x"), lambda: framelist.diagram_by_step("", "x")):
            try:
                call()
            except ImportError as e:
                print(type(e).__name__)
    """)
    result = run_python(code)
    assert result.stdout.split() == ["ModuleNotFoundError", "ModuleNotFoundError"], result.stderr


# -- lookups ------------------------------------------------------------------

DOKO_NAME = "土工（掘削・埋戻し）"


@pytest.mark.parametrize("template,name,expected", [
    ("doko", "掘削状況", "doko_dig"),
    (DOKO_NAME, "掘削状況", "doko_dig"),
    ("basho_uchi_kui", "掘削状況", "bk_dig"),
    ("doko ", "掘削状況", ""),
    ("DOKO", "掘削状況", ""),
    ("土工", "掘削状況", ""),
    ("", "掘削状況", ""),
    ("concrete", "掘削状況", ""),
    ("doko", "掘削状況 ", ""),
    ("nowhere", "掘削状況", ""),
    (None, None, ""),
    ("kisei_kui", "杭の現場溶接の放射線透過・超音波探傷試験", "kui_rt"),
])
def test_diagram_for(template, name, expected):
    assert framelist.diagram_for(template, name) == expected


BEFORE, DURING, AFTER = CATEGORY_PHASES
DEKI, HIN, ANZEN, ZAI, OTHER = CATEGORY_KINDS


@pytest.mark.parametrize("args,expected", [
    (("土工", "掘削状況"), "doko_dig"),
    (("基礎工", "掘削状況"), "bk_dig"),
    (("", "掘削状況"), ""),
    ((None, "掘削状況"), ""),
    (("", "供試体の採取"), "specimen"),
    (("基礎工", "着手前全景"), "pano_ground"),
    (("", "着手前全景"), ""),
    (("", "完成全景"), ""),
    (("土工", "掘削状況", DURING, DEKI), "doko_dig"),
    (("土工", "掘削状況", BEFORE), ""),
    (("土工", "掘削状況", AFTER), ""),
    (("土工", "掘削状況", "", HIN), ""),
    (("土工", "掘削状況", None, None), "doko_dig"),
    (("測量", "掘削状況"), ""),
    (("土工", "存在しない工程"), ""),
    (("", "テストハンマーによる強度推定"), "con_hammer"),
])
def test_diagram_by_step(args, expected):
    assert framelist.diagram_by_step(*args) == expected


def test_both_lookups_agree_on_every_catalogue_step():
    ambiguous = []
    for tpl in CATALOGUE:
        for step in tpl.steps:
            planned = framelist.diagram_for(tpl.key, step.name)
            assert planned == TABLE[tpl.key][step.name]
            assert framelist.diagram_for(tpl.name, step.name) == planned
            assert framelist.diagram_by_step(tpl.work_type, step.name) == planned
            assert framelist.diagram_by_step(tpl.work_type, step.name, step.phase, step.kind) == planned
            anywhere = framelist.diagram_by_step("", step.name)
            assert framelist.diagram_by_step("", step.name, step.phase, step.kind) == anywhere
            if anywhere != planned:
                assert anywhere == ""
                ambiguous.append(step.name)
    assert len(ambiguous) == 65
    assert set(ambiguous) == {
        "完成全景", "着手前全景", "掘削・床付け状況", "完成状況", "掘削状況", "コンクリート打設状況",
        "型枠建込み状況", "養生状況", "下地の状況・清掃", "着手前・配管ルートの確認"}


def test_lookups_read_the_table_and_catalogue_at_call_time(monkeypatch):
    monkeypatch.setattr(framelist, "STEP_DIAGRAMS", {"doko": {"掘削状況": "other"}, "x": {"y": "z"}})
    assert framelist.diagram_for(DOKO_NAME, "掘削状況") == "other"
    assert framelist.diagram_for("x", "y") == "z"
    assert framelist.diagram_by_step("土工", "掘削状況") == "other"
    # A step whose template has no entry counts for nothing.
    assert framelist.diagram_by_step("基礎工", "掘削状況") == ""
    spec = procedures.TemplateSpec
    step = procedures.StepSpec("掘削状況", DURING, DEKI)
    monkeypatch.setattr(procedures, "BUILTIN_TEMPLATES", (spec("x", "X工事", "土工", "", (step,)),))
    assert framelist.diagram_for("X工事", "y") == "z"
    assert framelist.diagram_by_step("土工", "掘削状況") == ""


@pytest.mark.parametrize("fn,params,defaults", [
    (framelist.diagram_for, ["template", "name"], None),
    (framelist.diagram_by_step, ["work_type", "name", "phase", "kind"], ("", "")),
])
def test_signatures(fn, params, defaults):
    assert list(inspect.signature(fn).parameters) == params
    assert fn.__defaults__ == defaults
    assert fn.__doc__


@pytest.mark.parametrize("call,message", [
    (lambda: framelist.diagram_for("doko"), "diagram_for() missing 1 required positional argument: 'name'"),
    (lambda: framelist.diagram_for("doko", "a", "b"), "diagram_for() takes 2 positional arguments but 3 were given"),
    (lambda: framelist.diagram_for(template="doko", step="a"), "diagram_for() got an unexpected keyword argument 'step'"),
    (lambda: framelist.diagram_by_step("土工"), "diagram_by_step() missing 1 required positional argument: 'name'"),
    (lambda: framelist.diagram_by_step("a", "b", "c", "d", "e"),
     "diagram_by_step() takes from 2 to 4 positional arguments but 5 were given"),
])
def test_wrong_calls_are_type_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_keyword_calls():
    assert framelist.diagram_for(name="掘削状況", template="doko") == "doko_dig"
    assert framelist.diagram_by_step(kind=DEKI, phase=DURING, name="掘削状況", work_type="土工") == "doko_dig"
