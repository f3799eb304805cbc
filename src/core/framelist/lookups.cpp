// diagram_for and diagram_by_step: plain lookups over the catalogue as the
// procedures module holds it and STEP_DIAGRAMS as the module holds it, both
// read at the moment of the call.
#include "framelist.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

namespace vantiro::framelist {
namespace {

py::object builtin_templates(Call& c) {
    return vantiro::getattr(import_from_package(c.globals, "procedures"), "BUILTIN_TEMPLATES");
}

// STEP_DIAGRAMS.get(template, {}).get(name, "")
py::object planned(Call& c, py::handle template_key, py::handle name) {
    py::object steps = c.global("STEP_DIAGRAMS").attr("get")(template_key, py::dict());
    return steps.attr("get")(name, py::str(""));
}

bool given(py::handle v) { return truthy(v); }   // "" and None both mean "any"

py::object diagram_for(Call& c) {
    py::object templates = builtin_templates(c);
    py::object template_key = py::reinterpret_borrow<py::object>(c[0]);
    for (py::handle t : templates) {
        py::object key = vantiro::getattr(t, "key");
        if (py_equal(c[0], key) || py_equal(c[0], vantiro::getattr(t, "name"))) {
            template_key = key;
            break;
        }
    }
    return planned(c, template_key, c[1]);
}

py::object diagram_by_step(Call& c) {
    py::handle work_type = c[0], name = c[1], phase = c[2], kind = c[3];
    py::object templates = builtin_templates(c);
    py::set keys;
    for (py::handle t : templates) {
        if (given(work_type) && !py_equal(work_type, vantiro::getattr(t, "work_type"))) continue;
        py::object key;   // read once a step of this template fits
        for (py::handle step : vantiro::getattr(t, "steps")) {
            if (!py_equal(vantiro::getattr(step, "name"), name)) continue;
            if (given(phase) && !py_equal(vantiro::getattr(step, "phase"), phase)) continue;
            if (given(kind) && !py_equal(vantiro::getattr(step, "kind"), kind)) continue;
            if (!key) key = vantiro::getattr(t, "key");
            keys.add(planned(c, key, name));
        }
    }
    if (PySet_Discard(keys.ptr(), py::str("").ptr()) < 0) throw_current();
    if (py::len(keys) != 1) return py::str("");
    return py::reinterpret_borrow<py::object>(*keys.begin());
}

}  // namespace

void bind_lookups(py::module_ m) {
    Def(m, "diagram_for", diagram_for)
        .arg("template", "str")
        .arg("name", "str")
        .returns("str")
        .doc("The diagram key planned for step `name` of a built-in template (key or display name); \"\" when none.")
        .bind();
    py::str empty("");
    Def(m, "diagram_by_step", diagram_by_step)
        .arg("work_type", "str")
        .arg("name", "str")
        .arg("phase", "str", empty)
        .arg("kind", "str", empty)
        .returns("str")
        .doc("The one diagram key of the built-in steps that fit; \"\" when they have none or several.")
        .bind();
}

}  // namespace vantiro::framelist
