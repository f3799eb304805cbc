// The photo ledger export: set-up, the ledger without photos, the page loop
// over volumes with images prepared ahead on the prefetch pool, progress and
// cancel, the commit of the volumes, the clean-up on every way out, and the
// removal of volumes an earlier export left. Also the default output path.
#include "ledger_pages.h"
#include "book.h"

#include "vantiro/errors.h"
#include "vantiro/files.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"
#include "vantiro/scopes.h"

#include <exception>

namespace vantiro::printbook {
namespace {

// One export, in the phases it runs: set-up, the page that says there are
// no photos (and nothing else), or the plan of volumes, the prefetcher, the
// pages of every volume, the commit, then the clean-up on every way out.
class Export {
public:
    explicit Export(Call& call)
        : G_(call.globals), db_(call.arg("db")), project_id_(call.arg("project_id")), photos_(call.arg("photos")),
          out_path_(call.arg("out_path")), progress_(call.arg("progress")), cover_(call.arg("cover")),
          st_(set_up(call)) {}

    py::object run() {
        if (!truthy(photos_)) return write_empty_ledger();
        plan_volumes();
        start_prefetch();
        std::exception_ptr failure;
        try {
            with_scope(g("_no_ascii85")(), [&](py::handle) { draw_volumes(); });
            if (!cancelled_) {
                parts_.commit(g("_commit_volumes"), vol_paths_);
                committed_ = true;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        clean_up(failure);
        if (cancelled_) return g("LedgerResult")("", st_.failures);
        g("_remove_stale_volumes")(out_path_, vol_paths_);
        return g("LedgerResult")(vol_paths_[0], st_.failures, py::arg("paths") = vol_paths_);
    }

private:
    py::object g(const char* name) const { return global(G_, name); }

    // Fonts, the project, the category paths, the output folder and the page
    // geometry; nothing is written yet.
    ExportState set_up(Call& call) {
        py::object extra_text = g("header_extra_text")(call.arg("header_lines"));
        for (int k : {2, 3, 4})
            if (py_equal(call.arg("per_page"), py::int_(k))) per_page_ = k;
        py::handle pages_per_volume = call.arg("pages_per_volume");
        pages_per_volume_ =
            pages_per_volume.is_none() ? g("PAGES_PER_VOLUME") : py::reinterpret_borrow<py::object>(pages_per_volume);
        font_ = g("_ensure_font")();
        py::object proj = db_.attr("get_project")(project_id_);
        py::object cat_paths = db_.attr("category_path_map")(project_id_);
        os_ = g("os");
        book::make_output_folder(os_, out_path_);
        py::list page_size = unpack_exact(g("A4"), 2);
        ExportState st(G_, per_page_,
                       Geometry(as_double(g("mm")), as_double(page_size[0]), as_double(page_size[1]), per_page_));
        st.font = font_;
        st.proj = proj;
        st.cat_paths = cat_paths;
        st.extra_text = extra_text;
        return st;
    }

    // A canvas on the ".part" file of the volume `final_path`.
    void new_canvas(py::handle final_path, book::PdfParts& parts) {
        st_.c = parts.open_canvas(g("canvas").attr("Canvas"), final_path, g("A4"));
        g("_document_metadata")(st_.c);
    }

    // One page that says so, written beside the output path and moved into
    // place, so that a failed save never destroys an earlier ledger.
    py::object write_empty_ledger() {
        const Geometry& geo = st_.geo;
        refuse_special_output(out_path_);   // a FIFO or device there: refused before drawing
        book::PdfParts parts;
        on_failure(
            [&] {
                with_scope(g("_no_ascii85")(), [&](py::handle) {
                    new_canvas(out_path_, parts);
                    if (!cover_.is_none()) cover_.attr("draw_pdf_page")(st_.c, font_);
                    st_.draw_header(1, 1);
                    st_.c.attr("setFillColor")(g("_INK"));
                    st_.c.attr("setFont")(font_, 11);
                    st_.c.attr("drawCentredString")(py::float_(geo.page_w / 2), py::float_(geo.page_h / 2),
                                                    "対象の写真がありません。");
                    st_.c.attr("showPage")();
                    parts.save(st_.c);
                });
                py::list finals;
                finals.append(out_path_);
                parts.commit(g("_commit_volumes"), finals);
            },
            [&] {
                // The drawing's error is the one that counts.
                Cleanup cleanup;
                parts.discard(st_.c, cleanup, os_);
            });
        py::list keep;
        keep.append(out_path_);
        g("_remove_stale_volumes")(out_path_, keep);
        return g("LedgerResult")(out_path_);
    }

    // Page count, pages per volume and the final name of every volume.
    void plan_volumes() {
        n_photos_ = PyObject_Length(photos_.ptr());
        if (n_photos_ < 0) throw_current();
        total_pages_ = (static_cast<long long>(n_photos_) + per_page_ - 1) / per_page_;
        ppv_ = py_gt(pages_per_volume_, py::int_(0)) ? as_index(pages_per_volume_) : total_pages_;
        n_vol_ = (total_pages_ - 1) / ppv_ + 1;
        py::object volume_path = g("_volume_path");
        for (long long k = 1; k <= n_vol_; ++k) vol_paths_.append(volume_path(out_path_, k, n_vol_));
        // A FIFO or device at a volume's path, a folder at its part name, or a
        // volume whose access cannot be kept is refused before any page is drawn.
        for (py::handle path : held_items(vol_paths_)) {
            refuse_special_output(path);
            book::PdfParts::check(path);
        }
    }

    // The temporary folder and the prefetcher; no job runs yet.
    void start_prefetch() {
        tmpdir_ = g("tempfile").attr("mkdtemp")(py::arg("prefix") = "vantiro_pdfimg_");
        undo_on_failure(
            [&] {
                py::list numbered;
                Py_ssize_t number = 0;
                for (py::handle photo : photos_) numbered.append(py::make_tuple(++number, photo));
                jobs_ = g("prefetch")(numbered, book::make_image_job({"vantiro.io.printbook.image_job",
                                                                      py::reinterpret_borrow<py::object>(G_), nullptr,
                                                                      false, py::float_(st_.geo.avail_w),
                                                                      py::float_(st_.geo.avail_h), tmpdir_}));
            },
            [&] { g("shutil").attr("rmtree")(tmpdir_); });
    }

    // Every volume into its ".part" file; stops at a cancel.
    void draw_volumes() {
        long long page_no = 1;
        for (long long vol_idx = 0; vol_idx < n_vol_; ++vol_idx) {
            new_canvas(vol_paths_[static_cast<size_t>(vol_idx)], parts_);
            if (!cover_.is_none() && vol_idx == 0) cover_.attr("draw_pdf_page")(st_.c, font_);
            const long long last_page = std::min((vol_idx + 1) * ppv_, total_pages_);
            for (; page_no <= last_page; ++page_no) {
                st_.draw_header(page_no, total_pages_);
                if (!draw_photos_of_page(page_no)) return;
                st_.draw_footer(page_no);
            }
            parts_.save(st_.c);
        }
    }

    // The photo cells of one page, prepared images taken strictly in photo
    // order; false when the progress callback cancels.
    bool draw_photos_of_page(long long page_no) {
        const long long start = (page_no - 1) * per_page_;
        py::object chunk = steal(PySequence_GetSlice(photos_.ptr(), static_cast<Py_ssize_t>(start),
                                                     static_cast<Py_ssize_t>(start + per_page_)));
        const Py_ssize_t in_chunk = PyObject_Length(chunk.ptr());
        if (in_chunk < 0) throw_current();
        for (int i = 0; i < per_page_; ++i) {
            const double top_y = st_.geo.cell_top(i);
            if (i >= in_chunk) {
                st_.draw_photo_block(py::none(), py::none(), top_y, py::none());
                continue;
            }
            py::object photo = steal(PySequence_GetItem(chunk.ptr(), i));
            // Results come in photo order, exactly one per photo.
            PyObject* next = PyIter_Next(jobs_.ptr());
            if (next == nullptr && PyErr_Occurred()) throw_current();
            py::object prep = next ? py::reinterpret_steal<py::object>(next) : py::object(py::none());
            py::int_ done(start + i + 1);
            st_.draw_photo_block(photo, done, top_y, prep);
            if (!progress_.is_none() && !truthy(progress_(done, n_photos_))) {
                cancelled_ = true;
                return false;
            }
        }
        return true;
    }

    // Every clean-up step on every way out; the error that ended the export is
    // the one the caller receives, a clean-up error only when nothing else failed.
    void clean_up(std::exception_ptr failure) {
        Cleanup cleanup;
        st_.c = py::none();
        cleanup.step([&] { jobs_.attr("close")(); });
        cleanup.step([&] { g("shutil").attr("rmtree")(tmpdir_); });
        if (!committed_) parts_.discard(st_.c, cleanup, os_);
        if (failure) std::rethrow_exception(failure);
        if (cleanup.error) std::rethrow_exception(cleanup.error);
    }

    PyObject* G_;
    py::handle db_, project_id_, photos_, out_path_, progress_, cover_;
    int per_page_ = 3;
    py::object pages_per_volume_, font_, os_;
    ExportState st_;
    Py_ssize_t n_photos_ = 0;
    long long total_pages_ = 0, ppv_ = 0, n_vol_ = 0;
    py::list vol_paths_;
    book::PdfParts parts_;
    py::object tmpdir_, jobs_;
    bool cancelled_ = false, committed_ = false;
};

py::object export_printbook(Call& call) { return Export(call).run(); }

py::object default_pdf_path(Call& c) {
    py::object head = steal(PyUnicode_Concat(py::str("写真台帳_").ptr(), safe_file_stem(c[0]).ptr()));
    py::object file = fit_file_name(head, py::str(".pdf"), book::kPdfNameExtra);
    return c.global("os").attr("path").attr("join")(c.global("paths").attr("exports_dir")(), file);
}

}  // namespace

void bind_export(py::module_ m) {
    Def(m, "export_printbook", export_printbook)
        .arg("db", "Database")
        .arg("project_id", "int")
        .arg("photos", "list[Photo]")
        .arg("out_path", "str")
        .arg("per_page", "int", py::int_(3))
        .arg("progress", "Optional[Callable[[int, int], bool]]", py::none())
        .arg("pages_per_volume", "Optional[int]", py::none())
        .arg("cover", "Optional[object]", py::none())
        .arg("header_lines", "Sequence[tuple[str, str]]", py::tuple())
        .returns("LedgerResult")
        .doc("Writes the project's photo ledger as A4 PDF volumes; returns a LedgerResult with the paths and failures.")
        .bind();
    Def(m, "default_pdf_path", default_pdf_path).arg("project_name", "str").returns("str")
        .doc("The default path of a project's PDF photo ledger in the exports folder.")
        .bind();
}

}  // namespace vantiro::printbook
