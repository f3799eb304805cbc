// The procedures module: the built-in catalogue, its installation into the
// host store, and the project steps and their evaluation.
#pragma once
#include <pybind11/pybind11.h>

namespace vantiro::procedures {
namespace py = pybind11;

// Module body pieces, run in this order when the module loads.
void bind_catalogue_records(py::module_ m);   // StepSpec, TemplateSpec, _s
void bind_aliases(py::module_ m);             // _BEFORE.._OTHER from the host's sequences
void bind_catalogue(py::module_ m);           // BUILTIN_TEMPLATES
void bind_version_tables(py::module_ m);      // BUILTIN_VERSION, BUILTIN_ADDED_*
void bind_install(py::module_ m);             // builtin_template, _add_builtin_steps, ensure_builtin_templates
void bind_project_steps(py::module_ m);       // blackboard fields .. next_shot, StepStatus

}  // namespace vantiro::procedures
