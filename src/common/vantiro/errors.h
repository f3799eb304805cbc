// Error helpers: raise built-in Python exceptions with exact messages, and
// translate any C++ exception into a Python error at the boundary.
#pragma once
#include <pybind11/pybind11.h>
#include <string>

namespace vantiro {
namespace py = pybind11;

// Raise `type(message)`; never returns.
[[noreturn]] void raise(PyObject* type, const std::string& message);
[[noreturn]] void raise_value(const std::string& message);
[[noreturn]] void raise_type(const std::string& message);
[[noreturn]] void raise_runtime(const std::string& message);
[[noreturn]] void raise_os(const std::string& message);
// Raise `type(*args)` where type is any exception class object.
[[noreturn]] void raise_obj(py::handle type, py::tuple args);
// A Python error is already set: propagate it as a C++ exception.
[[noreturn]] void throw_current();

// Translate the exception being handled (inside a catch block) into a Python
// error. Python errors pass unchanged (the very same exception object).
void set_error_from_current_exception() noexcept;

// True when the error is of a kind derived from Exception (an ordinary error,
// not an interrupt or an exit request).
bool is_ordinary(const py::error_already_set& e);

}  // namespace vantiro
