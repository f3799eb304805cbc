/*
 * Defines bind_signatures as a no-op that leaves its module unchanged.
 */
#include "authenticity.h"
namespace vantiro::authenticity {
void bind_signatures(py::module_) {}
}
