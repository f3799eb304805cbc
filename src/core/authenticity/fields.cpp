/*
 * Defines two binding hooks with empty bodies, so calling them binds nothing.
 */
#include "authenticity.h"
namespace vantiro::authenticity {
void bind_lenient_field_checks(py::module_) {}
void bind_strict_field_checks(py::module_) {}
}
