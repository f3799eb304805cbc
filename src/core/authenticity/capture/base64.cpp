// Strict standard base64: the only form in which the module accepts public
// keys and signatures. The interpreter's validating decoder is too lenient
// (it takes "QUJD=" and non-zero bits after the data), so decoding is native.
#include "authenticity.h"
#include "py_boundary.h"
#include "native/strict_b64.h"

#include "vantiro/errors.h"

namespace vantiro::authenticity {
namespace {

// Wording for the binascii.Error that becomes the cause of a refusal; b64d_labelled asks for it
// only when decoding failed, so the empty text for none is not used there.
const char* failure_text(B64Failure f) {
    switch (f) {
        case B64Failure::alphabet: return "Only base64 data is allowed";
        case B64Failure::padding: return "Incorrect padding";
        case B64Failure::after_padding: return "Excess data after padding";
        case B64Failure::bits: return "Non-zero padding bits";
        case B64Failure::none: break;
    }
    return "";
}

}  // namespace

std::string b64d_labelled(py::handle value, py::handle what) {
    // Does not return: each path throws. The label and tail are joined by Python addition, so an
    // error raised by that addition replaces the ValueError.
    auto refuse = [&](const char* tail, py::handle cause) {
        PyObject* msg = PyNumber_Add(what.ptr(), py::str(tail).ptr());
        if (msg == nullptr) throw_current();
        py::object m = py::reinterpret_steal<py::object>(msg);
        if (cause) raise_value_from(m, cause);
        PyErr_SetObject(PyExc_ValueError, m.ptr());
        throw py::error_already_set();
    };
    // A non-text value such as None or bytes gets the same refusal as an empty text, with no cause
    // attached.
    if (!PyUnicode_Check(value.ptr()) || PyUnicode_GET_LENGTH(value.ptr()) == 0)
        refuse(" がありません", py::handle());
    // The encoding is expected to fail; it is run only to obtain the interpreter's own error as
    // the cause.
    if (!PyUnicode_IS_ASCII(value.ptr())) {
        PyObject* encoded = PyUnicode_AsASCIIString(value.ptr());
        Py_XDECREF(encoded);
        py::object cause = PyErr_Occurred() ? take_error() : py::object(py::none());
        refuse(" が標準 base64 ではありません", cause);
    }
    // ASCII texts store one byte per character, so the character count is also the byte count. The
    // view borrows from value and copies nothing.
    std::string_view text(static_cast<const char*>(PyUnicode_DATA(value.ptr())),
                          static_cast<std::size_t>(PyUnicode_GET_LENGTH(value.ptr())));
    std::string out;
    B64Failure why = b64_decode_strict_why(text, out);
    if (why != B64Failure::none) {
        py::object error_type = py::module_::import("binascii").attr("Error");
        py::object cause = error_type(py::str(failure_text(why)));
        refuse(" が標準 base64 ではありません", cause);
    }
    return out;
}

// For example, an empty value labelled "sig" raises "sig がありません".
std::string b64d(py::handle value, const std::string& what) { return b64d_labelled(value, py::str(what)); }

}  // namespace vantiro::authenticity
