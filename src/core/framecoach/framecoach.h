// The framecoach module: the shooting guide of a step (Guide, guide_for,
// cautions_for), the rule-based diagram choice and the diagram services that
// hand the host's requests to its diagram module.
#pragma once
#include <pybind11/pybind11.h>

namespace vantiro::framecoach {
namespace py = pybind11;

// Module names of the host's kinds and phases, in the order of its sequences.
inline const char* const kKindNames[] = {"_DEKI", "_HIN", "_ANZEN", "_ZAI", "_OTHER"};
inline const char* const kPhaseNames[] = {"_BEFORE", "_DURING", "_AFTER"};

// Module body pieces, run in this order when the module loads.
void bind_host_modules(py::module_ m);     // CATEGORY_*, framesketch, framelist, stagenotes, stagesketch
void bind_colours(py::module_ m);          // _PAPER .. _GREEN
void bind_constants(py::module_ m);        // _DEKI .. _OTHER, _BEFORE .. _AFTER
void bind_guide_record(py::module_ m);     // Guide with summary
void bind_guide_tables(py::module_ m);     // _KIND_GUIDES .. _GENERIC_CAUTIONS
void bind_guide_functions(py::module_ m);  // cautions_for, guide_for
void bind_work_diagrams(py::module_ m);    // _WORK_DIAGRAMS
void bind_diagram_services(py::module_ m); // diagram_keys .. render_diagram_panel, _select_diagram

// Texts shared by the guide and the diagram choice.
bool contains(py::handle text, const char* needle);   // needle in text; None holds nothing
py::object trimmed(py::handle text);                   // text.strip(); None gives ""

}  // namespace vantiro::framecoach
