// The spreadsheet photo ledger: one sheet of photo blocks, 2, 3 or 4 to an A4
// page, each an image frame beside eight label and value rows, with print
// set-up and a repair of the header line breaks in the saved file. Its cell,
// unit, style and image functions also serve the workbook ledger by place.
#pragma once
#include <pybind11/pybind11.h>

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/scopes.h"

namespace vantiro::gridbook {
namespace py = pybind11;

// Module body pieces, run in this order when the module loads.
void bind_constants(py::module_ m);   // colours, column widths, row plan, paddings
void bind_cells(py::module_ m);       // _px_to_colwidth, _px_to_pt, _text_cell, _header_text, _thin_border, _merge_fast
void bind_images(py::module_ m);      // _Prepared, _photo_image_path, _prepare_image
void bind_repair(py::module_ m);      // _literal_header_newlines
void bind_geometry(py::module_ m);    // _block_height_px, _normalized_marker, _anchored_image
void bind_export(py::module_ m);      // export_gridbook, default_excel_path

// ---- helpers shared by the files of this module ---------------------------

// Python arithmetic and comparison with the interpreter's errors.
py::object mul(py::handle a, py::handle b);
bool less(py::handle a, py::handle b);

}  // namespace vantiro::gridbook
