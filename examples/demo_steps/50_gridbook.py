"""Spreadsheet photo ledger: export the project's photo ledger as a workbook,
3 photos a page, with one photo whose file is gone, and read it back."""
import dataclasses
import os

import openpyxl

from vantiro.io import bookkit, gridbook


def run(ctx):
    project = ctx.db.get_project(ctx.project_id)
    photos = list(ctx.photos) + [
        dataclasses.replace(ctx.photos[0], id=9201, original_name="IMG_0999.jpg", file_path="photos/gone.jpg"),
    ]
    out = gridbook.default_excel_path(project.name)
    done = []
    result = gridbook.export_gridbook(
        ctx.db, ctx.project_id, photos, out, per_page=3,
        progress=lambda n, total: done.append(n) or True,
        header_lines=[("発注者", project.client), ("施工場所", project.site_address)])
    ws = openpyxl.load_workbook(result).active
    ctx.log(f"{len(photos)} photos, progress called {len(done)} times; "
            f"{os.path.relpath(result, ctx.exports_dir)}: {os.path.getsize(result) // 1024} KB")
    ctx.log(f"sheet {ws.title}: {len(ws._images)} pictures, print area {ws.print_area}, "
            f"page breaks after rows {[b.id for b in ws.row_breaks.brk]}")
    ctx.log("header: " + ws.oddHeader.left.text.replace("\n", " / "))
    for line in (bookkit.format_failures(result.failures) or "every photo placed").split("\n"):
        ctx.log(line)
