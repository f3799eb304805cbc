"""Verification and reports: every photo of the project gets an import-ledger
event (backfilled when it has none), the whole ledger is re-examined, each
photo is judged against its ledger event and its capture record, and the
result is written as the CSV and the PDF verification report."""
import os
import shutil
import tempfile

from vantiro.core import authenticity as auth
from vantiro.core.database import Database


def run(ctx):
    added = auth.backfill(ctx.db, ctx.project_id)
    ctx.log(f"import-ledger events backfilled: {added}")

    ledger = auth.verify_ledger(ctx.db)
    ctx.log(f"import ledger: {ledger.summary}")
    for text in ledger.problems + ledger.warnings:
        ctx.log(f"  {text}")

    done = []
    result = auth.verify_project(ctx.db, ctx.project_id, progress=lambda d, t: done.append(d) or True)
    ctx.log(f"verified {len(result)} photos (progress reported {len(done)} times)")
    for v in result:
        ctx.log(f"{v.no}. {v.file_rel}: {v.verdict}［{v.source}／{v.chain}］ {v.reason}")
    counts = auth.summarize(result)
    ctx.log("counts: " + ", ".join(f"{k} {n}" for k, n in counts.items()))

    project = ctx.db.get_project(ctx.project_id)
    ctx.log(f"CSV report: {auth.write_report_csv(None, project, result)}")
    pdf = auth.write_report_pdf(None, project, result)
    ctx.log(f"PDF report: {pdf} ({auth.report_pdf_page_count(len(result))} pages foretold)")

    # The same check on a scratch copy of the store whose ledger was edited
    # behind the module's back: one event's hash rewritten.
    folder = tempfile.mkdtemp(prefix="vantiro_demo_tamper_")
    try:
        copy = os.path.join(folder, "store.db")
        ctx.db.conn.commit()
        shutil.copyfile(os.path.join(ctx.data_dir, "store.db"), copy)
        scratch = Database(copy)
        row = scratch.conn.execute("SELECT seq, event_json FROM import_ledger ORDER BY seq LIMIT 1 OFFSET 1").fetchone()
        edited = row["event_json"].replace('"sha256":"', '"sha256":"0', 1)
        scratch.conn.execute("UPDATE import_ledger SET event_json = ? WHERE seq = ?", (edited, row["seq"]))
        scratch.conn.commit()
        tampered = auth.verify_ledger(scratch)
        ctx.log(f"edited copy: {tampered.summary}")
        for seq, texts in tampered.bad.items():
            ctx.log(f"  event {seq}: {'／'.join(texts)}")
        for text in tampered.problems:
            ctx.log(f"  {text}")
        scratch.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
