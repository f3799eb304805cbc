// Lookup of a built-in template and the versioned installation of the
// catalogue into the host store.
#include "procedures.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/interpreter.h"

#include <vector>

namespace vantiro::procedures {
namespace {

const char* const kVersionKey = "builtin_templates_version";

py::object builtin_template(Call& c) {
    py::object templates = c.global("BUILTIN_TEMPLATES");
    for (py::handle t : templates)
        if (py_equal(t.attr("key"), c[0])) return py::reinterpret_borrow<py::object>(t);
    return py::none();
}

py::dict step_row(py::handle name, py::handle phase, py::handle kind, py::handle work_type,
                  py::handle required_count, py::handle required, py::handle note) {
    py::dict row;
    row["name"] = name;
    row["phase"] = phase;
    row["kind"] = kind;
    row["work_type"] = work_type;
    row["required_count"] = required_count;
    row["required"] = required;
    row["note"] = note;
    return row;
}

// Row of a catalogue step: work type from the catalogue template, required as 1 or 0.
py::dict catalogue_row(py::handle step, py::handle template_spec) {
    return step_row(step.attr("name"), step.attr("phase"), step.attr("kind"), template_spec.attr("work_type"),
                    step.attr("required_count"), py::int_(truthy(step.attr("required")) ? 1 : 0),
                    step.attr("note"));
}

// Where a catalogue step joins the stored rows: after the last row named like
// its nearest earlier catalogue step, else before the first row named like its
// nearest later one, else at the end.
std::size_t insertion_point(const py::list& rows, const std::vector<py::object>& names, std::size_t at) {
    auto rows_named = [&](const py::object& name, bool last) -> long {
        long found = -1;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (py_equal(rows[r]["name"], name)) {
                found = static_cast<long>(r);
                if (!last) break;
            }
        }
        return found;
    };
    for (std::size_t j = at; j-- > 0;) {
        long r = rows_named(names[j], true);
        if (r >= 0) return static_cast<std::size_t>(r) + 1;
    }
    for (std::size_t j = at + 1; j < names.size(); ++j) {
        long r = rows_named(names[j], false);
        if (r >= 0) return static_cast<std::size_t>(r);
    }
    return rows.size();
}

py::object add_builtin_steps(Call& c) {
    py::handle db = c.arg("db"), stored = c.arg("stored");
    py::object added = c.global("BUILTIN_ADDED_STEPS");
    py::list versions;
    for (py::handle v : added)
        if (py::reinterpret_borrow<py::object>(v) > py::reinterpret_borrow<py::object>(stored))
            versions.append(v);
    versions.attr("sort")();
    long inserted = 0;
    py::str builtin("builtin");
    for (py::handle version : held_items(versions)) {
        py::object by_key = added[version];
        py::object stored_templates = db.attr("list_templates")();
        for (py::handle t : stored_templates) {
            py::object key = or_else(t.attr("builtin_key"), py::str(""));
            py::object names = by_key.attr("get")(key);
            py::object spec = c.global("builtin_template")(key);
            if (!truthy(names) || spec.is_none() || !py_equal(t.attr("source"), builtin)) continue;
            py::object template_id = t.attr("id");
            py::list rows;
            for (py::handle s : db.attr("list_template_steps")(template_id))
                rows.append(step_row(s.attr("name"), s.attr("phase"), s.attr("kind"), s.attr("work_type"),
                                     s.attr("required_count"), s.attr("required"), s.attr("note")));
            std::vector<py::object> steps, step_names;
            for (py::handle s : spec.attr("steps")) {
                steps.push_back(py::reinterpret_borrow<py::object>(s));
                step_names.push_back(s.attr("name"));
            }
            for (py::handle name : names) {
                std::size_t at = steps.size();
                for (std::size_t i = 0; i < steps.size(); ++i)
                    if (py_equal(step_names[i], name)) { at = i; break; }
                if (at == steps.size()) continue;
                bool present = false;
                for (py::handle row : held_items(rows))
                    if (py_equal(row["name"], name)) { present = true; break; }
                if (present) continue;
                std::size_t pos = insertion_point(rows, step_names, at);
                rows.insert(pos, catalogue_row(steps[at], spec));
                ++inserted;
            }
            db.attr("replace_template_steps")(template_id, rows);
        }
    }
    return py::int_(inserted);
}

// Names of the steps that the additions of versions above `stored` give the
// template `key`: all that an upgrade from `stored` may have put into a
// template it had only just created when it was interrupted.
py::set names_added_after(Call& c, py::handle stored, py::handle key) {
    py::set names;
    py::object added = c.global("BUILTIN_ADDED_STEPS");
    for (py::handle v : added) {
        if (!(py::reinterpret_borrow<py::object>(v) > py::reinterpret_borrow<py::object>(stored))) continue;
        py::object listed = added[v].attr("get")(key, py::tuple());
        for (py::handle name : listed) names.add(name);
    }
    return names;
}

// A built-in template that this call would create but finds stored: an
// earlier call created it and failed before its steps were stored (a full
// disk, a lost connection). When it holds none of its catalogue steps, apart
// from additions that the upgrade has just inserted, it gets them all now;
// a template with steps of its own is left as it is.
void fill_interrupted(Call& c, py::handle db, py::handle spec, const std::vector<py::object>& template_ids,
                      py::handle stored_version) {
    py::object expected = stored_version.is_none() ? py::object(py::set())
                                                   : py::object(names_added_after(c, stored_version, spec.attr("key")));
    for (const py::object& template_id : template_ids) {
        bool only_additions = true;
        for (py::handle s : db.attr("list_template_steps")(template_id)) {
            py::object name = s.attr("name");
            int found = PySet_Contains(expected.ptr(), name.ptr());
            if (found < 0) throw_current();
            if (found == 0) {
                only_additions = false;
                break;
            }
        }
        if (!only_additions) continue;
        py::list rows;
        for (py::handle step : spec.attr("steps")) rows.append(catalogue_row(step, spec));
        db.attr("replace_template_steps")(template_id, rows);
    }
}

py::object ensure_builtin_templates(Call& c) {
    py::handle db = c[0];
    py::str key(kVersionKey);
    py::object current = to_str(c.global("BUILTIN_VERSION"));
    py::object stored = db.attr("get_meta")(key);
    if (py_equal(stored, current)) return py::int_(0);

    bool restricted = false;
    py::set allowed;
    py::object version = py::none();
    if (PyUnicode_Check(stored.ptr()) && truthy(stored.attr("isdigit")())) {
        version = to_int(stored);
        c.global("_add_builtin_steps")(db, version);
        restricted = true;
        py::object added = c.global("BUILTIN_ADDED_TEMPLATES");
        for (py::handle v : added)
            if (py::reinterpret_borrow<py::object>(v) > version)
                for (py::handle k : added[v]) allowed.add(k);
    }
    py::set present;
    py::dict builtin_ids;   // key -> ids of the stored built-in templates that carry it
    py::str builtin("builtin");
    for (py::handle t : db.attr("list_templates")()) {
        py::object k = t.attr("builtin_key");
        if (!truthy(k)) continue;
        present.add(k);
        if (py_equal(t.attr("source"), builtin))
            builtin_ids.attr("setdefault")(k, py::list()).attr("append")(t.attr("id"));
    }
    long created = 0;
    py::object create_template = db.attr("create_template");
    py::object replace_steps = db.attr("replace_template_steps");
    for (py::handle spec : c.global("BUILTIN_TEMPLATES")) {
        py::object k = spec.attr("key");
        if (restricted && !allowed.contains(k)) continue;
        if (present.contains(k)) {
            std::vector<py::object> ids;
            for (py::handle id : builtin_ids.attr("get")(k, py::tuple()))
                ids.push_back(py::reinterpret_borrow<py::object>(id));
            fill_interrupted(c, db, spec, ids, version);
            continue;
        }
        py::object template_id = create_template(
            py::arg("name") = spec.attr("name"), py::arg("work_type") = spec.attr("work_type"),
            py::arg("source") = "builtin", py::arg("description") = spec.attr("description"),
            py::arg("builtin_key") = k);
        py::list rows;
        for (py::handle step : spec.attr("steps")) rows.append(catalogue_row(step, spec));
        replace_steps(template_id, rows);
        ++created;
    }
    db.attr("set_meta")(key, current);
    return py::int_(created);
}

}  // namespace

void bind_install(py::module_ m) {
    Def(m, "builtin_template", builtin_template).arg("key", "str").returns("Optional[TemplateSpec]")
        .doc("The built-in catalogue template with this key, or None.")
        .bind();
    Def(m, "_add_builtin_steps", add_builtin_steps)
        .arg("db", "Database")
        .arg("stored", "int")
        .returns("int")
        .bind();
    Def(m, "ensure_builtin_templates", ensure_builtin_templates).arg("db", "Database").returns("int")
        .doc("Installs the built-in templates in the host store or upgrades an older catalogue; returns how many were created.")
        .bind();
}

}  // namespace vantiro::procedures
