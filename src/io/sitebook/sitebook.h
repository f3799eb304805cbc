// The ledger by place: a project's photos grouped by the place where they
// were taken, each place printed as rows of before/during/after cells, written
// as A4 PDF volumes (drawn with printbook's functions) and as a workbook
// (written with gridbook's functions). printbook's and gridbook's names are
// read through their module objects at each use.
#pragma once
#include <pybind11/pybind11.h>

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/interpreter.h"
#include "vantiro/scopes.h"

namespace vantiro::sitebook {
namespace py = pybind11;

// Module body pieces, run in this order when the module loads.
void bind_layout(py::module_ m);          // _layout, _caption, _has_comment, _stage_label, _block_title
void bind_pdf_export(py::module_ m);      // export_pdf_sitebook
void bind_font_pin(py::module_ m);        // _fixed_default_font
void bind_workbook_export(py::module_ m); // export_excel_sitebook
void bind_default_paths(py::module_ m);   // default_pdf_path, default_excel_path

// ---- helpers shared by the files of this module ---------------------------

// a + b for two texts (TypeError as the interpreter gives it otherwise).

// The module's `_BLOCKS_PER_PAGE` as it stands now: a whole number of at least 1.
long long blocks_per_page(PyObject* globals);

// The next item of an iterator; a null object when it is exhausted.
py::object next_item(py::handle it);

// The image jobs of one export: the photo cells of every block numbered from 1,
// each prepared with the `_prepare_image` of the module named `owner`
// ("printbook" or "gridbook") in a new temporary folder whose name starts with
// `prefix`. The folder is removed again when the prefetcher cannot be made.
struct CellJobs {
    py::object tmpdir, jobs;
    long long n_photos = 0;
};
CellJobs start_cell_jobs(PyObject* globals, py::handle blocks, const char* owner, const char* prefix,
                         py::object box_w, py::object box_h);

}  // namespace vantiro::sitebook
