// The ledger by place as A4 PDF volumes: set-up and geometry, the ledger
// without blocks, the volume plan, images prepared ahead on the prefetch
// pool, the page loop with progress and cancel, the commit of the volumes,
// the clean-up on every way out and the removal of stale volumes.
#include "place_pdf.h"
#include "book.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

#include <algorithm>

namespace vantiro::sitebook {
namespace {

// A canvas on the ".part" file of the volume `final_path`, with the document metadata.
void new_canvas(PlacePdfContext& ctx, book::PdfParts& parts, py::handle final_path) {
    ctx.c = parts.open_canvas(ctx.g("canvas").attr("Canvas"), final_path, ctx.g("A4"));
    ctx.pb("_document_metadata")(ctx.c);
}

// One page that says the ledger is empty, written beside `out_path` and
// moved into place, so that a failed save never destroys an earlier ledger.
// Volumes of earlier exports stay where they are.
py::object write_empty_ledger(PlacePdfContext& ctx, py::handle out_path, py::handle cover) {
    book::PdfParts parts;
    try {
        with_scope(ctx.pb("_no_ascii85")(), [&](py::handle) {
            new_canvas(ctx, parts, out_path);
            if (!cover.is_none()) cover.attr("draw_pdf_page")(ctx.c, ctx.font);
            ctx.header(1, 1);
            ctx.c.attr("setFillColor")(ctx.pb("_INK"));
            ctx.c.attr("setFont")(ctx.font, 11);
            ctx.c.attr("drawCentredString")(py::float_(ctx.page_w / 2), py::float_(ctx.page_h / 2),
                                            "対象の写真がありません。");
            ctx.c.attr("showPage")();
            parts.save(ctx.c);
        });
        py::list finals;
        finals.append(out_path);
        parts.commit(ctx.pb("_commit_volumes"), finals);
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        Cleanup cleanup;
        parts.discard(ctx.c, cleanup, ctx.g("os"));
        std::rethrow_exception(failure);
    }
    return ctx.g("LedgerResult")(out_path);
}

py::object export_pdf_sitebook(Call& call) {
    py::handle db = call.arg("db"), project_id = call.arg("project_id"), photos = call.arg("photos");
    py::handle out_path = call.arg("out_path"), progress = call.arg("progress"), cover = call.arg("cover");
    py::handle partial = call.arg("partial"), per_volume = call.arg("pages_per_volume");
    PyObject* G = call.globals;
    PlacePdfContext ctx(G);
    auto g = [&ctx](const char* name) { return ctx.g(name); };

    // Preparation, before anything is drawn (`per_page` is not read).
    ctx.extra_text = g("header_extra_text")(call.arg("header_lines"));
    py::object pages_per_volume =
        per_volume.is_none() ? ctx.pb("PAGES_PER_VOLUME") : py::reinterpret_borrow<py::object>(per_volume);
    ctx.font = ctx.pb("_ensure_font")();
    ctx.proj = db.attr("get_project")(project_id);
    py::object blocks = g("_layout")(g("group_by_place")(db, project_id, photos), partial);
    py::object os = g("os");
    book::make_output_folder(os, out_path);
    py::list page_size = unpack_exact(g("A4"), 2);
    ctx.mm = as_double(g("mm"));
    ctx.page_w = as_double(page_size[0]);
    ctx.page_h = as_double(page_size[1]);
    ctx.blocks_per_page = blocks_per_page(G);
    ctx.compute_geometry(truthy(g("_has_comment")(blocks)));

    const Py_ssize_t n_blocks = PyObject_Length(blocks.ptr());
    if (n_blocks < 0) throw_current();
    if (n_blocks == 0) return write_empty_ledger(ctx, out_path, cover);

    // Volumes plan.
    const long long per_page = ctx.blocks_per_page;
    const long long total_pages = (n_blocks + per_page - 1) / per_page;
    const long long ppv = truthy(pages_per_volume) && compare(pages_per_volume, py::int_(0), Py_GT)
                              ? as_index(pages_per_volume)
                              : total_pages;
    const long long n_vol = (total_pages + ppv - 1) / ppv;
    py::list vol_paths;
    for (long long k = 1; k <= n_vol; ++k) vol_paths.append(ctx.pb("_volume_path")(out_path, k, n_vol));
    // A folder at a volume's part name, or a volume whose access cannot be
    // kept, fails now, before any page is drawn.
    for (py::handle path : held_items(vol_paths)) book::PdfParts::check(path);

    // Image jobs: the photo cells of the whole ledger, numbered from 1.
    CellJobs cell_jobs = start_cell_jobs(G, blocks, "printbook", "vantiro_place_pdf_", py::float_(ctx.avail_w),
                                         py::float_(ctx.avail_h));
    const long long n_photos = cell_jobs.n_photos;
    py::object tmpdir = cell_jobs.tmpdir, jobs = cell_jobs.jobs;

    book::PdfParts parts;
    bool committed = false, cancelled = false;
    long long done = 0;
    std::exception_ptr failure;
    try {
        with_scope(ctx.pb("_no_ascii85")(), [&](py::handle) {
            long long page_no = 1;   // over the whole ledger, across volumes
            for (long long vol_idx = 0; vol_idx < n_vol; ++vol_idx) {
                new_canvas(ctx, parts, vol_paths[static_cast<size_t>(vol_idx)]);
                if (!cover.is_none() && vol_idx == 0) cover.attr("draw_pdf_page")(ctx.c, ctx.font);
                const long long last_page = std::min((vol_idx + 1) * ppv, total_pages);
                while (page_no <= last_page) {
                    ctx.header(page_no, total_pages);
                    const long long start = (page_no - 1) * per_page;
                    for (long long i = 0; i < per_page && start + i < n_blocks; ++i) {
                        py::object block = steal(PySequence_GetItem(blocks.ptr(), static_cast<Py_ssize_t>(start + i)));
                        // The prepared images come in job order: cell by cell, block by block.
                        PlacePdfContext::Preps preps;
                        py::object cells = block[py::str("cells")];
                        for (py::handle cell : cells) {
                            if (py::object(cell[py::str("photo")]).is_none()) continue;
                            py::object prep = next_item(jobs);
                            if (!prep) prep = py::none();
                            preps.emplace_back(py::reinterpret_borrow<py::object>(cell), prep);
                        }
                        ctx.draw_block(block, ctx.block_top(i), preps);
                        done += static_cast<long long>(preps.size());
                        if (!preps.empty() && !progress.is_none() && !truthy(progress(done, n_photos))) {
                            cancelled = true;
                            return;
                        }
                    }
                    ctx.footer(page_no);
                    ctx.c.attr("showPage")();
                    ++page_no;
                }
                parts.save(ctx.c);
            }
        });
        if (!cancelled) {
            parts.commit(ctx.pb("_commit_volumes"), vol_paths);
            committed = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // Clean-up, every step on every way out; the error that ended the export
    // is the one the caller receives.
    Cleanup cleanup;
    ctx.c = py::none();
    cleanup.step([&] { jobs.attr("close")(); });
    cleanup.step([&] { g("shutil").attr("rmtree")(tmpdir); });
    if (!committed) parts.discard(ctx.c, cleanup, os);
    if (failure) std::rethrow_exception(failure);
    if (cleanup.error) std::rethrow_exception(cleanup.error);

    if (cancelled) return g("LedgerResult")("", ctx.failures);
    ctx.pb("_remove_stale_volumes")(out_path, vol_paths);
    return g("LedgerResult")(vol_paths[0], ctx.failures, py::arg("paths") = vol_paths);
}

}  // namespace

void bind_pdf_export(py::module_ m) {
    Def(m, "export_pdf_sitebook", export_pdf_sitebook)
        .arg("db", "Database")
        .arg("project_id", "int")
        .arg("photos", "list[Photo]")
        .arg("out_path", "str")
        .arg("per_page", "int", py::int_(3))
        .arg("progress", "Optional[Callable[[int, int], bool]]", py::none())
        .arg("pages_per_volume", "Optional[int]", py::none())
        .arg("cover", "Optional[object]", py::none())
        .arg("header_lines", "Sequence[tuple[str, str]]", py::tuple())
        .arg("partial", "bool", py::bool_(false))
        .returns("LedgerResult")
        .doc("Writes the ledger by place as A4 PDF volumes of three place blocks a page.")
        .bind();
}

}  // namespace vantiro::sitebook
