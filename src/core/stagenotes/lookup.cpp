// What the host and the shooting guide call: a template's whole document,
// one step's record with its cited sources, and criteria split by basis.
#include "stagenotes.h"

#include "vantiro/errors.h"
#include "vantiro/interpreter.h"

namespace vantiro::stagenotes {
namespace {

// Archive in a packaged build that has the archive, or lacks the notes folder.
bool use_archive(Call& c) {
    if (!packaged(c)) return false;
    py::object path = c.global("os").attr("path");
    return truthy(path.attr("exists")(c.global("ARCHIVE_PATH"))) ||
           !truthy(path.attr("isdir")(c.global("DETAIL_DIR")));
}

py::object from_archive(Call& c, py::handle key) {
    if (truthy(c.global("archive_problem")())) return py::none();
    // The format check builds the document anew: nothing memoised leaves.
    return use_archive_entry(c, key, [&](py::handle entry) { return c.global("_validate")(entry, key); });
}

py::object from_folder(Call& c, py::handle key) {
    // `key` passed _template_key: letters, digits and underscores only, so
    // the file name stays inside the notes folder.
    py::object file = c.global("os").attr("path").attr("join")(c.global("DETAIL_DIR"), py::str(key) + py::str(".json"));
    try {
        auto [modified, size] = file_status(c, file);
        if (compare(size, c.global("MAX_BYTES"), Py_GT)) return py::none();
        py::object doc = c.global("_read")(file, key, modified, size);
        return copy_tree(c, doc);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_OSError) || e.matches(PyExc_ValueError)) return py::none();
        throw;
    }
}

py::object load(Call& c) {
    py::object key = c.global("_template_key")(c[0]);
    if (key.is_none()) return py::none();
    return use_archive(c) ? from_archive(c, key) : from_folder(c, key);
}

py::object rows_of(py::handle record, const char* table) {
    py::object rows = record.attr("get")(table);
    return rows.is_none() ? py::list() : rows;
}

py::object detail_for(Call& c) {
    py::handle template_key = c.arg("template_key"), step_name = c.arg("step_name");
    if (!PyUnicode_Check(step_name.ptr())) return py::none();
    py::object doc = c.global("load")(template_key);
    if (doc.is_none()) return py::none();
    py::object record = doc["steps"].attr("get")(step_name);
    if (record.is_none() || !truthy(record)) return py::none();

    py::set cited;
    for (const char* table : {"procedure", "criteria"}) {
        for (py::handle row : rows_of(record, table)) {
            py::object ids = py::reinterpret_borrow<py::object>(row).attr("get")("source");
            if (ids.is_none()) continue;
            for (py::handle id : ids) cited.add(id);
        }
    }
    py::list sources;
    for (py::handle source_ref : doc["sources"]) {
        py::object source = py::reinterpret_borrow<py::object>(source_ref);
        if (cited.contains(source["id"])) sources.append(source);
    }
    record["sources"] = sources;
    return record;
}

py::object split_criteria(Call& c) {
    py::handle criteria = c.arg("criteria"), basis_default = c.arg("default");
    py::list rows;
    if (truthy(criteria)) {
        for (py::handle entry : criteria)
            if (PyDict_Check(entry.ptr())) rows.append(entry);
    }
    py::str building("建築"), civil("土木"), common("共通");
    bool has_building = false, has_civil = false;
    // A row's `get` and its basis's == are the caller's code, which may empty
    // `rows` itself: the loops walk a copy that holds every row.
    py::tuple held = held_items(rows);
    for (py::handle row : held) {
        py::object basis = row.attr("get")("basis");
        if (py_equal(basis, building)) has_building = true;
        if (py_equal(basis, civil)) has_civil = true;
    }
    if (!(has_building && has_civil)) return py::make_tuple(rows, py::list(), false);
    py::list first, second;
    for (py::handle row : held) {
        py::object basis = row.attr("get")("basis");
        if (py_equal(basis, basis_default) || py_equal(basis, common)) first.append(row);
        else second.append(row);
    }
    return py::make_tuple(first, second, true);
}

}  // namespace

void bind_lookup(py::module_ m) {
    Def(m, "load", load)
        .arg("template_key", "str")
        .doc("The step-notes document of a template (key or display name) in normal form, or None.")
        .bind();
    Def(m, "detail_for", detail_for)
        .arg("template_key", "str")
        .arg("step_name", "str")
        .doc("The notes of one step with the source records its rows cite, or None.")
        .bind();
    Def(m, "split_criteria", split_criteria)
        .arg("criteria")
        .arg("default", "str", m.attr("DEFAULT_BASIS"))
        .doc("Criteria rows split by basis when building and civil rows occur together: (first, second, split).")
        .bind();
}

}  // namespace vantiro::stagenotes
