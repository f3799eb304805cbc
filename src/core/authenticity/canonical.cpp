/*
 * Defines bind_canonical with an empty body, so this definition binds nothing.
 */
#include "authenticity.h"
namespace vantiro::authenticity {
void bind_canonical(py::module_) {}
}
