"""PDF photo ledger: export the project's photo ledger as A4 PDF volumes,
3 photos a page and 2 pages a volume, with one photo whose file is gone."""
import dataclasses
import os
import re

from vantiro.io import bookkit, printbook


def page_count(path):
    with open(path, "rb") as f:
        return len(re.findall(rb"/Type\s*/Page(?!s)", f.read()))


def run(ctx):
    project = ctx.db.get_project(ctx.project_id)
    photos = list(ctx.photos) + [
        dataclasses.replace(ctx.photos[0], id=9101, original_name="IMG_0999.jpg", file_path="photos/gone.jpg"),
    ]
    out = printbook.default_pdf_path(project.name)
    done = []
    result = printbook.export_printbook(
        ctx.db, ctx.project_id, photos, out, per_page=3, pages_per_volume=2,
        progress=lambda n, total: done.append(n) or True,
        header_lines=[("発注者", project.client), ("施工場所", project.site_address)])
    ctx.log(f"{len(photos)} photos, progress called {len(done)} times; {len(result.paths)} volume(s):")
    for path in result.paths:
        pages = page_count(path)
        ctx.log(f"  {os.path.relpath(path, ctx.exports_dir)}: {pages} page{'' if pages == 1 else 's'}, "
                f"{os.path.getsize(path) // 1024} KB")
    for line in (bookkit.format_failures(result.failures) or "every photo placed").split("\n"):
        ctx.log(line)
