// What a forked child inherits of the module locks (the interpreter's lock
// objects bound in a module's namespace, such as `_KEY_LOCK`).
//
// fork() copies only the calling thread. A module lock that another thread
// held at that instant would stay taken for ever, and the child's next caller
// would wait for good: the child frees it. A lock that the forking thread
// itself holds is different: the code that took it goes on in the child and
// releases it, so freeing it would break that code's critical section (and
// its release would raise "release unlocked lock"). A plain lock has no owner
// to ask, so our code takes and releases module locks through the two
// functions below, which note the holding thread; the child leaves a lock
// held when the note names the forking thread and frees it otherwise.
//
// Covered: a lock taken through these functions, by the forking thread (left
// held) or by another one (freed); a re-entrant lock taken by Python code
// directly (its own ownership decides); a plain lock that Python code on
// another thread took directly (freed). Not covered: a plain lock that
// Python code on the forking thread took directly and holds across the fork
// (host code forking inside `with _KEY_LOCK:`): nothing tells it from a lock
// of a thread that is gone, so the child frees it. A lock replaced in the
// namespace: the child looks at the lock bound there at the fork; one that
// our code still holds under its old binding stays as it is, and the forking
// thread releases it as usual (a gone thread's one is never read again:
// every call reads the namespace).
#pragma once
#include <pybind11/pybind11.h>

namespace vantiro {
namespace py = pybind11;

// lock.acquire(), then notes the calling thread as its holder (nested takes
// of a re-entrant lock are counted).
void acquire_module_lock(py::handle lock);

// Drops the note of the calling thread, then lock.release().
void release_module_lock(py::handle lock);

// Frees the lock bound as `name` in module `m` in a forked child unless the
// forking thread holds it (see above). The lock is read from the module's
// namespace at each fork (tests replace it). Where the note names a thread
// that the fork left behind, `on_orphaned(lock)` then runs: what that holder
// changed for the length of its hold and would have put back on leaving (the
// workbook library's default font) is put back by it instead. A lock bound in
// several modules gets it once (the first handler drops the note). Does
// nothing where the interpreter has no fork hooks (Windows).
void free_lock_in_forked_child(py::module_ m, const char* name, void (*on_orphaned)(py::handle lock) = nullptr);

// State that several modules share lives in one table for the process, since
// every module links its own copy of this code: the dict kept under `name` in
// the interpreter's dict for extension state. Its keys are identity_of(obj),
// so that no host code (`__hash__`, `__eq__`) runs; an entry holds its
// object, so that the identity cannot pass to another one. entry_of gives the
// entry under `id`, or an empty object.
py::dict process_table(const char* name);
py::object identity_of(py::handle obj);
py::object entry_of(py::dict table, py::handle id);

}  // namespace vantiro
