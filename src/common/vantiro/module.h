// Multi-phase module initialisation.
//
// A module's body runs in the Py_mod_exec slot; every Python error it raises
// reaches the importer unchanged (no wrapping into ImportError), and a failed
// import can simply be retried because nothing is registered process-wide.
#pragma once
#include <pybind11/pybind11.h>

namespace vantiro {
namespace py = pybind11;

using ModuleBody = void (*)(py::module_ m);

// Runs `body` and translates C++ exceptions into Python errors.
// Returns 0 on success, -1 with an error set.
int run_module_body(PyObject* module, ModuleBody body) noexcept;

}  // namespace vantiro

// Defines PyInit_<name> for a module whose body is `body_fn(py::module_)`.
#define VANTIRO_MODULE(name, doc, body_fn)                                        \
    static int vantiro_exec_##name(PyObject* m) {                                 \
        return ::vantiro::run_module_body(m, body_fn);                            \
    }                                                                             \
    static PyModuleDef_Slot vantiro_slots_##name[] = {                            \
        {Py_mod_exec, reinterpret_cast<void*>(vantiro_exec_##name)},              \
        {0, nullptr}};                                                            \
    static PyModuleDef vantiro_def_##name = {                                     \
        PyModuleDef_HEAD_INIT, #name, doc, 0, nullptr, vantiro_slots_##name,      \
        nullptr, nullptr, nullptr};                                               \
    PyMODINIT_FUNC PyInit_##name(void) { return PyModuleDef_Init(&vantiro_def_##name); }
