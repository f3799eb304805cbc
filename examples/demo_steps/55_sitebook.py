"""Ledger by place: the project's photos grouped by blackboard station into
before/during/after blocks, exported as PDF volumes and as a workbook."""
import dataclasses
import os
import re

from vantiro.core import spotmap
from vantiro.io import bookkit, sitebook

# Stations for the sample photos, in photo order (empty: no station).
STATIONS = ["No.3", "No.3", "No.3+10.0", "No.3+10.0", "No.5", "", "No.3"]


def page_count(path):
    with open(path, "rb") as f:
        return len(re.findall(rb"/Type\s*/Page(?!s)", f.read()))


def run(ctx):
    project = ctx.db.get_project(ctx.project_id)
    photos = [dataclasses.replace(p, bb_station=STATIONS[i % len(STATIONS)]) for i, p in enumerate(ctx.photos)]
    for place in spotmap.group_by_place(ctx.db, ctx.project_id, photos):
        missing = "・".join(spotmap.STAGE_LABELS[k] for k in place.missing()) or "なし"
        ctx.log(f"place {place.name} ({place.source}): {len(place.rows())} row(s), missing: {missing}")
    header = [("発注者", project.client), ("施工場所", project.site_address)]

    done = []
    pdf = sitebook.export_pdf_sitebook(ctx.db, ctx.project_id, photos, sitebook.default_pdf_path(project.name),
                                       progress=lambda n, total: done.append(n) or True, header_lines=header)
    for path in pdf.paths:
        ctx.log(f"PDF {os.path.relpath(path, ctx.exports_dir)}: {page_count(path)} page(s), "
                f"{os.path.getsize(path) // 1024} KB; progress called {len(done)} times")
    book = sitebook.export_excel_sitebook(ctx.db, ctx.project_id, photos, sitebook.default_excel_path(project.name),
                                          header_lines=header)
    ctx.log(f"workbook {os.path.relpath(book, ctx.exports_dir)}: {os.path.getsize(book) // 1024} KB")
    for line in (bookkit.format_failures(pdf.failures + book.failures) or "every photo placed").split("\n"):
        ctx.log(line)
