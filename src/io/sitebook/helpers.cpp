// Small helpers of this module: texts, the block count of a page, iteration
// and the image jobs of both exports.
#include "sitebook.h"
#include "book.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"

namespace vantiro::sitebook {

// Reads the module global afresh on each call. The result is at least 1, which the PDF export's
// page count relies on when it divides by it.
long long blocks_per_page(PyObject* globals) {
    const long long n = as_index(global(globals, "_BLOCKS_PER_PAGE"));
    if (n == 0) raise(PyExc_ZeroDivisionError, "integer division or modulo by zero");
    if (n < 0) raise_value("_BLOCKS_PER_PAGE must be at least 1");
    return n;
}

// PyIter_Next gives null both at the end and on an error; only a pending exception tells them
// apart. At the end the result is an empty object, which the PDF page loop turns into None.
py::object next_item(py::handle it) {
    PyObject* next = PyIter_Next(it.ptr());
    if (next == nullptr && PyErr_Occurred()) throw_current();
    return py::reinterpret_steal<py::object>(next);
}

CellJobs start_cell_jobs(PyObject* globals, py::handle blocks, const char* owner, const char* prefix,
                         py::object box_w, py::object box_h) {
    CellJobs out;
    py::list items;
    // Blank cells get no job and no number: photo, blank, photo gives pairs 1 and 2, in the order
    // the page loop takes them.
    for (py::handle block : blocks)
        for (py::handle cell : block[py::str("cells")])
            if (!py::object(cell[py::str("photo")]).is_none()) items.append(py::make_tuple(++out.n_photos, cell));
    out.tmpdir = global(globals, "tempfile").attr("mkdtemp")(py::arg("prefix") = prefix);
    // Until this returns, the caller has no `tmpdir` to remove, so a failed start removes it here.
    undo_on_failure(
        [&] {
            out.jobs = global(globals, "prefetch")(
                items, book::make_image_job({"vantiro.io.sitebook.image_job",
                                             py::reinterpret_borrow<py::object>(globals), owner, true,
                                             std::move(box_w), std::move(box_h), out.tmpdir}));
        },
        [&] { global(globals, "shutil").attr("rmtree")(out.tmpdir); });
    return out;
}

}  // namespace vantiro::sitebook
