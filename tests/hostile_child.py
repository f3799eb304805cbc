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
    return isinstance(o, (HStr, HInt, HList, HRecord, HDict))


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
    """A module's or a class's namespace (an extension module's has no __builtins__)."""
    return "__builtins__" in d or "__module__" in d or "__spec__" in d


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


class HDict(dict):
    """A mapping (a notes row, a layout block) whose reads run Python code."""

    def get(self, key, default=None):
        hook("attr")
        return dict.get(self, key, default)

    def __getitem__(self, key):
        hook("attr")
        return dict.__getitem__(self, key)

    def __iter__(self):
        hook("iter")
        return iter(list(dict.keys(self)))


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


def M(d):
    """A hostile mapping, registered with the caller's containers."""
    m = HDict(d)
    STATE["victims"].append(m)
    return m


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
    yield "_Prefetcher", lambda: list(b._Prefetcher(L([I(1), S("x")]), lambda x: str(x), I(2), I(3)))
    yield "LedgerFailure", lambda: b.LedgerFailure(I(2), I(1), S("f.jpg"), S("理由")) == b.LedgerFailure(
        I(2), I(1), S("f.jpg"), S("理由"))
    yield "failure_reason", lambda: b.failure_reason(OSError(I(2), S("読めません"), S("a.jpg")))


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
    yield from printbook_more_cases(tmp)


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


def notes_row(basis=None, **texts):
    row = {S(k): S(v) for k, v in texts.items()}
    if basis is not None:
        row[S("basis")] = S(basis)
    row[S("source")] = L([S("s1"), S("s2"), I(4)])
    return M(row)


def notes_step():
    return M({S("purpose"): S(" 記録 "), S("tools"): L([S("スタッフ"), I(2), S("")]),
              S("procedure"): L([notes_row(title="撮影", do="確認"), M({S("no"): I(3), S("shoot"): S("全景")})]),
              S("criteria"): L([notes_row("建築", item="高さ"), notes_row("土木", item="幅"), I(7)])})


def notes_document(key="aa"):
    return M({S("format"): S("vantiro-stagenotes"), S("version"): I(1), S("template_key"): S(key),
              S("steps"): M({S("全景"): notes_step(), S(""): notes_step(), I(3): notes_step()}),
              S("sources"): L([M({S("id"): S("s1"), S("title"): S("基準1")}), M({S("id"): S("s1"), S("title"): S("x")}),
                               M({S("id"): S("s2"), S("title"): S("基準2"), S("url"): S("u")}), I(5)])})


def stagenotes_cases(tmp):
    import itertools
    import json
    from vantiro.core import stagenotes as sn
    notes = os.path.join(tmp, "notes")
    os.makedirs(notes, exist_ok=True)
    plain = json.loads(json.dumps(notes_document(), default=str))
    plain["steps"] = {"全景": json.loads(json.dumps(notes_step(), default=str))}
    for key in ("aa", "doko"):
        with open(os.path.join(notes, f"{key}.json"), "w", encoding="utf-8") as f:
            json.dump(dict(plain, template_key=key), f, ensure_ascii=False)
    catalog = os.path.join(tmp, "catalog.txt")
    with open(catalog, "w", encoding="utf-8") as f:
        f.write("目録")
    archive = os.path.join(tmp, "stagenotes.bin")
    sn.build_archive(archive, notes, catalog)
    sn.DETAIL_DIR, sn.ARCHIVE_PATH = notes, archive
    fresh = itertools.count(1)   # new memo keys, so that every call reads

    yield "_template_key", lambda: sn._template_key(S("doko"))
    yield "_template_key custom", lambda: sn._template_key(S("my_key"))
    yield "_text", lambda: sn._text(S("  記録  "))
    yield "_strings", lambda: sn._strings(L([S(" a "), I(1), S(""), S("b")]))
    yield "_record", lambda: sn._record(notes_row("建築", item="高さ"), L([S("item"), S("basis"), I(3)]))
    yield "_detail", lambda: sn._detail(notes_step())
    yield "_validate", lambda: sn._validate(notes_document(), S("aa"))
    yield "_read", lambda: sn._read(S(os.path.join(notes, "aa.json")), S("aa"), I(next(fresh)), I(0))
    yield "_transform", lambda: sn._transform(bytearray(b"abc"))
    yield "build_archive", lambda: sn.build_archive(S(os.path.join(tmp, "out.bin")), S(notes), S(catalog))
    yield "_read_archive", lambda: sn._read_archive(S(archive), I(next(fresh)), I(0))
    yield "archive_problem", lambda: sn.archive_problem()
    yield "mobile_catalog", lambda: sn.mobile_catalog()
    yield "load", lambda: sn.load(S("aa"))
    yield "detail_for", lambda: sn.detail_for(S("aa"), S("全景"))

    saved_load = sn.load

    def detail_for_hostile_document():
        # load is read from the module at each call: a document of hostile rows.
        doc = notes_document()
        sn.load = lambda key: doc
        try:
            return sn.detail_for(S("aa"), S("全景"))
        finally:
            sn.load = saved_load
    yield "detail_for of a hostile document", detail_for_hostile_document
    rows = lambda: L([notes_row("建築"), notes_row("土木"), notes_row("共通"), notes_row(), I(3)])
    yield "split_criteria", lambda: sn.split_criteria(rows())
    yield "split_criteria civil first", lambda: sn.split_criteria(rows(), S("土木"))


def ledger_project(tmp, name):
    """A real store with a project of real photos (one missing) for the exporters."""
    from PIL import Image
    from vantiro.core import paths
    from vantiro.core.database import Database
    paths.set_dirs(data=os.path.join(tmp, "data"), exports=os.path.join(tmp, "exports"))
    os.makedirs(paths.data_dir(), exist_ok=True)
    os.makedirs(paths.exports_dir(), exist_ok=True)
    real = Database(os.path.join(tmp, f"{name}.db"))
    pid = real.create_project("工事", period_start="2024-01-01")
    cat = real.add_category(pid, "舗装")
    for n in range(3):
        Image.new("RGB", (40, 30), (n * 60, 90, 120)).save(os.path.join(paths.data_dir(), f"{n}.jpg"), "JPEG")
        real.add_photo(pid, file_path=f"{n}.jpg", original_name=f"{n}.jpg", category_id=cat,
                       phase=("施工前", "施工中", "施工後")[n], bb_station="No.1", bb_status="施工中",
                       comment="c\n\n看板レイアウト\nstd_01", taken_at="2024-05-01T10:00:00")
    real.add_photo(pid, file_path="gone.jpg", bb_station="No.2")
    photos = lambda: L([photo_record(ph) for ph in real.list_photos(pid)])
    return real, pid, photos


def export_args(real, pid, photos, out):
    """The exporters' shared arguments, every one hostile where it can be."""
    return dict(db=real, project_id=I(pid), photos=photos(), out_path=S(out), per_page=I(2),
                progress=lambda d, t: True, cover=None,
                header_lines=L([(S("工種"), S("舗装")), L([S("備考"), I(3)])]))


def printbook_more_cases(tmp):
    from vantiro.io import printbook as pb
    real, pid, photos = ledger_project(tmp, "printbook_more")
    src = os.path.join(tmp, "data", "0.jpg")
    photo = lambda: photo_record(real.list_photos(pid)[0])
    yield "_Prepared", lambda: pb._Prepared(S(src), S("t.jpg"), I(3), I(4), None)
    yield "_document_metadata", lambda: pb._document_metadata(R(setTitle=print, setAuthor=print, setCreator=print))
    yield "_ensure_font", lambda: pb._ensure_font()

    def no_ascii85():
        with pb._no_ascii85():
            pass
    yield "_no_ascii85", no_ascii85
    yield "_needed_long_side", lambda: pb._needed_long_side(S(src), I(90), 120.5, I(80))
    yield "_photo_image_path", lambda: pb._photo_image_path(photo())
    yield "_prepare_image", lambda: pb._prepare_image(photo(), 120.5, I(80), S(tmp))


def gridbook_cases(tmp):
    import openpyxl
    from vantiro.io import gridbook as gb
    real, pid, photos = ledger_project(tmp, "gridbook")
    src = os.path.join(tmp, "data", "0.jpg")
    photo = lambda: photo_record(real.list_photos(pid)[0])
    book = os.path.join(tmp, "saved.xlsx")
    heights = lambda: L([I(20), I(30), I(40), I(50)])
    yield "export_gridbook", lambda: gb.export_gridbook(**export_args(real, pid, photos, os.path.join(tmp, "g.xlsx")))
    yield "default_excel_path", lambda: gb.default_excel_path(S("第1工区/北*"))
    yield "_Prepared", lambda: gb._Prepared(S(src), S(src), I(40), I(30), I(1), I(2), None)
    yield "_anchored_image", lambda: gb._anchored_image(gb._Prepared(S(src), S(src), I(40), I(30), I(1), I(2)),
                                                        I(3), heights())
    yield "_normalized_marker", lambda: gb._normalized_marker(I(3), 250.5, I(45), heights())
    yield "_block_height_px", lambda: gb._block_height_px(I(2))
    yield "_header_text", lambda: gb._header_text(S("工事&名\n" * 40))
    yield "_px_to_colwidth", lambda: gb._px_to_colwidth(I(120))
    yield "_px_to_pt", lambda: gb._px_to_pt(I(120))
    yield "_thin_border", lambda: gb._thin_border()
    yield "_photo_image_path", lambda: gb._photo_image_path(photo())
    yield "_prepare_image", lambda: gb._prepare_image(photo(), I(120), I(80), S(tmp))
    sheet = lambda: openpyxl.Workbook().active   # fresh: a clearing may empty the library's own objects
    yield "_text_cell", lambda: gb._text_cell(sheet(), I(2), I(3), S("=値"))
    yield "_merge_fast", lambda: gb._merge_fast(sheet(), I(1), I(1), I(2), I(3))

    def header_newlines():
        wb = openpyxl.Workbook()
        wb.active.oddHeader.center.text = "上\n下"
        wb.save(book)
        return gb._literal_header_newlines(S(book))
    yield "_literal_header_newlines", header_newlines


def place_group(photo, name="No.1"):
    """A place of the host's grouping whose every read runs Python code."""
    return R(name=S(name), source=S("station"),
             rows=lambda: L([L([(S("before"), photo), (S("during"), None), L([S("after"), photo])]),
                             L([(S("other"), photo)])]),
             missing=lambda: L([S("during"), S("after")]))


def sitebook_cases(tmp):
    from vantiro.io import sitebook as sb
    real, pid, photos = ledger_project(tmp, "sitebook")
    photo = lambda: photo_record(real.list_photos(pid)[0])
    block = lambda: M({S("group"): place_group(photo()), S("first"): True, S("no"): I(1),
                       S("cells"): L([M({S("stage"): S("before"), S("photo"): photo(), S("no"): I(1)}),
                                      M({S("stage"): S("during"), S("photo"): None, S("no"): None})]),
                       S("missing"): L([S("施工後")])})
    for partial in (False, True):
        for name in ("export_pdf_sitebook", "export_excel_sitebook"):
            out = os.path.join(tmp, "exports", f"s{partial}.{'pdf' if 'pdf' in name else 'xlsx'}")
            yield f"{name} partial={partial}", lambda name=name, out=out, partial=partial: getattr(sb, name)(
                **export_args(real, pid, photos, out), partial=partial)
        yield f"_layout partial={partial}", lambda partial=partial: sb._layout(
            L([place_group(photo()), place_group(photo(), "No.2")]), partial)
    yield "_caption", lambda: sb._caption(photo())
    yield "_has_comment", lambda: sb._has_comment(L([block(), block()]))
    yield "_block_title", lambda: sb._block_title(block())
    yield "_stage_label", lambda: sb._stage_label(S("before"))
    yield "default_pdf_path", lambda: sb.default_pdf_path(S("第1工区/北*"))
    yield "default_excel_path", lambda: sb.default_excel_path(S("第1工区/北*"))

    def fixed_font():
        with sb._fixed_default_font():
            pass
    yield "_fixed_default_font", fixed_font


def hostile_table(value):
    """A copy of a module table made of hostile texts, lists and maps."""
    if isinstance(value, str):
        return S(value)
    if isinstance(value, int) and not isinstance(value, bool):
        return I(value)
    if isinstance(value, dict):
        return M({hostile_table(k): hostile_table(v) for k, v in value.items()})
    if isinstance(value, (list, tuple)):
        return L([hostile_table(v) for v in value])
    return value


def swapped(module, names, run):
    """run() while the module's tables `names` are hostile copies (read at each call)."""
    def case():
        saved = {n: getattr(module, n) for n in names}
        for n in names:
            setattr(module, n, hostile_table(saved[n]))
        try:
            return run()
        finally:
            for n, v in saved.items():
                setattr(module, n, v)
    return case


def framelist_cases(tmp):
    from vantiro.core import framelist as fl
    yield "diagram_for", lambda: fl.diagram_for(S("doko"), S("掘削状況"))
    yield "diagram_for of a hostile table", swapped(fl, ["STEP_DIAGRAMS"], lambda: fl.diagram_for(S("doko"), S("掘削状況")))
    yield "diagram_by_step", lambda: fl.diagram_by_step(S("土工"), S("掘削状況"), S("施工中"), S("出来形"))
    yield "diagram_by_step of a hostile table", swapped(
        fl, ["STEP_DIAGRAMS"], lambda: fl.diagram_by_step(S("土工"), S("掘削状況"), S("施工中"), S("出来形")))


def framecoach_cases(tmp):
    from vantiro.core import framecoach as fc
    guide = lambda: fc.guide_for(name=S("掘削状況の全景"), phase=S("施工中"), kind=S("出来形"), work_type=S("土工"),
                                 board_type=S(""), template=S("doko"))
    tables = ["_KIND_GUIDES", "_PHASE_POINTS", "_STEP_KEYWORDS", "_WORKTYPE_CAUTIONS", "_GENERIC_CAUTIONS",
              "_WORK_DIAGRAMS"]
    yield "guide_for", guide
    yield "guide_for of hostile tables", swapped(fc, tables, guide)
    yield "Guide", lambda: fc.Guide(S("題"), L([S("点")]), L([S("注意")]), S("panorama"), I(3), M({S("a"): S("b")}))
    yield "Guide summary", lambda: fc.Guide(S("題"), L([S("一"), S("二"), S("三")]), L([S("注意")])).summary(I(2))
    yield "_select_diagram", lambda: fc._select_diagram(S("掘削"), S("施工中"), S("出来形"), S("土工"), S("panorama"))
    yield "cautions_for", lambda: fc.cautions_for(S(" 舗装工 "))
    yield "cautions_for of hostile tables", swapped(fc, tables, lambda: fc.cautions_for(S("舗装")))
    yield "diagram_keys", lambda: fc.diagram_keys()
    yield "diagram_info", lambda: fc.diagram_info(S("panorama"))
    yield "render_diagram", lambda: fc.render_diagram(S("panorama"))
    yield "render_diagram_preview", lambda: fc.render_diagram_preview(S("panorama"))
    yield "render_diagram_panel", lambda: fc.render_diagram_panel(S("panorama"), I(0))


GROUPS = {"procedures": procedures_cases, "integrity": integrity_cases, "bookkit": bookkit_cases,
          "printbook": printbook_cases, "authenticity": authenticity_cases, "gridbook": gridbook_cases,
          "sitebook": sitebook_cases, "stagenotes": stagenotes_cases, "framelist": framelist_cases,
          "framecoach": framecoach_cases}
MODULES = {"procedures": "vantiro.core.procedures", "integrity": "vantiro.core.integrity",
           "bookkit": "vantiro.io.bookkit", "printbook": "vantiro.io.printbook",
           "authenticity": "vantiro.core.authenticity", "gridbook": "vantiro.io.gridbook",
           "sitebook": "vantiro.io.sitebook", "stagenotes": "vantiro.core.stagenotes",
           "framelist": "vantiro.core.framelist", "framecoach": "vantiro.core.framecoach"}
# Modules whose every function must have a case: the table is checked
# against the module's namespace, so a function added later cannot be missed.
WHOLE_NAMESPACE = ("bookkit", "printbook", "gridbook", "sitebook", "stagenotes", "framelist", "framecoach")


def namespace_functions(module):
    """The callables the module defines itself (public and leading-underscore
    ones; records and types included), not the names it takes from others."""
    return sorted(name for name, v in vars(module).items()
                  if callable(v) and getattr(v, "__module__", None) == module.__name__ and not name.startswith("__"))


def main():
    group, tmp = sys.argv[1], sys.argv[2]
    if group in WHOLE_NAMESPACE:
        import importlib
        for name in namespace_functions(importlib.import_module(MODULES[group])):
            print("FUNCTION", name, flush=True)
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
