// Stand-ins for module body pieces that have not landed yet. Each is removed
// from here when its real definition is added in its own file.
#include "authenticity.h"

namespace vantiro::authenticity {

void bind_capture_fields(py::module_) {}
void bind_capture_fields_2(py::module_) {}
void bind_store_constants(py::module_) {}
void bind_capture_verification(py::module_) {}
void bind_capture_structure(py::module_) {}
void bind_capture_structure_2_3(py::module_) {}
void bind_capture_verify(py::module_) {}
void bind_chain(py::module_) {}
void bind_tables(py::module_) {}
void bind_store(py::module_) {}

}  // namespace vantiro::authenticity
