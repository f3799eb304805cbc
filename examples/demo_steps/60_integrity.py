"""Original-file integrity: store missing hashes, verify the originals and
write the hash ledger."""
import os

from vantiro.core import integrity


def run(ctx):
    stored = integrity.backfill_hashes(ctx.db, ctx.project_id)
    ctx.log(f"hashes stored: {stored} (second run stores {integrity.backfill_hashes(ctx.db, ctx.project_id)})")
    result = integrity.verify_integrity(ctx.db, ctx.project_id)
    ctx.log(f"verified {result.total} of {len(ctx.photos)} photos: {result.summary}"
            f" ({'clean' if result.is_clean else 'NOT clean'})")
    out = integrity.export_hash_ledger(ctx.db, ctx.project_id, os.path.join(ctx.exports_dir, "原本ハッシュ台帳.csv"))
    with open(out, encoding="utf-8-sig", newline="") as f:
        rows = f.read().split("\r\n")
    ctx.log(f"hash ledger: {out} ({len(rows) - 1} rows)")
