"""Runs one writer of the system against every thing that can stand at one of
its temporary names (or at its output, for a link), one case after another.

Usage: python temp_names_child.py WRITER TMPDIR. Each case gets its own
folder TMPDIR/<case>/ with exports/ (earlier outputs, planted names) and
outside/ (the victim file and the missing link target). Every case runs under
an alarm, so a write that blocks on a FIFO ends as "hung" instead of hanging
the child; the parent's timeout is the last guard. Prints one JSON line per
case; the parent checks the files with independent readers.
"""
import json
import os
import signal
import sys

from PIL import Image

from vantiro.core import paths
from vantiro.core.database import CATEGORY_PHASES, Database

KINDS = ("fifo", "link", "missing link", "folder", "stale file")
VICTIM = b"a file outside the exports folder\n"
EARLIER = b"the output of an earlier export\n"


class Hung(Exception):
    pass


def on_alarm(signum, frame):
    raise Hung()


def make_store(tmp, timeout=5.0):
    paths.set_dirs(data=os.path.join(tmp, "data"), exports=os.path.join(tmp, "exports"))
    os.makedirs(os.path.join(tmp, "data"), exist_ok=True)
    db = Database(os.path.join(tmp, "store.db"), timeout=timeout)
    pid = db.create_project("第1工区 改良工事")
    for n in range(4):
        name = f"{n}.jpg"
        Image.new("RGB", (64, 48), (40 * n, 120, 200)).save(os.path.join(tmp, "data", name), "JPEG")
        db.add_photo(pid, file_path=name, original_name=name, bb_station=f"No.{n}", phase=CATEGORY_PHASES[0],
                     taken_at="2024-05-01T10:00:00+09:00")
    return db, pid


def writers(db, pid, tmp):
    """name -> (output file name, outputs(out), temporary names(out), run(out, progress))."""
    from vantiro.core import authenticity, integrity, stagenotes
    from vantiro.io import gridbook, printbook, sitebook

    photos = db.list_photos(pid)
    notes = os.path.join(tmp, "notes")
    os.makedirs(notes, exist_ok=True)
    with open(os.path.join(notes, "a_key.json"), "w", encoding="utf-8") as f:
        json.dump({"format": "vantiro-stagenotes", "version": 1, "template_key": "a_key",
                   "steps": {"全景": {"purpose": "記録"}}}, f, ensure_ascii=False)

    report = (db.get_project(pid), authenticity.verify_project(db, pid), authenticity.verify_ledger(db))

    def volumes(out):
        return [printbook._volume_path(out, k, 2) for k in (1, 2)]

    def workbook_names(out):
        return [out + ".part", out + ".headers.part"]

    def volume_parts(out):
        return [v + ".part" for v in volumes(out)]

    return {
        "gridbook": ("ledger.xlsx", lambda out: [out], workbook_names,
                     lambda out, progress: gridbook.export_gridbook(db, pid, photos, out, progress=progress)),
        "sitebook workbook": ("place.xlsx", lambda out: [out], workbook_names,
                              lambda out, progress: sitebook.export_excel_sitebook(db, pid, photos, out,
                                                                                   progress=progress)),
        "sitebook pdf": ("place.pdf", volumes, volume_parts,
                         lambda out, progress: sitebook.export_pdf_sitebook(db, pid, photos, out, progress=progress,
                                                                            pages_per_volume=1)),
        "sitebook pdf empty": ("place.pdf", lambda out: [out], lambda out: [out + ".part"],
                               lambda out, progress: sitebook.export_pdf_sitebook(db, pid, [], out)),
        "printbook": ("ledger.pdf", volumes, volume_parts,
                      lambda out, progress: printbook.export_printbook(db, pid, photos, out, per_page=2,
                                                                       progress=progress, pages_per_volume=1)),
        "printbook empty": ("ledger.pdf", lambda out: [out], lambda out: [out + ".part"],
                            lambda out, progress: printbook.export_printbook(db, pid, [], out)),
        # Their temporary name is drawn at random; a name an attacker could
        # guess must change nothing.
        "hash ledger": ("hashes.csv", lambda out: [out], lambda out: [out + ".part"],
                        lambda out, progress: integrity.export_hash_ledger(db, pid, out)),
        "notes archive": ("stagenotes.bin", lambda out: [out], lambda out: [out + ".part"],
                          lambda out, progress: stagenotes.build_archive(out, notes)),
        "report csv": ("report.csv", lambda out: [out], lambda out: [out + ".part"],
                       lambda out, progress: authenticity.write_report_csv(out, *report)),
        "report pdf": ("report.pdf", lambda out: [out], lambda out: [out + ".part"],
                       lambda out, progress: authenticity.write_report_pdf(out, *report)),
    }


def plant(kind, name, outside):
    if kind == "fifo":
        os.mkfifo(name)
    elif kind == "link":
        os.symlink(os.path.join(outside, "victim"), name)
    elif kind == "missing link":
        os.symlink(os.path.join(outside, "missing"), name)
    elif kind == "folder":
        os.mkdir(name)
    else:
        with open(name, "wb") as f:
            f.write(b"left over by an interrupted run")


def run_case(spec, case_dir, where, kind):
    file_name, outputs, temporaries, run = spec
    exports, outside = os.path.join(case_dir, "exports"), os.path.join(case_dir, "outside")
    os.makedirs(exports)
    os.makedirs(outside)
    with open(os.path.join(outside, "victim"), "wb") as f:
        f.write(VICTIM)
    out = os.path.join(exports, file_name)
    for earlier in outputs(out):
        with open(earlier, "wb") as f:
            f.write(EARLIER)
    planted = outputs(out)[0] if where == "output" else temporaries(out)[where]
    if where == "output":
        os.remove(planted)
    plant(kind, planted, outside)
    drawn = []
    outcome = {"error": None}
    signal.alarm(20)
    try:
        run(out, lambda done, total: drawn.append(done) or True)
    except Hung:
        outcome = {"error": "hung"}
    except OSError as e:
        outcome = {"error": type(e).__name__, "filename": e.filename, "text": str(e)}
    finally:
        signal.alarm(0)
    outcome.update(planted=planted, outputs=outputs(out), temporaries=temporaries(out), drawn=len(drawn))
    return outcome


def main():
    writer, tmp = sys.argv[1], sys.argv[2]
    signal.signal(signal.SIGALRM, on_alarm)
    db, pid = make_store(tmp)
    spec = writers(db, pid, tmp)[writer]
    n_names = len(spec[2](os.path.join(tmp, spec[0])))
    cases = [(where, kind) for where in range(n_names) for kind in KINDS]
    cases += [("output", "link"), ("output", "missing link")]
    for n, (where, kind) in enumerate(cases):
        case_dir = os.path.join(tmp, f"case{n}")
        outcome = run_case(spec, case_dir, where, kind)
        outcome.update(case=n, where=where, kind=kind, dir=case_dir)
        print(json.dumps(outcome, ensure_ascii=False), flush=True)


if __name__ == "__main__":
    main()
