// Helpers private to the capture-record files of the authenticity module.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "vantiro/function.h"

namespace vantiro::authenticity {
namespace py = pybind11;

// True when `fn` is still the native function the module bound under `name`
// (a test may have replaced it; then the caller calls the replacement).
bool is_own(py::handle fn, const char* name);

// The exception being raised, taken out of the error indicator (normalised).
py::object take_error();
// Set `exc` (an exception instance) as the error being raised and throw.
[[noreturn]] void throw_exception(py::handle exc);
// raise ValueError(message) from cause
[[noreturn]] void raise_value_from(py::handle message, py::handle cause);

// A bytes object from a std::string / view.
py::bytes to_bytes(std::string_view s);

// The bytes of a bytes or bytearray object (or subtype); false for others.
bool bytes_view(py::handle obj, std::string_view& out);

// Clamp an int (after int()) into long long.
long long clamp_ll(py::handle v);

// _b64d with a label object: refusals are `what + " がありません"` and
// `what + " が標準 base64 ではありません"` built with the interpreter's `+`.
std::string b64d_labelled(py::handle value, py::handle what);

// Calls `fn(*args)`.
py::object call(py::handle fn, std::initializer_list<py::handle> args);

}  // namespace vantiro::authenticity
