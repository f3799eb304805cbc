// Loading the framelist module: the step-diagram table, then its lookups.
// Nothing else is loaded; the catalogue module is reached only by the lookups.
#include "framelist.h"

#include "vantiro/module.h"

namespace vantiro::framelist {
namespace {

void body(py::module_ m) {
    bind_step_diagrams(m);
    bind_lookups(m);
}

}  // namespace
}  // namespace vantiro::framelist

VANTIRO_MODULE(framelist, "The explanatory diagram planned for each step of the built-in catalogue.",
               vantiro::framelist::body)
