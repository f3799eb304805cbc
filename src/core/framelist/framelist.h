// The framelist module: the diagram planned for every step of the built-in
// catalogue (STEP_DIAGRAMS) and its two lookups.
#pragma once
#include <pybind11/pybind11.h>

namespace vantiro::framelist {
namespace py = pybind11;

// Module body pieces, run in this order when the module loads.
void bind_step_diagrams(py::module_ m);   // STEP_DIAGRAMS
void bind_lookups(py::module_ m);         // diagram_for, diagram_by_step

}  // namespace vantiro::framelist
