/*
 * Runs a C++ body inside a Python context manager as a `with` statement would, and deletes a file
 * while tolerating OSError.
 */
#include "vantiro/scopes.h"

#include "vantiro/errors.h"
#include "vantiro/interpreter.h"

namespace vantiro {

void with_scope(py::handle cm, const std::function<void(py::handle)>& body) {
    py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(cm.ptr()));
    py::object enter = type.attr("__enter__");
    // Looked up before entering, so a manager without `__exit__` fails while nothing is held yet.
    py::object exit = type.attr("__exit__");
    py::object entered = enter(cm);
    auto leave_with_error = [&](const py::error_already_set& e) {
        py::object tb = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
        return truthy(exit(cm, e.type(), e.value(), tb));
    };
    try {
        body(entered);
    } catch (py::error_already_set& e) {
        if (leave_with_error(e)) return;
        throw;
    } catch (...) {
        // A C++ failure leaves the scope as the Python error it stands for.
        set_error_from_current_exception();
        py::error_already_set e;
        if (leave_with_error(e)) return;
        throw e;
    }
    // Kept outside the try: an error raised by this call must not trigger a second `__exit__`.
    exit(cm, py::none(), py::none(), py::none());
}

void remove_ignoring_os_errors(py::handle os, py::handle path) {
    try {
        os.attr("remove")(path);
    } catch (py::error_already_set& e) {
        // Subclasses such as FileNotFoundError match too.
        if (!e.matches(PyExc_OSError)) throw;
    }
}

}  // namespace vantiro
