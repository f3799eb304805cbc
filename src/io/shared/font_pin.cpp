#include "font_pin.h"

#include "vantiro/errors.h"
#include "vantiro/fork.h"
#include "vantiro/imports.h"
#include "vantiro/scopes.h"

namespace vantiro {
namespace {

const char* const kAttrs[] = {"name", "sz", "family", "scheme", "color"};

// The outermost pin of each lock: {id(lock): (lock, backup)}, where backup is
// the (font, saved values) pair that pin hands to leave_font_pin. Made before
// the first attribute is set and dropped after the last is put back, so that
// a child forked at any point between can put the font back (a descriptor of
// the workbook library runs Python code, so the interpreter can switch
// threads, and another thread fork, between two attributes).
py::dict outermost_pins() { return process_table("vantiro.font_pins"); }

// Puts the saved values back, in order; a value that cannot be set is skipped.
void restore(py::handle backup) {
    py::object font = backup[py::int_(0)], saved = backup[py::int_(1)];
    for (const char* name : kAttrs) {
        try {
            font.attr(name) = saved[py::str(name)];
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
        }
    }
}

// Takes the record of `lock` out and gives its backup (empty when there is
// none). With `own`, only the record of that pin: a nested pin leaves its
// outer pin's record alone.
py::object take_record(py::handle lock, py::handle own = {}) {
    py::dict pins = outermost_pins();
    py::object id = identity_of(lock);
    py::object entry = entry_of(pins, id);
    if (!entry) return entry;
    py::object backup = entry[py::int_(1)];
    if (own && !backup.is(own)) return py::object();
    if (PyDict_DelItem(pins.ptr(), id.ptr()) < 0) throw_current();
    return backup;
}

// The default font and its values now, or None when it cannot be reached or read.
py::object snapshot() {
    try {
        py::object font = import_module("openpyxl.styles.fonts").attr("DEFAULT_FONT");
        py::dict values;
        for (const char* name : kAttrs) values[name] = font.attr(name);
        return py::make_tuple(font, values);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::none();
    }
}

// Snapshot, recorded when no pin of `lock` is, then pin; None when the font
// cannot be reached, read or set. A pin that fails part way is rolled back.
py::object pin(py::handle lock) {
    py::object backup = snapshot();
    if (backup.is_none()) return backup;
    py::dict pins = outermost_pins();
    py::object id = identity_of(lock);
    if (!entry_of(pins, id)) pins[id] = py::make_tuple(lock, backup);
    try {
        py::object font = backup[py::int_(0)];
        font.attr("name") = py::str("Calibri");
        font.attr("sz") = py::int_(11);
        font.attr("family") = py::int_(2);
        font.attr("scheme") = py::none();
        font.attr("color") = py::none();
    } catch (py::error_already_set& e) {
        Cleanup undo;
        undo.step([&] { restore(backup); });
        undo.step([&] { take_record(lock, backup); });
        if (!is_ordinary(e)) throw;
        if (undo.error) std::rethrow_exception(undo.error);
        return py::none();
    }
    return backup;
}

// In a child whose pinning thread the fork left behind: that pin's record
// puts the font back as it was before it.
void restore_after_lost_pin(py::handle lock) {
    py::object backup = take_record(lock);
    if (backup) restore(backup);
}

}  // namespace

py::object enter_font_pin(py::handle lock) {
    acquire_module_lock(lock);
    try {
        return pin(lock);
    } catch (...) {
        release_module_lock(lock);
        throw;
    }
}

void leave_font_pin(py::handle lock, py::handle backup) {
    Cleanup leave;
    if (!backup.is_none()) {
        leave.step([&] { restore(backup); });
        leave.step([&] { take_record(lock, backup); });
    }
    leave.step([&] { release_module_lock(lock); });
    if (leave.error) std::rethrow_exception(leave.error);
}

void free_font_pin_lock_in_forked_child(py::module_ m) {
    free_lock_in_forked_child(m, "_FONT_PIN_LOCK", restore_after_lost_pin);
}

}  // namespace vantiro
