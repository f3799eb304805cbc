// The catalogue records, the step constructor and the catalogue tuple.
#include "procedures.h"

#include "catalogue.h"
#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/imports.h"
#include "vantiro/record.h"

#include <array>

namespace vantiro::procedures {
namespace {

// Turns the static catalogue tables into the Python objects that the rest of the module reads. The
// record classes, _s and the phase and kind aliases must exist before bind_catalogue runs, because
// it fetches them back from the module to build one TemplateSpec for each table row. The version
// tables depend only on static data; the installer compares them with the version kept in the
// store to decide which templates to create and which steps to insert.
const char* const kPhaseAliases[] = {"_BEFORE", "_DURING", "_AFTER"};
// Position carries the meaning in both arrays: a catalogue row stores its phase and kind as
// indexes into them, and bind_aliases fills them in the order of the host's sequences. Kind 3, for
// example, is _ZAI and equals CATEGORY_KINDS[3].
const char* const kKindAliases[] = {"_DEKI", "_HIN", "_ANZEN", "_ZAI", "_OTHER"};

// Keyword values sit at the end of args, in the order of kwnames, and are subtracted from the
// positional count: five values with five names give a count of 0. The buffer limits a call to
// eight values. The pointers are borrowed, so the caller must keep the objects alive until the
// call returns.
py::object vectorcall(py::handle fn, std::initializer_list<PyObject*> args, PyObject* kwnames = nullptr) {
    std::array<PyObject*, 8> buf{};
    std::size_t n = 0;
    for (PyObject* a : args) buf[n++] = a;
    std::size_t nkw = kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0;
    PyObject* r = PyObject_Vectorcall(fn.ptr(), buf.data(), n - nkw, kwnames);
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(r);
}

}  // namespace

void bind_catalogue_records(py::module_ m) {
    RecordOptions frozen;
    // Both records share these options, so neither a step nor a template can have its fields
    // reassigned once built. The dataclass and field functions are read from the module and must
    // already be bound there.
    frozen.dataclass_kwargs["frozen"] = true;
    frozen.dataclass_fn = m.attr("dataclass");
    frozen.field_fn = m.attr("field");
    py::str empty("");
    // Fields without a default have to come before those with one, as dataclasses reject the
    // opposite order.
    m.attr("StepSpec") = make_record(m, "StepSpec",
                                     {{"name", "str", std::nullopt, {}},
                                      {"phase", "str", empty, {}},
                                      {"kind", "str", empty, {}},
                                      {"required_count", "int", py::int_(1), {}},
                                      {"required", "bool", py::bool_(true), {}},
                                      {"note", "str", empty, {}}},
                                     frozen);
    m.attr("TemplateSpec") = make_record(m, "TemplateSpec",
                                         {{"key", "str", std::nullopt, {}},
                                          {"name", "str", std::nullopt, {}},
                                          {"work_type", "str", std::nullopt, {}},
                                          {"description", "str", empty, {}},
                                          {"steps", "tuple[StepSpec, ...]", py::tuple(), {}}},
                                         frozen);

    // Shorthand constructor for catalogue rows, in which n becomes required_count. StepSpec is
    // looked up by name on each call, and bind_catalogue relies on the order of the arguments
    // declared below.
    Def(m, "_s", [](Call& c) -> py::object {
        py::object step_spec = c.global("StepSpec");
        return step_spec(py::arg("name") = c.arg("name"), py::arg("phase") = c.arg("phase"),
                         py::arg("kind") = c.arg("kind"), py::arg("required_count") = c.arg("n"),
                         py::arg("required") = c.arg("required"), py::arg("note") = c.arg("note"));
    })
        .arg("name", "str")
        .arg("phase", "str")
        .arg("kind", "str")
        .arg("n", "int", py::int_(1))
        .arg("required", "bool", py::bool_(true))
        .arg("note", "str", py::str(""))
        .returns("StepSpec")
        .bind();
}

void bind_aliases(py::module_ m) {
    py::list phases = unpack_exact(m.attr("CATEGORY_PHASES"), 3);
    for (std::size_t i = 0; i < 3; ++i) m.attr(kPhaseAliases[i]) = phases[i];
    py::list kinds = unpack_exact(m.attr("CATEGORY_KINDS"), 5);
    for (std::size_t i = 0; i < 5; ++i) m.attr(kKindAliases[i]) = kinds[i];
}

void bind_catalogue(py::module_ m) {
    using namespace vantiro::catalogue;
    py::tuple note_kw = py::make_tuple("note");
    py::tuple template_kw = py::make_tuple("key", "name", "work_type", "description", "steps");
    py::list templates;
    for (std::size_t g = 0; g < kGroupCount; ++g) {
        const Group& group = kGroups[g];
        for (std::size_t t = 0; t < group.ntemplates; ++t) {
            const Template& tpl = group.templates[t];
            py::object template_spec = m.attr("TemplateSpec");
            py::object s = m.attr("_s");
            // The tuple starts with empty slots that the loop fills one by one; it must not reach
            // other code until the last slot is set.
            py::tuple steps(tpl.nsteps);
            for (std::size_t i = 0; i < tpl.nsteps; ++i) {
                const Step& st = tpl.steps[i];
                py::str name(st.name);
                py::object phase = m.attr(kPhaseAliases[st.phase]);
                py::object kind = m.attr(kKindAliases[st.kind]);
                // Rows pass count and required positionally only where they differ
                // from the defaults, and the note by name.
                bool explicit_count = st.count != 1 || !st.required;
                // A count of 1 still has to be passed when the step is optional, since required
                // follows it by position. Count 1 and not required gives name, phase, kind, 1,
                // False; count 1 and required stops after kind.
                py::int_ count(st.count);
                py::bool_ required(st.required);
                // A row without a note leaves this object null, so no keyword is passed and _s
                // applies its own default.
                py::object note = st.note ? py::object(py::str(st.note)) : py::object();
                std::vector<PyObject*> args{name.ptr(), phase.ptr(), kind.ptr()};
                if (explicit_count) args.push_back(count.ptr());
                if (!st.required) args.push_back(required.ptr());
                if (note) args.push_back(note.ptr());
                // The note is the last value but not a positional one, so it is taken off the
                // count: four values with a note mean three positional arguments and one keyword.
                PyObject* r = PyObject_Vectorcall(s.ptr(), args.data(), args.size() - (note ? 1 : 0),
                                                  note ? note_kw.ptr() : nullptr);
                if (r == nullptr) throw_current();
                // The slot takes over the new reference returned by the call, so r is not released
                // here.
                PyTuple_SET_ITEM(steps.ptr(), static_cast<Py_ssize_t>(i), r);
            }
            py::str key(tpl.key), name(tpl.name), work_type(tpl.work_type), description(tpl.description);
            templates.append(vectorcall(template_spec,
                                        {key.ptr(), name.ptr(), work_type.ptr(), description.ptr(), steps.ptr()},
                                        template_kw.ptr()));
        }
    }
    m.attr("BUILTIN_TEMPLATES") = py::tuple(templates);
}

void bind_version_tables(py::module_ m) {
    using namespace vantiro::catalogue;
    // The installer returns at once when the store already holds this number as text, so a
    // catalogue change reaches existing stores only if the number is raised too.
    m.attr("BUILTIN_VERSION") = py::int_(5);
    py::dict added_templates;
    for (std::size_t i = 0; i < kAddedTemplatesCount; ++i) {
        const AddedTemplates& a = kAddedTemplates[i];
        py::tuple keys(a.nkeys);
        for (std::size_t k = 0; k < a.nkeys; ++k) keys[k] = py::str(a.keys[k]);
        // On an upgrade only keys listed under versions above the stored one may be created: a
        // store at 3 gets those of 4 and 5. A new template therefore needs an entry here as well
        // as its catalogue row.
        added_templates[py::int_(a.version)] = keys;
    }
    m.attr("BUILTIN_ADDED_TEMPLATES") = added_templates;
    py::dict added_steps;
    for (std::size_t i = 0; i < kAddedStepsCount; ++i) {
        const AddedSteps& a = kAddedSteps[i];
        py::dict by_key;
        std::vector<std::pair<const NameList*, py::tuple>> made;  // shared lists share one tuple
        for (std::size_t e = 0; e < a.nentries; ++e) {
            const NameList* list = a.entries[e].names;
            py::object names;
            for (auto& [ptr, tup] : made)
                if (ptr == list) names = tup;
            // Sharing goes by the address of the list, not its contents, and ends with the
            // version, as made is rebuilt for each one.
            if (!names) {
                py::tuple fresh(list->nnames);
                for (std::size_t n = 0; n < list->nnames; ++n) fresh[n] = py::str(list->names[n]);
                made.emplace_back(list, fresh);
                names = fresh;
            }
            // Each name must equal the name of a step in the template with this key; the upgrade
            // skips names it cannot find there.
            by_key[py::str(a.entries[e].key)] = names;
        }
        added_steps[py::int_(a.version)] = by_key;
    }
    m.attr("BUILTIN_ADDED_STEPS") = added_steps;
}

}  // namespace vantiro::procedures
