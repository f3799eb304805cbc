// Project steps: copying a template's steps into a project, the row of a
// material-inspection step, and a step's sketch image. Every write goes
// through one named operation of the host's store or sketch module.
#include "project_steps.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/interpreter.h"

#include <vector>

namespace vantiro::procedures {
namespace {

// Follows one pattern throughout: look up and check first, prepare the new data, write to the
// store, and release a sketch only when the step no longer refers to it. Failed lookups and blank
// names raise a ValueError with one of the messages below, except where a missing step is an
// accepted outcome. Row building merges in the result of blackboard_fields, which is fetched from
// the module by name at call time, as is the sketches module.
const char* const kNoTemplate = "テンプレートが見つかりません";
const char* const kNoProject = "プロジェクトが見つかりません";
const char* const kNoMaterial = "品名が空です";
const char* const kNoStep = "工程が見つかりません";
const char* const kMaterialNote = "品名・規格のラベルやミルシートの文字が読める距離・角度で。数量が分かる引きの1枚も";

// `(value or "").strip()`
py::object trimmed(py::handle value) { return strip(or_else(value, py::str(""))); }

// Returns the number of rows added. A template without steps gives 0, yet with replace set it
// still removes the project's existing steps.
py::object apply_template(Call& c) {
    py::handle db = c.arg("db"), project_id = c.arg("project_id");
    py::handle template_id = c.arg("template_id"), replace = c.arg("replace");
    // Both ids must be whole numbers before the store is asked anything.
    to_int(project_id);
    to_int(template_id);

    py::object tpl = db.attr("get_template")(to_int(template_id));
    if (tpl.is_none()) raise_value(kNoTemplate);
    py::object project = db.attr("get_project")(to_int(project_id));
    if (project.is_none()) raise_value(kNoProject);

    // Read the template and build every row before touching the project's
    // steps, so that a failure here leaves them as they were.
    py::object tpl_id = tpl.attr("id");
    py::object tpl_name = tpl.attr("name");
    py::list rows;
    for (py::handle st : db.attr("list_template_steps")(tpl_id)) {
        py::object name = st.attr("name");
        py::object phase = st.attr("phase");
        py::object kind = st.attr("kind");
        py::object work_type = st.attr("work_type");
        // A stored step may leave its work type empty and then takes the template's. This has to
        // be settled before blackboard_fields is called, which receives the resulting value.
        if (!truthy(work_type)) work_type = tpl.attr("work_type");
        py::dict row;
        row["project_id"] = to_int(project_id);
        row["template_id"] = tpl_id;
        row["template_name"] = tpl_name;
        row["seq"] = py::none();  // numbered once the base is known
        row["name"] = name;
        row["phase"] = phase;
        row["kind"] = kind;
        row["work_type"] = work_type;
        row["required_count"] = st.attr("required_count");
        row["required"] = st.attr("required");
        row["note"] = st.attr("note");
        // Merged last, so a key returned here overrides one of the same name set above.
        row.attr("update")(c.global("blackboard_fields")(project, name, work_type, py::arg("kind") = kind));
        rows.append(row);
    }

    // Old steps go before the sweep, so the sketch module works on a store that no longer holds
    // them, and before the new rows are inserted, so those are not deleted with them.
    if (truthy(replace)) {
        db.attr("delete_project_steps")(to_int(project_id));
        c.global("sketches").attr("sweep_project")(db, to_int(project_id));
    }
    // Read after the optional deletion, so that the numbering follows what is left in the project.
    py::object base = db.attr("max_project_step_seq")(to_int(project_id));
    Py_ssize_t position = 0;
    // Numbers run on from the base: with a base of 7, three rows get 8, 9 and 10, and position
    // ends at 3, the value returned.
    for (py::handle row : held_items(rows)) row["seq"] = base + py::int_(++position);
    db.attr("insert_project_steps")(rows);
    return py::int_(position);
}

// Only builds the row and leaves inserting it to the caller. Surrounding blanks are stripped from
// the material first, so a name made of blanks alone is refused before the project is looked up.
py::object material_step_row(Call& c) {
    py::handle db = c.arg("db"), project_id = c.arg("project_id");
    py::object material = trimmed(c.arg("material"));
    if (!truthy(material)) raise_value(kNoMaterial);
    py::object project = db.attr("get_project")(to_int(project_id));
    if (project.is_none()) raise_value(kNoProject);
    py::object name = py::str("材料検収（") + material + py::str("）");
    // Index 3 is the position that the catalogue aliases call _ZAI, and index 1 of the phases
    // below is _DURING; reordering the host's sequences would change what this row means.
    py::object material_kind = item_at(c.global("CATEGORY_KINDS"), 3);

    py::dict row;
    row["project_id"] = to_int(project_id);
    // The number is not reserved: two rows built before either is inserted get the same seq.
    row["seq"] = db.attr("max_project_step_seq")(to_int(project_id)) + py::int_(1);
    row["name"] = name;
    row["phase"] = item_at(c.global("CATEGORY_PHASES"), 1);
    row["kind"] = material_kind;
    row["required_count"] = py::int_(1);
    row["required"] = py::int_(1);
    row["note"] = py::str(kMaterialNote);
    row.attr("update")(c.global("blackboard_fields")(project, name, py::arg("kind") = material_kind));
    // These four are set after the merge so that the caller's values win over any that
    // blackboard_fields returns. An omitted or None value ends up as an empty string.
    row["bb_material"] = material;
    row["bb_spec"] = trimmed(c.arg("spec"));
    row["bb_quantity"] = trimmed(c.arg("quantity"));
    row["bb_supplier"] = trimmed(c.arg("supplier"));
    return std::move(row);
}

// Calls `sketches.release(db, path)`.
void release(Call& c, py::handle db, py::handle path) { c.global("sketches").attr("release")(db, path); }

// The new image is imported before the step is changed, and the old one is released only after the
// update has succeeded. A failed update thus leaves the previous sketch alone and gives back just
// the new one.
py::object set_step_sketch(Call& c) {
    py::handle db = c.arg("db"), step_id = c.arg("step_id"), src_path = c.arg("src_path");
    py::object step = db.attr("get_project_step")(to_int(step_id));
    if (step.is_none()) raise_value(kNoStep);
    py::object previous = step.attr("bb_sketch_path");
    py::object fresh = c.global("sketches").attr("import_sketch")(step.attr("project_id"), src_path);
    try {
        db.attr("update_project_step")(step.attr("id"), py::arg("bb_sketch_path") = fresh);
    } catch (py::error_already_set& failure) {
        // The step never took the new sketch: give it back, then report the failure.
        try {
            release(c, db, fresh);
        } catch (py::error_already_set& also) {
            // As the interpreter would: the release failure carries the update failure as its context.
            PyException_SetContext(also.value().ptr(), failure.value().inc_ref().ptr());
            // Rethrows the release failure, the exception of the innermost handler; the update
            // failure travels along as its context. Setting the context consumes a reference,
            // hence the added one.
            throw;
        }
        // Reached when the release worked, so the caller sees the original update failure.
        throw;
    } catch (...) {
        // Covers C++ exceptions that do not come from Python, which would otherwise leave the
        // imported sketch without an owner.
        release(c, db, fresh);
        throw;
    }
    release(c, db, previous);
    return fresh;
}

// Returns True only when a sketch was removed; a missing step or an empty path gives False without
// any write. The path is blanked in the store first, so the step never points at a sketch already
// released.
py::object clear_step_sketch(Call& c) {
    py::handle db = c.arg("db"), step_id = c.arg("step_id");
    py::object step = db.attr("get_project_step")(to_int(step_id));
    if (step.is_none()) return py::bool_(false);
    py::object path = step.attr("bb_sketch_path");
    if (!truthy(path)) return py::bool_(false);
    db.attr("update_project_step")(step.attr("id"), py::arg("bb_sketch_path") = py::str(""));
    release(c, db, path);
    return py::bool_(true);
}

py::object delete_step(Call& c) {
    py::handle db = c.arg("db"), step_id = c.arg("step_id");
    py::object step = db.attr("get_project_step")(to_int(step_id));
    // The path has to be read before the deletion, after which the step can no longer be fetched.
    // A missing step leaves it null, which the check below tells apart from an empty path; the
    // delete call is made either way.
    py::object path = step.is_none() ? py::object() : step.attr("bb_sketch_path");
    db.attr("delete_project_step")(to_int(step_id));
    if (path && truthy(path)) release(c, db, path);
    return py::none();
}

}  // namespace

void bind_step_rows(py::module_ m) {
    py::str empty("");
    Def(m, "set_step_sketch", set_step_sketch).arg("db").arg("step_id").arg("src_path")
        .doc("Takes in a sketch image for the step's blackboard, releasing the sketch it replaces.")
        .bind();
    Def(m, "clear_step_sketch", clear_step_sketch).arg("db").arg("step_id")
        .doc("Removes the step's blackboard sketch and releases its file.")
        .bind();
    Def(m, "delete_step", delete_step).arg("db").arg("step_id")
        .doc("Deletes a project step and releases its sketch.")
        .bind();
    Def(m, "material_step_row", material_step_row)
        .arg("db")
        .arg("project_id")
        .arg("material")
        .arg("spec", nullptr, empty)
        .arg("quantity", nullptr, empty)
        .arg("supplier", nullptr, empty)
        .doc("The row of a material-inspection step for the named material, ready to insert into the project.")
        .bind();
    Def(m, "apply_template", apply_template)
        .arg("db")
        .arg("project_id")
        .arg("template_id")
        .arg("replace", nullptr, py::bool_(false))
        .doc("Copies a template's steps into a project, after its steps or in their place; returns how many were added.")
        .bind();
}

// The functions in bind_step_rows need blackboard_fields when they are called, not while they are
// being bound.
void bind_project_steps(py::module_ m) {
    bind_blackboard(m);
    bind_step_rows(m);
    bind_step_status(m);
    bind_summaries(m);
}

}  // namespace vantiro::procedures
