// The photo ledger export: set-up, the ledger without photos, the page loop
// over volumes with images prepared ahead on the prefetch pool, progress and
// cancel, the commit of the volumes, the clean-up on every way out, and the
// removal of volumes an earlier export left. Also the default output path.
#include "ledger_pages.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

#include <exception>
#include <vector>

namespace vantiro::printbook {
namespace {

double as_double(py::handle v) {
    double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw_current();
    return d;
}

// operator.index(): whole numbers only, with the interpreter's TypeError.
long long as_index(py::handle v) {
    py::object i = steal(PyNumber_Index(v.ptr()));
    long long r = PyLong_AsLongLong(i.ptr());
    if (r == -1 && PyErr_Occurred()) throw_current();
    return r;
}

py::str with_suffix(py::handle path, const char* suffix) {
    return py::reinterpret_steal<py::str>(steal(PyNumber_Add(path.ptr(), py::str(suffix).ptr())).release());
}

// The image job handed to the prefetch pool: a callable of one (number,
// photo) pair that prepares the photo's image as "photo_<n>.jpg" in the
// export's temporary folder. Its values are fixed before the pool exists.
struct ImageJob {
    py::object globals;
    py::object avail_w, avail_h, tmpdir;
};

const char* const kJobCapsule = "vantiro.io.printbook.image_job";

void image_job_free(PyObject* capsule) {
    delete static_cast<ImageJob*>(PyCapsule_GetPointer(capsule, kJobCapsule));
}

PyObject* image_job_call(PyObject* self, PyObject* item) noexcept {
    try {
        auto* job = static_cast<ImageJob*>(PyCapsule_GetPointer(self, kJobCapsule));
        if (job == nullptr) throw_current();
        py::list pair = unpack_exact(item, 2);
        PyObject* g = job->globals.ptr();
        py::str name = py::str("photo_{}.jpg").format(pair[0]);
        py::object path = global(g, "os").attr("path").attr("join")(job->tmpdir, name);
        return global(g, "_prepare_image")(pair[1], job->avail_w, job->avail_h, path).release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

PyMethodDef image_job_def = {"image_job", image_job_call, METH_O, "Prepares one numbered photo's image."};

py::object make_image_job(PyObject* globals, double avail_w, double avail_h, py::handle tmpdir) {
    auto* job = new ImageJob{py::reinterpret_borrow<py::object>(globals), py::float_(avail_w), py::float_(avail_h),
                             py::reinterpret_borrow<py::object>(tmpdir)};
    PyObject* capsule = PyCapsule_New(job, kJobCapsule, image_job_free);
    if (capsule == nullptr) {
        delete job;
        throw_current();
    }
    py::object holder = py::reinterpret_steal<py::object>(capsule);
    return steal(PyCFunction_New(&image_job_def, holder.ptr()));
}

// Runs every clean-up step even when one fails; the first failure is kept.
struct Cleanup {
    std::exception_ptr error;
    template <class F>
    void step(F&& fn) {
        try {
            fn();
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
};

void remove_ignoring_os_errors(py::handle os, py::handle path) {
    try {
        os.attr("remove")(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
}

py::object export_printbook(Call& call) {
    py::handle db = call[0], project_id = call[1], photos = call[2], out_path = call[3];
    py::handle per_page_arg = call[4], progress = call[5], pages_per_volume_arg = call[6], cover = call[7];
    PyObject* G = call.globals;
    auto g = [G](const char* name) { return global(G, name); };

    // Set-up.
    py::object extra_text = g("header_extra_text")(call[8]);
    int per_page = 3;
    for (int k : {2, 3, 4})
        if (py_equal(per_page_arg, py::int_(k))) per_page = k;
    py::object pages_per_volume = pages_per_volume_arg.is_none()
                                      ? g("PAGES_PER_VOLUME")
                                      : py::reinterpret_borrow<py::object>(pages_per_volume_arg);
    py::object font = g("_ensure_font")();
    py::object proj = db.attr("get_project")(project_id);
    py::object cat_paths = db.attr("category_path_map")(project_id);
    py::object os = g("os");
    py::object folder = os.attr("path").attr("dirname")(out_path);
    // A bare file name is written into the current folder.
    if (truthy(folder)) os.attr("makedirs")(folder, py::arg("exist_ok") = true);
    py::list page_size = unpack_exact(g("A4"), 2);
    ExportState st(G, per_page, Geometry(as_double(g("mm")), as_double(page_size[0]), as_double(page_size[1]), per_page));
    st.font = font;
    st.proj = proj;
    st.cat_paths = cat_paths;
    st.extra_text = extra_text;
    const Geometry& geo = st.geo;

    auto new_canvas = [&](py::handle path) {
        st.c = g("canvas").attr("Canvas")(path, py::arg("pagesize") = g("A4"));
        g("_document_metadata")(st.c);
    };

    if (!truthy(photos)) {
        // One page that says so, written beside the output path and moved into
        // place, so that a failed save never destroys an earlier ledger.
        py::str part = with_suffix(out_path, ".part");
        try {
            with_scope(g("_no_ascii85")(), [&](py::handle) {
                new_canvas(part);
                if (!cover.is_none()) cover.attr("draw_pdf_page")(st.c, font);
                st.draw_header(1, 1);
                st.c.attr("setFillColor")(g("_INK"));
                st.c.attr("setFont")(font, 11);
                st.c.attr("drawCentredString")(py::float_(geo.page_w / 2), py::float_(geo.page_h / 2),
                                               "対象の写真がありません。");
                st.c.attr("showPage")();
                st.c.attr("save")();
            });
            st.c = py::none();
            py::list parts, finals;
            parts.append(part);
            finals.append(out_path);
            g("_commit_volumes")(parts, finals);
        } catch (...) {
            std::exception_ptr failure = std::current_exception();
            st.c = py::none();
            Cleanup cleanup;
            cleanup.step([&] { remove_ignoring_os_errors(os, part); });
            std::rethrow_exception(failure);
        }
        py::list keep;
        keep.append(out_path);
        g("_remove_stale_volumes")(out_path, keep);
        return g("LedgerResult")(out_path);
    }

    // Pages and volumes.
    const Py_ssize_t n_photos = PyObject_Length(photos.ptr());
    if (n_photos < 0) throw_current();
    const long long total_pages = (static_cast<long long>(n_photos) + per_page - 1) / per_page;
    const long long ppv = py_gt(pages_per_volume, py::int_(0)) ? as_index(pages_per_volume) : total_pages;
    const long long n_vol = (total_pages - 1) / ppv + 1;
    py::list vol_paths;
    py::object volume_path = g("_volume_path");
    for (long long k = 1; k <= n_vol; ++k) vol_paths.append(volume_path(out_path, k, n_vol));

    // Preparing: the temporary folder and the prefetcher; no job runs yet.
    py::list parts;
    bool committed = false;
    py::object tmpdir = g("tempfile").attr("mkdtemp")(py::arg("prefix") = "vantiro_pdfimg_");
    py::object jobs;
    try {
        py::list numbered;
        Py_ssize_t number = 0;
        for (py::handle photo : photos) numbered.append(py::make_tuple(++number, photo));
        jobs = g("prefetch")(numbered, make_image_job(G, geo.avail_w, geo.avail_h, tmpdir));
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        Cleanup cleanup;
        cleanup.step([&] { g("shutil").attr("rmtree")(tmpdir); });
        std::rethrow_exception(failure);
    }
    bool cancelled = false;

    std::exception_ptr failure;
    try {
        with_scope(g("_no_ascii85")(), [&](py::handle) {
            long long page_no = 1;
            for (long long vol_idx = 0; vol_idx < n_vol; ++vol_idx) {
                py::object part = with_suffix(vol_paths[static_cast<size_t>(vol_idx)], ".part");
                new_canvas(part);
                if (!cover.is_none() && vol_idx == 0) cover.attr("draw_pdf_page")(st.c, font);
                const long long last_page = std::min((vol_idx + 1) * ppv, total_pages);
                while (page_no <= last_page) {
                    const long long start = (page_no - 1) * per_page;
                    st.draw_header(page_no, total_pages);
                    py::object chunk = steal(PySequence_GetSlice(photos.ptr(), static_cast<Py_ssize_t>(start),
                                                                 static_cast<Py_ssize_t>(start + per_page)));
                    const Py_ssize_t in_chunk = PyObject_Length(chunk.ptr());
                    if (in_chunk < 0) throw_current();
                    for (int i = 0; i < per_page; ++i) {
                        const double top_y = geo.cell_top(i);
                        if (i >= in_chunk) {
                            st.draw_photo_block(py::none(), py::none(), top_y, py::none());
                            continue;
                        }
                        py::object photo = steal(PySequence_GetItem(chunk.ptr(), i));
                        // Results come in photo order, exactly one per photo.
                        PyObject* next = PyIter_Next(jobs.ptr());
                        if (next == nullptr && PyErr_Occurred()) throw_current();
                        py::object prep = next ? py::reinterpret_steal<py::object>(next) : py::object(py::none());
                        py::int_ done(start + i + 1);
                        st.draw_photo_block(photo, done, top_y, prep);
                        if (!progress.is_none() && !truthy(progress(done, n_photos))) {
                            cancelled = true;
                            break;
                        }
                    }
                    if (cancelled) return;
                    st.draw_footer(page_no);
                    ++page_no;
                }
                parts.append(part);
                st.c.attr("save")();
                st.c = py::none();
            }
        });
        if (!cancelled) {
            g("_commit_volumes")(parts, vol_paths);
            committed = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // Clean-up, every step on every way out; the error that ended the export
    // is the one the caller receives.
    Cleanup cleanup;
    st.c = py::none();
    cleanup.step([&] { jobs.attr("close")(); });
    cleanup.step([&] { g("shutil").attr("rmtree")(tmpdir); });
    if (!committed)
        for (py::handle part : held_items(parts)) cleanup.step([&] { remove_ignoring_os_errors(os, part); });
    if (failure) std::rethrow_exception(failure);
    if (cleanup.error) std::rethrow_exception(cleanup.error);

    if (cancelled) return g("LedgerResult")("", st.failures);
    g("_remove_stale_volumes")(out_path, vol_paths);
    return g("LedgerResult")(vol_paths[0], st.failures, py::arg("paths") = vol_paths);
}

const char* const kAllowedMarks = "._-（）()\u3000 ";

py::object default_pdf_path(Call& c) {
    py::handle name = c[0];
    py::str allowed(kAllowedMarks);
    py::str safe;
    if (PyUnicode_Check(name.ptr())) {
        const Py_ssize_t n = PyUnicode_GetLength(name.ptr());
        std::vector<Py_UCS4> kept;
        for (Py_ssize_t i = 0; i < n; ++i) {
            Py_UCS4 ch = PyUnicode_READ_CHAR(name.ptr(), i);
            if (Py_UNICODE_ISALNUM(ch) || PyUnicode_FindChar(allowed.ptr(), ch, 0, PY_SSIZE_T_MAX, 1) >= 0)
                kept.push_back(ch);
        }
        safe = py::reinterpret_steal<py::str>(
            steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, kept.data(), static_cast<Py_ssize_t>(kept.size())))
                .release());
    } else {
        py::list kept;
        for (py::handle ch : name) {
            if (truthy(ch.attr("isalnum")())) {
                kept.append(ch);
                continue;
            }
            int in = PySequence_Contains(allowed.ptr(), ch.ptr());
            if (in < 0) throw_current();
            if (in) kept.append(ch);
        }
        safe = py::str("").attr("join")(kept);
    }
    safe = strip(safe);
    if (!truthy(safe)) safe = py::str("project");
    py::object file = steal(PyUnicode_Concat(
        steal(PyUnicode_Concat(py::str("写真台帳_").ptr(), safe.ptr())).ptr(), py::str(".pdf").ptr()));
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
