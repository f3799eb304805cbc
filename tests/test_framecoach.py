"""framecoach: loading, tables, diagram choice, diagram services, cautions and the shooting guide."""
import dataclasses
import inspect
import io
import textwrap

import pytest
from PIL import Image

from conftest import run_python
from vantiro.core import database, framecoach, framelist, framesketch, procedures, stagenotes, stagesketch

BEFORE, DURING, AFTER = database.CATEGORY_PHASES
DEKI, HIN, ANZEN, ZAI, OTHER = database.CATEGORY_KINDS
GENERIC = ["後工程で隠れる部分は「隠れる前」が最後の撮影機会。次工程の前に未撮影を確認",
           "数値で示すものはスケール・計器の表示が読める距離まで寄る"]
SEP = "\u3000／\u3000"
KAIDAN = "\u3000"  # ideographic space


class Recorder:
    """Stands for a module: records each call and answers from a table."""

    def __init__(self, log, prefix, **answers):
        self._log, self._prefix, self._answers = log, prefix, answers

    def __getattr__(self, name):
        answer = self._answers.get(name)

        def call(*args, **kwargs):
            self._log.append((self._prefix + name, args, kwargs))
            return answer(*args, **kwargs) if callable(answer) else answer
        return call


# -- loading ------------------------------------------------------------------

def _load(setup: str) -> str:
    return textwrap.dedent(f"""
        import sys
        from vantiro.core import database
        {setup}
        try:
            from vantiro.core import framecoach
        except BaseException as e:
            print(type(e).__name__, e, sep=": ")
        else:
            print("loaded", framecoach._DEKI, framecoach._AFTER, "vantiro.core.procedures" in sys.modules)
    """)


@pytest.mark.parametrize("setup,expected", [
    ("pass", f"loaded {DEKI} {AFTER} False"),
    ("database.CATEGORY_KINDS = ('a',) * 4; database.CATEGORY_PHASES = ()",
     "ValueError: not enough values to unpack (expected 5, got 4)"),
    ("database.CATEGORY_PHASES = iter('abcd')", "ValueError: too many values to unpack (expected 3)"),
    ("database.CATEGORY_KINDS = iter('vwxyz'); database.CATEGORY_PHASES = list('pqr')", "loaded v r False"),
    ("del database.CATEGORY_PHASES", "ImportError: cannot import name 'CATEGORY_PHASES'"),
    ("sys.modules['vantiro.core.stagesketch'] = None", "ModuleNotFoundError: import of vantiro.core.stagesketch"),
    ("sys.modules['vantiro.core.framesketch'] = None", "ModuleNotFoundError: import of vantiro.core.framesketch"),
])
def test_loading(setup, expected):
    result = run_python(_load(setup))
    assert result.stdout.strip().startswith(expected), result.stdout + result.stderr


def test_a_failed_load_can_be_retried():
    code = textwrap.dedent("""
        import sys
        from vantiro.core import database
        good = database.CATEGORY_KINDS
        database.CATEGORY_KINDS = ()
        try:
            import vantiro.core.framecoach
        except ValueError as e:
            print("first:", e)
        database.CATEGORY_KINDS = good
        import vantiro.core.framecoach as f
        print("second:", f._OTHER == good[4], f.guide_for("x").title)
    """)
    result = run_python(code)
    assert result.stdout.splitlines() == [
        "first: not enough values to unpack (expected 5, got 0)", "second: True 全景・状況写真の基本"], result.stderr


def test_names_bound_on_load():
    assert framecoach.framelist is framelist and framecoach.stagenotes is stagenotes
    assert framecoach.framesketch is framesketch and framecoach.stagesketch is stagesketch
    assert (framecoach._BEFORE, framecoach._DURING, framecoach._AFTER) == database.CATEGORY_PHASES
    assert [framecoach._DEKI, framecoach._HIN, framecoach._ANZEN, framecoach._ZAI, framecoach._OTHER] == list(
        database.CATEGORY_KINDS)
    assert [framecoach._PAPER, framecoach._NAVY, framecoach._GOLD, framecoach._RED, framecoach._GRAY,
            framecoach._GREEN] == [(250, 250, 247), (4, 44, 83), (239, 159, 39), (198, 60, 66), (150, 158, 168),
                                   (63, 182, 139)]


# -- tables -------------------------------------------------------------------

WORK_TYPES = [
    "土工", "地盤改良工", "基礎工", "鉄筋工", "型枠工", "コンクリート工", "鉄骨工", "あと施工アンカー工", "シーリング工",
    "舗装工", "排水構造物工", "管路工", "擁壁工", "法面工", "仮設工", "解体工", "防水工", "塗装工", "内装工", "屋根工",
    "建具工", "タイル工", "外構工", "電気設備工", "給排水衛生設備工", "空調設備工", "消防設備工", "橋梁工", "トンネル工",
    "安全管理", "品質管理", "現況調査", "撤去工", "外壁改修（下地補修）", "外壁改修（タイル）", "防水改修", "塗装改修",
    "シーリング改修", "内装改修", "設備改修", "養生・復旧", "石綿対策", "補修工事", "工事記録", "災害・事故・補償",
    "廃棄物処理", "地業工", "鉄筋継手", "工場製作", "スリーブ・インサート", "ブロック・ALC・ECP", "石工", "木工", "金属工",
    "カーテンウォール", "床仕上げ", "ユニット工", "とい・笠木改修", "建具改修", "耐震改修", "環境配慮改修", "電気外構",
    "機械設備（その他）", "橋梁下部工", "PC桁工", "共同溝工", "舗装修繕", "道路維持修繕", "河川工", "砂防・ダム工",
]

GIVEN_CAUTIONS = {
    "土工": ("床付け面・支持地盤は埋め戻す前が最後の撮影機会。埋戻し開始前に未撮影を確認",
           "法勾配は正面からでは分からない。斜め横から勾配定規やスタッフと一緒に"),
    "鉄筋工": ("かぶり・スペーサーはコンクリートを打つと永久に撮れない。打設前チェックを習慣に",
            "径の確認はロールマーク（節の刻印）が読めるアップで"),
    "防水工": ("各層（プライマー・1層目・2層目…）は色や光沢の違いが分かる角度で",
            "入隅・ドレン廻りは漏水の9割が起きる場所。必ず寄りで撮る"),
    "安全管理": ("掲示物・標識は文字が読める距離で。遠景だけでは内容を証明できない",
             "日付が分かるもの（黒板・朝礼ボード）を入れると継続実施の証拠になる"),
    "補修工事": ("スマホの「すぐ撮る」で場所を足し、場所ごとに前・中・後を押して撮る",
             "施工後は施工前と同じ位置・向きで。隠れる部分は施工中に撮る"),
    "災害・事故・補償": ("人命の安全と二次災害の防止が先。危険な場所に入って撮らない",
                 "発生前・直後・後を同じ位置から撮ると被害の範囲が示せる"),
}


def test_worktype_cautions_cover_every_catalogue_work_type():
    table = framecoach._WORKTYPE_CAUTIONS
    assert list(table) == WORK_TYPES
    assert set(table) == {t.work_type for t in procedures.BUILTIN_TEMPLATES}
    for work_type, expected in GIVEN_CAUTIONS.items():
        assert tuple(table[work_type]) == expected
    texts = [text for pair in table.values() for text in pair]
    assert all(len(pair) == 2 for pair in table.values())
    assert len(set(texts)) == 140, "every caution is its own text"
    # Short site cautions like the given rows: one line, no full stop at the end.
    assert all(20 <= len(t) <= 45 and "\n" not in t and not t.endswith("。") for t in texts)


def test_kind_guides_and_phase_points():
    guides = framecoach._KIND_GUIDES
    assert list(guides) == list(database.CATEGORY_KINDS)
    assert [(g[0], g[1], len(g[2])) for g in guides.values()] == [
        ("出来形写真の基本", "measure", 4), ("品質管理写真の基本", "quality", 3), ("安全管理写真の基本", "safety", 3),
        ("材料検収写真の基本", "material", 4), ("全景・状況写真の基本", "panorama", 3)]
    assert guides[OTHER][2][1] == "着手前・完成は**同じ位置・同じ向き**で撮る（比較できることが価値）"
    assert framecoach._PHASE_POINTS == {
        BEFORE: "この写真は完成写真と対で使う。立ち位置と向きを記録しておく",
        AFTER: "着手前と同じ位置・同じ向きで撮る（並べたとき差が一目で分かる）"}
    rows = framecoach._STEP_KEYWORDS
    assert [(r[0][0], r[1], len(r[2])) for r in rows] == [
        ("全景", "panorama", 1), ("配筋", "rebar", 3), ("スランプ", "quality", 1), ("ミルシート", "material", 1),
        ("搬入", "material", 0), ("締固め", None, 2), ("立会", None, 1), ("溶接", "closeup", 1), ("塗布", None, 1),
        ("養生", None, 1), ("試掘", None, 1)]
    assert len(framecoach._WORK_DIAGRAMS) == 29 and framecoach._WORK_DIAGRAMS["シーリング工"] == "surface"


# -- cautions -----------------------------------------------------------------

@pytest.mark.parametrize("work_type,expected", [
    ("鉄筋工", "鉄筋工"),
    (" 鉄筋工" + KAIDAN, "鉄筋工"),
    (KAIDAN + "鉄筋工\t", "鉄筋工"),
    ("鉄筋", "鉄筋工"),
    ("防水", "防水工"),
    ("外壁改修", "外壁改修（下地補修）"),
    ("土工事", "土工"),
    ("建具改修工事", "建具改修"),
    ("鉄筋継手", "鉄筋継手"),
    ("測量", None),
    ("", None),
    (KAIDAN + "  ", None),
    (None, None),
])
def test_cautions_for(work_type, expected):
    cautions = framecoach.cautions_for(work_type)
    assert type(cautions) is list
    assert cautions == (GENERIC if expected is None else list(framecoach._WORKTYPE_CAUTIONS[expected]))


def test_cautions_are_new_lists():
    first = framecoach.cautions_for("土工")
    first.append("x")
    assert framecoach.cautions_for("土工") == list(GIVEN_CAUTIONS["土工"])
    generic = framecoach.cautions_for("")
    generic.clear()
    assert framecoach.cautions_for(work_type="測量") == GENERIC


# -- diagram choice -----------------------------------------------------------

@pytest.mark.parametrize("name,phase,kind,work_type,expected", [
    ("全景", DURING, ZAI, "", "material"),
    ("足場の設置", DURING, ANZEN, "", "scaffold"),
    ("手すりのスランプ", DURING, ANZEN, "", "safety"),
    ("打設前の全景", DURING, HIN, "", "panorama"),
    ("出来形の確認", AFTER, DEKI, "", "measure"),
    ("出来形の確認", DURING, DEKI, "", "fb"),
    ("打設前の清掃", DURING, OTHER, "", "con_prep"),
    ("打設状況", DURING, OTHER, "", "concrete"),
    ("平板載荷・載荷試験", DURING, HIN, "", "doko_plate"),
    ("圧縮強度・強度試験", DURING, HIN, "", "con_strength"),
    ("吹付の強度試験", DURING, HIN, "", "tun_shot_test"),
    ("ロックボルト引抜試験", DURING, HIN, "鉄筋工", "tun_bolt_pull"),
    ("引張試験", DURING, HIN, "トンネル工", "tun_bolt_pull"),
    ("引張試験", DURING, HIN, "あと施工アンカー工", "anc_pull"),
    ("引張試験", DURING, HIN, "鉄筋工", "quality"),
    ("膜厚測定", DURING, HIN, "塗装改修", "paint"),
    ("膜厚測定", DURING, HIN, "防水工", "layers"),
    ("路盤の締固め度", DURING, HIN, "", "road_base_density"),
    ("締固め度", DURING, HIN, "", "doko_density"),
    ("締固め状況", DURING, HIN, "", "compaction"),
    ("配管の保温", DURING, OTHER, "給排水衛生設備工", "insulation"),
    ("配管の保温", DURING, OTHER, "管路工", "insulation"),
    ("配管の保温", DURING, OTHER, "空調設備工", "duct"),
    ("外観試験", DURING, HIN, "", "quality"),
    ("外観試験", DURING, DEKI, "鉄骨工", "steel"),
    ("外観", DURING, DEKI, "コンクリート工", "concrete"),
    ("外観", DURING, ANZEN, "コンクリート工", "safety"),
    ("外観", DURING, OTHER, "コンクリート工", "surface"),
    ("外観", DURING, OTHER, "塗装工", "paint"),
    ("外観", DURING, DEKI, KAIDAN + "コンクリート工", "formwork"),
    ("外観", DURING, HIN, KAIDAN + "塗装工 ", "layers"),
    ("外観", DURING, DEKI, "測量", "fb"),
    ("外観", DURING, DEKI, "", "fb"),
    ("外観", DURING, OTHER, "鉄骨工", "fb"),
    ("外観", DURING, "", "鉄骨工", "fb"),
    ("外観", DURING, DEKI, None, "fb"),
])
def test_select_diagram(name, phase, kind, work_type, expected):
    assert framecoach._select_diagram(name, phase, kind, work_type, "fb") == expected


def test_select_diagram_for_every_catalogue_step_is_a_registered_key():
    for tpl in procedures.BUILTIN_TEMPLATES:
        for step in tpl.steps:
            key = framecoach._select_diagram(step.name, step.phase, step.kind, tpl.work_type, "panorama")
            assert key in framesketch.DIAGRAMS, (tpl.key, step.name, key)


# -- diagram services ---------------------------------------------------------

def test_services_hand_requests_to_the_diagram_module(monkeypatch):
    log = []
    fake = Recorder(log, "", info={"k": 1}, render=b"png", render_panel=b"panel")
    fake.DIAGRAMS = ("b", "a")
    monkeypatch.setattr(framecoach, "framesketch", fake)
    assert framecoach.diagram_keys() is fake.DIAGRAMS
    assert framecoach.diagram_info("a") == {"k": 1}
    assert framecoach.render_diagram("a") == b"png"
    assert framecoach.render_diagram_preview("a") == b"png"
    assert framecoach.render_diagram_panel("a") == b"panel"
    assert framecoach.render_diagram_panel(key="a", index=2) == b"panel"
    assert log == [("info", ("a",), {}), ("render", ("a",), {}), ("render", ("a",), {"preview": True}),
                   ("render_panel", ("a", 0), {}), ("render_panel", ("a", 2), {})]
    fake.DIAGRAMS = {"z": 1, "y": 2}
    assert framecoach.diagram_keys() == ("z", "y")
    fake.DIAGRAMS = {}
    assert framecoach.diagram_keys() == ()


def test_services_pass_the_diagram_modules_errors_unchanged():
    with pytest.raises(KeyError):
        framecoach.render_diagram("no_such_key")
    with pytest.raises(IndexError):
        framecoach.render_diagram_panel("doko_dig", 7)


def test_every_named_key_is_drawn():
    keys = framecoach.diagram_keys()
    assert keys == tuple(framesketch.DIAGRAMS)
    named = {k for steps in framelist.STEP_DIAGRAMS.values() for k in steps.values()}
    named |= set(framecoach._WORK_DIAGRAMS.values()) | {g[1] for g in framecoach._KIND_GUIDES.values()}
    named |= {row[1] for row in framecoach._STEP_KEYWORDS if row[1]}
    assert named <= set(keys)
    image = Image.open(io.BytesIO(framecoach.render_diagram("doko_dig")))
    preview = Image.open(io.BytesIO(framecoach.render_diagram_preview("doko_dig")))
    panel = Image.open(io.BytesIO(framecoach.render_diagram_panel("doko_dig", 1)))
    assert image.format == preview.format == panel.format == "PNG"
    assert preview.width < image.width
    assert framecoach.diagram_info("doko_dig")["panels"] == 2


# -- Guide --------------------------------------------------------------------

def test_guide_record():
    g = framecoach.Guide()
    assert dataclasses.is_dataclass(g)
    assert [f.name for f in dataclasses.fields(g)] == [
        "title", "points", "cautions", "diagram_key", "diagram_revision", "detail", "stages", "stage_template"]
    assert (g.title, g.points, g.cautions, g.diagram_key, g.diagram_revision, g.detail, g.stages,
            g.stage_template) == ("", [], [], "panorama", 3, None, (), "")
    assert g.points is not framecoach.Guide().points
    g.title = "changed"
    assert framecoach.Guide("t", ["a"]) == framecoach.Guide(title="t", points=["a"])
    assert list(inspect.signature(framecoach.Guide.summary).parameters) == ["self", "n"]


@pytest.mark.parametrize("points,n,expected", [
    (["a", "b", "c"], None, "a" + SEP + "b"),
    (["a", "b", "c"], 5, SEP.join("abc")),
    (["a", "b", "c"], 0, ""),
    (["a", "b", "c"], -1, "a" + SEP + "b"),
    (["a", "b", "c"], -5, ""),
    (["a", "b", "c"], 10**30, SEP.join("abc")),
    ([], None, ""),
])
def test_summary(points, n, expected):
    g = framecoach.Guide(points=points)
    assert (g.summary() if n is None else g.summary(n)) == expected
    if n is not None:
        assert g.summary(n=n) == expected


# -- guide_for ----------------------------------------------------------------

KIND_POINTS = {kind: list(guide[2]) for kind, guide in framecoach._KIND_GUIDES.items()}


@pytest.fixture
def spy(monkeypatch):
    """framelist and _select_diagram replaced by recorders; framesketch's registry under the test's control."""
    log = []
    answers = {"diagram_for": "", "diagram_by_step": "", "select": "guessed"}
    monkeypatch.setattr(framecoach, "framelist", Recorder(
        log, "", diagram_for=lambda *a: answers["diagram_for"], diagram_by_step=lambda *a: answers["diagram_by_step"]))
    monkeypatch.setattr(framecoach, "_select_diagram", lambda *a: log.append(("select", a, {})) or answers["select"])
    registry = {"planned", "guessed"}
    monkeypatch.setattr(framesketch, "DIAGRAMS", registry)
    return log, answers, registry


def test_unknown_kind_takes_the_other_guide_and_passes_the_empty_kind(spy):
    log, answers, registry = spy
    registry.clear()
    g = framecoach.guide_for("柱", DURING, "見知らぬ種別", "鉄骨工")
    assert (g.title, g.points, g.diagram_key) == ("全景・状況写真の基本", KIND_POINTS[OTHER], "panorama")
    assert log == [("diagram_by_step", ("鉄骨工", "柱", DURING, ""), {}),
                   ("select", ("柱", DURING, "", "鉄骨工", "panorama"), {})]


def test_material_board_overrides_the_kind(spy):
    log, answers, registry = spy
    registry.clear()
    g = framecoach.guide_for("鉄筋", DURING, DEKI, "鉄筋工", "material")
    assert (g.title, g.diagram_key, g.points) == ("材料検収写真の基本", "material", KIND_POINTS[ZAI])
    assert log[0] == ("diagram_by_step", ("鉄筋工", "鉄筋", DURING, ZAI), {})
    assert log[1] == ("select", ("鉄筋", DURING, ZAI, "鉄筋工", "material"), {})


@pytest.mark.parametrize("work_type,phase,expected", [
    (" 鉄筋工" + KAIDAN, DURING, "rebar"),
    ("鉄筋", DURING, "measure"),
    ("鉄筋工", AFTER, "measure"),
])
def test_as_built_diagram_by_work_type(spy, work_type, phase, expected):
    log, answers, registry = spy
    registry.clear()
    assert framecoach.guide_for("柱", phase, DEKI, work_type).diagram_key == expected


def test_keyword_rows_and_phase_points(spy):
    log, answers, registry = spy
    registry.clear()
    g = framecoach.guide_for("配筋の溶接", BEFORE, HIN)
    rows = framecoach._STEP_KEYWORDS
    assert g.points == KIND_POINTS[HIN] + list(rows[1][2]) + list(rows[7][2]) + [framecoach._PHASE_POINTS[BEFORE]]
    assert g.diagram_key == "closeup"
    g = framecoach.guide_for("資材の搬入", DURING, OTHER)
    assert (g.diagram_key, g.points) == ("material", KIND_POINTS[OTHER])
    g = framecoach.guide_for("締固め状況", AFTER, HIN)
    assert g.diagram_key == "quality"
    assert g.points == KIND_POINTS[HIN] + list(rows[5][2]) + [framecoach._PHASE_POINTS[AFTER]]
    # A point already in the list is not added twice; the name is taken as given.
    g = framecoach.guide_for("全景の全景 ", DURING, OTHER)
    assert g.points == KIND_POINTS[OTHER] + list(rows[0][2])


def test_planned_and_guessed_diagrams(spy):
    log, answers, registry = spy
    answers["diagram_for"] = "planned"
    g = framecoach.guide_for("柱", DURING, HIN, "", "", "tmpl-unknown")
    assert g.diagram_key == "planned"
    assert [entry[0] for entry in log] == ["diagram_for"]
    log.clear()
    answers["diagram_for"] = "not_drawn"
    assert framecoach.guide_for("柱", DURING, HIN, "", "", "tmpl-unknown").diagram_key == "guessed"
    assert [entry[0] for entry in log] == ["diagram_for", "select"]
    log.clear()
    answers["diagram_for"], answers["diagram_by_step"] = "", "planned"
    assert framecoach.guide_for("柱", DURING, HIN, "", "", "tmpl-unknown").diagram_key == "planned"
    assert [entry[0] for entry in log] == ["diagram_for", "diagram_by_step"]
    answers["diagram_by_step"], answers["select"] = "", "undrawn_guess"
    assert framecoach.guide_for("柱", DURING, HIN).diagram_key == "quality"
    log.clear()
    # The framelist lookups get the template as passed, the raw work type and phase, and the name as text.
    framecoach.guide_for(None, None, DEKI, None, "", "土工（掘削・埋戻し）")
    assert log[:2] == [("diagram_for", ("土工（掘削・埋戻し）", ""), {}),
                       ("diagram_by_step", (None, "", None, DEKI), {})]


def _notes(rows):
    return {"purpose": "p", "procedure": rows, "sources": []}


@pytest.fixture
def notes(monkeypatch):
    """stagenotes and stagesketch replaced by recorders answering what the test sets."""
    log = []
    answers = {"detail": None, "stages": ()}
    monkeypatch.setattr(framecoach, "stagenotes", Recorder(log, "notes.", detail_for=lambda *a: answers["detail"]))
    monkeypatch.setattr(framecoach, "stagesketch", Recorder(log, "sketch.", stage_numbers=lambda *a: answers["stages"]))
    return log, answers


@pytest.mark.parametrize("rows,stages,kept", [
    ([{"no": 1}, {"no": 2}, {"no": 3}], [1, 2, 3], True),
    ([{"no": 1}, {"no": 2}, {"no": 3}], (x for x in (1, 2, 3)), True),
    ([{"no": 1}, {"no": 2}, {"no": 3}], [1, 2], False),
    ([{"no": 1}, {"no": 2}, {"no": 3}], [2, 1, 3], False),
    ([{"no": 1}, {"title": "t"}], [1, 2], False),
    ([], [], False),
    (None, [1], False),
])
def test_stage_numbers_kept_only_when_they_match_the_notes(notes, rows, stages, kept):
    log, answers = notes
    answers["detail"] = None if rows is None else _notes(rows)
    answers["stages"] = stages
    g = framecoach.guide_for("掘削状況", DURING, DEKI, "土工", "", "土工（掘削・埋戻し）")
    assert log == [("notes.detail_for", ("doko", "掘削状況"), {}), ("sketch.stage_numbers", ("doko", "掘削状況"), {})]
    assert g.detail == answers["detail"]
    assert g.stages == ((1, 2, 3) if kept else ())
    assert g.stage_template == ("doko" if kept else "")
    assert g.diagram_key == "doko_dig"


@pytest.mark.parametrize("template,name", [
    ("no_such_template", "掘削状況"), ("doko", "存在しない工程"), ("concrete", "掘削状況"), ("doko", "掘削状況 "),
    ("", "掘削状況"),
])
def test_no_notes_without_a_catalogue_step(notes, template, name):
    log, answers = notes
    answers["stages"] = [1]
    g = framecoach.guide_for(name, DURING, DEKI, "土工", "", template)
    assert (g.detail, g.stages, g.stage_template, log) == (None, (), "", [])


def test_failures_pass_unchanged(notes, monkeypatch):
    log, answers = notes
    answers["stages"] = 5
    with pytest.raises(TypeError):
        framecoach.guide_for("掘削状況", DURING, DEKI, "土工", "", "doko")
    boom = RuntimeError("boom")

    def fail(*args):
        raise boom
    monkeypatch.setattr(framecoach, "_select_diagram", fail)
    with pytest.raises(RuntimeError) as info:
        framecoach.guide_for("柱")
    assert info.value is boom


def test_guides_share_nothing_with_the_tables():
    g = framecoach.guide_for("配筋状況", DURING, DEKI, "鉄筋工")
    g.points.clear()
    g.cautions.clear()
    assert list(framecoach._KIND_GUIDES[DEKI][2]) == KIND_POINTS[DEKI]
    assert framecoach.guide_for("配筋状況", DURING, DEKI, "鉄筋工").points[:4] == KIND_POINTS[DEKI]


def test_guide_for_signature():
    params = inspect.signature(framecoach.guide_for).parameters
    assert list(params) == ["name", "phase", "kind", "work_type", "board_type", "template"]
    assert framecoach.guide_for.__defaults__ == ("",) * 6
    assert framecoach.guide_for() == framecoach.Guide(
        title="全景・状況写真の基本", points=KIND_POINTS[OTHER], cautions=GENERIC, diagram_key="panorama")


# -- the whole road, with the real modules ------------------------------------

def test_every_catalogue_step_gets_its_planned_diagram_and_two_cautions():
    for tpl in procedures.BUILTIN_TEMPLATES:
        for step in tpl.steps:
            g = framecoach.guide_for(step.name, step.phase, step.kind, tpl.work_type, "", tpl.key)
            assert g.diagram_key == framelist.STEP_DIAGRAMS[tpl.key][step.name]
            assert g.cautions == list(framecoach._WORKTYPE_CAUTIONS[tpl.work_type])
            assert g.title == framecoach._KIND_GUIDES[step.kind][0]


@pytest.mark.parametrize("args,title,diagram,stages,extra_points", [
    (("掘削状況", DURING, DEKI, "土工", "", "doko"), "出来形写真の基本", "doko_dig", (1, 2), 0),
    (("着手前全景", BEFORE, OTHER, "土工", "", "土工（掘削・埋戻し）"), "全景・状況写真の基本", "pano_ground", (1, 2), 2),
    (("スランプ試験", DURING, HIN, "コンクリート工", "", "concrete"), "品質管理写真の基本", "slump", (1, 2, 3), 1),
    (("空気量試験", DURING, HIN, "コンクリート工", "", "concrete"), "品質管理写真の基本", "con_air", (1,), 1),
    (("生コンクリート", DURING, ZAI, "コンクリート工", "material", ""), "材料検収写真の基本", "material", (), 0),
    (("安全設備の点検", DURING, ANZEN, "", "", ""), "安全管理写真の基本", "safety", (), 0),
    (("完成全景", AFTER, OTHER, "", "", ""), "全景・状況写真の基本", "panorama", (), 2),
])
def test_guides_of_several_kinds_and_phases(args, title, diagram, stages, extra_points):
    g = framecoach.guide_for(*args)
    kind = ZAI if args[4] == "material" else args[2]
    assert (g.title, g.diagram_key, g.stages) == (title, diagram, stages)
    assert g.points[:len(KIND_POINTS[kind])] == KIND_POINTS[kind]
    assert len(g.points) == len(KIND_POINTS[kind]) + extra_points
    template = args[5]
    assert g.stage_template == (("concrete" if template == "concrete" else "doko") if stages else "")
    # Catalogue steps of the sample notes carry their notes with the cited sources attached.
    assert (g.detail is not None) == bool(template)
    if g.detail is not None:
        assert "procedure" in g.detail and isinstance(g.detail["sources"], list)
    assert len(g.cautions) == 2


def test_guides_on_several_threads_match_the_guides_on_one():
    from concurrent.futures import ThreadPoolExecutor
    steps = [(s.name, s.phase, s.kind, t.work_type, "", t.key)
             for t in procedures.BUILTIN_TEMPLATES[:12] for s in t.steps]
    expected = [framecoach.guide_for(*args) for args in steps]
    with ThreadPoolExecutor(4) as pool:
        assert list(pool.map(lambda args: framecoach.guide_for(*args), steps * 3)) == expected * 3
