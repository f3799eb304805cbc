// The electronic-blackboard texts that a new project step starts with, and
// those a photo takes over from its step.
#include "project_steps.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/interpreter.h"

namespace vantiro::procedures {
namespace {

// The fields copied from the step, else from the photo, unchanged.
const char* const kInherited[] = {"bb_title",    "bb_work_type", "bb_station",  "bb_contractor",
                                  "bb_inspector", "bb_material", "bb_spec",     "bb_quantity",
                                  "bb_supplier", "bb_design_dim", "bb_sketch_path"};

// Fills all twelve keys on every path; those that neither the project nor the arguments supply
// start as empty text.
py::object blackboard_fields(Call& c) {
    py::handle project = c.arg("project"), step_name = c.arg("step_name");
    py::handle work_type = c.arg("work_type"), kind = c.arg("kind");
    py::str empty("");
    // The board type is decided before the project is looked at.
    bool material = py_equal(kind, item_at(c.global("CATEGORY_KINDS"), 3));

    py::dict row;
    row["bb_title"] = or_else(vantiro::getattr(project, "name", empty), empty);
    // The caller's work type wins; the project's own is read only when none was given.
    if (truthy(work_type))
        row["bb_work_type"] = work_type;
    else
        row["bb_work_type"] = or_else(vantiro::getattr(project, "work_type", empty), empty);
    row["bb_status"] = or_else(step_name, empty);
    row["bb_station"] = empty;
    row["bb_date"] = empty;
    row["bb_contractor"] = or_else(vantiro::getattr(project, "contractor", empty), empty);
    row["bb_inspector"] = empty;
    // Only a kind equal to the entry at index 3 of CATEGORY_KINDS gives a material board; every
    // other kind gives the standard one.
    row["bb_board_type"] = py::str(material ? "material" : "standard");
    row["bb_material"] = empty;
    row["bb_spec"] = empty;
    row["bb_quantity"] = empty;
    row["bb_supplier"] = empty;
    return std::move(row);
}

// The step's value when set, else the photo's own (even when that is empty).
py::object inherited(py::handle step, py::handle photo, const char* name) {
    // Truthiness decides, so None and empty text both count as not set, and the photo is read only
    // in that case.
    py::object value = vantiro::getattr(step, name);
    return truthy(value) ? value : vantiro::getattr(photo, name);
}

// Builds the row from the step first and turns to the photo field by field. Status and board type
// are the exceptions: they never come from the photo.
py::object step_blackboard_for_photo(Call& c) {
    py::handle step = c.arg("step"), photo = c.arg("photo");
    py::str empty("");
    py::dict row;
    row["bb_title"] = inherited(step, photo, "bb_title");
    row["bb_work_type"] = inherited(step, photo, "bb_work_type");
    // What the photo shows is the step's, never the photo's own.
    py::object status = vantiro::getattr(step, "bb_status");
    // A step without a status text shows its name, matching blackboard_fields, which starts
    // bb_status from the step name.
    row["bb_status"] = truthy(status) ? status : vantiro::getattr(step, "name");
    row["bb_station"] = inherited(step, photo, "bb_station");

    // The date has a longer chain than inherited offers: the step's date, the photo's date, the
    // day the photo was taken, then empty text.
    py::object date = vantiro::getattr(step, "bb_date");
    if (!truthy(date)) date = vantiro::getattr(photo, "bb_date");
    if (!truthy(date)) {
        py::object taken_at = vantiro::getattr(photo, "taken_at");
        if (truthy(taken_at)) {
            // The date part of an ISO date-time: its first ten characters.
            py::object upto = py::reinterpret_steal<py::object>(PySlice_New(Py_None, py::int_(10).ptr(), Py_None));
            // These are raw C API calls: null means that a Python error is pending, so each result
            // is tested before it is used.
            if (!upto) throw_current();
            // Same as taken_at[:10] in Python: "2024-05-17T09:30:00" gives "2024-05-17", and a
            // shorter text comes back whole.
            PyObject* head = PyObject_GetItem(taken_at.ptr(), upto.ptr());
            if (head == nullptr) throw_current();
            // PyObject_GetItem returns a new reference; steal takes it over, where borrow would
            // add a second one and leak the object.
            date = py::reinterpret_steal<py::object>(head);
        } else {
            date = empty;
        }
    }
    row["bb_date"] = date;
    row["bb_contractor"] = inherited(step, photo, "bb_contractor");
    row["bb_inspector"] = inherited(step, photo, "bb_inspector");
    py::object board = vantiro::getattr(step, "bb_board_type");
    row["bb_board_type"] = truthy(board) ? board : py::str("standard");
    // Starts at bb_material, index 5, because the first five names were written one by one above,
    // with status, date and board type between them. Adding a name before bb_material in
    // kInherited shifts this start, so the 5 must change with it.
    for (std::size_t i = 5; i < std::size(kInherited); ++i)
        row[kInherited[i]] = inherited(step, photo, kInherited[i]);
    return std::move(row);
}

}  // namespace

// Python's seq[index]: a negative index counts from the end of a list or tuple, and one out of
// range raises the Python error through throw_current. The caller owns the returned reference.
py::object item_at(py::handle seq, long index) {
    py::int_ i(index);
    PyObject* r = PyObject_GetItem(seq.ptr(), i.ptr());
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(r);
}

void bind_blackboard(py::module_ m) {
    // Shared as the default of work_type and kind, so a caller may leave both out; the work type
    // then comes from the project.
    py::str empty("");
    Def(m, "blackboard_fields", blackboard_fields)
        .arg("project")
        .arg("step_name")
        .arg("work_type", nullptr, empty)
        .arg("kind", nullptr, empty)
        .doc("The electronic-blackboard fields of a new project step, from its project, step name, work type and kind.")
        .bind();
    Def(m, "step_blackboard_for_photo", step_blackboard_for_photo).arg("step").arg("photo")
        .doc("The blackboard fields a photo of the step shows: the step's values where set, else the photo's own.")
        .bind();
}

}  // namespace vantiro::procedures
