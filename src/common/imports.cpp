/*
 * Finds modules and names through CPython's import machinery and unpacks iterables with the checks
 * of a Python assignment. Sibling and core lookups build an absolute dotted name from the calling
 * module's __name__ and pass it to import_module, while package-relative lookups go through the
 * module globals. import_name does the attribute step for both import_from_package and bind_from.
 * C API failures go to throw_current with the Python error still set, and the code after it relies
 * on it not returning.
 */
#include "vantiro/imports.h"
#include "vantiro/errors.h"

#include <string>

namespace vantiro {

py::object import_module(const char* absolute_name) {
    // For a dotted name this returns the last module, so "a.b" gives b rather than a.
    PyObject* m = PyImport_ImportModule(absolute_name);
    if (m == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(m);
}

py::object import_sibling(py::handle m, const char* name) {
    std::string full = py::cast<std::string>(m.attr("__name__"));
    // Swaps the last component: from "a.b.c", name "d" gives "a.b.d". A top-level module has no
    // dot, so name is used as it is.
    auto dot = full.rfind('.');
    std::string package = dot == std::string::npos ? std::string() : full.substr(0, dot);
    std::string target = package.empty() ? std::string(name) : package + "." + name;
    return import_module(target.c_str());
}

py::object import_from_package(PyObject* globals, const char* name) {
    // The fromlist makes the import system load name as a submodule if the package lacks that
    // attribute. Level 1 resolves against the package that globals describe.
    py::tuple fromlist = py::make_tuple(name);
    PyObject* package = PyImport_ImportModuleLevel("", globals, nullptr, fromlist.ptr(), 1);
    if (package == nullptr) throw_current();
    return import_name(py::reinterpret_steal<py::object>(package), name);
}

py::object import_name(py::handle module, const char* name) {
    PyObject* v = PyObject_GetAttrString(module.ptr(), name);
    if (v != nullptr) return py::reinterpret_steal<py::object>(v);
    // Only a missing attribute becomes an ImportError; an error raised inside a module's own
    // __getattr__ passes through unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_current();
    PyErr_Clear();
    py::object modname = py::getattr(module, "__name__", py::str("<unknown module name>"));
    py::object file = py::getattr(module, "__file__", py::none());
    std::string msg = "cannot import name '" + std::string(name) + "' from '" + py::str(modname).cast<std::string>() + "'";
    if (!file.is_none()) msg += " (" + py::str(file).cast<std::string>() + ")";
    else msg += " (unknown location)";
    // Calling the exception type, rather than formatting a message, lets name and path be set on
    // the instance.
    py::object exc = py::reinterpret_borrow<py::object>(PyExc_ImportError)(
        py::str(msg), py::arg("name") = modname, py::arg("path") = file);
    PyErr_SetObject(PyExc_ImportError, exc.ptr());
    throw py::error_already_set();
}

void bind_from(py::handle m, py::handle module, std::initializer_list<const char*> names) {
    for (const char* n : names) m.attr(n) = import_name(module, n);
}

py::list unpack_exact(py::handle seq, std::size_t n) {
    PyObject* it = PyObject_GetIter(seq.ptr());
    if (it == nullptr) {
        // Rewords the TypeError only when the type really has no iteration support, so a TypeError
        // raised inside __iter__ keeps its own message.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(seq.ptr())->tp_iter == nullptr &&
            !PySequence_Check(seq.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(seq.ptr())->tp_name);
        }
        throw_current();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    py::list items;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* item = PyIter_Next(it);
        if (item == nullptr) {
            // PyIter_Next returns null both at the end and on failure; only the error indicator
            // tells them apart.
            if (PyErr_Occurred()) throw_current();
            raise_value("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                        std::to_string(i) + ")");
        }
        items.append(py::reinterpret_steal<py::object>(item));
    }
    // One extra pull detects surplus: with n = 2, a third item is enough to fail, so an endless
    // iterator still terminates.
    PyObject* extra = PyIter_Next(it);
    if (extra != nullptr) {
        Py_DECREF(extra);
        raise_value("too many values to unpack (expected " + std::to_string(n) + ")");
    }
    if (PyErr_Occurred()) throw_current();
    return items;
}

py::object import_core(py::handle m, const char* name) {
    std::string full = py::cast<std::string>(m.attr("__name__"));
    auto last = full.rfind('.');
    std::string package = last == std::string::npos ? std::string() : full.substr(0, last);
    // Drops two components: "a.b.c" leads to "a.core.name". "a.b" has only one package level,
    // which is kept, giving "a.core.name" too.
    auto up = package.rfind('.');
    std::string root = up == std::string::npos ? package : package.substr(0, up);
    std::string core = root.empty() ? std::string("core") : root + ".core";
    return import_module((core + "." + name).c_str());
}

}  // namespace vantiro
