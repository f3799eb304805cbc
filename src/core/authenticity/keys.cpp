/*
 * Defines a binding hook that leaves its module argument unchanged.
 */
#include "authenticity.h"
namespace vantiro::authenticity {
void bind_keys(py::module_) {}
}
