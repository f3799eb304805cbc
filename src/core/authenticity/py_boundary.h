// Python-object helpers at the authenticity module's boundary, shared by all
// of its files: exceptions raised or caught, bytes conversions, key objects.
#pragma once
#include <pybind11/pybind11.h>

#include "vantiro/interpreter.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "vantiro/function.h"
#include "vantiro/record.h"

#include "native/iso_time.h"

namespace vantiro::authenticity {
namespace py = pybind11;

// True when `fn` is still the native function the module bound under `name`
// (a test may have replaced it; then the caller calls the replacement).
bool is_own(py::handle fn, const char* name);
// True when obj.<attr> is a str equal to the ASCII `text`; an attribute that
// cannot be read (its error cleared) or is no str gives false.
bool attr_is_text(py::handle obj, const char* attr, const char* text);

// The exception being raised, taken out of the error indicator (normalised).
py::object take_error();
// Set `exc` (an exception instance) as the error being raised and throw.
[[noreturn]] void throw_exception(py::handle exc);
// raise exc from cause (`exc` an exception instance; no cause when `cause` is
// null or None).
[[noreturn]] void raise_from(py::handle exc, py::handle cause);
// raise ValueError(message) from cause
[[noreturn]] void raise_value_from(py::handle message, py::handle cause);

// True when `e` is a ValueError (or a subclass), which the caller then
// handles instead of rethrowing; `*error` (when given) receives the
// exception object.
bool catch_value_error(py::error_already_set& e, py::object* error = nullptr);

// json.loads(raw) with the module's `json` as it stands now, for a stored
// value that tampering may have made unreadable: the value, or a null object
// when the reader refuses the text (ValueError) or its nesting is too deep
// for the reader (RecursionError), which the callers treat alike. Other
// errors pass unchanged.
py::object loads_or_null(Call& c, py::handle raw);

// A bytes object from a std::string / view.
py::bytes to_bytes(std::string_view s);

// The bytes of a bytes or bytearray object (or subtype); false for others.
bool bytes_view(py::handle obj, std::string_view& out);
// The bytes of any object: bytes and bytearray as they are, anything else
// through the interpreter's bytes conversion (its errors pass).
std::string bytes_of(py::handle b);

// A cryptography-library EC key object on SECP256R1 (`key_class` names the
// class in `ec`: "EllipticCurvePublicKey" or "EllipticCurvePrivateKey").
bool is_p256_object(py::handle key, py::handle ec, const char* key_class);

// Clamp an int (after int()) into long long.
long long clamp_ll(py::handle v);

// _b64d with a label object: refusals are `what + " がありません"` and
// `what + " が標準 base64 ではありません"` built with the interpreter's `+`.
std::string b64d_labelled(py::handle value, py::handle what);


// Record options that make a record with the module's own `dataclass` and
// `field` names as they stand now.
RecordOptions module_record_options(py::handle m);

// Microseconds of a timedelta (clamped to the 64-bit range).
Instant timedelta_micros(py::handle delta);

// The dict / list type (calling it makes a new dict / list).
inline py::object dict_type() { return py::reinterpret_borrow<py::object>((PyObject*)&PyDict_Type); }
inline py::object list_type() { return py::reinterpret_borrow<py::object>((PyObject*)&PyList_Type); }

// Makes a property over a native getter `fn(self)` for the class `owner`.
py::object property_of(py::handle m, const char* owner, const char* name, Impl fn, const char* returns,
                       const char* doc);
// Puts property_of(...) into a record's namespace under `name`, after the fields.
void add_property(RecordOptions& options, py::handle m, const char* owner, const char* name, Impl fn,
                  const char* returns, const char* doc);

}  // namespace vantiro::authenticity
