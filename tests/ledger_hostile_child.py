"""Runs every native function of the PC keys, the import ledger, the
verification and its reports with hostile keys, values and host records (see
hostile_child.py for the hooks and what they clear). The host store wraps a
real Database so that every record, id and text it hands out is hostile, and
the module's `os` lists the key folder as hostile names.

Usage: python ledger_hostile_child.py TMPDIR [--names | --only NAME]. With
--names it only prints, one a line, the functions the cases cover (the test
compares them with the module's namespace); otherwise it prints the CASE /
DONE lines of hostile_child.main and "SURVIVED" at the end (--only: the cases
whose name begins with NAME).
"""
import datetime
import hashlib
import os
import sys
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hostile_child as h  # noqa: E402
from hostile_child import D, I, L, R, S, photo_record  # noqa: E402

from vantiro.core import authenticity as a  # noqa: E402
from vantiro.core import paths  # noqa: E402
from vantiro.core.database import Database  # noqa: E402


class HostileStore:
    """A real store whose records, ids and texts come back hostile."""

    def __init__(self, db):
        self._db = db

    def __getattr__(self, name):
        return getattr(self._db, name)

    def list_projects(self):
        return L([R(id=I(p.id), name=S(p.name)) for p in self._db.list_projects()])

    def list_photos(self, project_id):
        return L([photo_record(p) for p in self._db.list_photos(int(project_id))])

    def get_photo(self, photo_id):
        p = self._db.get_photo(int(photo_id))
        return None if p is None else photo_record(p)

    def get_project(self, project_id):
        p = self._db.get_project(int(project_id))
        return None if p is None else R(id=I(p.id), name=S(p.name))

    def get_meta(self, key):
        v = self._db.get_meta(str(key))
        return S(v) if isinstance(v, str) else v

    def project_uid(self, project_id):
        v = self._db.project_uid(int(project_id))
        return S(v) if isinstance(v, str) else v


class HostileOs(types.ModuleType):
    """The module's `os`, listing folders as hostile names."""

    def __init__(self):
        super().__init__("os")
        self.__dict__.update({k: v for k, v in vars(os).items() if not k.startswith("__")})

    def listdir(self, path="."):
        return L([S(n) for n in os.listdir(path)])


def in_transaction(db, fn):
    """Runs `fn` inside a transaction that is then rolled back."""
    db.conn.execute("BEGIN IMMEDIATE")
    try:
        return fn()
    finally:
        if db.conn.in_transaction:
            db.conn.rollback()


def hostile_ledger(v):
    """A verification result whose containers and texts are hostile."""
    v.problems = L([S(p) for p in v.problems] + [S("問題")])
    v.warnings = L([S("注意")])
    v.bad = D({I(s): L([S(t) for t in ts]) for s, ts in v.bad.items()} | {I(99): L([S("壊れ")])})
    v.by_photo = D({I(p): L([I(s) for s in ss]) for p, ss in v.by_photo.items()})
    v.events = D({I(s): D({S(k): (S(x) if isinstance(x, str) else x) for k, x in e.items()})
                  for s, e in v.events.items()})
    v.unanchored = D({I(7): S("")})
    v.key_usage = D({S(k): I(n) for k, n in v.key_usage.items()})
    v.endorsed_since = D({S("k" * 16): S("2026-01-01T00:00:00+09:00")})
    v.orphans = L([(I(9), S("photos/9/x.jpg"))])
    v.head_sha256 = S(v.head_sha256)
    return v


def verdicts_of(result):
    out = L([])
    for pv in result:
        pv.file_name = S(pv.file_name)
        pv.verdict = S(pv.verdict)
        pv.sha256 = S("a" * 64)
        pv.reasons = L([S(r) for r in pv.reasons] + [S("理由")])
        out.append(pv)
    return out


def setup(tmp):
    paths.set_dirs(data=os.path.join(tmp, "data"), exports=os.path.join(tmp, "exports"))
    os.makedirs(os.path.join(tmp, "data", "photos"), exist_ok=True)
    db = Database(os.path.join(tmp, "ledger.db"))
    project = db.create_project("工事")
    photos = []
    for n in range(4):
        rel = f"photos/{project}/p{n}.jpg"
        os.makedirs(os.path.dirname(os.path.join(paths.data_dir(), rel)), exist_ok=True)
        with open(os.path.join(paths.data_dir(), rel), "wb") as f:
            f.write(b"photo %d" % n)
        photos.append(db.add_photo(project, file_path=rel, label=f"p{n}.jpg"))
    for p in photos[:3]:
        a.record_import(db, p)
    key = a.load_desktop_key()
    # An older key that the current one endorsed: the anchoring walk has a step.
    old = a.ec.generate_private_key(a.ec.SECP256R1())
    db.conn.execute("BEGIN IMMEDIATE")
    a._register_desktop_key(db, old)
    db.conn.commit()
    db.conn.execute("BEGIN IMMEDIATE")
    a._endorse_known_keys(db, key, a.key_id(a.spki_der(key.public_key())), a._desktop_keys(db))
    db.conn.commit()
    return db, project, photos, key


def cases(tmp):
    """(name, covered functions, call): every native function of the PC keys,
    the import ledger, the verification and the reports."""
    db, project, photos, key = setup(tmp)
    store = HostileStore(db)
    a.os = HostileOs()
    kid = a.key_id(a.spki_der(key.public_key()))
    sha = hashlib.sha256(b"photo 0").hexdigest()
    kp = a.desktop_key_path()
    result = a.verify_project(db, project)
    chain = result.chain
    when = datetime.datetime(2026, 5, 1, 10, 0)
    extra = iter(range(1000))

    def fresh_project():
        """A project whose photos have no event yet, for backfill."""
        pid = db.create_project(f"追加{next(extra)}")
        for n in range(2):
            rel = f"photos/{pid}/q{n}.jpg"
            os.makedirs(os.path.dirname(os.path.join(paths.data_dir(), rel)), exist_ok=True)
            with open(os.path.join(paths.data_dir(), rel), "wb") as f:
                f.write(b"more %d %d" % (pid, n))
            db.add_photo(pid, file_path=rel)
        return pid

    def ledger():
        return hostile_ledger(a.verify_ledger(db))

    def verdicts():
        return verdicts_of(a.verify_project(db, project))

    def judge():
        ph = photo_record(db.get_photo(photos[0]))
        return a._judge_photo(I(1), ph, ledger(), (None, S("")), chain, D({S(kid): S("端末")}), D({S(kid): S("端末")}),
                              L([S("拒否")]), S("uid"))

    def context_methods():
        return a.write_report_pdf(S(os.path.join(tmp, "exports", "ctx.pdf")), R(name=S("工事")), verdicts(), ledger(),
                                  when)

    progress = lambda done, total: int(done) >= 0
    ledger_props = ["LedgerVerification.ok", "LedgerVerification.summary"]
    verdict_props = ["PhotoVerdict.reason", "PhotoVerdict.sha256_short"]
    context = ["ReportPageContext.draw_header", "ReportPageContext.draw_table_head", "ReportPageContext.draw_footer",
               "ReportPageContext.draw_lines", "ReportPageContext.verdict_count_texts"]
    return [
        ("_keys_dir", [], lambda: a._keys_dir()),
        ("desktop_key_path", [], lambda: a.desktop_key_path()),
        ("_is_wrapped_name", [], lambda: a._is_wrapped_name(S("desktop_es256_0123.dpapi"))),
        ("desktop_key_files", [], lambda: a.desktop_key_files()),
        ("_stamp", [], lambda: a._stamp(S(kp))),
        ("_mark_created", [], lambda: a._mark_created(key)),
        ("_dpapi_available", [], lambda: a._dpapi_available()),
        ("_dpapi", [], lambda: a._dpapi(b"data", I(1), None)),
        ("_in", [], lambda: a._in(b"abc")),
        ("load_desktop_key", [], lambda: a.load_desktop_key(I(1))),
        ("desktop_key_id", [], lambda: a.desktop_key_id()),
        ("_key_state", [], lambda: a._key_state()),
        ("_load_wrapped_key", [], lambda: a._load_wrapped_key(I(0))),
        ("_load_plain_key", [], lambda: a._load_plain_key(I(0))),
        ("_wrap_to_file", [], lambda: a._wrap_to_file(key)),
        ("_open_wrapped_key", [], lambda: a._open_wrapped_key(S(kp))),
        ("_read_desktop_key", [], lambda: a._read_desktop_key(S(kp))),
        ("_same_key", [], lambda: a._same_key(key, key)),
        ("_desktop_keys", [], lambda: a._desktop_keys(store)),
        ("_register_desktop_key", [], lambda: in_transaction(db, lambda: a._register_desktop_key(store, key))),
        ("_endorsements", [], lambda: a._endorsements(store)),
        ("_endorse_known_keys", [], lambda: in_transaction(db, lambda: a._endorse_known_keys(
            store, a._mark_created(a.ec.generate_private_key(a.ec.SECP256R1())), S("f" * 16),
            D({S(k): S(v) for k, v in a._desktop_keys(db).items()})))),
        ("_anchored_keys", [], lambda: a._anchored_keys(store, key)),
        ("_norm_rel", [], lambda: a._norm_rel(S("photos\\a.jpg"))),
        ("_begin", [], lambda: in_transaction(db, lambda: a._begin(store))),
        ("_event_seq_for_photo", [], lambda: a._event_seq_for_photo(store, I(photos[0]))),
        ("_append_event", [], lambda: in_transaction(db, lambda: a._append_event(
            store, key, I(photos[3]), S("photos\\x.jpg"), S(sha), S("import"), S(sha)))),
        ("record_import", [], lambda: a.record_import(store, I(photos[3]))),
        ("import_ledger_key", [], lambda: a.import_ledger_key(store)),
        ("append_import_record", [], lambda: in_transaction(db, lambda: a.append_import_record(
            store, key, I(photos[3]), S("photos/x.jpg"), S(sha)))),
        ("backfill", [], lambda: (fresh_project(), a.backfill(store, None, progress, I(1)))),
        ("backfill project", ["backfill"], lambda: a.backfill(store, I(fresh_project()), None, I(2))),
        ("_photo_ids_with_events", [], lambda: a._photo_ids_with_events(store)),
        ("_import_structure", [], lambda: a._import_structure(
            D({S("seq"): I(2), S("photo_id"): I(1), S("extra"): S("x"), S("sha256"): S(sha)}), I(1))),
        ("_fmt_ts", [], lambda: a._fmt_ts(S("2026-05-01T10:00:00+09:00"))),
        ("verify_ledger", [], lambda: a.verify_ledger(store)),
        ("LedgerVerification properties", ledger_props, lambda: (lambda v: (v.ok, v.summary))(ledger())),
        ("summarize", [], lambda: a.summarize(verdicts())),
        ("PhotoVerdict properties", verdict_props, lambda: [(v.reason, v.sha256_short) for v in verdicts()]),
        ("ProjectVerdicts", ["ProjectVerdicts.__init__"], lambda: a.ProjectVerdicts(
            verdicts(), I(1), ledger(), chain, L([(I(9), S("x"))]), I(0))),
        ("_load_captures", [], lambda: a._load_captures(store)),
        ("verify_project", [], lambda: a.verify_project(store, I(project), progress)),
        ("_judge_photo", [], judge),
        ("_csv_cell", [], lambda: [a._csv_cell(S(t)) for t in ("=1+1", "工事", "")] + [a._csv_cell(I(3))]),
        ("_safe_name", [], lambda: a._safe_name(S("工事/1:*"))),
        ("default_report_path", [], lambda: a.default_report_path(S("工事"), S("csv"))),
        ("_project_name", [], lambda: a._project_name(R(name=S("工事")))),
        ("_ledger_line", [], lambda: a._ledger_line(ledger())),
        ("_check_writable", [], lambda: a._check_writable(verdicts())),
        ("write_report_csv", [], lambda: a.write_report_csv(
            S(os.path.join(tmp, "exports", "r.csv")), R(name=S("工事")), verdicts(), ledger(), when)),
        ("report_pdf_rows_per_page", [], lambda: a.report_pdf_rows_per_page()),
        ("report_pdf_page_count", [], lambda: a.report_pdf_page_count(I(61))),
        ("_ledger_issue_lines", [], lambda: a._ledger_issue_lines(ledger())),
        ("write_report_pdf", ["write_report_pdf"] + context, context_methods),
    ]


def covered(case_list):
    names = set()
    for name, also, _ in case_list:
        names.update(also or [name])
    return names


def main():
    tmp = sys.argv[1]
    case_list = cases(tmp)
    if "--names" in sys.argv:
        print("\n".join(sorted(covered(case_list))))
        return
    if "--only" in sys.argv:
        prefix = sys.argv[sys.argv.index("--only") + 1]
        case_list = [c for c in case_list if c[0].startswith(prefix)]
    h.AT = (1, 2, 5, 13)
    h.GROUPS["ledger"] = lambda _tmp: ((name, run) for name, _, run in case_list)
    sys.argv = [sys.argv[0], "ledger", tmp]
    h.main()


if __name__ == "__main__":
    main()
