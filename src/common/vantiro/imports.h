// Imports made while a module loads, with the interpreter's errors.
#pragma once
#include <pybind11/pybind11.h>

#include <initializer_list>

namespace vantiro {
namespace py = pybind11;

// `import <absolute name>`: the module object of the last component.
py::object import_module(const char* absolute_name);
// `from . import <name>` / `from .<name> import ...` as seen from module `m`:
// the sibling module `<package of m>.<name>`.
py::object import_sibling(py::handle m, const char* name);
// `from . import <name>` run in the module whose namespace is `globals`, at
// call time: the sibling as the package holds it now.
py::object import_from_package(PyObject* globals, const char* name);
// `from <module> import <name>`: ImportError "cannot import name ..." when missing.
py::object import_name(py::handle module, const char* name);
// Binds each of `names` from `module` into `m`, in order.
void bind_from(py::handle m, py::handle module, std::initializer_list<const char*> names);

// `a, b, c = seq`: exactly `n` items, with the interpreter's ValueError and
// TypeError texts; nothing is returned unless the count matched.
py::list unpack_exact(py::handle seq, std::size_t n);

// `import <root>.core.<name>` for a module two levels below the package root
// (`vantiro.io.<module>` imports `vantiro.core.<name>`; a top-level module
// imports `core.<name>`).
py::object import_core(py::handle m, const char* name);

}  // namespace vantiro
