// The small PDF helpers that every PDF writer of the system shares: the
// Japanese fonts, the document information and the ASCII85 switch; and the
// C++ helpers of this module.
#include "printbook.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"
#include "vantiro/record.h"

namespace vantiro::printbook {

bool py_le(py::handle a, py::handle b) { return compare(a, b, Py_LE); }
bool py_gt(py::handle a, py::handle b) { return compare(a, b, Py_GT); }
bool py_ge(py::handle a, py::handle b) { return compare(a, b, Py_GE); }

py::str substr(py::handle text, Py_ssize_t start, Py_ssize_t end) {
    return py::reinterpret_steal<py::str>(steal(PyUnicode_Substring(text.ptr(), start, end)).release());
}

std::pair<py::str, py::str> split_ext(py::handle path) {
    if (!PyUnicode_Check(path.ptr()))
        raise_type(std::string("expected str, got ") + Py_TYPE(path.ptr())->tp_name);
    Py_ssize_t n = PyUnicode_GetLength(path.ptr());
    Py_ssize_t slash = PyUnicode_FindChar(path.ptr(), '/', 0, n, -1);
    Py_ssize_t backslash = PyUnicode_FindChar(path.ptr(), '\\', 0, n, -1);
    if (slash == -2 || backslash == -2) throw_current();
    Py_ssize_t start = (slash > backslash ? slash : backslash) + 1;
    Py_ssize_t dot = PyUnicode_FindChar(path.ptr(), '.', start, n, -1);
    if (dot == -2) throw_current();
    if (dot > start) {
        // Leading dots of the component never start an extension.
        for (Py_ssize_t i = start; i < dot; ++i)
            if (PyUnicode_READ_CHAR(path.ptr(), i) != '.') return {substr(path, 0, dot), substr(path, dot, n)};
    }
    return {py::reinterpret_borrow<py::str>(path), py::str("")};
}

namespace {

py::object document_metadata(Call& c) {
    py::handle canvas = c[0];
    canvas.attr("setTitle")("工事写真台帳");
    canvas.attr("setAuthor")("Vantiro");
    canvas.attr("setCreator")("Vantiro");
    return py::none();
}

// Registers the gothic and the mincho CID font once per process. A failed
// registration is not reported: the caller draws in Helvetica and the next
// call tries both fonts again.
py::object ensure_font(Call& c) {
    if (truthy(c.global("_FONT_REGISTERED"))) return c.global("_JP_FONT");
    try {
        py::object register_font = c.global("pdfmetrics").attr("registerFont");
        register_font(c.global("UnicodeCIDFont")(c.global("_JP_FONT")));
        register_font = c.global("pdfmetrics").attr("registerFont");
        register_font(c.global("UnicodeCIDFont")(c.global("_JP_FONT_MIN")));
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::str("Helvetica");
    }
    if (PyDict_SetItemString(c.globals, "_FONT_REGISTERED", Py_True) < 0) throw_current();
    return c.global("_JP_FONT");
}

}  // namespace

void bind_toolkit(py::module_ m) {
    Def(m, "_document_metadata", document_metadata).arg("c").returns("None").bind();
    Def(m, "_ensure_font", ensure_font).returns("str").bind();
}

// The scope object of `_no_ascii85()`. The library's ASCII85 setting is one
// value for the whole process and PDF exports on several threads overlap, so
// the scopes share one pin, `_ASCII85_PIN`: the first to enter keeps the value
// and turns it off, later ones only count themselves in, and the last to leave
// (by any way, in whatever order they end) puts the kept value back. No lock:
// the GIL orders the entries and exits, and overlapping exports never wait.
void bind_no_ascii85(py::module_ m) {
    m.attr("_ASCII85_PIN") = import_module("types").attr("SimpleNamespace")(
        py::arg("depth") = 0, py::arg("config") = py::none(), py::arg("saved") = py::none());
    auto enter = [](Call& c) -> py::object {
        py::object pin = c.global("_ASCII85_PIN");
        py::object config = c.global("rl_config");
        const long long depth = to_ll(pin.attr("depth"));
        if (depth == 0) {
            py::object saved = config.attr("useA85");
            config.attr("useA85") = py::int_(0);
            pin.attr("config") = config;
            pin.attr("saved") = saved;
        } else {
            config.attr("useA85") = py::int_(0);
        }
        pin.attr("depth") = py::int_(depth + 1);
        c[0].attr("_pin") = pin;
        return py::none();
    };
    auto exit = [](Call& c) -> py::object {
        py::object pin = c[0].attr("_pin");
        const long long depth = to_ll(pin.attr("depth")) - 1;
        pin.attr("depth") = py::int_(depth);
        if (depth == 0) {
            py::object config = pin.attr("config"), saved = pin.attr("saved");
            pin.attr("config") = py::none();
            pin.attr("saved") = py::none();
            config.attr("useA85") = saved;
        }
        return py::bool_(false);
    };
    py::object scope_type =
        make_scope_class(m, "_no_ascii85", "The PDF library's ASCII85 stream encoding switched off for one scope.",
                         enter, nullptr, exit, nullptr);
    Def(m, "_no_ascii85", [scope_type](Call&) -> py::object { return scope_type(); }).returns("ContextManager[None]").bind();
}

}  // namespace vantiro::printbook
