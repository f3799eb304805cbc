// Guide, cautions_for and guide_for. Every table, constant, sibling module and
// function is read from the module's namespace at the moment of the call.
#include "framecoach.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"
#include "vantiro/record.h"

namespace vantiro::framecoach {
namespace {

const char* const kSeparator = "\u3000\uff0f\u3000";   // ideographic space, fullwidth solidus, ideographic space

py::object summary(Call& c) {
    py::object points = vantiro::getattr(c.arg("self"), "points");
    // points[:n]: a negative n leaves out the last -n entries, as a slice does.
    py::object slice = steal(PySlice_New(nullptr, c.arg("n").ptr(), nullptr));
    py::object taken = steal(PyObject_GetItem(points.ptr(), slice.ptr()));
    return py::str(kSeparator).attr("join")(taken);
}

bool in(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw_current();
    return r == 1;
}

py::object pair(py::handle texts) { return steal(PySequence_List(texts.ptr())); }   // a new list

py::object cautions_for(Call& c) {
    py::object table = c.global("_WORKTYPE_CAUTIONS");
    py::str wt = truthy(c[0]) ? py::str(trimmed(c[0])) : py::str("");
    // A blank work type names no work: the generic pair, not the first row.
    if (py::len(wt) == 0) return pair(c.global("_GENERIC_CAUTIONS"));
    if (in(table, wt)) return pair(table[wt]);
    for (py::handle key : table) {
        if (!truthy(key)) continue;
        if (in(wt, key) || in(key, wt)) return pair(table[key]);
    }
    return pair(c.global("_GENERIC_CAUTIONS"));
}

// Appends `text` unless an equal text is already there.
void add_point(py::list& points, py::handle text) {
    if (!in(points, text)) points.append(text);
}

struct StepNotes {
    py::object detail = py::none();
    py::object stages = py::tuple();
    py::object stage_template = py::str("");
};

// The catalogue template named by key or display name, or None.
py::object catalogue_template(Call& c, py::handle reference) {
    py::object procedures = import_from_package(c.globals, "procedures");
    for (py::handle t : vantiro::getattr(procedures, "BUILTIN_TEMPLATES"))
        if (py_equal(vantiro::getattr(t, "key"), reference) || py_equal(vantiro::getattr(t, "name"), reference))
            return py::reinterpret_borrow<py::object>(t);
    return py::none();
}

bool has_step(py::handle tpl, py::handle name) {
    for (py::handle step : vantiro::getattr(tpl, "steps"))
        if (py_equal(vantiro::getattr(step, "name"), name)) return true;
    return false;
}

// The `no` of each procedure row of the notes, None where a row has none.
py::list procedure_numbers(py::handle detail) {
    py::list numbers;
    if (!truthy(detail)) return numbers;
    py::object rows = detail.attr("get")("procedure");
    if (rows.is_none()) return numbers;
    for (py::handle row : rows) numbers.append(row.attr("get")("no"));
    return numbers;
}

// The notes of a catalogue step and its stage numbers, kept only when they
// number the same stages as the notes' procedure rows.
StepNotes step_notes(Call& c, py::handle reference, py::handle name) {
    StepNotes notes;
    py::object tpl = catalogue_template(c, reference);
    if (tpl.is_none() || !has_step(tpl, name)) return notes;
    py::object key = vantiro::getattr(tpl, "key");
    notes.detail = c.global("stagenotes").attr("detail_for")(key, name);
    py::object stages = c.global("stagesketch").attr("stage_numbers")(key, name);
    notes.stages = steal(PySequence_Tuple(stages.ptr()));
    if (!py_equal(py::list(notes.stages), procedure_numbers(notes.detail))) notes.stages = py::tuple();
    if (py::len(notes.stages) != 0) notes.stage_template = key;
    return notes;
}

py::object guide_for(Call& c) {
    py::handle name = c.arg("name"), phase = c.arg("phase"), given_kind = c.arg("kind");
    py::handle work_type = c.arg("work_type"), board_type = c.arg("board_type"), tmpl = c.arg("template");
    py::object kind_guides = c.global("_KIND_GUIDES");

    // Kind: a known kind, "" otherwise; a material board makes it the material kind.
    py::object kind = in(kind_guides, given_kind) ? py::reinterpret_borrow<py::object>(given_kind) : py::str("");
    if (py_equal(board_type, py::str("material"))) kind = c.global("_ZAI");

    py::object entry = in(kind_guides, kind) ? kind_guides[kind] : kind_guides[c.global("_OTHER")];
    py::list guide = unpack_exact(entry, 3);
    py::object title = guide[0], diagram = guide[1];
    py::list points(guide[2]);

    // As-built photos during the work show the work type's own diagram.
    if (py_equal(phase, c.global("_DURING")) && py_equal(kind, c.global("_DEKI"))) {
        py::object by_work = c.global("_WORK_DIAGRAMS").attr("get")(trimmed(work_type));
        if (!by_work.is_none()) diagram = by_work;
    }

    py::object text = truthy(name) ? py::reinterpret_borrow<py::object>(name) : py::str("");
    for (py::handle row : c.global("_STEP_KEYWORDS")) {
        py::list parts = unpack_exact(row, 3);
        py::object keywords = parts[0], row_diagram = parts[1], row_points = parts[2];
        bool match = false;
        for (py::handle keyword : keywords)
            if (truthy(keyword) && in(text, keyword)) {
                match = true;
                break;
            }
        if (!match) continue;
        if (!row_diagram.is_none()) diagram = row_diagram;
        for (py::handle point : row_points) add_point(points, point);
    }
    py::object phase_points = c.global("_PHASE_POINTS");
    if (in(phase_points, phase)) add_point(points, phase_points[phase]);

    // The planned diagram wins when the host can draw it; else the rules may.
    py::object framelist = c.global("framelist");
    py::object planned = truthy(tmpl) ? framelist.attr("diagram_for")(tmpl, text) : py::str("");
    if (!truthy(planned)) planned = framelist.attr("diagram_by_step")(work_type, text, phase, kind);
    py::object registry = c.global("framesketch").attr("DIAGRAMS");
    if (truthy(planned) && in(registry, planned)) {
        diagram = planned;
    } else {
        py::object guessed = c.global("_select_diagram")(text, phase, kind, work_type, diagram);
        if (in(registry, guessed)) diagram = guessed;
    }

    StepNotes notes = truthy(tmpl) ? step_notes(c, tmpl, name) : StepNotes{};
    py::object cautions = c.global("cautions_for")(work_type);
    return c.global("Guide")(py::arg("title") = title, py::arg("points") = points, py::arg("cautions") = cautions,
                             py::arg("diagram_key") = diagram, py::arg("detail") = notes.detail,
                             py::arg("stages") = notes.stages, py::arg("stage_template") = notes.stage_template);
}

}  // namespace

void bind_guide_record(py::module_ m) {
    py::object summary_fn = Def(m, "summary", summary)
                                .arg("self")
                                .arg("n", "int", py::int_(2))
                                .returns("str")
                                .qualname("Guide.summary")
                                .doc("The first n points joined into one line.")
                                .make();
    RecordOptions options;
    options.extra.append(py::make_tuple("summary", summary_fn));
    py::object list_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyList_Type));
    m.attr("Guide") = make_record(m, "Guide",
                                  {{"title", "str", py::str(""), {}},
                                   {"points", "list[str]", std::nullopt, list_type},
                                   {"cautions", "list[str]", std::nullopt, list_type},
                                   {"diagram_key", "str", py::str("panorama"), {}},
                                   {"diagram_revision", "int", py::int_(3), {}},
                                   {"detail", "dict | None", py::none(), {}},
                                   {"stages", "tuple[int, ...]", py::tuple(), {}},
                                   {"stage_template", "str", py::str(""), {}}},
                                  options);
}

void bind_guide_functions(py::module_ m) {
    Def(m, "cautions_for", cautions_for)
        .arg("work_type", "str | None")
        .returns("list[str]")
        .doc("The two shooting cautions of a work type (the generic pair when none matches).")
        .bind();
    py::str empty("");
    Def(m, "guide_for", guide_for)
        .arg("name", "str", empty)
        .arg("phase", "str", empty)
        .arg("kind", "str", empty)
        .arg("work_type", "str", empty)
        .arg("board_type", "str", empty)
        .arg("template", "str", empty)
        .returns("Guide")
        .doc("The shooting guide of a step: title, points, cautions, diagram key, notes and stage numbers.")
        .bind();
}

}  // namespace vantiro::framecoach
