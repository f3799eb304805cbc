#include "font_pin.h"

#include "vantiro/errors.h"
#include "vantiro/fork.h"
#include "vantiro/imports.h"

namespace vantiro {
namespace {

const char* const kAttrs[] = {"name", "sz", "family", "scheme", "color"};

// Puts the saved values back, in order; a value that cannot be set is skipped.
void restore(py::handle font, py::handle saved) {
    for (const char* name : kAttrs) {
        try {
            font.attr(name) = saved[py::str(name)];
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
        }
    }
}

// Snapshot, then pin; None when the font cannot be reached, read or set.
py::object pin() {
    py::object font, saved;
    try {
        font = import_module("openpyxl.styles.fonts").attr("DEFAULT_FONT");
        py::dict values;
        for (const char* name : kAttrs) values[name] = font.attr(name);
        saved = values;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::none();
    }
    try {
        font.attr("name") = py::str("Calibri");
        font.attr("sz") = py::int_(11);
        font.attr("family") = py::int_(2);
        font.attr("scheme") = py::none();
        font.attr("color") = py::none();
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        restore(font, saved);
        return py::none();
    }
    return py::make_tuple(font, saved);
}

}  // namespace

py::object enter_font_pin(py::handle lock) {
    acquire_module_lock(lock);
    try {
        return pin();
    } catch (...) {
        release_module_lock(lock);
        throw;
    }
}

void leave_font_pin(py::handle lock, py::handle backup) {
    try {
        if (!backup.is_none()) restore(backup[py::int_(0)], backup[py::int_(1)]);
    } catch (...) {
        release_module_lock(lock);
        throw;
    }
    release_module_lock(lock);
}

}  // namespace vantiro
