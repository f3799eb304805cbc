/*
 * Carries errors both ways between Python and C++. The raise functions set Python's error
 * indicator and throw it as a pybind11 exception; at the module boundary the caught exception
 * becomes an indicator again.
 */
#include "vantiro/errors.h"
#include "vantiro/module.h"

#include <new>
#include <stdexcept>

namespace vantiro {

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}
void raise_value(const std::string& m) { raise(PyExc_ValueError, m); }
void raise_type(const std::string& m) { raise(PyExc_TypeError, m); }
void raise_runtime(const std::string& m) { raise(PyExc_RuntimeError, m); }
void raise_os(const std::string& m) { raise(PyExc_OSError, m); }

void raise_obj(py::handle type, py::tuple args) {
    PyObject* exc = PyObject_Call(type.ptr(), args.ptr(), nullptr);
    if (exc == nullptr) throw py::error_already_set();
    PyErr_SetObject(type.ptr(), exc);
    // PyErr_SetObject takes its own reference, so ours is dropped before the throw.
    Py_DECREF(exc);
    throw py::error_already_set();
}

void throw_current() {
    // error_already_set needs an indicator to take over, so one is supplied when a call failed
    // without setting it.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    throw py::error_already_set();
}

void set_error_from_current_exception() noexcept {
    try {
        // Rethrows the exception being handled, so this must run inside a catch block; outside one
        // it would terminate. The specific handlers precede std::exception, their base.
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown internal error");
    }
}

int run_module_body(PyObject* module, ModuleBody body) noexcept {
    try {
        body(py::reinterpret_borrow<py::module_>(module));
        return 0;
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

// False for KeyboardInterrupt and SystemExit, which do not derive from Exception.
bool is_ordinary(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

}  // namespace vantiro
