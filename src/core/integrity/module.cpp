// Loading the integrity module: the interpreter's and the host's modules it
// calls, the progress alias, the result record, then the functions.
#include "integrity.h"

#include "vantiro/imports.h"
#include "vantiro/module.h"

namespace vantiro::integrity {
namespace {

void body(py::module_ m) {
    m.attr("csv") = import_module("csv");
    m.attr("os") = import_module("os");
    py::object hashing = import_sibling(m, "hashing");
    py::object paths = import_sibling(m, "paths");
    m.attr("hashing") = hashing;
    m.attr("paths") = paths;
    py::object database = import_sibling(m, "database");
    // Read both before binding, as one from-import does.
    py::object db_type = import_name(database, "Database");
    py::object photo_type = import_name(database, "Photo");
    m.attr("Database") = db_type;
    m.attr("Photo") = photo_type;

    // None, or a callable (done, total) -> truth value; a false answer stops.
    py::object typing = import_module("typing");
    py::object builtins = import_module("builtins");
    py::list done_total;
    done_total.append(builtins.attr("int"));
    done_total.append(builtins.attr("int"));
    py::object callable = typing.attr("Callable")[py::make_tuple(done_total, builtins.attr("bool"))];
    m.attr("Progress") = typing.attr("Optional")[callable];

    bind_verify_result(m);
    bind_hashes(m);
    bind_hash_ledger(m);
}

}  // namespace
}  // namespace vantiro::integrity

VANTIRO_MODULE(integrity, "Original-file hashes: backfill, verification and the hash ledger CSV.",
               vantiro::integrity::body)
