// STEP_DIAGRAMS: template key -> {step name -> diagram key}, built whole
// before the name is bound, so a failed load leaves no half table behind.
#include "framelist.h"

#include "native/step_diagrams.h"
#include "vantiro/errors.h"

namespace vantiro::framelist {

void bind_step_diagrams(py::module_ m) {
    py::dict table;
    for (const TemplateEntries& entries : step_diagram_entries()) {
        py::dict steps;
        for (const StepDiagram& s : entries.steps) steps[py::str(s.step_name)] = py::str(s.diagram);
        if (py::len(steps) != entries.steps.size())
            raise_runtime(std::string("two steps of one name in template '") + entries.key + "'");
        table[py::str(entries.key)] = std::move(steps);
    }
    m.attr("STEP_DIAGRAMS") = std::move(table);
}

}  // namespace vantiro::framelist
