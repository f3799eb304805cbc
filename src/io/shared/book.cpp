/*
 * Supplies the steps that ledger exports share: image jobs callable from Python, the choice of
 * each photo's image, page setup for worksheets, and output through temporary part files.
 * Workbooks and PDFs are written beside their final path under a ".part" name and moved into place
 * only once complete. For PDFs, PdfParts opens a canvas on a part, saves and closes it before the
 * next volume is opened, then commits the parts together or discards them after a failure. Python
 * names are looked up in module globals at call time, so the binding functions here must have
 * filled those globals first.
 */
#include "book.h"

#include "vantiro/errors.h"
#include "vantiro/files.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

#include <algorithm>

namespace vantiro::book {
namespace {

// PyCapsule_GetPointer demands a matching name, and the name comes from each job's spec, so the
// capsule's own name is handed back to it.
ImageJob* job_of(PyObject* capsule) {
    auto* job = static_cast<ImageJob*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
    if (job == nullptr) throw_current();
    return job;
}

void image_job_free(PyObject* capsule) {
    delete static_cast<ImageJob*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
}

// The capsule arrives as self, and item is a pair of number and photo, or number and cell. It is
// noexcept because the interpreter's C code calls it: a C++ exception must become a Python error
// and a null result.
PyObject* image_job_call(PyObject* self, PyObject* item) noexcept {
    try {
        ImageJob* job = job_of(self);
        py::list pair = unpack_exact(item, 2);
        // Number 7 gives "photo_7.jpg"; jobs sharing a tmpdir need distinct numbers, or one image
        // would overwrite another.
        py::str name = py::str("photo_{}.jpg").format(pair[0]);
        py::object path = global(job->globals.ptr(), "os").attr("path").attr("join")(job->tmpdir, name);
        py::object photo = job->cell_items ? py::object(pair[1][py::str("photo")]) : py::object(pair[1]);
        py::object prepare = job->owner ? global(job->globals.ptr(), job->owner).attr("_prepare_image")
                                        : global(job->globals.ptr(), "_prepare_image");
        return prepare(photo, job->box_w, job->box_h, path).release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

// Static because PyCFunction_New keeps a pointer to the definition instead of copying it.
PyMethodDef photo_job_def = {"image_job", image_job_call, METH_O, "Prepares one numbered photo's image."};
PyMethodDef cell_job_def = {"image_job", image_job_call, METH_O, "Prepares the image of one numbered photo cell."};

}  // namespace

// Until the capsule exists, the job must be deleted by hand; afterwards image_job_free does it.
// The returned function holds its own reference to the capsule, so the job lives as long as the
// function. The capsule keeps the name pointer uncopied, so that string must live as long too.
py::object make_image_job(ImageJob spec) {
    auto* job = new ImageJob(std::move(spec));
    PyObject* capsule = PyCapsule_New(job, job->capsule_name, image_job_free);
    if (capsule == nullptr) {
        delete job;
        throw_current();
    }
    py::object holder = py::reinterpret_steal<py::object>(capsule);
    return steal(PyCFunction_New(job->cell_items ? &cell_job_def : &photo_job_def, holder.ptr()));
}

void bind_host(py::module_ m) {
    m.attr("imaging") = import_core(m, "imaging");
    m.attr("paths") = import_core(m, "paths");
    bind_from(m, import_core(m, "database"), {"Database", "Photo"});
    m.attr("importer") = import_sibling(m, "importer");
}

void bind_bookkit_names(py::module_ m) {
    bind_from(m, import_sibling(m, "bookkit"),
              {"LedgerFailure", "LedgerResult", "display_name", "failure_reason", "header_extra_text", "prefetch",
               "printable_comment"});
}

// Returns path and rotation. A composite whose file is gone falls back to the original, which is
// not checked here; choose_image does that.
py::object photo_image_path(Call& c) {
    py::handle photo = c[0];
    py::object composite = c.global("importer").attr("absolute_path")(photo, "blackboard_path");
    // The blackboard composite is printed as it is, whatever the photo's rotation.
    if (truthy(composite) && truthy(c.global("os").attr("path").attr("isfile")(composite)))
        return py::make_tuple(composite, 0);
    py::object original = c.global("importer").attr("absolute_path")(photo, "file_path");
    return py::make_tuple(original, photo.attr("rotation"));
}

// When no file is found, missing is filled with a _Prepared that carries a FileNotFoundError, so
// the caller gets a result for the photo instead of an exception.
ImageChoice choose_image(Call& c, py::handle photo) {
    ImageChoice out;
    // An error while choosing the image is not the image's fault: it is raised.
    py::list chosen = unpack_exact(c.global("_photo_image_path")(photo), 2);
    out.src = chosen[0];
    out.rotation = chosen[1];
    out.prepared = c.global("_Prepared");
    if (truthy(out.src) && truthy(c.global("os").attr("path").attr("isfile")(out.src))) return out;
    py::object message = truthy(out.src) ? out.src : py::object(py::str("(未登録)"));
    py::object missing = steal(PyObject_CallOneArg(PyExc_FileNotFoundError, message.ptr()));
    out.missing = out.prepared(py::arg("src") = out.src, py::arg("error") = missing);
    return out;
}

void make_output_folder(py::handle os, py::handle out_path) {
    py::object folder = os.attr("path").attr("dirname")(out_path);
    // A bare file name has an empty folder, which makedirs would reject.
    if (truthy(folder)) os.attr("makedirs")(folder, py::arg("exist_ok") = true);
}

// "a.pdf" becomes "a.pdf.part" in the same folder, so the later replace is a rename within one
// directory.
py::object part_of(py::handle final_path) { return py_add(final_path, py::str(".part")); }

py::object headers_part_of(py::handle final_path) { return py_add(final_path, py::str(".headers.part")); }

// The replace comes last, so an earlier workbook stays untouched until the new one is fully
// written and has proved readable.
void save_workbook_replacing(py::handle os, py::handle wb, py::handle out_path) {
    make_output_folder(os, out_path);
    // Made afresh, so that nothing planted at the part name (a FIFO, a link)
    // can hang the save or redirect it; a folder there fails here, unchanged.
    py::object part = part_of(out_path);
    py::object file = create_part_file(part, out_path);
    on_failure(
        [&] {
            closing_keeping_body_error(file, [&] { wb.attr("save")(file); });
            // The header repair reads the workbook back: one that its writer
            // may not read (the earlier workbook's mode, narrowed during the
            // export) fails here, before it replaces anything.
            probe_readable(part, out_path);
            os.attr("replace")(part, out_path);
        },
        [&] {
            // Closed before the removal; the save's error is the one that counts.
            Cleanup cleanup;
            cleanup.step([&] { file.attr("close")(); });
            cleanup.step([&] { remove_ignoring_os_errors(os, part); });
        });
}

void check_workbook_output(py::handle os, py::handle out_path) {
    // The folder is made just before the save; where it does not exist yet,
    // nothing stands at the temporary names and there is no earlier workbook.
    py::object folder = os.attr("path").attr("dirname")(out_path);
    if (truthy(folder) && !truthy(os.attr("path").attr("isdir")(folder))) return;
    check_part_file(part_of(out_path), out_path);
    check_part_file(headers_part_of(out_path), out_path);
    probe_readable(out_path);
}

void print_setup(PyObject* globals, py::handle ws, const char* last_col, long long last_row, py::handle extra_text) {
    // A last_row of 0 still gives a valid one-row area, such as "A1:H1" for column H.
    ws.attr("print_area") = py::str("A1:{}{}").format(last_col, std::max(last_row, 1LL));
    py::object setup = ws.attr("page_setup");
    setup.attr("paperSize") = 9;
    setup.attr("orientation") = py::str("portrait");
    setup.attr("fitToWidth") = 1;
    // Zero leaves the number of pages down open, so a long sheet is scaled to one page across
    // only. Both fit values need the fitToPage flag set below to take effect.
    setup.attr("fitToHeight") = 0;
    ws.attr("sheet_properties").attr("pageSetUpPr") = global(globals, "PageSetupProperties")(py::arg("fitToPage") = true);
    ws.attr("print_options").attr("horizontalCentered") = true;
    py::float_ edge(0.4724);
    ws.attr("page_margins") =
        global(globals, "PageMargins")(py::arg("left") = edge, py::arg("right") = edge, py::arg("top") = edge,
                                       py::arg("bottom") = edge, py::arg("header") = truthy(extra_text) ? 0.12 : 0.2,
                                       py::arg("footer") = 0.2);
}

// The part is recorded only after its creation succeeded, so discard removes nothing that this
// object did not make, yet still covers a canvas class that throws. The previous file must be
// closed first, as there is one slot for it.
py::object PdfParts::open_canvas(py::handle canvas_class, py::handle final_path, py::handle pagesize) {
    py::object part = part_of(final_path);
    file = create_part_file(part, final_path);
    made.append(part);
    return canvas_class(file, py::arg("pagesize") = pagesize);
}

void PdfParts::check(py::handle final_path) { check_part_file(part_of(final_path), final_path); }

// Parts and finals are paired by position, so finals must follow the order in which the canvases
// were opened. Access is refreshed for the pairs before commit_volumes starts moving files.
void PdfParts::commit(py::handle commit_volumes, py::handle finals) {
    py::tuple parts = held_items(made), paths = held_items(finals);
    for (std::size_t i = 0; i < std::min(parts.size(), paths.size()); ++i) refresh_part_access(parts[i], paths[i]);
    commit_volumes(made, finals);
}

// The canvas writes into the open file, so it must finish before the file is closed.
void PdfParts::save(py::object& canvas) {
    canvas.attr("save")();
    canvas = py::none();
    close();
}

void PdfParts::close() {
    if (!file) return;
    // The member is emptied before closing, so a close that throws is not tried again by discard.
    py::object open = std::move(file);
    file = py::object();
    open.attr("close")();
}

// The file is closed before the removals because Windows refuses to delete an open file. Parts
// that a half-finished commit has already moved no longer exist under these names, which is why OS
// errors are ignored.
void PdfParts::discard(py::object& canvas, Cleanup& cleanup, py::handle os) {
    canvas = py::none();
    cleanup.step([&] { close(); });
    for (py::handle part : held_items(made)) cleanup.step([&] { remove_ignoring_os_errors(os, part); });
}

}  // namespace vantiro::book
