// JSON text to the interpreter's objects, through the native tape reader.
#include "stagenotes.h"

#include "native/json_tape.h"
#include "vantiro/errors.h"
#include "vantiro/interpreter.h"

#include <cmath>

namespace vantiro::stagenotes {
namespace {

using json::Kind;
using json::Tape;
using json::Token;

py::object number(const Tape& tape, const Token& t) {
    std::string digits(tape.text(t));
    if (t.kind == Kind::integer) {
        // Short integers directly; longer ones through the interpreter's own
        // conversion, which applies its digit limit as json.loads does.
        if (digits.size() <= 18) return steal(PyLong_FromLongLong(std::stoll(digits)));
        return steal(PyLong_FromString(digits.c_str(), nullptr, 10));
    }
    double d = PyOS_string_to_double(digits.c_str(), nullptr, nullptr);
    if (d == -1.0 && PyErr_Occurred()) throw_current();
    return steal(PyFloat_FromDouble(d));
}

py::object text(const Tape& tape, const Token& t) {
    std::string_view s = tape.text(t);
    return steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
}

// Depth is bounded by the reader (json::kMaxDepth), so recursion is safe.
py::object build(const Tape& tape, std::size_t& i) {
    const Token& t = tape.tokens[i++];
    switch (t.kind) {
        case Kind::null: return py::none();
        case Kind::false_: return py::bool_(false);
        case Kind::true_: return py::bool_(true);
        case Kind::nan: return steal(PyFloat_FromDouble(std::nan("")));
        case Kind::pos_inf: return steal(PyFloat_FromDouble(HUGE_VAL));
        case Kind::neg_inf: return steal(PyFloat_FromDouble(-HUGE_VAL));
        case Kind::integer:
        case Kind::real: return number(tape, t);
        case Kind::string: return text(tape, t);
        case Kind::array: {
            py::object list = steal(PyList_New(static_cast<Py_ssize_t>(t.count)));
            for (std::uint32_t k = 0; k < t.count; ++k) {
                py::object item = build(tape, i);
                PyList_SET_ITEM(list.ptr(), k, item.release().ptr());
            }
            return list;
        }
        case Kind::object: {
            py::object dict = steal(PyDict_New());
            // A repeated name keeps its first place and its last value.
            for (std::uint32_t k = 0; k < t.count; ++k) {
                py::object name = build(tape, i);
                py::object value = build(tape, i);
                if (PyDict_SetItem(dict.ptr(), name.ptr(), value.ptr()) < 0) throw_current();
            }
            return dict;
        }
    }
    raise_runtime("unknown JSON token");
}

}  // namespace

py::object parse_json(Call& c, std::string_view input) {
    Tape tape;
    json::Error error;
    bool ok;
    {
        py::gil_scoped_release nogil;
        ok = json::parse(input, tape, error);
    }
    if (!ok) {
        if (error.kind == json::Error::Kind::too_deep) raise(PyExc_RecursionError, error.message);
        py::object doc = steal(PyUnicode_DecodeUTF8(input.data(), static_cast<Py_ssize_t>(input.size()), "strict"));
        std::size_t pos = json::code_points_before(input, error.byte_pos);
        py::object exc = c.global("json").attr("JSONDecodeError")(error.message, doc, pos);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
        throw_current();
    }
    // Building from a tape makes no cycles: the collector would only walk
    // the growing tree again and again. It is paused while the GIL is held
    // throughout, and left as it was found.
    struct PauseCollector {
        int was_enabled = PyGC_Disable();
        ~PauseCollector() {
            if (was_enabled) PyGC_Enable();
        }
    } pause;
    std::size_t i = 0;
    return build(tape, i);
}

py::object copy_tree(Call& c, py::handle v) {
    PyObject* o = v.ptr();
    if (PyDict_CheckExact(o)) {
        py::object out = steal(PyDict_New());
        // Hold each key and value while copying: the copy may run Python code.
        py::object items = steal(PyDict_Items(o));
        for (py::handle pair : items) {
            py::object key = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(pair.ptr(), 0));
            py::object value = copy_tree(c, PyTuple_GET_ITEM(pair.ptr(), 1));
            if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) < 0) throw_current();
        }
        return out;
    }
    if (PyList_CheckExact(o)) {
        py::object snapshot = steal(PySequence_List(o));
        Py_ssize_t n = PyList_GET_SIZE(snapshot.ptr());
        py::object out = steal(PyList_New(n));
        for (Py_ssize_t k = 0; k < n; ++k) {
            py::object item = copy_tree(c, PyList_GET_ITEM(snapshot.ptr(), k));
            PyList_SET_ITEM(out.ptr(), k, item.release().ptr());
        }
        return out;
    }
    if (o == Py_None || PyUnicode_CheckExact(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyBool_Check(o))
        return py::reinterpret_borrow<py::object>(v);
    return c.global("copy").attr("deepcopy")(v);
}

std::string_view without_bom(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return bytes;
}

void require_utf8(std::string_view bytes) {
    if (json::first_invalid_utf8(bytes) == std::string_view::npos) return;
    // Let the interpreter's decoder word the failure.
    PyObject* r = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (r == nullptr) throw_current();
    Py_DECREF(r);
}

std::size_t global_size(Call& c, const char* name) {
    long long v = to_ll(c.global(name));
    return v < 0 ? 0 : static_cast<std::size_t>(v);
}

void bind_memoised(py::module_ m, py::object fn, int maxsize) {
    py::object functools = m.attr("functools");
    py::object wrapped = functools.attr("lru_cache")(py::arg("maxsize") = maxsize)(fn);
    m.attr(fn.attr("__name__")) = wrapped;
}

}  // namespace vantiro::stagenotes
