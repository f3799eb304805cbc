"""The built-in procedure catalogue: module load, records, lookup and installation."""
import collections
import dataclasses
import inspect
import textwrap

import pytest

from conftest import run_python
from vantiro.core import database, procedures
from catalogue_support import install_old_catalogue


# -- loading ------------------------------------------------------------------

def _load_with(phases: str, kinds: str = "database.CATEGORY_KINDS") -> str:
    return textwrap.dedent(f"""
        from vantiro.core import database
        database.CATEGORY_PHASES = {phases}
        database.CATEGORY_KINDS = {kinds}
        try:
            from vantiro.core import procedures
        except BaseException as e:
            print(type(e).__name__, e, sep=": ")
        else:
            print("loaded", len(procedures.BUILTIN_TEMPLATES), procedures._BEFORE, procedures._OTHER)
    """)


@pytest.mark.parametrize("phases,kinds,expected", [
    ("('a', 'b')", "database.CATEGORY_KINDS", "ValueError: not enough values to unpack (expected 3, got 2)"),
    ("('a', 'b', 'c', 'd')", "database.CATEGORY_KINDS", "ValueError: too many values to unpack (expected 3)"),
    ("database.CATEGORY_PHASES", "tuple('123456')", "ValueError: too many values to unpack (expected 5)"),
    ("7", "database.CATEGORY_KINDS", "TypeError: cannot unpack non-iterable int object"),
    ("iter(['p1', 'p2', 'p3'])", "list('12345')", "loaded 73 p1 5"),
])
def test_category_sequences_decide_the_load(phases, kinds, expected):
    result = run_python(_load_with(phases, kinds))
    assert result.stdout.strip() == expected, result.stderr


def test_import_after_a_failed_import_works():
    code = textwrap.dedent("""
        import sys
        from vantiro.core import database
        good = database.CATEGORY_PHASES
        database.CATEGORY_PHASES = ("a", "b")
        try:
            import vantiro.core.procedures
        except ValueError as e:
            print("first:", e)
        assert "vantiro.core.procedures" not in sys.modules
        database.CATEGORY_PHASES = good
        import vantiro.core.procedures as p
        print("second:", len(p.BUILTIN_TEMPLATES), p._DURING == good[1])
    """)
    result = run_python(code)
    assert result.stdout.splitlines() == [
        "first: not enough values to unpack (expected 3, got 2)", "second: 73 True"], result.stderr


def test_missing_host_name_is_an_import_error():
    result = run_python(textwrap.dedent("""
        from vantiro.core import database
        del database.Database
        try:
            import vantiro.core.procedures
        except ImportError as e:
            print(type(e).__name__, e.name)
    """))
    assert result.stdout.strip() == "ImportError vantiro.core.database", result.stderr


# -- records ------------------------------------------------------------------

def test_step_and_template_records():
    StepSpec, TemplateSpec = procedures.StepSpec, procedures.TemplateSpec
    for cls in (StepSpec, TemplateSpec):
        assert dataclasses.is_dataclass(cls) and cls.__dataclass_params__.frozen
        assert cls.__bases__ == (object,) and cls.__module__ == "vantiro.core.procedures"
    assert StepSpec.__annotations__ == {"name": "str", "phase": "str", "kind": "str", "required_count": "int",
                                        "required": "bool", "note": "str"}
    assert TemplateSpec.__annotations__ == {"key": "str", "name": "str", "work_type": "str", "description": "str",
                                            "steps": "tuple[StepSpec, ...]"}
    a, b = StepSpec("掘削", "p", "k"), StepSpec(name="掘削", phase="p", kind="k")
    assert a == b and hash(a) == hash(b)
    assert repr(a) == "StepSpec(name='掘削', phase='p', kind='k', required_count=1, required=True, note='')"
    t = TemplateSpec("k", "n", "w")
    assert (t.description, t.steps) == ("", ())
    for record in (a, t):
        with pytest.raises(dataclasses.FrozenInstanceError):
            record.name = "x"
    s1, s2 = procedures.StepStatus(step=None), procedures.StepStatus(step=None)
    assert s1.taken == 0 and s1.photo_ids == [] and s1.photo_ids is not s2.photo_ids


def test_step_constructor():
    _s = procedures._s
    assert _s.__defaults__ == (1, True, "")
    assert _s("a", "p", "k") == procedures.StepSpec("a", "p", "k", 1, True, "")
    assert _s("a", "p", "k", n=2).required_count == 2
    assert _s(5, "p", "k").name == 5
    with pytest.raises(TypeError, match=r"^_s\(\) missing 1 required positional argument: 'kind'$"):
        _s("a", "p")


def test_every_function_has_a_signature():
    functions = [v for v in vars(procedures).values() if callable(v) and getattr(v, "__module__", "") ==
                 "vantiro.core.procedures" and not isinstance(v, type)]
    assert {f.__name__ for f in functions} >= {"_s", "builtin_template", "_add_builtin_steps",
                                                "ensure_builtin_templates"}
    for f in functions:
        inspect.signature(f)
    assert str(inspect.signature(procedures.builtin_template)) == "(key: 'str') -> 'Optional[TemplateSpec]'"
    assert str(inspect.signature(procedures.ensure_builtin_templates)) == "(db: 'Database') -> 'int'"


def test_names_are_read_from_the_module_at_call_time(monkeypatch):
    made = []
    monkeypatch.setattr(procedures, "StepSpec", lambda **kw: made.append(kw) or "made")
    assert procedures._s("a", "p", "k") == "made"
    assert made == [{"name": "a", "phase": "p", "kind": "k", "required_count": 1, "required": True, "note": ""}]
    fake = procedures.TemplateSpec("doko", "偽", "w")
    monkeypatch.setattr(procedures, "BUILTIN_TEMPLATES", (fake,))
    assert procedures.builtin_template("doko") is fake


# -- the catalogue ------------------------------------------------------------

def test_catalogue_totals():
    templates = procedures.BUILTIN_TEMPLATES
    steps = [s for t in templates for s in t.steps]
    assert isinstance(templates, tuple) and len(templates) == 73 and len(steps) == 651
    assert len({t.key for t in templates}) == 73
    phases = collections.Counter(database.CATEGORY_PHASES.index(s.phase) for s in steps)
    kinds = collections.Counter(database.CATEGORY_KINDS.index(s.kind) for s in steps)
    assert phases == {1: 494, 2: 99, 0: 58}
    assert kinds == {1: 231, 0: 220, 4: 109, 3: 46, 2: 45}
    assert collections.Counter(s.required_count for s in steps) == {1: 537, 2: 112, 4: 2}
    assert sum(not s.required for s in steps) == 189
    for t in templates:
        assert len({s.name for s in t.steps}) == len(t.steps), t.key
        assert t.description and isinstance(t.steps, tuple)
    aliases = [procedures._BEFORE, procedures._DURING, procedures._AFTER]
    kind_aliases = [procedures._DEKI, procedures._HIN, procedures._ANZEN, procedures._ZAI, procedures._OTHER]
    assert all(any(s.phase is a for a in aliases) and any(s.kind is k for k in kind_aliases) for s in steps)
    assert all(a is b for a, b in zip(aliases, database.CATEGORY_PHASES))


GROUPS = [  # (first position, keys in order, steps in the group)
    (1, "doko jiban_kairyo kisei_kui basho_uchi_kui jigyo", 56),
    (6, "tekkin tsugite katawaku concrete", 48),
    (10, "tekkotsu kojo anchor", 28),
    (13, "hoso_as hoso_co haisui_kozobutsu kanro yoheki nomen", 78),
    (19, "ashiba yamadome kaitai", 35),
    (22, "bousui sealing tosou naisou yane tategu tile_sakan", 65),
    (29, "alc ishi mokko kinzoku cw yuka unit", 40),
    (36, "gaikou denki denki_gaikou kyuhaisui kucho shoubou setsubi_tokushu sleeve", 71),
    (44, "kyoryo tunnel kyoryo_kabu pc_keta kyodoko", 55),
    (49, "hoso_shuzen doro_iji kasen sabo_dam", 34),
    (53, "anzen_kyotsu zairyo_kyotsu kiroku jiko", 34),
    (57, "kaishu_chosa kaishu_tekkyo kaishu_shitaji kaishu_tile kaishu_bousui kaishu_tosou kaishu_sealing", 46),
    (64, "kaishu_naisou kaishu_setsubi kaishu_yojo kaishu_toi kaishu_tategu taishin kaishu_kankyo", 46),
    (71, "ishiwata haiki spot", 15),
]


@pytest.mark.parametrize("first,keys,nsteps", GROUPS)
def test_catalogue_positions(first, keys, nsteps):
    keys = keys.split()
    group = procedures.BUILTIN_TEMPLATES[first - 1:first - 1 + len(keys)]
    assert [t.key for t in group] == keys
    assert sum(len(t.steps) for t in group) == nsteps


def test_catalogue_texts_stand_as_written():
    doko = procedures.builtin_template("doko")
    assert doko is procedures.BUILTIN_TEMPLATES[0]
    assert (doko.name, len(doko.steps), doko.steps[0].name) == ("土工（掘削・埋戻し）", 14, "着手前全景")
    assert procedures.builtin_template("spot") is procedures.BUILTIN_TEMPLATES[72]
    unit = procedures.builtin_template("unit")
    assert unit.name == "ユニット工事（フリーアクセスフロア・間仕切・トイレブース 等）"
    spaced = [t.key for t in procedures.BUILTIN_TEMPLATES if " 等" in t.name]
    assert spaced == ["unit", "setsubi_tokushu", "hoso_shuzen", "doro_iji", "kiroku", "kaishu_kankyo"]


@pytest.mark.parametrize("key", ["DOKO", " doko", "", None, "nothing"])
def test_builtin_template_misses(key):
    assert procedures.builtin_template(key) is None


# -- installation -------------------------------------------------------------

class Recorder:
    """Wraps the stand-in store and records the host calls."""

    def __init__(self, db):
        self.db, self.calls = db, []

    def __getattr__(self, name):
        target = getattr(self.db, name)
        if not callable(target):
            return target

        def call(*args, **kwargs):
            self.calls.append(name)
            return target(*args, **kwargs)
        return call


def test_fresh_store_gets_the_whole_catalogue(store):
    rec = Recorder(store)
    assert procedures.ensure_builtin_templates(rec) == 73
    counts = collections.Counter(rec.calls)
    assert counts == {"get_meta": 1, "list_templates": 1, "create_template": 73, "replace_template_steps": 73,
                      "set_meta": 1}
    assert store.get_meta("builtin_templates_version") == "5"
    stored = store.list_templates()
    assert [t.builtin_key for t in stored] == [t.key for t in procedures.BUILTIN_TEMPLATES]
    assert {t.source for t in stored} == {"builtin"}
    concrete = next(t for t in stored if t.builtin_key == "concrete")
    spec = procedures.builtin_template("concrete")
    rows = store.list_template_steps(concrete.id)
    assert [r.name for r in rows] == [s.name for s in spec.steps]
    assert {r.work_type for r in rows} == {spec.work_type}
    assert [r.required for r in rows] == [1 if s.required else 0 for s in spec.steps]
    rec.calls.clear()
    assert procedures.ensure_builtin_templates(rec) == 0
    assert rec.calls == ["get_meta"]


@pytest.mark.parametrize("version,templates_before,inserted,created", [
    (1, 32, 45, 41), (2, 34, 33, 39), (3, 46, 36, 27), (4, 73, 23, 0),
])
def test_upgrade_restores_catalogue_order(store, monkeypatch, version, templates_before, inserted, created):
    install_old_catalogue(store, version)
    assert len(store.list_templates()) == templates_before
    counted = []
    real = procedures._add_builtin_steps
    monkeypatch.setattr(procedures, "_add_builtin_steps", lambda db, v: counted.append(real(db, v)))
    assert procedures.ensure_builtin_templates(store) == created
    assert counted == [inserted]
    assert store.get_meta("builtin_templates_version") == "5"
    for t in store.list_templates():
        spec = procedures.builtin_template(t.builtin_key)
        assert [r.name for r in store.list_template_steps(t.id)] == [s.name for s in spec.steps], t.builtin_key


@pytest.mark.parametrize("meta,created,adds", [
    ("7", 0, True), ("05", 0, True), ("0", 41, True), ("04", 0, True),
    (" 3", 41, False), ("3.0", 41, False), ("a3", 41, False), ("", 41, False),
])
def test_meta_value_forms(store, monkeypatch, meta, created, adds):
    install_old_catalogue(store, 1)
    store.set_meta("builtin_templates_version", meta)
    called = []
    monkeypatch.setattr(procedures, "_add_builtin_steps", lambda db, v: called.append(v) or 0)
    assert procedures.ensure_builtin_templates(store) == created
    assert bool(called) == adds
    assert store.get_meta("builtin_templates_version") == "5"


def test_superscript_digits_fail_before_anything_is_written(store):
    store.set_meta("builtin_templates_version", "²")
    with pytest.raises(ValueError):
        procedures.ensure_builtin_templates(store)
    assert store.list_templates() == [] and store.get_meta("builtin_templates_version") == "²"


def _template_with_rows(db, key, names, source="builtin"):
    spec = procedures.builtin_template(key)
    tid = db.create_template(name=spec.name, work_type=spec.work_type, source=source, builtin_key=key)
    by_name = {s.name: s for s in spec.steps}
    db.replace_template_steps(tid, [
        {"name": n, "phase": "", "kind": "", "work_type": "手入力", "required_count": 1, "required": 1,
         "note": "" if n in by_name else "手入力"} for n in names])
    return tid


def test_additions_find_their_neighbours(store):
    doko = [s.name for s in procedures.builtin_template("doko").steps]
    v1 = [n for n in doko if n not in ("平板載荷試験（地耐力の確認）", "排水（釜場・排水ポンプ）の状況", "床付け面の状況")]
    tid = _template_with_rows(store, "doko", v1)
    procedures._add_builtin_steps(store, 1)
    names = [r.name for r in store.list_template_steps(tid)]
    at = names.index("掘削状況")
    assert names[at + 1:at + 3] == ["排水（釜場・排水ポンプ）の状況", "平板載荷試験（地耐力の確認）"]


def test_additions_before_a_later_step_and_at_the_end(store):
    concrete = _template_with_rows(store, "concrete", ["配合計画書・納入書の確認", "配合計画書・納入書の確認"])
    foreign = _template_with_rows(store, "tekkin", ["手入力の工程"])
    hand = _template_with_rows(store, "kaitai", ["騒音・振動の測定（測定機器・測定中）"], source="user")
    inserted = procedures._add_builtin_steps(store, 3)
    names = [r.name for r in store.list_template_steps(concrete)]
    # Before the first row of the later neighbour, after the last row of the earlier one.
    assert names[:5] == ["試し練りの立会い", "配合計画書・納入書の確認", "配合計画書・納入書の確認",
                         "ルーフドレン・スリーブ等の取付け", "輸送管の保持（配管ルート）"]
    assert [r.name for r in store.list_template_steps(foreign)] == ["手入力の工程", "配筋の養生（歩み板・乱れの防止）"]
    assert [r.name for r in store.list_template_steps(hand)] == ["騒音・振動の測定（測定機器・測定中）"]
    assert inserted == len(procedures.BUILTIN_ADDED_STEPS[4]["concrete"]) + \
        len(procedures.BUILTIN_ADDED_STEPS[5]["concrete"]) + 1


def test_existing_added_name_stays_put(store):
    tid = _template_with_rows(store, "tekkin", ["配筋の養生（歩み板・乱れの防止）"])
    assert procedures._add_builtin_steps(store, 3) == 0
    rows = store.list_template_steps(tid)
    assert [(r.name, r.work_type) for r in rows] == [("配筋の養生（歩み板・乱れの防止）", "手入力")]


def test_version_tables():
    added = procedures.BUILTIN_ADDED_TEMPLATES
    assert list(added) == [2, 3, 4] and [len(v) for v in added.values()] == [2, 12, 27]
    steps = procedures.BUILTIN_ADDED_STEPS
    assert list(steps) == [2, 4, 5]
    assert [(len(v), sum(map(len, v.values()))) for v in steps.values()] == [(10, 13), (12, 22), (11, 23)]
    assert steps[5]["sealing"] is steps[5]["kaishu_sealing"]
    assert steps[5]["kyoryo"] is steps[5]["kyoryo_kabu"]
