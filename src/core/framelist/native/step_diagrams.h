// The step-diagram table as plain data, paired with the compiled catalogue.
// No Python here: the module turns the pairs into STEP_DIAGRAMS when it loads.
#pragma once
#include <cstddef>
#include <vector>

namespace vantiro::framelist {

struct TemplateDiagrams {
    const char* key;                 // template key of the catalogue
    const char* const* diagrams;     // one diagram key per step, in the template's step order
    std::size_t ndiagrams;
    const unsigned char* order;      // 1-based step positions in map order; nullptr: step order
    std::size_t norder;
};

extern const TemplateDiagrams kStepDiagrams[];   // catalogue order
extern const std::size_t kStepDiagramsCount;
extern const char* const kMapOrder[];            // template keys in map order
extern const std::size_t kMapOrderCount;

struct StepDiagram {
    const char* step_name;   // the catalogue's own text
    const char* diagram;
};
struct TemplateEntries {
    const char* key;
    std::vector<StepDiagram> steps;   // map order
};

// Every template of the catalogue with the diagram of each of its steps, in
// map order. Throws std::logic_error naming the template when the table and
// the catalogue disagree (a step without a diagram, a diagram without a step).
std::vector<TemplateEntries> step_diagram_entries();

}  // namespace vantiro::framelist
