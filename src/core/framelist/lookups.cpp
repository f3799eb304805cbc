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

// Attribute names made once per call: every step visited reads two or three.
struct Names {
    py::object key = intern("key"), name = intern("name"), work_type = intern("work_type");
    py::object steps = intern("steps"), phase = intern("phase"), kind = intern("kind");

    static py::object intern(const char* text) { return steal(PyUnicode_InternFromString(text)); }
};

py::object attr(py::handle obj, const py::object& name) { return steal(PyObject_GetAttr(obj.ptr(), name.ptr())); }

// Calls fn(item) for each item of `seq`, each held by a strong reference while
// fn runs; a tuple or list is read in place instead of through an iterator.
template <typename Fn>
void each(py::handle seq, Fn&& fn) {
    py::object fast = steal(PySequence_Fast(seq.ptr(), "expected an iterable"));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.ptr()); ++i) {
        py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(fast.ptr(), i));
        if (!fn(item)) break;
    }
}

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
    Names n;
    py::handle wanted = c.arg("template"), name = c.arg("name");
    py::object template_key = py::reinterpret_borrow<py::object>(wanted);
    each(templates, [&](const py::object& t) {
        py::object key = attr(t, n.key);
        if (!py_equal(wanted, key) && !py_equal(wanted, attr(t, n.name))) return true;
        template_key = key;
        return false;
    });
    return planned(c, template_key, name);
}

py::object diagram_by_step(Call& c) {
    py::handle work_type = c.arg("work_type"), name = c.arg("name"), phase = c.arg("phase"), kind = c.arg("kind");
    bool any_work = !given(work_type), any_phase = !given(phase), any_kind = !given(kind);
    py::object templates = builtin_templates(c);
    Names n;
    py::set keys;
    each(templates, [&](const py::object& t) {
        if (!any_work && !py_equal(work_type, attr(t, n.work_type))) return true;
        each(attr(t, n.steps), [&](const py::object& step) {
            if (py_equal(attr(step, n.name), name) && (any_phase || py_equal(attr(step, n.phase), phase)) &&
                (any_kind || py_equal(attr(step, n.kind), kind)))
                keys.add(planned(c, attr(t, n.key), name));
            return true;
        });
        return true;
    });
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
