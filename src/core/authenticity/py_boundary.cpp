// Python-object helpers shared by the files of the authenticity module.
#include "py_boundary.h"

#include "authenticity.h"

#include "vantiro/errors.h"

#include <array>
#include <climits>

namespace vantiro::authenticity {

bool attr_is_text(py::handle obj, const char* attr, const char* text) {
    PyObject* value = PyObject_GetAttrString(obj.ptr(), attr);
    if (value == nullptr) {
        PyErr_Clear();
        return false;
    }
    // The type test comes first because PyUnicode_CompareWithASCIIString may only be given a str.
    bool same = PyUnicode_Check(value) && PyUnicode_CompareWithASCIIString(value, text) == 0;
    Py_DECREF(value);
    return same;
}

// A Python function can carry the same __qualname__, so the name alone does not show that the
// function is the native one.
bool is_own(py::handle fn, const char* name) {
    return is_native_function(fn) && attr_is_text(fn, "__qualname__", name);
}

// PyErr_Fetch clears the indicator and hands over three references: the value's passes to the
// result, the other two are dropped here. With no error set the result is None.
py::object take_error() {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    // Fetching separates the traceback from the exception, so it is put back before its own
    // reference is dropped.
    if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    if (value == nullptr) return py::none();
    return py::reinterpret_steal<py::object>(value);
}

void throw_exception(py::handle exc) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

void raise_from(py::handle exc, py::handle cause) {
    if (cause && !cause.is_none()) {
        // `raise ... from cause` inside the handler: cause and context both.
        PyException_SetCause(exc.ptr(), cause.inc_ref().ptr());
        // Both setters steal a reference, hence one inc_ref for each.
        PyException_SetContext(exc.ptr(), cause.inc_ref().ptr());
    }
    throw_exception(exc);
}

void raise_value_from(py::handle message, py::handle cause) {
    py::object exc = py::reinterpret_borrow<py::object>(PyExc_ValueError)(message);
    raise_from(exc, cause);
}

bool catch_value_error(py::error_already_set& e, py::object* error) {
    if (!e.matches(PyExc_ValueError)) return false;
    if (error != nullptr) *error = e.value();
    return true;
}

py::object loads_or_null(Call& c, py::handle raw) {
    try {
        return c.global("json").attr("loads")(raw);
    } catch (py::error_already_set& e) {
        // JSONDecodeError and UnicodeDecodeError are subclasses of ValueError, so badly encoded
        // bytes also give the null object.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_RecursionError)) throw;
        return py::object();
    }
}

py::bytes to_bytes(std::string_view s) { return py::bytes(s.data(), s.size()); }

// The view borrows the object's storage: it holds only while the object lives and, for a
// bytearray, only until that is resized.
bool bytes_view(py::handle obj, std::string_view& out) {
    if (PyBytes_Check(obj.ptr())) {
        out = std::string_view(PyBytes_AS_STRING(obj.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(obj.ptr())));
        return true;
    }
    if (PyByteArray_Check(obj.ptr())) {
        out = std::string_view(PyByteArray_AS_STRING(obj.ptr()),
                               static_cast<std::size_t>(PyByteArray_GET_SIZE(obj.ptr())));
        return true;
    }
    return false;
}

std::string bytes_of(py::handle b) {
    std::string_view v;
    if (bytes_view(b, v)) return std::string(v);
    PyObject* copy = PyBytes_FromObject(b.ptr());
    if (copy == nullptr) throw_current();
    // `hold` owns the new reference, so it is released even if building the string throws.
    py::object hold = py::reinterpret_steal<py::object>(copy);
    return std::string(PyBytes_AS_STRING(copy), static_cast<std::size_t>(PyBytes_GET_SIZE(copy)));
}


bool is_p256_object(py::handle key, py::handle ec, const char* key_class) {
    // The class is tested before `curve` is read, since an object of another kind need not have
    // that attribute.
    if (!is_instance(key, ec.attr(key_class))) return false;
    return is_instance(key.attr("curve"), ec.attr("SECP256R1"));
}

long long clamp_ll(py::handle v) {
    // __index__ keeps integers exact; what lacks it goes through int(), so 2.9 becomes 2. A value
    // that neither accepts throws.
    PyObject* n = PyNumber_Index(v.ptr());
    if (n == nullptr) {
        PyErr_Clear();
        n = PyNumber_Long(v.ptr());
        if (n == nullptr) throw_current();
    }
    int overflow = 0;
    long long r = PyLong_AsLongLongAndOverflow(n, &overflow);
    Py_DECREF(n);
    if (overflow > 0) return LLONG_MAX;
    if (overflow < 0) return LLONG_MIN;
    // -1 is also a valid value, so only the error indicator tells a failure from it.
    if (r == -1 && PyErr_Occurred()) throw_current();
    return r;
}


RecordOptions module_record_options(py::handle m) {
    RecordOptions options;
    options.dataclass_fn = m.attr("dataclass");
    options.field_fn = m.attr("field");
    return options;
}

Instant timedelta_micros(py::handle delta) {
    // A timedelta can reach 999999999 days, about 8.6e19 microseconds and past 64 bits, so the sum
    // is made in 128 bits and clamped after. Minus one microsecond is held as -1 day, 86399 s and
    // 999999 us, which adds up to -1.
    __int128 total = static_cast<__int128>(to_ll(delta.attr("days"))) * 86400 * kMicrosPerSecond +
                     static_cast<__int128>(to_ll(delta.attr("seconds"))) * kMicrosPerSecond +
                     to_ll(delta.attr("microseconds"));
    if (total > INT64_MAX) return INT64_MAX;
    if (total < INT64_MIN) return INT64_MIN;
    return static_cast<Instant>(total);
}

py::object property_of(py::handle m, const char* owner, const char* name, Impl fn, const char* returns,
                       const char* doc) {
    py::object property = py::module_::import("builtins").attr("property");
    std::string qual = std::string(owner) + "." + name;
    // The getter's qualified name is owner.name, such as "LedgerVerification.ok", as for a method
    // written in the class.
    return property(Def(m, name, std::move(fn)).arg("self").returns(returns).qualname(qual).doc(doc).make());
}

void add_property(RecordOptions& options, py::handle m, const char* owner, const char* name, Impl fn,
                  const char* returns, const char* doc) {
    options.extra.append(py::make_tuple(name, property_of(m, owner, name, std::move(fn), returns, doc)));
}

}  // namespace vantiro::authenticity
