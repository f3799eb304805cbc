"""PC key and import ledger: the host imports new photos (recording each in
the signed import ledger, one inside its own import transaction), then the
photos imported before the ledger existed are backfilled."""
import hashlib
import json
import os

from PIL import Image

from vantiro.core import authenticity as auth
from vantiro.core import paths


def new_photo(ctx, name, colour):
    rel = f"photos/{ctx.project_id}/{name}"
    Image.new("RGB", (640, 480), colour).save(os.path.join(paths.data_dir(), rel), "JPEG", quality=85)
    return rel


def run(ctx):
    earlier = [p.id for p in ctx.photos]

    # An import transaction of the host: two photos stored and recorded together.
    key = auth.import_ledger_key(ctx.db)
    ctx.log(f"PC key {auth.desktop_key_id()} ({'DPAPI-protected' if auth._dpapi_available() else 'plain'} key file"
            f" {os.path.basename(auth.desktop_key_files()[0] if auth.desktop_key_files() else auth.desktop_key_path())})")
    ctx.db.conn.execute("BEGIN IMMEDIATE")
    try:
        for name, colour in (("IMG_0101.jpg", (90, 140, 90)), ("IMG_0102.jpg", (140, 90, 90))):
            rel = new_photo(ctx, name, colour)
            with open(os.path.join(paths.data_dir(), rel), "rb") as f:
                sha = hashlib.sha256(f.read()).hexdigest()
            photo_id = ctx.db.add_photo(ctx.project_id, file_path=rel, original_name=name, display_name=name,
                                        sha256=sha, comment="取込（台帳記録つき）")
            seq = auth.append_import_record(ctx.db, key, photo_id, rel, sha)
            ctx.log(f"photo {photo_id} imported: ledger seq {seq}")
        ctx.db.conn.commit()
    except BaseException:
        ctx.db.conn.rollback()
        raise

    # A photo stored first, then recorded in a transaction of the ledger's own.
    rel = new_photo(ctx, "IMG_0103.jpg", (90, 90, 140))
    photo_id = ctx.db.add_photo(ctx.project_id, file_path=rel, original_name="IMG_0103.jpg",
                                display_name="IMG_0103.jpg")
    ctx.log(f"photo {photo_id} recorded: ledger seq {auth.record_import(ctx.db, photo_id)}"
            f" (again: {auth.record_import(ctx.db, photo_id)})")

    # The photos imported before the ledger existed.
    reports = []
    count = auth.backfill(ctx.db, ctx.project_id, progress=lambda done, total: reports.append(done) or True)
    ctx.log(f"backfill: {count} events for {len(earlier)} earlier photos (progress {reports[0]}..{reports[-1]});"
            f" second run appends {auth.backfill(ctx.db)}")

    rows = ctx.db.conn.execute("SELECT seq, photo_id, event_json FROM import_ledger ORDER BY seq").fetchall()
    for row in rows[:2] + rows[-1:]:
        event = json.loads(row["event_json"])
        ctx.log(f"seq {row['seq']}: photo {row['photo_id']} {event['basis']} {event['file_rel']}"
                f" sha256 {event['sha256'][:12]}… prev {(event['prev_event_sha256'] or '—')[:12]}")
    ctx.log(f"ledger head: {ctx.db.get_meta('auth_ledger_head')}")
    anchored, since = auth._anchored_keys(ctx.db, auth.load_desktop_key(create=False))
    ctx.log(f"registered PC keys: {sorted(auth._desktop_keys(ctx.db))}; anchored from the current key:"
            f" {sorted(anchored)}")
