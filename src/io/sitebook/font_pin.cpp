// The workbook library's default font held at fixed values for one scope, as
// a context manager over the pin that gridbook's export holds as well: both
// take gridbook's process-wide re-entrant lock, bound here under the same name.
#include "sitebook.h"
#include "font_pin.h"

#include "vantiro/errors.h"
#include "vantiro/fork.h"
#include "vantiro/imports.h"
#include "vantiro/record.h"

namespace vantiro::sitebook {
namespace {

py::object guard_enter(Call& c) {
    py::handle self = c[0];
    py::object lock = c.global("_FONT_PIN_LOCK");
    py::object backup = enter_font_pin(lock);
    try {
        self.attr("_lock") = lock;
        self.attr("_backup") = backup;
    } catch (...) {
        leave_font_pin(lock, backup);
        throw;
    }
    return py::none();
}

py::object guard_exit(Call& c) {
    py::handle self = c[0];
    py::object lock = self.attr("_lock");
    py::object backup;
    try {
        backup = self.attr("_backup");
    } catch (...) {
        release_module_lock(lock);
        throw;
    }
    leave_font_pin(lock, backup);
    return py::bool_(false);
}

}  // namespace

void bind_font_pin(py::module_ m) {
    m.attr("_FONT_PIN_LOCK") = m.attr("gridbook").attr("_FONT_PIN_LOCK");
    free_font_pin_lock_in_forked_child(m);
    py::object guard_type =
        make_scope_class(m, "_fixed_default_font", "The workbook library's default font pinned for one scope.",
                         guard_enter, "Pins the default font (name, size, family, scheme, colour).", guard_exit,
                         "Restores the default font as it was at entry; errors pass on.");
    Def(m, "_fixed_default_font", [guard_type](Call&) -> py::object { return guard_type(); })
        .returns("ContextManager[None]")
        .doc("A guard that holds the workbook library's default font at Calibri 11 for one scope.")
        .bind();
}

}  // namespace vantiro::sitebook
