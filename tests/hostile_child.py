"""Runs the native functions of one module with hostile keys and values.

Every hostile object runs Python code from one of its hooks (==, hash(),
str(), iteration, int(), +, attribute access). On the k-th call of the hook
chosen for the case it clears the containers in play: the caller's (those the
case registered) and, found through gc.get_objects(), every list, dict and
set that holds a hostile object or a container of them (the module's own
working lists and tables among them). Each call must return or raise, and the
interpreter must survive gc.collect() afterwards.

Usage: python hostile_child.py GROUP TMPDIR. Prints one line per case,
"CASE <name>" before it runs and "DONE <name>\t<outcome>" after; a crash shows
as a missing DONE line and a non-zero exit.
"""
import dataclasses
import gc
import os
import sys
import types

HOOKS = ("eq", "hash", "str", "iter", "int", "attr")
AT = (1, 2, 3, 5, 8, 13, 21)   # which call of the hook clears
STATE = {"hook": None, "at": 0, "count": 0, "busy": False, "victims": []}


def is_hostile(o):
    return isinstance(o, (HStr, HInt, HList, HRecord))


def holds_hostile(c):
    items = c.items() if type(c) is dict else c
    for item in list(items)[:200]:
        parts = item if type(c) is dict else (item,)
        for x in parts:
            if is_hostile(x):
                return True
            inner = list(x.values()) if type(x) is dict else list(x) if type(x) in (list, tuple) else ()
            if any(is_hostile(y) for y in inner[:50]):
                return True
    return False


def namespace(d):
    return "__builtins__" in d or "__module__" in d


def ravage():
    if STATE["busy"]:
        return
    STATE["busy"] = True
    try:
        for v in STATE["victims"]:
            v.clear()
        for o in gc.get_objects():
            if type(o) in (list, dict, set) and o is not STATE["victims"] and o is not STATE:
                if type(o) is dict and namespace(o):
                    continue
                try:
                    if holds_hostile(o):
                        o.clear()
                except RuntimeError:
                    pass
        gc.collect()   # what the clearing orphaned goes now, cycles included
    finally:
        STATE["busy"] = False


def hook(name):
    if STATE["hook"] == name and not STATE["busy"]:
        STATE["count"] += 1
        if STATE["count"] == STATE["at"]:
            ravage()


class HStr(str):
    __slots__ = ()

    def __eq__(self, other):
        hook("eq")
        return str.__eq__(self, other)

    def __ne__(self, other):
        hook("eq")
        return str.__ne__(self, other)

    def __lt__(self, other):
        hook("eq")
        return str.__lt__(self, other)

    def __hash__(self):
        hook("hash")
        return str.__hash__(self)

    def __str__(self):
        hook("str")
        return str.__str__(self)

    def __iter__(self):
        hook("iter")
        return str.__iter__(self)


class HInt(int):
    __slots__ = ()

    def __eq__(self, other):
        hook("eq")
        return int.__eq__(self, other)

    def __lt__(self, other):
        hook("eq")
        return int.__lt__(self, other)

    def __gt__(self, other):
        hook("eq")
        return int.__gt__(self, other)

    def __hash__(self):
        hook("hash")
        return int.__hash__(self)

    def __str__(self):
        hook("str")
        return int.__repr__(self)

    def __index__(self):
        hook("int")
        return int(self)

    def __int__(self):
        hook("int")
        return int.__int__(self)

    def __add__(self, other):
        hook("int")
        return int.__add__(self, other)

    __radd__ = __add__


class HList(list):
    def __iter__(self):
        hook("iter")
        return iter(list.copy(self))


class HRecord:
    """A host record whose every attribute read runs Python code."""
    __slots__ = ("_values",)

    def __init__(self, **values):
        object.__setattr__(self, "_values", dict(values))
        STATE["victims"].append(self._values)

    def __getattr__(self, name):
        hook("attr")
        try:
            return self._values[name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name, value):
        self._values[name] = value


def S(v):
    return HStr(v)


def I(v):
    return HInt(v)


def L(items):
    lst = HList(items)
    STATE["victims"].append(lst)
    return lst


def D(d):
    d = dict(d)
    STATE["victims"].append(d)
    return d


def R(**values):
    return HRecord(**values)


def photo_record(photo):
    values = {}
    for f in dataclasses.fields(photo):
        v = getattr(photo, f.name)
        values[f.name] = S(v) if type(v) is str else I(v) if type(v) is int else v
    return R(**values)


# -- fake host store ---------------------------------------------------------------------

class FakeStore:
    """A host store whose records and texts are hostile."""

    def __init__(self, meta="1"):
        self.meta = meta
        self.templates = []
        self.steps = {}
        self.written = []

    def get_meta(self, key):
        return S(self.meta) if self.meta is not None else None

    def set_meta(self, key, value):
        self.written.append(("meta", value))

    def list_templates(self):
        return L(self.templates)

    def list_template_steps(self, tid):
        return L(self.steps.get(int(tid), []))

    def create_template(self, **kw):
        tid = 100 + len(self.written)
        self.written.append(("create", kw))
        return I(tid)

    def replace_template_steps(self, tid, rows):
        self.written.append(("replace", len(rows)))

    def get_template(self, tid):
        return R(id=I(1), name=S("テンプレート"), work_type=S("土工"))

    def get_project(self, pid):
        return R(id=I(1), name=S("=工事"), work_type=S("土工"), contractor=S("建設"), client=S("発注"),
                 site_address=S("場所"), period_start=S("2024-01-01"), period_end=S("@2024"))

    def max_project_step_seq(self, pid):
        return I(3)

    def insert_project_steps(self, rows):
        self.written.append(("insert", len(rows)))

    def delete_project_steps(self, pid):
        pass


def template_store(procedures, meta="1"):
    db = FakeStore(meta)
    for n, key in enumerate(("doko", "concrete", "kiroku", "anchor", "kasen")):
        spec = procedures.builtin_template(key)
        db.templates.append(R(id=I(n + 1), name=S(spec.name), source=S("builtin"), builtin_key=S(key)))
        names = [s.name for s in spec.steps][: 3 if n % 2 else 0]
        db.steps[n + 1] = [R(name=S(x), phase=S("施工中"), kind=S("出来形"), work_type=S("土工"),
                             required_count=I(1), required=I(1), note=S("")) for x in names]
    return db


def statuses():
    return L([R(level=S(level), step=R(seq=I(seq)), is_required=True, skipped=False, shortage=I(short))
              for level, seq, short in (("missing", 3, 1), ("short", 1, 1), ("ok", 2, 0), ("missing", 1, 2))])


# -- cases per module ---------------------------------------------------------------------

def procedures_cases(tmp):
    from vantiro.core import procedures as p
    yield "builtin_template", lambda: p.builtin_template(S("kiroku"))
    for meta in ("1", "3", ""):
        yield f"ensure_builtin_templates meta={meta!r}", lambda meta=meta: p.ensure_builtin_templates(
            template_store(p, meta))
    yield "_add_builtin_steps", lambda: p._add_builtin_steps(template_store(p), I(1))
    yield "apply_template", lambda: p.apply_template(template_store(p), I(1), I(1))
    yield "material_step_row", lambda: p.material_step_row(FakeStore(), I(1), S(" 砕石 "), S("RC-40"))
    yield "blackboard_fields", lambda: p.blackboard_fields(FakeStore().get_project(1), S("工程"), S(""), S("材料"))
    yield "step_blackboard_for_photo", lambda: p.step_blackboard_for_photo(
        R(**{f: S("") for f in ("bb_title", "bb_work_type", "bb_status", "bb_station", "bb_date", "bb_contractor",
                                "bb_inspector", "bb_board_type", "bb_material", "bb_spec", "bb_quantity",
                                "bb_supplier", "bb_design_dim", "bb_sketch_path")}, name=S("工程")),
        R(**{f: S("x") for f in ("bb_title", "bb_work_type", "bb_station", "bb_date", "bb_contractor",
                                 "bb_inspector", "bb_material", "bb_spec", "bb_quantity", "bb_supplier",
                                 "bb_design_dim", "bb_sketch_path")}, taken_at=S("2024-05-01T10:00")))
    yield "evaluate", lambda: p.evaluate(L([R(id=I(1)), R(id=I(2))]),
                                         L([R(id=I(7), step_id=I(1)), R(id=I(8), step_id=I(1)), R(id=I(9))]))
    for name in ("missing_steps", "progress", "alert_summary", "next_shot"):
        yield name, lambda name=name: getattr(p, name)(statuses())


def integrity_cases(tmp):
    from vantiro.core import integrity, paths
    from vantiro.core.database import Database
    paths.set_dirs(data=os.path.join(tmp, "data"), exports=os.path.join(tmp, "exports"))
    os.makedirs(paths.data_dir(), exist_ok=True)
    with open(os.path.join(paths.data_dir(), "a.jpg"), "wb") as f:
        f.write(b"a")
    real = Database(os.path.join(tmp, "integrity.db"))
    pid = real.create_project("p")
    real.add_photo(pid, file_path="a.jpg", label="=a", taken_at="+1", created_at="@2")
    real.add_photo(pid, file_path="gone.jpg", sha256="0" * 64)

    class Store(FakeStore):
        def list_photos(self, pid):
            return L([photo_record(ph) for ph in real.list_photos(1)])

        def update_photo(self, photo_id, **values):
            self.written.append(("update", values))

    yield "backfill_hashes", lambda: integrity.backfill_hashes(Store(), I(1), lambda d, t: True)
    yield "verify_integrity", lambda: integrity.verify_integrity(Store(), I(1), lambda d, t: True)
    yield "export_hash_ledger", lambda: integrity.export_hash_ledger(Store(), I(1), S(os.path.join(tmp, "l.csv")))
    yield "_csv_safe", lambda: integrity._csv_safe(S("=x"))
    yield "_abs", lambda: integrity._abs(R(file_path=S("a.jpg")))


def bookkit_cases(tmp):
    from vantiro.io import bookkit as b
    comment = "前\n\n看板レイアウト\nstd_01\n\n後"
    yield "printable_comment", lambda: b.printable_comment(S(comment))
    yield "merge_comment", lambda: b.merge_comment(S(comment), S(" 新しい "))
    yield "header_extra_text", lambda: b.header_extra_text(L([(S("工種"), S(" 舗装 工 ")), L([S("備考"), I(3)]),
                                                              (S("空"), None)]))
    yield "display_name", lambda: b.display_name(R(original_name=S(""), display_name=S(""), file_path=S("a/b.jpg"),
                                                   id=I(3)), S(""))
    failures = lambda: L([b.LedgerFailure(I(2), I(n), S(f"f{n}.jpg"), S("理由")) for n in (3, 1, 2)]
                         + [R(photo_id=I(9), no=I(0), file=S("r.jpg"), reason=S("r"))])
    yield "format_failures", lambda: b.format_failures(failures(), I(2))
    yield "LedgerResult", lambda: b.LedgerResult(S("p.pdf"), failures(), L([S("p.pdf"), S("q.pdf")])).paths
    yield "prefetch", lambda: list(b.prefetch(L([I(1), I(2), I(3), S("x")]), lambda x: str(x), I(2), I(2)))


class FakeCanvas:
    def stringWidth(self, text, font, size):
        return len(str(text)) * 5.0


def printbook_cases(tmp):
    from PIL import Image
    from vantiro.core import paths
    from vantiro.core.database import Database
    from vantiro.io import printbook as pb
    paths.set_dirs(data=os.path.join(tmp, "data"), exports=os.path.join(tmp, "exports"))
    os.makedirs(paths.data_dir(), exist_ok=True)
    real = Database(os.path.join(tmp, "printbook.db"))
    pid = real.create_project("工事", period_start="2024-01-01")
    cat = real.add_category(pid, "舗装")
    for n in range(3):
        Image.new("RGB", (40, 30), (n * 60, 90, 120)).save(os.path.join(paths.data_dir(), f"{n}.jpg"), "JPEG")
        real.add_photo(pid, file_path=f"{n}.jpg", original_name=f"{n}.jpg", category_id=cat,
                       comment="c\n\n看板レイアウト\nstd_01", taken_at="2024-05-01T10:00:00")
    real.add_photo(pid, file_path="gone.jpg")
    out = os.path.join(tmp, "exports", "台帳.pdf")
    yield "export_printbook", lambda: pb.export_printbook(
        real, pid, L([photo_record(ph) for ph in real.list_photos(pid)]), S(out), I(2),
        lambda d, t: True, I(1), None, L([(S("工種"), S("舗装")), (S("備考"), S("x"))]))
    yield "_wrap_text", lambda: pb._wrap_text(FakeCanvas(), S("あいうえお\nかきくけこさしすせそ" * 3), S("F"), 8.5,
                                              40.0, I(3))
    yield "_fit_text", lambda: pb._fit_text(FakeCanvas(), S("あいうえおかきくけこ" * 3), S("F"), 8.5, 40.0)
    yield "_volume_path", lambda: pb._volume_path(S(out), I(2), I(12))
    yield "default_pdf_path", lambda: pb.default_pdf_path(S("第1工区/北*"))

    def commit():
        parts, finals = [], []
        for n in range(2):
            part = os.path.join(tmp, f"v{n}.pdf.part")
            with open(part, "wb") as f:
                f.write(b"%PDF")
            parts.append(S(part))
            finals.append(S(os.path.join(tmp, f"v{n}.pdf")))
        return pb._commit_volumes(L(parts), L(finals))
    yield "_commit_volumes", commit

    def stale():
        for name in ("台帳_分冊1.pdf", "台帳_分冊2.pdf", "台帳_分冊3.pdf"):
            open(os.path.join(tmp, "exports", name), "wb").close()
        return pb._remove_stale_volumes(S(out), L([S(os.path.join(tmp, "exports", "台帳_分冊1.pdf"))]))
    yield "_remove_stale_volumes", stale


def authenticity_cases(tmp):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import hashlib

    from capture_records import Device, body_1, sign
    from vantiro.core import authenticity as a
    from vantiro.core import paths
    from vantiro.core.database import Database
    paths.set_dirs(data=os.path.join(tmp, "data"), exports=os.path.join(tmp, "exports"))
    os.makedirs(paths.data_dir(), exist_ok=True)
    with open(os.path.join(paths.data_dir(), "p.jpg"), "wb") as f:
        f.write(b"original")
    device = Device()
    db = Database(os.path.join(tmp, "auth.db"))
    pid = db.create_project("p")
    photo_ids = [db.add_photo(pid, file_path="p.jpg", blackboard_path="p.jpg", bb_is_camera=1) for _ in range(60)]
    counter = iter(photo_ids)

    def hostile_record():
        rec = sign(body_1(device, original_sha256=hashlib.sha256(b"original").hexdigest()), device)
        return D({S(k): (S(v) if type(v) is str else v) for k, v in rec.items()})

    yield "store_capture_record", lambda: a.store_capture_record(db, I(next(counter)), hostile_record())
    yield "record_capture_rejection mapping", lambda: a.record_capture_rejection(
        db, I(1), D({S("b"): L([S("x"), I(2)]), S("a"): D({S("k"): S("v")})}), S("理由"))
    yield "record_capture_rejection set", lambda: a.record_capture_rejection(db, I(1), {S("x"), I(1)}, R())
    yield "capture_rejections", lambda: a.capture_rejections(db, I(1))
    yield "pin_device", lambda: a.pin_device(db, S(device.b64), S("端末"))
    yield "key_id", lambda: a.key_id(S(device.b64))
    yield "_spki_bytes", lambda: a._spki_bytes(S(device.b64))
    yield "load_public_key", lambda: a.load_public_key(S(device.b64))
    yield "_b64d", lambda: a._b64d(S("QUJD"), S("値"))
    yield "get_capture_record", lambda: a.get_capture_record(db, I(photo_ids[0]))
    yield "pinned_devices", lambda: a.pinned_devices(db)
    yield "list_devices", lambda: a.list_devices(db)
    yield "_abs_attr", lambda: a._abs_attr(R(blackboard_path=S("p.jpg")), S("blackboard_path"))
    yield "_camera_composite_sha256", lambda: a._camera_composite_sha256(R(bb_is_camera=I(1),
                                                                             blackboard_path=S("p.jpg")))


GROUPS = {"procedures": procedures_cases, "integrity": integrity_cases, "bookkit": bookkit_cases,
          "printbook": printbook_cases, "authenticity": authenticity_cases}


def main():
    group, tmp = sys.argv[1], sys.argv[2]
    for name, run in GROUPS[group](tmp):
        for hook_name in HOOKS:
            for at in AT:
                case = f"{name} [{hook_name} #{at}]"
                print("CASE", case, flush=True)
                STATE.update(hook=hook_name, at=at, count=0, busy=False, victims=[])
                try:
                    run()
                    outcome = "returned"
                except Exception as e:   # any error is a sound answer
                    outcome = "raised " + type(e).__name__
                STATE.update(hook=None, victims=[])
                gc.collect()
                print(f"DONE {case}\t{outcome}", flush=True)
    gc.collect()
    print("SURVIVED", flush=True)


if __name__ == "__main__":
    main()
