// The PDF photo ledger: A4 volumes of 2, 3 or 4 photo cells a page, images
// prepared on the prefetch pool, volumes committed after a write probe and
// stale volumes of earlier exports removed. Its font, text-fitting, volume and
// image functions also serve the ledger by place and the verification report.
#pragma once
#include <pybind11/pybind11.h>

#include "vantiro/interpreter.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/scopes.h"

#include <functional>
#include <string>
#include <utility>

namespace vantiro::printbook {
namespace py = pybind11;

// Module body pieces, run in this order when the module loads.
void bind_toolkit(py::module_ m);        // _document_metadata, _ensure_font
void bind_images(py::module_ m);         // _Prepared, _photo_image_path, _needed_long_side, _prepare_image
void bind_no_ascii85(py::module_ m);     // _no_ascii85
void bind_volumes(py::module_ m);        // _volume_path, _commit_volumes, _remove_stale_volumes
void bind_text_fit(py::module_ m);       // _fit_text, _wrap_text
void bind_export(py::module_ m);         // export_printbook, default_pdf_path

// ---- helpers shared by the files of this module ---------------------------

// Python comparisons with their errors.
bool py_le(py::handle a, py::handle b);
bool py_gt(py::handle a, py::handle b);
bool py_ge(py::handle a, py::handle b);

// str of code points [start, end) of a str.
py::str substr(py::handle text, Py_ssize_t start, Py_ssize_t end);

// Splits a path into stem and extension: the extension runs from the last "."
// of the last component (after the last "/" or "\") when some other character
// stands before that dot in the component; otherwise it is empty.
std::pair<py::str, py::str> split_ext(py::handle path);

}  // namespace vantiro::printbook
