/*
 * Builds CSV text in memory, row by row, and separately puts an apostrophe before text that could
 * start a spreadsheet formula. Cells gather in one buffer until end_row() closes the row; cell()
 * does not apply the guard itself.
 */
#include "vantiro/csv.h"

#include "vantiro/errors.h"
#include "vantiro/interpreter.h"

namespace vantiro::csv {
namespace {

bool contains(std::u32string_view set, Py_UCS4 ch) {
    return set.find(static_cast<char32_t>(ch)) != std::u32string_view::npos;
}

}  // namespace

bool needs_formula_guard(py::handle text, std::u32string_view start, std::u32string_view skippable) {
    PyObject* s = text.ptr();
    if (!PyUnicode_Check(s)) raise_type(std::string("expected str, got ") + Py_TYPE(s)->tp_name);
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (n == 0) return false;
    int kind = PyUnicode_KIND(s);
    const void* data = PyUnicode_DATA(s);
    // Tested before any skipping, because a character in both sets would be stepped over by the
    // loop below.
    if (contains(start, PyUnicode_READ(kind, data, 0))) return true;
    Py_ssize_t i = 0;
    while (i < n && contains(skippable, PyUnicode_READ(kind, data, i))) ++i;
    // Text made up wholly of skippable characters needs no guard.
    return i < n && contains(start, PyUnicode_READ(kind, data, i));
}

py::str formula_guard(py::handle text, std::u32string_view start, std::u32string_view skippable) {
    if (!needs_formula_guard(text, start, skippable)) return py::reinterpret_borrow<py::str>(text);
    PyObject* r = PyUnicode_Concat(py::str("'").ptr(), text.ptr());
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::str>(r);
}

Writer::Writer(bool byte_order_mark) {
    if (byte_order_mark) out_ = "\xEF\xBB\xBF";
    // Taken after the byte order mark, so that the mark does not count as content of the first
    // row.
    row_start_ = out_.size();
}

Writer& Writer::cell(std::string_view text) {
    if (row_cells_++ > 0) out_ += ',';
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out_.append(text);
        return *this;
    }
    out_ += '"';
    for (char ch : text) {
        // Quotes are doubled inside a quoted cell: a"b is written as "a""b".
        if (ch == '"') out_ += '"';
        out_ += ch;
    }
    out_ += '"';
    return *this;
}

Writer& Writer::cell(long long value) { return cell(std::to_string(value)); }

Writer& Writer::cell(py::handle value) {
    if (value.is_none()) return cell(std::string_view());
    if (PyUnicode_Check(value.ptr())) return cell(utf8(value));
    return cell(utf8(to_str(value)));
}

Writer& Writer::end_row() {
    // A single empty cell has written nothing, and its row would look like a blank line; the
    // quotes keep it a row of one cell.
    if (row_cells_ == 1 && out_.size() == row_start_) out_ += "\"\"";
    out_ += "\r\n";
    row_cells_ = 0;
    row_start_ = out_.size();
    return *this;
}

}  // namespace vantiro::csv
