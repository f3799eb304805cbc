/*
 * Wraps C API calls so that failures surface as C++ exceptions and new references are owned by
 * pybind11 objects. Most helpers follow one pattern: call, test for the API's failure value, hand
 * a pending error to throw_current, then convert the result. steal carries that pattern for calls
 * returning a new reference, and call, held_items and the arithmetic helpers build on it. The
 * Python error indicator is the shared state, so it must be read before another API call can
 * disturb it.
 */
#include "vantiro/interpreter.h"
#include "vantiro/errors.h"

#include <array>

namespace vantiro {

// r must be a new reference, because the returned object releases it; a borrowed pointer here
// would be released once too often.
py::object steal(PyObject* r) {
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(r);
}

py::object call(py::handle fn, std::initializer_list<py::handle> args) {
    // Arguments are passed as borrowed pointers, so the caller must keep them alive during the
    // call. The buffer holds eight; a ninth is refused before it could be written past the end.
    std::array<PyObject*, 8> buf{};
    std::size_t n = 0;
    for (py::handle a : args) {
        if (n == buf.size()) raise_type("too many arguments for a native call");
        buf[n++] = a.ptr();
    }
    return steal(PyObject_Vectorcall(fn.ptr(), buf.data(), n, nullptr));
}

py::tuple held_items(py::handle seq) {
    // The tuple holds its own references, so the items stay alive even if the source list changes
    // during later Python calls.
    return py::reinterpret_steal<py::tuple>(steal(PySequence_Tuple(seq.ptr())).release());
}

bool compare(py::handle a, py::handle b, int op) {
    // Identity is tested first for Py_EQ and Py_NE, so a NaN object equals itself here, unlike
    // with Python's == operator.
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw_current();
    return r == 1;
}

bool is_instance(py::handle obj, py::handle cls) {
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0) throw_current();
    return r == 1;
}

py::object to_int(py::handle v) {
    // Converts as int() does: 2.9 becomes 2 and the text "12" becomes 12. Use as_index where such
    // input must be rejected.
    PyObject* r = PyNumber_Long(v.ptr());
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(r);
}

long long to_ll(py::handle v) {
    py::object i = to_int(v);
    long long r = PyLong_AsLongLong(i.ptr());
    // -1 is also a valid value, so the error indicator decides. An integer beyond the long long
    // range ends here as an OverflowError.
    if (r == -1 && PyErr_Occurred()) throw_current();
    return r;
}

bool truthy(py::handle v) {
    int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw_current();
    return r == 1;
}

bool py_equal(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }

py::object py_add(py::handle a, py::handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }

py::object py_sub(py::handle a, py::handle b) { return steal(PyNumber_Subtract(a.ptr(), b.ptr())); }

py::str to_str(py::handle v) {
    PyObject* r = PyObject_Str(v.ptr());
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::str>(r);
}

py::object py_round(py::handle v) {
    // Python's round sends ties to the even neighbour, so 2.5 gives 2, and without ndigits a float
    // comes back as an int.
    return py::module_::import("builtins").attr("round")(v);
}

py::object py_round(py::handle v, int ndigits) {
    return py::module_::import("builtins").attr("round")(v, ndigits);
}

py::str strip(py::handle text) { return py::reinterpret_borrow<py::object>(text).attr("strip")(); }

py::object or_else(py::handle v, py::handle fallback) {
    // Matches Python's "v or fallback": 0, an empty string and None all select the fallback, not
    // just None.
    return py::reinterpret_borrow<py::object>(truthy(v) ? v : fallback);
}

py::object getattr(py::handle obj, const char* name) {
    PyObject* r = PyObject_GetAttrString(obj.ptr(), name);
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(r);
}

py::object getattr(py::handle obj, const char* name, py::handle dflt) {
    PyObject* r = PyObject_GetAttrString(obj.ptr(), name);
    if (r == nullptr) {
        // Only AttributeError selects the default; other errors raised by a property still
        // propagate.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_current();
        PyErr_Clear();
        return py::reinterpret_borrow<py::object>(dflt);
    }
    return py::reinterpret_steal<py::object>(r);
}

std::string utf8(py::handle text) {
    if (!PyUnicode_Check(text.ptr()))
        raise_type(std::string("expected str, got ") + Py_TYPE(text.ptr())->tp_name);
    Py_ssize_t n = 0;
    // The buffer belongs to the str object, so it is copied out. Using the reported size keeps
    // embedded null characters.
    const char* p = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
    if (p == nullptr) throw_current();
    return std::string(p, static_cast<std::size_t>(n));
}

py::str from_utf8(std::string_view s) {
    PyObject* r = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict");
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::str>(r);
}

std::u32string to_u32(py::handle text) {
    Py_UCS4* buffer = PyUnicode_AsUCS4Copy(text.ptr());
    if (buffer == nullptr) throw_current();
    // Each element is one code point, and the length leaves out the terminator that the copy
    // carries. The buffer comes from Python's allocator, hence PyMem_Free.
    std::u32string out(reinterpret_cast<const char32_t*>(buffer), static_cast<std::size_t>(PyUnicode_GetLength(text.ptr())));
    PyMem_Free(buffer);
    return out;
}

py::str from_u32(const std::u32string& text) {
    return py::reinterpret_steal<py::str>(
        steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(), static_cast<Py_ssize_t>(text.size())))
            .release());
}

double as_double(py::handle v) {
    double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw_current();
    return d;
}

long long as_index(py::handle v) {
    // Accepts integers and types with __index__; a float such as 2.0 raises TypeError instead of
    // being truncated.
    py::object i = steal(PyNumber_Index(v.ptr()));
    long long r = PyLong_AsLongLong(i.ptr());
    if (r == -1 && PyErr_Occurred()) throw_current();
    return r;
}

}  // namespace vantiro
