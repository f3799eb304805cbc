// Step-notes documents: template references, the cleaners, the format check
// that builds the normal form, and the memoised read of one notes file.
//
// The cleaners call one another through the module namespace, as module
// functions do, and only take texts and integers over from the parsed
// document: every map and list of the normal form is new.
#include "stagenotes.h"

#include "vantiro/errors.h"
#include "vantiro/files.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

#include <vector>

namespace vantiro::stagenotes {
namespace {

// Reduces parsed step notes to a fixed shape of bounded size and decides whether a document is
// accepted at all. A read goes from the file through the UTF-8 and JSON checks to _validate, which
// hands each step to _detail; that relies on _record and _strings, and both of those on _text.
// Unsuitable optional parts are dropped silently, while a wrong format, version, key or steps map
// rejects the whole document with None. The size limits are looked up in the module at call time.
const char* const kStepTexts[] = {"purpose", "timing", "frequency", "after_ng"};
const char* const kStepLists[] = {"tools", "board", "mistakes", "unverified"};

bool is_text(py::handle v) { return PyUnicode_Check(v.ptr()); }
// Python's bool is a subclass of int, so without the second test a JSON true would count as the
// number 1.
bool is_integer(py::handle v) { return PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr()); }
bool is_map(py::handle v) { return PyDict_Check(v.ptr()); }
bool is_list(py::handle v) { return PyList_Check(v.ptr()); }

// map.get(name): a missing member counts as null.
py::object member(py::handle map, const char* name) {
    PyObject* v = PyDict_GetItemString(map.ptr(), name);   // borrowed, no Python code runs
    if (v == nullptr) {
        if (PyErr_Occurred()) throw_current();
        return py::none();
    }
    return py::reinterpret_borrow<py::object>(v);
}

// The first `n` entries of a list, held strongly.
std::vector<py::object> first_entries(py::handle list, std::size_t n) {
    // Strong references matter because the callers run Python code on each entry, which could
    // change the list and free a borrowed one.
    std::vector<py::object> out;
    Py_ssize_t size = PyList_GET_SIZE(list.ptr());
    for (Py_ssize_t k = 0; k < size && out.size() < n; ++k)
        out.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list.ptr(), k)));
    return out;
}

py::tuple names(std::initializer_list<const char*> fields) {
    py::tuple t(fields.size());
    std::size_t k = 0;
    for (const char* f : fields) t[k++] = py::str(f);
    return t;
}

py::object template_key(Call& c) {
    py::handle value = c[0];
    // An overlong value is refused here, whereas _text would cut it: a shortened key could name
    // something else.
    if (!is_text(value) || PyUnicode_GET_LENGTH(value.ptr()) > static_cast<Py_ssize_t>(global_size(c, "MAX_TEXT")))
        return py::none();
    // The catalogue is reached only here, never when this module loads.
    py::object package = c.global("__package__");
    std::string procedures = package.is_none() ? "procedures" : utf8(package) + ".procedures";
    py::object templates = import_module(procedures.c_str()).attr("BUILTIN_TEMPLATES");
    for (py::handle spec_ref : templates) {
        py::object spec = py::reinterpret_borrow<py::object>(spec_ref);
        py::object key = spec.attr("key");
        // Key and display name lead to the same result: with an entry of key kaitai and name 解体工,
        // either text returns kaitai. Built-in entries are tried before the custom pattern, so a
        // built-in display name is not taken as a custom key.
        if (py_equal(value, key)) return key;
        if (py_equal(value, spec.attr("name"))) return key;
    }
    if (!c.global("_KEY").attr("fullmatch")(value).is_none()) return py::reinterpret_borrow<py::object>(value);
    return py::none();
}

py::object text(Call& c) {
    py::handle value = c[0];
    if (!is_text(value)) return py::str("");
    Py_ssize_t cut = static_cast<Py_ssize_t>(global_size(c, "MAX_TEXT"));
    // The cut comes before the trim, so leading spaces use up the allowance. With a limit of 5,
    // two spaces followed by "abcdef" become "abc".
    py::object head = steal(PyUnicode_Substring(value.ptr(), 0, cut));
    return strip(head);
}

py::object strings(Call& c) {
    py::handle value = c[0];
    py::list out;
    if (!is_list(value)) return out;
    py::object clean = c.global("_text");
    // The limit counts entries looked at, not entries kept. With a limit of 3, the list "a", "",
    // "b", "c" gives "a" and "b".
    for (py::object& entry : first_entries(value, global_size(c, "MAX_ITEMS"))) {
        py::object t = clean(entry);
        if (truthy(t)) out.append(t);
    }
    return out;
}

py::object record(Call& c) {
    py::handle value = c.arg("value"), fields = c.arg("fields");
    py::dict out;
    if (!is_map(value)) return out;
    py::object clean = c.global("_text");
    for (py::handle name_ref : fields) {
        py::object name = py::reinterpret_borrow<py::object>(name_ref);
        // The lookup returns null both for a missing name and for an error, so the error state has
        // to be checked. The borrowed result is then held, as the cleaner may run Python code.
        PyObject* v = PyDict_GetItemWithError(value.ptr(), name.ptr());
        if (v == nullptr && PyErr_Occurred()) throw_current();
        py::object entry = v ? py::reinterpret_borrow<py::object>(v) : py::none();
        py::object t = clean(entry);
        if (truthy(t)) out[name] = t;
    }
    return out;
}

// One table of a step record: the first MAX_ITEMS rows that keep a text.
py::list table(Call& c, py::handle rows, std::initializer_list<const char*> texts, bool procedure) {
    py::list out;
    py::object record_rule = c.global("_record"), list_rule = c.global("_strings");
    py::tuple fields = names(texts);
    for (py::object& entry : first_entries(rows, global_size(c, "MAX_ITEMS"))) {
        py::object row = record_rule(entry, fields);
        // A row stands or falls by its texts. One that has just a number, a basis or a source is
        // dropped.
        if (!truthy(row)) continue;   // also when the entry is not an object
        if (procedure) {
            py::object no = member(entry, "no");
            // Both ends are included: 1 and 1000 are kept, while 0 and 1001 lose the number but
            // not the row. Comparing as Python integers means a huge value cannot overflow.
            if (is_integer(no) && compare(no, py::int_(1), Py_GE) && compare(no, py::int_(1000), Py_LE))
                row["no"] = no;
        } else {
            py::object basis = member(entry, "basis");
            if (is_text(basis)) {
                // The result has three outcomes: -1 for a raised error, 0 for an unknown basis,
                // which is left out, and 1 for a listed one.
                int found = PySequence_Contains(c.global("BASES").ptr(), basis.ptr());
                if (found < 0) throw_current();
                if (found == 1) row["basis"] = basis;
            }
        }
        py::object source = list_rule(member(entry, "source"));
        if (truthy(source)) row["source"] = source;
        out.append(row);
    }
    return out;
}

// A value that is no map comes back as the empty map from _record, which _validate treats as a
// step to leave out. Members are added in a fixed order, texts, lists, procedure, criteria,
// whatever the order of the input.
py::object detail(Call& c) {
    py::handle value = c[0];
    py::object result = c.global("_record")(value, names({kStepTexts[0], kStepTexts[1], kStepTexts[2], kStepTexts[3]}));
    if (!is_map(value)) return result;
    py::object list_rule = c.global("_strings");
    for (const char* name : kStepLists) {
        py::object items = list_rule(member(value, name));
        if (truthy(items)) result[name] = items;
    }
    py::object procedure = member(value, "procedure");
    if (is_list(procedure)) {
        py::list rows = table(c, procedure, {"title", "do", "shoot"}, true);
        if (!rows.empty()) result["procedure"] = rows;
    }
    py::object criteria = member(value, "criteria");
    if (is_list(criteria)) {
        py::list rows = table(c, criteria, {"item", "standard", "ng"}, false);
        if (!rows.empty()) result["criteria"] = rows;
    }
    return result;
}

constexpr std::size_t kMaxSteps = 500;

py::object validate(Call& c) {
    py::handle data = c.arg("data"), key = c.arg("key");
    if (!is_map(data)) return py::none();
    py::object format = member(data, "format");
    if (!is_text(format) || !py_equal(format, py::str("vantiro-stagenotes"))) return py::none();
    py::object version = member(data, "version");
    // The type test matters beside the comparison, because 1.0 and true both equal 1 in Python.
    if (!is_integer(version) || !py_equal(version, py::int_(1))) return py::none();
    // The caller supplies the expected key. When an archive is built it is the file's stem, so
    // kaitai.json has to name kaitai as its template.
    if (!py_equal(member(data, "template_key"), key)) return py::none();
    py::object doc_steps = member(data, "steps");
    if (!is_map(doc_steps)) return py::none();

    // The cut comes first: the 501st member is never looked at.
    std::vector<std::pair<py::object, py::object>> taken;
    PyObject *name, *value;
    Py_ssize_t pos = 0;
    // PyDict_Next needs a map that does not change during the walk, and the cleaners run Python
    // code. The entries are therefore collected first and cleaned afterwards. Names skipped later
    // still count towards the 500.
    while (taken.size() < kMaxSteps && PyDict_Next(doc_steps.ptr(), &pos, &name, &value))
        taken.emplace_back(py::reinterpret_borrow<py::object>(name), py::reinterpret_borrow<py::object>(value));
    std::size_t max_text = global_size(c, "MAX_TEXT");
    py::object detail_rule = c.global("_detail");
    py::dict steps;
    for (auto& [step_name, record] : taken) {
        if (!is_text(step_name)) continue;
        Py_ssize_t len = PyUnicode_GET_LENGTH(step_name.ptr());
        // Step names are kept exactly as written or skipped, never trimmed or cut, so two
        // different names cannot merge into one.
        if (len == 0 || static_cast<std::size_t>(len) > max_text) continue;
        py::object cleaned = detail_rule(record);
        if (truthy(cleaned)) steps[step_name] = cleaned;
    }

    py::list sources;
    py::object doc_sources = member(data, "sources");
    if (is_list(doc_sources)) {
        py::object record_rule = c.global("_record");
        py::tuple fields = names({"id", "title", "section", "url"});
        py::set seen;
        for (py::object& entry : first_entries(doc_sources, global_size(c, "MAX_ITEMS"))) {
            py::object rec = record_rule(entry, fields);
            py::object id = rec.attr("get")("id");
            // A source needs both an id and a title, and the first complete one with a given id
            // wins. An id is remembered only once accepted, so an entry without a title does not
            // block a later complete one.
            if (id.is_none() || rec.attr("get")("title").is_none() || seen.contains(id)) continue;
            sources.append(rec);
            seen.add(id);
        }
    }
    py::dict out;
    out["format"] = py::str("vantiro-stagenotes");
    out["version"] = py::int_(1);
    out["template_key"] = key;
    out["steps"] = steps;
    out["sources"] = sources;
    return out;
}

py::object read_document(Call& c) {
    py::handle path = c.arg("path"), key = c.arg("key");
    std::size_t limit = global_size(c, "MAX_BYTES");
    py::object parsed;
    // Only reading and parsing are covered by this try. An exception from _validate below reaches
    // the caller instead of looking like a missing document.
    try {
        std::string bytes = read_regular_file(path, limit + 1);
        if (bytes.size() > limit) return py::none();
        std::string_view body = without_bom(bytes);
        require_utf8(body);
        parsed = parse_json(c, body);
    } catch (py::error_already_set& e) {
        // Unreadable, not UTF-8, not JSON or nested too deep: no document.
        if (e.matches(PyExc_OSError) || e.matches(PyExc_ValueError) || e.matches(PyExc_RecursionError))
            return py::none();
        throw;
    }
    return c.global("_validate")(parsed, key);
}

}  // namespace

void bind_documents(py::module_ m) {
    Def(m, "_template_key", template_key)
        .arg("value")
        .doc("The template key for a built-in key or display name, or a custom key; None otherwise.")
        .bind();
    Def(m, "_text", text).arg("value").doc("A text cut to MAX_TEXT code points and trimmed; '' for anything else.").bind();
    Def(m, "_strings", strings).arg("value").doc("The non-empty cleaned texts of a list's first MAX_ITEMS entries.").bind();
    Def(m, "_record", record)
        .arg("value")
        .arg("fields")
        .doc("The named members of a map that are non-empty texts, cleaned, in the order of fields.")
        .bind();
    Def(m, "_detail", detail).arg("value").doc("A step record cleaned to its normal form.").bind();
    // modified and size are not read by the function; they make the cache key change when the file
    // does. Callers share one cached result for equal arguments.
    py::object read = Def(m, "_read", read_document)
                          .arg("path")
                          .arg("key")
                          .arg("modified")
                          .arg("size")
                          .doc("The normal form of one notes file, or None (memoised; never change the result).")
                          .make();
    bind_memoised(m, read, 64);
    // The position of this binding does not matter to _read, which looks up _validate in the
    // module when it is called.
    Def(m, "_validate", validate)
        .arg("data")
        .arg("key")
        .doc("The normal form of a parsed step-notes document for key, built anew, or None.")
        .bind();
}

}  // namespace vantiro::stagenotes
