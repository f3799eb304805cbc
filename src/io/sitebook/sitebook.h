// The ledger by place: a project's photos grouped by the place where they
// were taken, each place printed as rows of before/during/after cells, written
// as A4 PDF volumes (drawn with printbook's functions) and as a workbook
// (written with gridbook's functions). printbook's and gridbook's names are
// read through their module objects at each use.
#pragma once
#include <pybind11/pybind11.h>

#include "vantiro/function.h"
#include "vantiro/interpreter.h"

#include <exception>
#include <functional>

namespace vantiro::sitebook {
namespace py = pybind11;

// Module body pieces, run in this order when the module loads.
void bind_layout(py::module_ m);          // _layout, _caption, _has_comment, _stage_label, _block_title
void bind_pdf_export(py::module_ m);      // export_pdf_sitebook
void bind_font_pin(py::module_ m);        // _fixed_default_font
void bind_workbook_export(py::module_ m); // export_excel_sitebook
void bind_default_paths(py::module_ m);   // default_pdf_path, default_excel_path

// ---- helpers shared by the files of this module ---------------------------

// A module-level name as it stands now (builtins as fallback).
py::object global(PyObject* globals, const char* name);

// Runs `body` inside the context manager `cm` as a `with` statement does.
void with_scope(py::handle cm, const std::function<void()>& body);

// True when the pending error is an ordinary one (a kind of Exception).
bool is_ordinary(const py::error_already_set& e);

// a + b for two texts (TypeError as the interpreter gives it otherwise).
py::object concat(py::handle a, py::handle b);

double as_double(py::handle v);
long long as_index(py::handle v);

// The module's `_BLOCKS_PER_PAGE` as it stands now: a whole number of at least 1.
long long blocks_per_page(PyObject* globals);

// The next item of an iterator; a null object when it is exhausted.
py::object next_item(py::handle it);

// Removes a file; an OSError (already gone, busy) is ignored.
void remove_quietly(py::handle os, py::handle path);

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

// The image job handed to the prefetch pool: called with one (n, cell) pair,
// it prepares the cell's photo as "photo_<n>.jpg" in `tmpdir` with the
// preparation function named `prepare` of the module named `owner`
// ("printbook" or "gridbook"), looked up when the job runs.
py::object make_image_job(PyObject* globals, const char* owner, py::object box_w, py::object box_h,
                          py::object tmpdir);

}  // namespace vantiro::sitebook
