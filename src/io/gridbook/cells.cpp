// Cells, units and styles of the workbook ledgers: pixel conversions, cell
// values that the file format can always hold and never reads as formulas,
// header text escaping, the thin border, and a merge whose cost does not grow
// with the ranges already merged on the sheet.
#include "gridbook.h"

#include "vantiro/errors.h"
#include "vantiro/interpreter.h"

namespace vantiro::gridbook {
namespace {

// A column of width w units is 7w + 5 pixels wide.
py::object px_to_colwidth(Call& c) {
    py::object width = steal(PyNumber_TrueDivide(py_sub(c[0], py::int_(5)).ptr(), py::int_(7).ptr()));
    return py_round(width, 3);
}

// 72 points to the inch against 96 pixels.
py::object px_to_pt(Call& c) { return py_round(mul(c[0], py::float_(0.75)), 2); }

py::object text_cell(Call& c) {
    py::handle ws = c.arg("ws"), row = c.arg("row"), column = c.arg("column");
    py::object value = py::reinterpret_borrow<py::object>(c.arg("value"));
    const bool text = PyUnicode_Check(value.ptr());
    if (text) value = c.global("ILLEGAL_CHARACTERS_RE").attr("sub")("", value);
    py::object cell = ws.attr("cell")(py::arg("row") = row, py::arg("column") = column, py::arg("value") = value);
    // A text that looks like a formula stays a text: stored data never computes.
    if (text && truthy(value.attr("startswith")("="))) cell.attr("data_type") = py::str("s");
    return cell;
}

py::object header_text(Call& c) {
    // A single "&" starts a formatting code of the header format; "&&" prints one.
    if (!truthy(c[0])) return py::str("");
    return c[0].attr("replace")("&", "&&");
}

py::object thin_border(Call& c) {
    py::object side = c.global("Side")(py::arg("style") = "thin", py::arg("color") = "FFBFC6CF");
    return c.global("Border")(py::arg("left") = side, py::arg("right") = side, py::arg("top") = side,
                              py::arg("bottom") = side);
}

// The collection's own add searches every range merged before for one that
// holds the new range, which makes a ledger of n photos cost n² comparisons;
// the fast path puts the range into the set directly and applies the same
// clean-up as the ordinary merge.
py::object merge_fast(Call& c) {
    py::handle ws = c.arg("ws"), min_row = c.arg("min_row"), min_col = c.arg("min_col");
    py::handle max_row = c.arg("max_row"), max_col = c.arg("max_col");
    py::object merged = ws.attr("merged_cells");
    py::object ranges = vantiro::getattr(merged, "ranges", py::none());
    py::object clean = vantiro::getattr(ws, "_clean_merge_range", py::none());
    if (PySet_Check(ranges.ptr()) && PyCallable_Check(clean.ptr())) {
        py::object cr = c.global("CellRange")(py::arg("min_col") = min_col, py::arg("min_row") = min_row,
                                              py::arg("max_col") = max_col, py::arg("max_row") = max_row);
        py::object mcr = c.global("MergedCellRange")(ws, cr.attr("coord"));
        ranges.attr("add")(mcr);
        clean(mcr);
    } else {
        ws.attr("merge_cells")(py::arg("start_row") = min_row, py::arg("start_column") = min_col,
                               py::arg("end_row") = max_row, py::arg("end_column") = max_col);
    }
    return py::none();
}

}  // namespace

void bind_cells(py::module_ m) {
    Def(m, "_px_to_colwidth", px_to_colwidth)
        .arg("px", "int")
        .returns("float")
        .doc("Column width in the workbook's width unit for a width in screen pixels.")
        .bind();
    Def(m, "_px_to_pt", px_to_pt)
        .arg("px", "float")
        .returns("float")
        .doc("Height in points for a height in screen pixels at 96 pixels per inch.")
        .bind();
    Def(m, "_text_cell", text_cell)
        .arg("ws")
        .arg("row", "int")
        .arg("column", "int")
        .arg("value")
        .doc("Writes a value the workbook can hold (never a formula) into a cell and returns the cell.")
        .bind();
    Def(m, "_header_text", header_text)
        .arg("s", "Optional[str]")
        .returns("str")
        .doc("Text for a page header or footer section, its ampersands doubled.")
        .bind();
    Def(m, "_thin_border", thin_border).returns("Border").doc("A new thin grey border on all four sides.").bind();
    Def(m, "_merge_fast", merge_fast)
        .arg("ws")
        .arg("min_row", "int")
        .arg("min_col", "int")
        .arg("max_row", "int")
        .arg("max_col", "int")
        .returns("None")
        .doc("Merges a cell range at a cost that does not grow with the ranges already merged.")
        .bind();
}

}  // namespace vantiro::gridbook
