// The workbook library's default font held at fixed values for one scope.
//
// The default font is one object for the whole process, so a guard holds a
// process-wide re-entrant lock from entry to exit: a second export on another
// thread waits until the first has restored the font, and a nested guard on
// the same thread restores the values the outer one pinned. Either way the
// font the process had before is back when the last guard leaves.
#include "sitebook.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"

namespace vantiro::sitebook {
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

// Snapshot, then pin. Returns the (font, saved values) pair, or None when the
// font cannot be reached, read or set; a pin that fails part way is rolled
// back, so the font never stays half pinned.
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

py::object guard_enter(Call& c) {
    py::handle self = c[0];
    py::object lock = c.global("_FONT_PIN_LOCK");
    lock.attr("acquire")();
    self.attr("_lock") = lock;
    try {
        self.attr("_backup") = pin();
    } catch (...) {
        lock.attr("release")();
        throw;
    }
    return py::none();
}

py::object guard_exit(Call& c) {
    py::handle self = c[0];
    py::object lock = self.attr("_lock");
    try {
        py::object backup = self.attr("_backup");
        if (!backup.is_none()) restore(backup[py::int_(0)], backup[py::int_(1)]);
    } catch (...) {
        lock.attr("release")();
        throw;
    }
    lock.attr("release")();
    return py::bool_(false);
}

}  // namespace

void bind_font_pin(py::module_ m) {
    m.attr("_FONT_PIN_LOCK") = import_module("threading").attr("RLock")();
    py::object enter = Def(m, "__enter__", guard_enter)
                           .arg("self")
                           .qualname("_fixed_default_font.__enter__")
                           .doc("Pins the default font (name, size, family, scheme, colour).")
                           .make();
    py::object exit = Def(m, "__exit__", guard_exit)
                          .arg("self")
                          .arg("exc_type")
                          .arg("exc")
                          .arg("tb")
                          .qualname("_fixed_default_font.__exit__")
                          .doc("Restores the default font as it was at entry; errors pass on.")
                          .make();
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = py::str("_fixed_default_font");
    ns["__doc__"] = py::str("The workbook library's default font pinned for one scope.");
    ns["__enter__"] = enter;
    ns["__exit__"] = exit;
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    py::object base = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    py::object guard_type = type(py::str("_fixed_default_font"), py::make_tuple(base), ns);
    Def(m, "_fixed_default_font", [guard_type](Call&) -> py::object { return guard_type(); })
        .returns("ContextManager[None]")
        .doc("A guard that holds the workbook library's default font at Calibri 11 for one scope.")
        .bind();
}

}  // namespace vantiro::sitebook
