// Loading the framecoach module: the host's categories and modules, the
// colours, the phase and kind constants, the guide record and its tables and
// functions, the work-type diagrams, then the diagram services.
#include "framecoach.h"

#include "native/guide_texts.h"
#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"
#include "vantiro/module.h"

namespace vantiro::framecoach {
namespace {

void body(py::module_ m) {
    bind_host_modules(m);
    bind_colours(m);
    bind_constants(m);
    bind_guide_record(m);
    bind_guide_tables(m);
    bind_guide_functions(m);
    bind_work_diagrams(m);
    bind_diagram_services(m);
}

}  // namespace

void bind_host_modules(py::module_ m) {
    py::object database = import_sibling(m, "database");
    // Read both before binding, as one from-import does.
    py::object kinds = import_name(database, "CATEGORY_KINDS");
    py::object phases = import_name(database, "CATEGORY_PHASES");
    m.attr("CATEGORY_KINDS") = kinds;
    m.attr("CATEGORY_PHASES") = phases;
    for (const char* name : {"framesketch", "framelist", "stagenotes", "stagesketch"})
        m.attr(name) = import_sibling(m, name);
}

void bind_colours(py::module_ m) {
    for (const Colour& c : kColours) m.attr(c.name) = py::make_tuple(c.r, c.g, c.b);
}

void bind_constants(py::module_ m) {
    py::list kinds = unpack_exact(m.attr("CATEGORY_KINDS"), 5);
    py::list phases = unpack_exact(m.attr("CATEGORY_PHASES"), 3);
    for (std::size_t i = 0; i < 5; ++i) m.attr(kKindNames[i]) = kinds[i];
    for (std::size_t i = 0; i < 3; ++i) m.attr(kPhaseNames[i]) = phases[i];
}

bool contains(py::handle text, const char* needle) {
    if (text.is_none()) return false;
    int r = PySequence_Contains(text.ptr(), py::str(needle).ptr());
    if (r < 0) throw_current();
    return r == 1;
}

py::object trimmed(py::handle text) {
    if (text.is_none()) return py::str("");
    return strip(text);
}

}  // namespace vantiro::framecoach

VANTIRO_MODULE(framecoach, "Shooting guide, diagram choice and diagram services for each shooting step.",
               vantiro::framecoach::body)
