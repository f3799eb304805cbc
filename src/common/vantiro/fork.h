// What a forked child inherits from the threads it does not get.
#pragma once
#include <pybind11/pybind11.h>

namespace vantiro {
namespace py = pybind11;

// Makes the lock bound as `name` in module `m` free in a forked child when a
// thread that did not survive the fork held it: fork() copies only the
// calling thread, so a lock that another thread held at that instant would
// stay taken for ever and the child's next caller would wait for good. The
// lock is read from the module's namespace at each fork (tests replace it);
// a re-entrant lock that the forking thread itself holds is left as it is.
// Does nothing where the interpreter has no fork hooks (Windows).
void free_lock_in_forked_child(py::module_ m, const char* name);

}  // namespace vantiro
