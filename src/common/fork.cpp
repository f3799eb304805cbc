#include "vantiro/fork.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

#include <string>

namespace vantiro {

py::dict process_table(const char* name) {
    PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (state == nullptr) {
        PyErr_NoMemory();
        throw_current();
    }
    PyObject* table = PyDict_GetItemString(state, name);
    if (table != nullptr) return py::reinterpret_borrow<py::dict>(table);
    py::dict made;
    if (PyDict_SetItemString(state, name, made.ptr()) < 0) throw_current();
    return made;
}

py::object identity_of(py::handle obj) { return steal(PyLong_FromVoidPtr(obj.ptr())); }

py::object entry_of(py::dict table, py::handle id) {
    PyObject* entry = PyDict_GetItemWithError(table.ptr(), id.ptr());
    if (entry == nullptr && PyErr_Occurred()) throw_current();
    return py::reinterpret_borrow<py::object>(entry);
}

namespace {

// The holders of the module locks taken through acquire_module_lock:
// {id(lock): (lock, holder's thread id, depth)}. One table for the process,
// since one lock can be bound in several modules (gridbook's and sitebook's
// `_FONT_PIN_LOCK`). The entry holds the lock, so its identity cannot pass to
// another object. All of it is touched with the interpreter's lock held,
// which the forking thread holds too: a child gets the table consistent.
py::dict holders() { return process_table("vantiro.module_lock_holders"); }

struct Note {
    py::object id;
    py::object entry;   // (lock, thread id, depth), or empty
};

Note note_of(py::dict table, py::handle lock) {
    py::object id = identity_of(lock);
    return Note{id, entry_of(table, id)};
}

unsigned long holder_of(const Note& n) {
    return PyLong_AsUnsignedLong(PyTuple_GET_ITEM(n.entry.ptr(), 1));
}

long depth_of(const Note& n) {
    return PyLong_AsLong(PyTuple_GET_ITEM(n.entry.ptr(), 2));
}

void set_note(py::dict table, const Note& n, py::handle lock, long depth) {
    py::tuple entry = py::make_tuple(lock, PyThread_get_thread_ident(), depth);
    if (PyDict_SetItem(table.ptr(), n.id.ptr(), entry.ptr()) < 0) throw_current();
}

void drop_note(py::dict table, const Note& n) {
    if (PyDict_DelItem(table.ptr(), n.id.ptr()) < 0) throw_current();
}

// Whether the note says that this thread holds the lock; in a child, this
// thread is the one that forked (its id is the same on both sides).
bool held_here(const Note& n) {
    return n.entry && holder_of(n) == PyThread_get_thread_ident();
}

// In the child of a fork, for a lock that this thread does not hold
// according to the note: a re-entrant lock tells whether this thread owns it
// (taken by Python code directly); any other lock that reads held was taken
// by a thread that is gone. `_at_fork_reinit` is how the interpreter's own
// modules (logging, threading, concurrent.futures) renew their locks in a
// child.
void free_if_orphaned(py::handle lock) {
    if (py::hasattr(lock, "_is_owned")) {
        if (truthy(lock.attr("_is_owned")())) return;
    } else if (!py::hasattr(lock, "locked") || !truthy(lock.attr("locked")())) {
        return;
    }
    if (py::hasattr(lock, "_at_fork_reinit")) lock.attr("_at_fork_reinit")();
}

// Whether the lock's holder, by the note, is a thread that the fork left
// behind; the lock is freed either way unless this thread holds it. Only the
// first handler of a lock bound in several modules sees the note: it drops it.
bool after_fork_in_child(py::handle lock) {
    py::dict table = holders();
    Note n = note_of(table, lock);
    if (held_here(n)) return false;
    if (n.entry) drop_note(table, n);   // its holder did not survive the fork
    free_if_orphaned(lock);
    return static_cast<bool>(n.entry);
}

}  // namespace

void acquire_module_lock(py::handle lock) {
    lock.attr("acquire")();
    try {
        py::dict table = holders();
        Note n = note_of(table, lock);
        // A note of another thread is stale: the lock is ours now.
        set_note(table, n, lock, held_here(n) ? depth_of(n) + 1 : 1);
    } catch (...) {
        lock.attr("release")();
        throw;
    }
}

void release_module_lock(py::handle lock) {
    py::object held = py::reinterpret_borrow<py::object>(lock);   // past the note's reference
    py::dict table = holders();
    Note n = note_of(table, lock);
    if (held_here(n)) {
        long depth = depth_of(n);
        if (depth > 1)
            set_note(table, n, lock, depth - 1);
        else
            drop_note(table, n);
    }
    held.attr("release")();
}

void free_lock_in_forked_child(py::module_ m, const char* name, void (*on_orphaned)(py::handle lock)) {
    py::object os = import_module("os");
    if (!py::hasattr(os, "register_at_fork")) return;
    py::object dict = py::reinterpret_borrow<py::object>(PyModule_GetDict(m.ptr()));
    std::string key(name);
    // The handler keeps the namespace, not the module: it reads the lock bound
    // there at each fork. An error in a fork handler is reported by the
    // interpreter as unraisable and never stops the fork.
    py::cpp_function handler([dict, key, on_orphaned]() {
        PyObject* found = PyDict_GetItemString(dict.ptr(), key.c_str());
        if (found == nullptr) return;
        py::object lock = py::reinterpret_borrow<py::object>(found);
        if (after_fork_in_child(lock) && on_orphaned != nullptr) on_orphaned(lock);
    });
    os.attr("register_at_fork")(py::arg("after_in_child") = handler);
}

}  // namespace vantiro
