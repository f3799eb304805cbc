// Project steps and their evaluation against the project's photos.
#include "procedures.h"

namespace vantiro::procedures {

void bind_project_steps(py::module_) {}

}  // namespace vantiro::procedures
