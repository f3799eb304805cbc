// The interpreter's semantics, for the places where the system's rules are
// stated in its terms: int(), str(), truthiness, ==, round(), str.strip().
#pragma once
#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vantiro {
namespace py = pybind11;

// A new reference from the C API as an object; a null one raises the pending error.
py::object steal(PyObject* r);
py::object call(py::handle fn, std::initializer_list<py::handle> args);   // fn(*args), at most 8 arguments
bool compare(py::handle a, py::handle b, int op);   // a <op> b with Py_LT, Py_EQ, ...
bool is_instance(py::handle obj, py::handle cls);   // isinstance(obj, cls)

py::object to_int(py::handle v);               // int(v)
long long to_ll(py::handle v);                 // int(v) as a C++ integer (OverflowError past 64 bits)
bool truthy(py::handle v);                     // bool(v)
bool py_equal(py::handle a, py::handle b);     // a == b
py::object py_add(py::handle a, py::handle b);   // a + b
py::object py_sub(py::handle a, py::handle b);   // a - b
// type(v) is int: an integer that is not a bool nor of another subclass.
inline bool is_exact_int(py::handle v) { return PyLong_CheckExact(v.ptr()); }
py::str to_str(py::handle v);                  // str(v)
py::object py_round(py::handle v);             // round(v)
py::object py_round(py::handle v, int ndigits);
py::str strip(py::handle text);                // text.strip()
// The value when it is truthy, else the fallback.
py::object or_else(py::handle v, py::handle fallback);
// getattr(obj, name) / getattr(obj, name, default)
py::object getattr(py::handle obj, const char* name);
py::object getattr(py::handle obj, const char* name, py::handle dflt);

// tuple(seq): a loop over a list or dict whose body can run Python code
// (a comparison, str(), a callback) walks this copy instead, which holds every
// item, so that code clearing or refilling the container cannot free them.
py::tuple held_items(py::handle seq);

// UTF-8 of a str (TypeError for other objects); surrogates are an error.
std::string utf8(py::handle text);
py::str from_utf8(std::string_view s);

// A str as code points, and back.
std::u32string to_u32(py::handle text);
py::str from_u32(const std::u32string& text);

// float(v) and operator.index(v) as C++ numbers, with the interpreter's errors.
double as_double(py::handle v);
long long as_index(py::handle v);

}  // namespace vantiro
