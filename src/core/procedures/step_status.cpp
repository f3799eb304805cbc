// StepStatus, one step with the photos assigned to it, and evaluate, which
// pairs a project's steps with its photos. The derived fields are computed
// on every read from the record's current step and count.
#include "project_steps.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/interpreter.h"
#include "vantiro/record.h"

namespace vantiro::procedures {
namespace {

// Matches photos to steps and works out how far each step has been shot. evaluate groups photo ids
// by step and makes one StepStatus per step; the getters then build on each other, from
// required_count and taken to shortage, then level, then label. Each reads its inputs as
// attributes of the record, so a property redefined in a subclass also affects the ones that
// depend on it. A required count that is absent, empty or below 1 is treated as 1.
py::object required_count(Call& c) {
    py::object step = vantiro::getattr(c[0], "step");
    py::object count = vantiro::getattr(step, "required_count", py::int_(1));
    if (!truthy(count)) count = py::int_(1);
    py::object n = to_int(count);
    return n > py::int_(1) ? n : py::int_(1);
}

// A step without this attribute counts as required, whereas one that has it set to 0 or None does
// not.
py::object is_required(Call& c) {
    return py::bool_(truthy(vantiro::getattr(vantiro::getattr(c[0], "step"), "required", py::bool_(true))));
}

py::object skipped(Call& c) {
    return py::bool_(truthy(vantiro::getattr(vantiro::getattr(c[0], "step"), "skipped", py::bool_(false))));
}

// Surplus photos do not make the result negative: 3 needed and 1 taken gives 2, while 3 needed and
// 5 taken gives 0.
py::object shortage(Call& c) {
    py::object diff = vantiro::getattr(c[0], "required_count") - vantiro::getattr(c[0], "taken");
    return diff > py::int_(0) ? diff : py::int_(0);
}

// The order of the tests decides the result. Skipped wins even when photos exist, and an optional
// step with 1 of 2 photos is "optional", not "short". A required step with 0 of 2 is "missing" and
// with 1 of 2 "short".
const char* level_of(py::handle self) {
    if (truthy(vantiro::getattr(self, "skipped"))) return "skip";
    if (py_equal(vantiro::getattr(self, "shortage"), py::int_(0))) return "ok";
    if (!truthy(vantiro::getattr(self, "is_required"))) return "optional";
    if (py_equal(vantiro::getattr(self, "taken"), py::int_(0))) return "missing";
    return "short";
}

py::object level(Call& c) { return py::str(level_of(c[0])); }

struct Label {
    const char* level;
    const char* text;
};
// Has to cover every string that level_of returns, because label raises a KeyError for a level it
// does not find here.
const Label kLabels[] = {
    {"ok", "OK"},
    {"skip", "該当なし"},
    {"short", "枚数不足"},
    {"missing", "未撮影"},
    {"optional", "任意・未撮影"},
};

py::object label(Call& c) {
    py::object lv = vantiro::getattr(c[0], "level");
    for (const Label& l : kLabels)
        if (py_equal(lv, py::str(l.level))) return py::str(l.text);
    // Only a level outside the table gets here (a subclass that redefines it).
    PyErr_SetObject(PyExc_KeyError, lv.ptr());
    // Turns the KeyError just set into a C++ exception and does not come back, so no return
    // follows.
    throw_current();
}

// Results keep the order of steps and include those without photos. Photos with no step_id are
// passed over, and those whose step is not in the list are grouped but appear in no result.
py::object evaluate(Call& c) {
    py::handle steps = c.arg("steps"), photos = c.arg("photos");
    py::dict by_step;
    for (py::handle photo : photos) {
        py::object step_id = vantiro::getattr(photo, "step_id", py::none());
        if (step_id.is_none()) continue;
        // Converted to an integer just like the step ids below, so that both sides of the lookup
        // use the same kind of key.
        py::object key = to_int(step_id);
        py::object ids = by_step.attr("setdefault")(key, py::list());
        ids.attr("append")(to_int(vantiro::getattr(photo, "id", py::int_(0))));
    }
    py::object step_status = c.global("StepStatus");
    py::list result;
    for (py::handle step : steps) {
        py::object key = to_int(vantiro::getattr(step, "id", py::int_(0)));
        // The lookup returns null both for an absent key and for an error, so the error flag has
        // to be checked. A key that is found yields a borrowed reference, hence the borrow below.
        PyObject* found = PyDict_GetItemWithError(by_step.ptr(), key.ptr());
        if (found == nullptr && PyErr_Occurred()) throw_current();
        // A step without photos gets a new empty list; steps with equal ids are handed the same
        // list.
        py::object ids = found ? py::reinterpret_borrow<py::object>(found) : py::list();
        result.append(step_status(py::arg("step") = step, py::arg("taken") = py::int_(py::len(ids)),
                                  py::arg("photo_ids") = ids));
    }
    return std::move(result);
}

}  // namespace

void bind_step_status(py::module_ m) {
    py::object property = py::module_::import("builtins").attr("property");
    struct Derived {
        const char* name;
        Impl impl;
        const char* doc;
    };
    const Derived derived[] = {
        {"required_count", required_count, "How many photos the step needs."},
        {"is_required", is_required, "Whether the step must be shot."},
        {"skipped", skipped, "Whether the step is marked as not applicable."},
        {"shortage", shortage, "How many photos the step still lacks."},
        {"level", level, "The step's state: ok, skip, short, missing or optional."},
        {"label", label, "The Japanese label of the step's state."},
    };
    RecordOptions options;
    options.dataclass_fn = m.attr("dataclass");
    options.field_fn = m.attr("field");
    for (const Derived& d : derived) {
        // Uses make to obtain the function itself, which goes into a property of the class; the
        // qualified name shows it as a member of StepStatus.
        py::object getter = Def(m, d.name, d.impl)
                                 .arg("self")
                                 .qualname(std::string("StepStatus.") + d.name)
                                 .doc(d.doc)
                                 .make();
        // The property has only a getter, so assigning to a derived value raises an
        // AttributeError.
        options.extra.append(py::make_tuple(d.name, property(getter)));
    }
    // The list type is handed over in place of a list, as dataclasses refuse a list as a default
    // value, which all instances would share.
    py::object list_type = py::reinterpret_borrow<py::object>((PyObject*)&PyList_Type);
    m.attr("StepStatus") = make_record(m, "StepStatus",
                                       {{"step", "object", std::nullopt, {}},
                                        {"taken", "int", py::int_(0), {}},
                                        {"photo_ids", "list[int]", std::nullopt, list_type}},
                                       options);

    Def(m, "evaluate", evaluate).arg("steps").arg("photos")
        .doc("The shooting status of each step: the photos taken for it, how many are still needed and its level.")
        .bind();
}

}  // namespace vantiro::procedures
