// Loading the procedures module: imports, version tables, records, aliases,
// the catalogue, then the functions, each name bound as soon as it exists.
#include "procedures.h"

#include "vantiro/imports.h"
#include "vantiro/module.h"

namespace vantiro::procedures {
namespace {

void body(py::module_ m) {
    py::object dataclasses = import_module("dataclasses");
    bind_from(m, dataclasses, {"dataclass", "field"});
    py::object typing = import_module("typing");
    bind_from(m, typing, {"Iterable", "Optional", "Sequence"});
    m.attr("sketches") = import_sibling(m, "sketches");
    py::object database = import_sibling(m, "database");
    // Read all three before binding, as one from-import does.
    py::object kinds = import_name(database, "CATEGORY_KINDS");
    py::object phases = import_name(database, "CATEGORY_PHASES");
    py::object db_type = import_name(database, "Database");
    m.attr("CATEGORY_KINDS") = kinds;
    m.attr("CATEGORY_PHASES") = phases;
    m.attr("Database") = db_type;

    bind_version_tables(m);
    bind_catalogue_records(m);
    bind_aliases(m);
    bind_catalogue(m);
    bind_install(m);
    bind_project_steps(m);
}

}  // namespace
}  // namespace vantiro::procedures

VANTIRO_MODULE(procedures, "Shooting-procedure catalogue, project steps and progress.",
               vantiro::procedures::body)
