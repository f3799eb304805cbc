#include "vantiro/fork.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

#include <string>

namespace vantiro {
namespace {

// In the child only the forking thread runs. A plain lock has no owner to
// ask, and no code of ours forks while holding one, so a held plain lock was
// held by a thread that is gone; a re-entrant lock tells whether this thread
// owns it. `_at_fork_reinit` is how the interpreter's own modules (logging,
// threading, concurrent.futures) renew their locks in a child.
void free_if_orphaned(py::handle lock) {
    if (py::hasattr(lock, "_is_owned")) {
        if (truthy(lock.attr("_is_owned")())) return;
    } else if (!py::hasattr(lock, "locked") || !truthy(lock.attr("locked")())) {
        return;
    }
    if (py::hasattr(lock, "_at_fork_reinit")) lock.attr("_at_fork_reinit")();
}

}  // namespace

void free_lock_in_forked_child(py::module_ m, const char* name) {
    py::object os = import_module("os");
    if (!py::hasattr(os, "register_at_fork")) return;
    py::object dict = py::reinterpret_borrow<py::object>(PyModule_GetDict(m.ptr()));
    std::string key(name);
    // The handler keeps the namespace, not the module: it reads the lock bound
    // there at each fork. An error in a fork handler is reported by the
    // interpreter as unraisable and never stops the fork.
    py::cpp_function handler([dict, key]() {
        PyObject* lock = PyDict_GetItemString(dict.ptr(), key.c_str());
        if (lock == nullptr) return;
        free_if_orphaned(py::reinterpret_borrow<py::object>(lock));
    });
    os.attr("register_at_fork")(py::arg("after_in_child") = handler);
}

}  // namespace vantiro
