// The workbook library's default font held at fixed values (Calibri 11) while
// a workbook is written.
//
// The default font is one object for the whole process, so every pin holds one
// process-wide re-entrant lock from entry to exit: an export on another thread
// waits until the first has restored the font, and a nested pin on the same
// thread restores the values the outer one pinned. Either way the font the
// process had before is back when the last pin leaves. A child forked while a
// thread that the fork left behind is inside a pin gets the lock free and the
// font as it was before that thread's outermost pin: the pin records its
// values for the process before it changes any of them.
#pragma once
#include <pybind11/pybind11.h>

namespace vantiro {
namespace py = pybind11;

// Acquires `lock` (noting this thread as its holder, so that a child forked
// inside the pin keeps it held, and the font pinned: see vantiro/fork.h),
// snapshots the default font and pins it. Returns the (font, saved values)
// pair to hand to leave_font_pin, or None when the font cannot be reached,
// read or set; a pin that fails part way is rolled back, so the font never
// stays half pinned. The lock is released again when this raises.
py::object enter_font_pin(py::handle lock);

// Puts the saved values of `backup` back (a value that cannot be set is
// skipped), then releases `lock`, also when restoring raises.
void leave_font_pin(py::handle lock, py::handle backup);

// Has a forked child free the lock bound as `_FONT_PIN_LOCK` in `m` when its
// holder is a thread that the fork left behind, and put the font back as it
// was before that holder's outermost pin. Every module that binds the lock
// registers this; the first handler puts the font back, the others find
// nothing left to do.
void free_font_pin_lock_in_forked_child(py::module_ m);

}  // namespace vantiro
