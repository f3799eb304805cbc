"""Project steps and progress: blackboard fields, template copies, material
rows, step sketches, step status and the progress summaries."""
import dataclasses
import inspect
import os
from types import SimpleNamespace

import pytest

from vantiro.core import database, procedures, sketches

BOARD12 = ["bb_title", "bb_work_type", "bb_status", "bb_station", "bb_date", "bb_contractor", "bb_inspector",
           "bb_board_type", "bb_material", "bb_spec", "bb_quantity", "bb_supplier"]
BOARD14 = BOARD12 + ["bb_design_dim", "bb_sketch_path"]
TEMPLATE_ROW_KEYS = ["project_id", "template_id", "template_name", "seq", "name", "phase", "kind", "work_type",
                     "required_count", "required", "note"] + BOARD12
MATERIAL_ROW_KEYS = ["project_id", "seq", "name", "phase", "kind", "required_count", "required", "note"] + BOARD12
MATERIAL_NOTE = "品名・規格のラベルやミルシートの文字が読める距離・角度で。数量が分かる引きの1枚も"
PHASES, KINDS = database.CATEGORY_PHASES, database.CATEGORY_KINDS


class Recorder:
    """A host object that records every call and answers from a table."""

    def __init__(self, log, prefix="", **answers):
        self._log, self._prefix, self._answers = log, prefix, answers

    def __getattr__(self, name):
        def call(*args, **kwargs):
            self._log.append((self._prefix + name, args, kwargs))
            answer = self._answers.get(name)
            if isinstance(answer, BaseException):
                raise answer
            return answer(*args, **kwargs) if callable(answer) else answer
        return call


@pytest.fixture
def calls():
    return []


@pytest.fixture
def fake_sketches(monkeypatch, calls):
    """Replace the module's `sketches` with a recorder sharing the call log."""
    def install(**answers):
        rec = Recorder(calls, "sketches.", **answers)
        monkeypatch.setattr(procedures, "sketches", rec)
        return rec
    return install


def names(log):
    return [c[0] for c in log]


# -- the module's names -------------------------------------------------------

def test_names_are_bound_in_order_after_the_catalogue():
    public = [n for n in vars(procedures) if not n.startswith("__")]
    tail = public[public.index("ensure_builtin_templates"):]
    assert tail == ["ensure_builtin_templates", "blackboard_fields", "step_blackboard_for_photo", "set_step_sketch",
                    "clear_step_sketch", "delete_step", "material_step_row", "apply_template", "StepStatus",
                    "evaluate", "missing_steps", "progress", "alert_summary", "next_shot"]


@pytest.mark.parametrize("name,params,defaults", [
    ("blackboard_fields", ["project", "step_name", "work_type", "kind"], ("", "")),
    ("step_blackboard_for_photo", ["step", "photo"], None),
    ("set_step_sketch", ["db", "step_id", "src_path"], None),
    ("clear_step_sketch", ["db", "step_id"], None),
    ("delete_step", ["db", "step_id"], None),
    ("material_step_row", ["db", "project_id", "material", "spec", "quantity", "supplier"], ("", "", "")),
    ("apply_template", ["db", "project_id", "template_id", "replace"], (False,)),
    ("evaluate", ["steps", "photos"], None),
    ("missing_steps", ["statuses"], None),
    ("progress", ["statuses"], None),
    ("alert_summary", ["statuses"], None),
    ("next_shot", ["statuses"], None),
])
def test_signatures(name, params, defaults):
    fn = getattr(procedures, name)
    assert list(inspect.signature(fn).parameters) == params
    assert fn.__defaults__ == defaults
    assert fn.__name__ == name and fn.__module__ == "vantiro.core.procedures"


@pytest.mark.parametrize("call,message", [
    (lambda: procedures.evaluate([], [], []), "evaluate() takes 2 positional arguments but 3 were given"),
    (lambda: procedures.evaluate([], statuses=[]), "evaluate() got an unexpected keyword argument 'statuses'"),
    (lambda: procedures.progress(), "progress() missing 1 required positional argument: 'statuses'"),
    (lambda: procedures.next_shot(steps=[]), "next_shot() got an unexpected keyword argument 'steps'"),
])
def test_wrong_calls_are_type_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_step_status_record():
    cls = procedures.StepStatus
    assert dataclasses.is_dataclass(cls) and not cls.__dataclass_params__.frozen
    assert [(f.name, f.type) for f in dataclasses.fields(cls)] == [
        ("step", "object"), ("taken", "int"), ("photo_ids", "list[int]")]
    props = [n for n, v in vars(cls).items() if isinstance(v, property)]
    assert props == ["required_count", "is_required", "skipped", "shortage", "level", "label"]
    assert cls.level.fget.__qualname__ == "StepStatus.level"
    a, b = cls("s"), cls(step="s")
    assert a.taken == 0 and a.photo_ids == [] and a.photo_ids is not b.photo_ids
    assert a == b and cls("s", 1, [3]) != cls("s", 1, [4])
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(AttributeError):
        a.level = "ok"
    a.taken = 5
    assert a.level == "ok"  # recomputed on each read


# -- blackboard fields ----------------------------------------------------------

PROJECT = SimpleNamespace(name="市道１号線", work_type="道路改良", contractor="見本建設")


def test_blackboard_without_a_project():
    row = procedures.blackboard_fields(None, "着手前全景")
    assert list(row) == BOARD12
    assert row == dict.fromkeys(BOARD12, "") | {"bb_status": "着手前全景", "bb_board_type": "standard"}


@pytest.mark.parametrize("project,args,kwargs,expected", [
    (PROJECT, ("全景",), {}, {"bb_title": "市道１号線", "bb_work_type": "道路改良", "bb_contractor": "見本建設"}),
    (PROJECT, ("全景", ""), {}, {"bb_work_type": "道路改良"}),
    (PROJECT, ("全景", "舗装工"), {}, {"bb_work_type": "舗装工"}),
    (SimpleNamespace(), ("全景",), {}, {"bb_title": "", "bb_work_type": "", "bb_contractor": ""}),
    (SimpleNamespace(name=None, work_type=0, contractor=False), ("全景",), {},
     {"bb_title": "", "bb_work_type": "", "bb_contractor": ""}),
    (None, (None,), {}, {"bb_status": ""}),
    (None, ("x",), {"kind": KINDS[3]}, {"bb_board_type": "material"}),
    *[(None, ("x", "", k), {}, {"bb_board_type": "standard"}) for k in (*KINDS[:3], KINDS[4], "", None, 3)],
])
def test_blackboard_fields(project, args, kwargs, expected):
    row = procedures.blackboard_fields(project, *args, **kwargs)
    assert list(row) == BOARD12
    assert {k: row[k] for k in expected} == expected


def test_blackboard_reads_the_kinds_bound_now(monkeypatch):
    monkeypatch.setattr(procedures, "CATEGORY_KINDS", ("a", "b", "c", "M", "e"))
    assert procedures.blackboard_fields(None, "x", kind="M")["bb_board_type"] == "material"
    assert procedures.blackboard_fields(None, "x", kind=KINDS[3])["bb_board_type"] == "standard"


def _step(**values):
    return database.ProjectStep(id=1, project_id=1, seq=1, name="配筋状況", **values)


def _photo(**values):
    return database.Photo(id=1, project_id=1, **values)


@pytest.mark.parametrize("step,photo,expected", [
    (_step(), _photo(bb_title="写真の工事名"), {"bb_title": "写真の工事名"}),
    (_step(bb_title="工程の工事名"), _photo(bb_title="写真の工事名"), {"bb_title": "工程の工事名"}),
    (_step(), _photo(bb_status="写真の状況"), {"bb_status": "配筋状況"}),
    (_step(bb_status="工程の状況"), _photo(), {"bb_status": "工程の状況"}),
    (_step(), _photo(bb_board_type="material"), {"bb_board_type": "standard"}),
    (_step(bb_board_type="material"), _photo(), {"bb_board_type": "material"}),
    (_step(), _photo(taken_at="2026-05-10T09:30:00"), {"bb_date": "2026-05-10"}),
    (_step(), _photo(taken_at="2026-5-1"), {"bb_date": "2026-5-1"}),
    (_step(), _photo(taken_at=""), {"bb_date": ""}),
    (_step(), _photo(bb_date="2026-06-01", taken_at="2026-05-10T09:30:00"), {"bb_date": "2026-06-01"}),
    (_step(bb_date="2026-07-01"), _photo(bb_date="2026-06-01"), {"bb_date": "2026-07-01"}),
    (_step(), _photo(bb_sketch_path=None), {"bb_sketch_path": None}),
    (_step(bb_spec="D13"), _photo(bb_spec="D10", bb_supplier="見本商事"), {"bb_spec": "D13", "bb_supplier": "見本商事"}),
])
def test_step_blackboard_for_photo(step, photo, expected):
    row = procedures.step_blackboard_for_photo(step, photo)
    assert list(row) == BOARD14
    assert {k: row[k] for k in expected} == expected


@pytest.mark.parametrize("photo,error", [
    (SimpleNamespace(bb_title="", bb_work_type=""), AttributeError),  # lacks bb_station
    (_photo(taken_at=20260510), TypeError),
])
def test_step_blackboard_for_photo_failures(photo, error):
    with pytest.raises(error):
        procedures.step_blackboard_for_photo(_step(), photo)


# -- applying templates on the real store --------------------------------------

@pytest.fixture
def project(store):
    return store.create_project("市道１号線 改良工事", work_type="道路改良", contractor="見本建設株式会社")


def _user_template(db, work_type="", steps=()):
    tid = db.create_template(name="自作手順", work_type=work_type)
    db.replace_template_steps(tid, [dict(name=n, phase=PHASES[1], kind=k, work_type=w, required_count=c,
                                         required=r, note="") for n, k, w, c, r in steps])
    return tid


def _builtin_id(db, key):
    procedures.ensure_builtin_templates(db)
    return next(t.id for t in db.list_templates() if t.builtin_key == key)


def _recording(db, monkeypatch, calls, *ops):
    """Record the given operations of the real store, passing each call on."""
    for op in ops:
        real = getattr(db, op)

        def wrapper(*args, _op=op, _real=real, **kwargs):
            calls.append((_op, args, kwargs))
            return _real(*args, **kwargs)
        monkeypatch.setattr(db, op, wrapper)


def test_builtin_template_rows_and_steps_read_back(store, project, monkeypatch, calls):
    tid = _builtin_id(store, "doko")
    _recording(store, monkeypatch, calls, "insert_project_steps")
    assert procedures.apply_template(store, project, tid) == 14
    (_, (rows,), _), = calls
    assert [list(r) for r in rows] == [TEMPLATE_ROW_KEYS] * 14
    spec = procedures.builtin_template("doko")
    first = rows[0]
    assert first == {
        "project_id": project, "template_id": tid, "template_name": spec.name, "seq": 1,
        "name": spec.steps[0].name, "phase": spec.steps[0].phase, "kind": spec.steps[0].kind,
        "work_type": spec.work_type, "required_count": spec.steps[0].required_count, "required": 1,
        "note": spec.steps[0].note, "bb_title": "市道１号線 改良工事", "bb_work_type": spec.work_type,
        "bb_status": spec.steps[0].name, "bb_station": "", "bb_date": "", "bb_contractor": "見本建設株式会社",
        "bb_inspector": "", "bb_board_type": "material" if spec.steps[0].kind == KINDS[3] else "standard",
        "bb_material": "", "bb_spec": "", "bb_quantity": "", "bb_supplier": ""}
    stored = store.list_project_steps(project)
    assert [s.seq for s in stored] == list(range(1, 15))
    assert [s.name for s in stored] == [s.name for s in spec.steps]
    assert [(s.required_count, bool(s.required)) for s in stored] == [
        (s.required_count, s.required) for s in spec.steps]
    assert all(s.bb_status == s.name and s.template_id == tid for s in stored)


def test_material_steps_of_a_template_get_a_material_board(store, project):
    tid = _builtin_id(store, "zairyo_kyotsu")
    procedures.apply_template(store, project, tid)
    steps = store.list_project_steps(project)
    assert any(s.kind == KINDS[3] for s in steps) and any(s.kind != KINDS[3] for s in steps)
    assert all(s.bb_board_type == ("material" if s.kind == KINDS[3] else "standard") for s in steps)


def test_seq_follows_existing_steps_or_restarts_on_replace(store, project):
    tid = _user_template(store, steps=[(n, KINDS[0], "", 1, 1) for n in "ABC"])
    store.insert_project_steps([dict(project_id=project, seq=7, name="既存")])
    assert procedures.apply_template(store, project, tid) == 3
    assert [s.seq for s in store.list_project_steps(project)] == [7, 8, 9, 10]
    assert procedures.apply_template(store, project, tid, replace=True) == 3
    assert [(s.seq, s.name) for s in store.list_project_steps(project)] == [(1, "A"), (2, "B"), (3, "C")]


def test_work_type_falls_back_to_the_template_then_the_project(store, project):
    steps = [("自前", KINDS[1], "型枠工", 2, 0), ("空", KINDS[1], "", 1, 1)]
    procedures.apply_template(store, project, _user_template(store, "躯体工", steps))
    procedures.apply_template(store, project, _user_template(store, "", steps[1:]))
    got = [(s.work_type, s.bb_work_type, s.required_count, s.required) for s in store.list_project_steps(project)]
    assert got == [("型枠工", "型枠工", 2, 0), ("躯体工", "躯体工", 1, 1), ("", "道路改良", 1, 1)]


def test_host_calls_in_order_with_replace(store, project, monkeypatch, calls, fake_sketches):
    fake_sketches()
    tid = _user_template(store, steps=[("A", KINDS[0], "", 1, 1)])
    _recording(store, monkeypatch, calls, "get_template", "get_project", "list_template_steps",
               "delete_project_steps", "max_project_step_seq", "insert_project_steps")
    procedures.apply_template(store, f" {project} ", str(tid), replace="yes")
    assert [(n, a) for n, a, _ in calls[:-1]] == [
        ("get_template", (tid,)), ("get_project", (project,)), ("list_template_steps", (tid,)),
        ("delete_project_steps", (project,)), ("sketches.sweep_project", (store, project)),
        ("max_project_step_seq", (project,))]
    assert calls[-1][0] == "insert_project_steps"


def test_empty_template_still_inserts_and_replaces(store, project, monkeypatch, calls, fake_sketches):
    fake_sketches()
    store.insert_project_steps([dict(project_id=project, seq=1, name="既存")])
    _recording(store, monkeypatch, calls, "insert_project_steps")
    assert procedures.apply_template(store, project, _user_template(store), True) == 0
    assert store.list_project_steps(project) == []
    assert ("insert_project_steps", ([],), {}) in calls and "sketches.sweep_project" in names(calls)


@pytest.mark.parametrize("template,project_id,message", [
    (999, None, "テンプレートが見つかりません"),
    (None, 999, "プロジェクトが見つかりません"),
])
def test_missing_template_or_project_deletes_nothing(store, project, template, project_id, message):
    tid = _user_template(store, steps=[("A", KINDS[0], "", 1, 1)])
    procedures.apply_template(store, project, tid)
    with pytest.raises(ValueError) as e:
        procedures.apply_template(store, project_id or project, template or tid, replace=True)
    assert str(e.value) == message
    assert len(store.list_project_steps(project)) == 1


@pytest.mark.parametrize("failure", ["steps", "blackboard"])
def test_failure_while_building_keeps_the_old_steps(store, project, monkeypatch, fake_sketches, calls, failure):
    fake_sketches()
    tid = _user_template(store, steps=[("A", KINDS[0], "", 1, 1)])
    procedures.apply_template(store, project, tid)
    boom = RuntimeError("boom")
    if failure == "steps":
        monkeypatch.setattr(store, "list_template_steps", Recorder(calls, list_template_steps=boom)
                            .list_template_steps)
    else:
        monkeypatch.setattr(procedures, "blackboard_fields", Recorder(calls, b=boom).b)
    with pytest.raises(RuntimeError) as e:
        procedures.apply_template(store, project, tid, replace=True)
    assert e.value is boom
    assert [s.name for s in store.list_project_steps(project)] == ["A"]
    assert "sketches.sweep_project" not in names(calls)


@pytest.mark.parametrize("bad,error", [("x", ValueError), (None, TypeError), ("1.5", ValueError)])
def test_bad_ids_fail_before_the_store_is_asked(bad, error, calls):
    db = Recorder(calls)
    for call in (lambda: procedures.apply_template(db, 1, bad), lambda: procedures.apply_template(db, bad, 1),
                 lambda: procedures.set_step_sketch(db, bad, "x.png"), lambda: procedures.delete_step(db, bad),
                 lambda: procedures.clear_step_sketch(db, bad),
                 lambda: procedures.material_step_row(db, bad, "鉄筋")):
        with pytest.raises(error):
            call()
    assert calls == []


def test_blackboard_fields_is_called_through_the_module(store, project, monkeypatch, calls):
    seen = Recorder(calls, b=lambda *a, **k: {"bb_title": "差し替え"}).b
    monkeypatch.setattr(procedures, "blackboard_fields", seen)
    tid = _user_template(store, steps=[("A", KINDS[2], "安全", 1, 1)])
    procedures.apply_template(store, project, tid)
    row = procedures.material_step_row(store, project, "砂")
    assert [(a[1:], k) for _, a, k in calls] == [(("A", "安全"), {"kind": KINDS[2]}), (("材料検収（砂）",), {"kind": KINDS[3]})]
    assert row["bb_title"] == "差し替え" and store.list_project_steps(project)[0].bb_title == "差し替え"


# -- material rows --------------------------------------------------------------

def test_material_row(store, project):
    store.insert_project_steps([dict(project_id=project, seq=4, name="既存")])
    row = procedures.material_step_row(store, str(project), "\u3000 異形棒鋼\t", " SD345 ", None, "\u3000見本商事")
    assert list(row) == MATERIAL_ROW_KEYS
    assert row == {
        "project_id": project, "seq": 5, "name": "材料検収（異形棒鋼）", "phase": PHASES[1], "kind": KINDS[3],
        "required_count": 1, "required": 1, "note": MATERIAL_NOTE, "bb_title": "市道１号線 改良工事",
        "bb_work_type": "道路改良", "bb_status": "材料検収（異形棒鋼）", "bb_station": "", "bb_date": "",
        "bb_contractor": "見本建設株式会社", "bb_inspector": "", "bb_board_type": "material",
        "bb_material": "異形棒鋼", "bb_spec": "SD345", "bb_quantity": "", "bb_supplier": "見本商事"}
    assert procedures.material_step_row(store, project, "砂")["seq"] == 5  # nothing was stored
    store.insert_project_steps([row])
    (stored,) = [s for s in store.list_project_steps(project) if s.seq == 5]
    assert (stored.bb_board_type, stored.bb_material, stored.kind) == ("material", "異形棒鋼", KINDS[3])


@pytest.mark.parametrize("material", [None, "", "\u3000\u3000", " \t\n"])
def test_empty_material_is_refused_before_the_project(material, calls):
    with pytest.raises(ValueError) as e:
        procedures.material_step_row(Recorder(calls), 999, material)
    assert str(e.value) == "品名が空です" and calls == []


def test_material_row_for_a_missing_project(store):
    with pytest.raises(ValueError, match="^プロジェクトが見つかりません$"):
        procedures.material_step_row(store, 999, "砂")


# -- step sketches --------------------------------------------------------------

STEP = SimpleNamespace(id=12, project_id=3, bb_sketch_path="sketches/3/old.png")


def test_set_step_sketch_call_order(calls, fake_sketches):
    fake_sketches(import_sketch="sketches/3/new.png")
    db = Recorder(calls, "db.", get_project_step=STEP)
    assert procedures.set_step_sketch(db, " 12 ", "/tmp/a.png") == "sketches/3/new.png"
    assert calls == [
        ("db.get_project_step", (12,), {}),
        ("sketches.import_sketch", (3, "/tmp/a.png"), {}),
        ("db.update_project_step", (12,), {"bb_sketch_path": "sketches/3/new.png"}),
        ("sketches.release", (db, "sketches/3/old.png"), {}),
    ]


def test_set_step_sketch_releases_an_empty_previous_path(calls, fake_sketches):
    fake_sketches(import_sketch="n")
    procedures.set_step_sketch(Recorder(calls, get_project_step=SimpleNamespace(id=1, project_id=1,
                                                                                bb_sketch_path="")), 1, "s")
    assert calls[-1][0] == "sketches.release" and calls[-1][1][1] == ""


def test_failed_update_gives_the_new_sketch_back(calls, fake_sketches):
    boom = OSError("disk full")
    fake_sketches(import_sketch="sketches/3/new.png")
    db = Recorder(calls, "db.", get_project_step=STEP, update_project_step=boom)
    with pytest.raises(OSError) as e:
        procedures.set_step_sketch(db, 12, "/tmp/a.png")
    assert e.value is boom
    assert names(calls)[2:] == ["db.update_project_step", "sketches.release"]
    assert calls[-1][1] == (db, "sketches/3/new.png")


def test_failed_release_after_failed_update(calls, fake_sketches):
    boom, worse = OSError("disk full"), RuntimeError("release failed")
    fake_sketches(import_sketch="new", release=worse)
    db = Recorder(calls, get_project_step=STEP, update_project_step=boom)
    with pytest.raises(RuntimeError) as e:
        procedures.set_step_sketch(db, 12, "a")
    assert e.value is worse and e.value.__context__ is boom


def test_set_step_sketch_failures_before_anything_is_written(calls, fake_sketches):
    fake_sketches(import_sketch=FileNotFoundError("no image"))
    with pytest.raises(ValueError, match="^工程が見つかりません$"):
        procedures.set_step_sketch(Recorder(calls, get_project_step=None), 1, "a")
    with pytest.raises(FileNotFoundError):
        procedures.set_step_sketch(Recorder(calls, get_project_step=STEP), 1, "a")
    assert "update_project_step" not in names(calls) and "sketches.release" not in names(calls)


@pytest.mark.parametrize("step,result,expected", [
    (None, False, ["get_project_step"]),
    (SimpleNamespace(id=5, bb_sketch_path=""), False, ["get_project_step"]),
    (SimpleNamespace(id=5, bb_sketch_path=None), False, ["get_project_step"]),
    (SimpleNamespace(id=5, bb_sketch_path="p"), True, ["get_project_step", "update_project_step", "sketches.release"]),
])
def test_clear_step_sketch(calls, fake_sketches, step, result, expected):
    fake_sketches()
    assert procedures.clear_step_sketch(Recorder(calls, get_project_step=step), 5) is result
    assert names(calls) == expected
    if result:
        assert calls[1][1:] == ((5,), {"bb_sketch_path": ""}) and calls[2][1][1] == "p"


@pytest.mark.parametrize("step,expected", [
    (None, ["get_project_step", "delete_project_step"]),
    (SimpleNamespace(bb_sketch_path=""), ["get_project_step", "delete_project_step"]),
    (SimpleNamespace(bb_sketch_path="p"), ["get_project_step", "delete_project_step", "sketches.release"]),
])
def test_delete_step(calls, fake_sketches, step, expected):
    fake_sketches()
    assert procedures.delete_step(Recorder(calls, get_project_step=step), "12") is None
    assert names(calls) == expected
    assert calls[1][1] == (12,)


def test_sketch_life_on_the_real_store(store, project, tmp_path):
    procedures.apply_template(store, project, _user_template(store, steps=[(n, KINDS[0], "", 1, 1) for n in "AB"]))
    a, b = store.list_project_steps(project)
    image = tmp_path / "sketch.png"
    image.write_bytes(b"\x89PNG fake")
    data = sketches.paths.data_dir()
    first = procedures.set_step_sketch(store, a.id, str(image))
    assert store.get_project_step(a.id).bb_sketch_path == first
    second = procedures.set_step_sketch(store, a.id, str(image))
    assert not os.path.exists(os.path.join(data, first)) and os.path.exists(os.path.join(data, second))
    assert procedures.clear_step_sketch(store, a.id) is True
    assert store.get_project_step(a.id).bb_sketch_path == "" and not os.path.exists(os.path.join(data, second))
    assert procedures.clear_step_sketch(store, a.id) is False
    third = procedures.set_step_sketch(store, b.id, str(image))
    procedures.delete_step(store, b.id)
    assert store.get_project_step(b.id) is None and not os.path.exists(os.path.join(data, third))
    procedures.delete_step(store, 999)  # nothing to delete, no error


# -- evaluation -----------------------------------------------------------------

def ns(**values):
    return SimpleNamespace(**values)


def test_evaluate_pairs_photos_with_steps():
    steps = [ns(id=7, seq=1), ns(id=8, seq=2), ns(id="9", seq=3), ns(seq=4)]
    p1, p2 = ns(id=1, step_id=7), ns(id=2, step_id="7")
    photos = iter([p1, p2, ns(id=3, step_id=None), ns(id=4), ns(id=5, step_id=99), ns(id=6, step_id=9.0),
                   ns(step_id=" 8 "), p1, ns(id=10, step_id=0)])
    result = procedures.evaluate(steps, photos)
    assert [type(r) for r in result] == [procedures.StepStatus] * 4
    assert [(r.step, r.taken, r.photo_ids) for r in result] == [
        (steps[0], 3, [1, 2, 1]), (steps[1], 1, [0]), (steps[2], 1, [6]), (steps[3], 1, [10])]


def test_evaluate_lists_are_fresh_or_shared_by_equal_ids():
    assert procedures.evaluate([], [ns(id=1, step_id=1)]) == []
    a, b = procedures.evaluate([ns(id=1), ns(id=2)], [])
    assert a.photo_ids == b.photo_ids == [] and a.photo_ids is not b.photo_ids and a.taken == 0
    c, d = procedures.evaluate([ns(id=3), ns(id=3.5)], [ns(id=1, step_id=3)])
    assert c.photo_ids is d.photo_ids and c.taken == d.taken == 1


@pytest.mark.parametrize("steps,photos,error", [
    ([ns(id=None)], [], TypeError),
    ([ns(id="abc")], [], ValueError),
    ([ns(id=1)], [ns(id=1, step_id="x")], ValueError),
    ([ns(id=1)], [ns(id=None, step_id=1)], TypeError),
])
def test_evaluate_conversion_failures(steps, photos, error):
    with pytest.raises(error):
        procedures.evaluate(steps, photos)


@pytest.mark.parametrize("step,count", [
    (ns(required_count=0), 1), (ns(required_count=None), 1), (ns(required_count=""), 1),
    (ns(required_count=-2), 1), (ns(), 1), (ns(required_count=2.9), 2), (ns(required_count="3"), 3),
    (ns(required_count="0"), 1), (ns(required_count=True), 1), (ns(required_count=4), 4),
])
def test_required_count(step, count):
    value = procedures.StepStatus(step).required_count
    assert value == count and type(value) is int


def test_required_count_text_of_letters_fails_on_read():
    status = procedures.StepStatus(ns(required_count="two"))
    for name in ("required_count", "shortage", "level", "label"):
        with pytest.raises(ValueError):
            getattr(status, name)


@pytest.mark.parametrize("step,required,skipped", [
    (ns(), True, False), (ns(required=None), False, False), (ns(required=0), False, False),
    (ns(required=1, skipped=1), True, True), (ns(skipped=""), True, False),
])
def test_required_and_skipped(step, required, skipped):
    status = procedures.StepStatus(step)
    assert (status.is_required, status.skipped) == (required, skipped)


@pytest.mark.parametrize("skipped,required,count,taken,shortage,level,label", [
    (True, True, 2, 0, 2, "skip", "該当なし"),
    (True, True, 1, 5, 0, "skip", "該当なし"),
    (False, True, 2, 2, 0, "ok", "OK"),
    (False, True, 2, 3, 0, "ok", "OK"),
    (False, False, 1, 1, 0, "ok", "OK"),
    (False, False, 1, 0, 1, "optional", "任意・未撮影"),
    (False, False, 3, 1, 2, "optional", "任意・未撮影"),
    (False, True, 1, 0, 1, "missing", "未撮影"),
    (False, True, 3, 2, 1, "short", "枚数不足"),
])
def test_levels_and_labels(skipped, required, count, taken, shortage, level, label):
    status = procedures.StepStatus(ns(skipped=skipped, required=required, required_count=count), taken)
    assert (status.shortage, status.level, status.label) == (shortage, level, label)


# -- summaries ------------------------------------------------------------------

def status(level, seq=None, name=""):
    """A record at the given level; seq None leaves the step without one."""
    step = {"missing": ns(), "short": ns(required_count=2), "ok": ns(), "optional": ns(required=0),
            "skip": ns(skipped=1)}[level]
    if seq is not None:
        step.seq = seq
    step.name = name
    record = procedures.StepStatus(step, 1 if level in ("short", "ok") else 0)
    assert record.level == level
    return record


def test_summaries_of_nothing():
    assert procedures.missing_steps([]) == []
    assert procedures.progress([]) == (0, 0, 100)
    assert procedures.alert_summary([]) == ""
    assert procedures.next_shot([]) is None
    quiet = [status("optional"), status("skip"), status("skip")]
    assert procedures.progress(quiet) == (0, 0, 100)
    assert procedures.next_shot(quiet + [status("ok")]) is None


@pytest.mark.parametrize("done,total,percent", [
    (2, 3, 67), (1, 3, 33), (1, 8, 12), (3, 8, 38), (5, 8, 62), (7, 8, 88), (1, 201, 0), (199, 200, 99),
    (200, 200, 100), (0, 5, 0),
])
def test_progress_percent(done, total, percent):
    statuses = [status("ok")] * done + [status("missing"), status("short")] * ((total - done) // 2)
    statuses += [status("missing")] * ((total - done) % 2) + [status("optional"), status("skip")]
    result = procedures.progress(statuses)
    assert result == (done, total, percent) and all(type(v) is int for v in result)


def test_missing_steps_order():
    m9, s1, m3a, m3b, m_none = (status("missing", 9), status("short", 1), status("missing", 3, "a"),
                                status("missing", "3", "b"), status("missing"))
    given = [status("ok", 0), s1, m9, m3a, status("optional", 0), m3b, m_none]
    result = procedures.missing_steps(given)
    assert result == [m_none, m3a, m3b, m9, s1]
    assert [r.step.name for r in result[1:3]] == ["a", "b"]
    assert len(given) == 7  # the input is left as it was


def test_missing_steps_seq_must_convert():
    with pytest.raises(TypeError):
        procedures.missing_steps([procedures.StepStatus(ns(seq=None))])
    with pytest.raises(ValueError):
        procedures.next_shot([procedures.StepStatus(ns(seq="x"))])


@pytest.mark.parametrize("levels,text", [
    (["missing", "short", "missing", "ok"], "★撮り忘れの恐れ: 未撮影 2 工程 / 枚数不足 1 工程"),
    (["short"] * 3, "★撮り忘れの恐れ: 枚数不足 3 工程"),
    (["missing", "optional", "skip"], "★撮り忘れの恐れ: 未撮影 1 工程"),
    (["ok", "optional"], ""),
])
def test_alert_summary(levels, text):
    assert procedures.alert_summary([status(lv, i) for i, lv in enumerate(levels)]) == text


def test_alert_summary_uses_the_module_missing_steps(monkeypatch):
    monkeypatch.setattr(procedures, "missing_steps", lambda statuses: [status("short")] * 12)
    assert procedures.alert_summary([]) == "★撮り忘れの恐れ: 枚数不足 12 工程"


@pytest.mark.parametrize("records,expected", [
    ([status("short", 1), status("missing", 5, "m")], "m"),
    ([status("short", 4), status("short", 2, "low"), status("short", 2, "later")], "low"),
    ([status("missing", 3, "first"), status("missing", 3, "second"), status("missing", 8)], "first"),
    ([status("missing", 3), status("missing", name="no seq")], "no seq"),
])
def test_next_shot(records, expected):
    assert procedures.next_shot(records).step.name == expected


def test_statuses_of_a_stored_project(store, project):
    tid = _user_template(store, steps=[("全景", KINDS[4], "", 1, 1), ("配筋", KINDS[1], "", 2, 1),
                                       ("任意", KINDS[4], "", 1, 0), ("検測", KINDS[0], "", 1, 1)])
    procedures.apply_template(store, project, tid)
    first, rebar, optional, measure = store.list_project_steps(project)
    store.update_project_step(measure.id, skipped=1)
    store.add_photo(project, step_id=first.id)
    store.add_photo(project, step_id=rebar.id)
    store.add_photo(project)
    statuses = procedures.evaluate(store.list_project_steps(project), store.list_photos(project))
    assert [s.label for s in statuses] == ["OK", "枚数不足", "任意・未撮影", "該当なし"]
    assert procedures.progress(statuses) == (1, 2, 50)
    assert procedures.alert_summary(statuses) == "★撮り忘れの恐れ: 枚数不足 1 工程"
    assert procedures.next_shot(statuses).step.name == "配筋"
