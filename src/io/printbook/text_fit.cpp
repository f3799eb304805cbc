// Fitting text to a width on a PDF page: one line cut with "…", or lines
// broken character by character up to a line limit. Only the canvas's
// string-width measurement is used; nothing is drawn and nothing cached.
#include "printbook.h"

#include "vantiro/errors.h"
#include "vantiro/interpreter.h"

namespace vantiro::printbook {
namespace {

// Both functions measure this mark joined to the text, so its width counts against the limit.
const char* const kEllipsis = "…";

// Text that fits comes back unchanged. Otherwise the bisection relies on a longer beginning never
// measuring narrower. When not even one character fits beside the mark, the mark is returned
// alone, even if it is itself wider than max_w.
py::object fit_text(Call& c) {
    py::handle canvas = c.arg("c"), text = c.arg("text"), font = c.arg("font"), size = c.arg("size");
    py::handle max_w = c.arg("max_w");
    py::object width_of = canvas.attr("stringWidth");
    if (py_le(width_of(text, font, size), max_w)) return py::reinterpret_borrow<py::object>(text);
    py::str ellipsis(kEllipsis);
    auto head = [&](Py_ssize_t k) { return steal(PySequence_GetSlice(text.ptr(), 0, k)); };
    Py_ssize_t length = PyObject_Length(text.ptr());
    if (length < 0) throw_current();
    // Longest beginning that fits together with the mark, found by bisection.
    Py_ssize_t lo = 0, hi = length;
    while (lo < hi) {
        // Rounded up so that the range shrinks every time: with lo 3 and hi 4, mid is 4, while
        // rounding down would give 3 and lo = mid would loop for ever.
        Py_ssize_t mid = (lo + hi + 1) / 2;
        py::object candidate = steal(PyNumber_Add(head(mid).ptr(), ellipsis.ptr()));
        if (py_le(width_of(candidate, font, size), max_w)) lo = mid;
        else hi = mid - 1;
    }
    return steal(PyNumber_Add(head(lo).ptr(), ellipsis.ptr()));
}

// With room for three equal characters and max_lines 2, "abcdef" gives "abc" and "def". "abcdefg"
// closes "def" at the "g", reaches the limit and has its second line shortened to take the mark.
py::object wrap_text(Call& c) {
    py::handle canvas = c.arg("c"), given = c.arg("text"), font = c.arg("font"), size = c.arg("size");
    py::handle max_w = c.arg("max_w"), max_lines = c.arg("max_lines");
    py::object text;
    if (!truthy(given)) text = py::str("");
    else if (PyUnicode_Check(given.ptr())) text = py::reinterpret_borrow<py::object>(given);
    else text = to_str(given);
    py::object width_of = canvas.attr("stringWidth");
    auto too_wide = [&](py::handle s) { return py_gt(width_of(s, font, size), max_w); };
    auto limit_reached = [&](const py::list& lines) {
        return py_ge(py::int_(static_cast<Py_ssize_t>(lines.size())), max_lines);
    };

    py::list lines;
    bool cut = false;
    const Py_ssize_t n = PyUnicode_GetLength(text.ptr());
    // The current line is always the run text[start:i] of the text.
    Py_ssize_t start = 0;
    Py_ssize_t i = 0;
    for (; i < n; ++i) {
        if (PyUnicode_READ_CHAR(text.ptr(), i) == '\n') {
            // The newline belongs to neither line, so "a\n\nb" gives "a", "" and "b" if the limit
            // allows.
            lines.append(substr(text, start, i));
            start = i + 1;
            if (limit_reached(lines)) {
                cut = true;
                break;
            }
        } else if (i > start && too_wide(substr(text, start, i + 1))) {
            // The character at i opens the next line. The test i > start gives a character wider
            // than max_w a line of its own instead of an empty line before it.
            lines.append(substr(text, start, i));
            start = i;
            if (limit_reached(lines)) {
                cut = true;
                break;
            }
        }
    }
    if (!cut && start < n) lines.append(substr(text, start, n));
    // With max_lines 0 the loop has already added one line before its first check; the slice drops
    // it.
    if (py_gt(py::int_(static_cast<Py_ssize_t>(lines.size())), max_lines)) {
        py::object head = steal(PySlice_New(nullptr, max_lines.ptr(), nullptr));
        lines = py::reinterpret_steal<py::list>(steal(PyObject_GetItem(lines.ptr(), head.ptr())).release());
        cut = true;
    }
    if (cut && lines.size() > 0) {
        py::str ellipsis(kEllipsis);
        Py_ssize_t last_index = static_cast<Py_ssize_t>(lines.size()) - 1;
        py::object last = lines[last_index];
        Py_ssize_t keep = PyUnicode_GetLength(last.ptr());
        // The last line gives up characters from its end until the mark fits; at keep 0 the mark
        // stands alone, whatever its width.
        while (keep > 0 && too_wide(steal(PyNumber_Add(substr(last, 0, keep).ptr(), ellipsis.ptr()))))
            --keep;
        lines[last_index] = steal(PyNumber_Add(substr(last, 0, keep).ptr(), ellipsis.ptr()));
    }
    // Empty text, or a limit of 0, still yields one empty line, so the list is never empty.
    if (lines.size() == 0) lines.append(py::str(""));
    return std::move(lines);
}

}  // namespace

void bind_text_fit(py::module_ m) {
    Def(m, "_fit_text", fit_text)
        .arg("c")
        .arg("text", "str")
        .arg("font", "str")
        .arg("size", "float")
        .arg("max_w", "float")
        .returns("str")
        .bind();
    Def(m, "_wrap_text", wrap_text)
        .arg("c")
        .arg("text")
        .arg("font", "str")
        .arg("size", "float")
        .arg("max_w", "float")
        .arg("max_lines", "int")
        .returns("list[str]")
        .bind();
}

}  // namespace vantiro::printbook
