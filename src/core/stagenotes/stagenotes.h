// The stagenotes module: step notes per template, read from the notes folder
// or from the protected archive, and the lookups the shooting guide calls.
#pragma once
#include <functional>
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "vantiro/function.h"

namespace vantiro::stagenotes {
namespace py = pybind11;

// Module body pieces, run in this order when the module loads.
void bind_documents(py::module_ m);   // _template_key, _text, _strings, _record, _detail, _read, _validate
void bind_archive(py::module_ m);     // _transform, build_archive, _read_archive, archive_problem, mobile_catalog
void bind_lookup(py::module_ m);      // load, detail_for, split_criteria

// functools.lru_cache(maxsize=n)(fn) bound in the module under fn's name.
void bind_memoised(py::module_ m, py::object fn, int maxsize);

// Drops one leading UTF-8 byte-order mark.
std::string_view without_bom(std::string_view bytes);

// Strict UTF-8 check; raises the interpreter's own UnicodeDecodeError.
void require_utf8(std::string_view bytes);

// One JSON value from valid UTF-8, as the interpreter's json.loads gives it;
// its failures are json.JSONDecodeError (taken from the module's `json`) or
// RecursionError. The parse runs with the GIL released.
py::object parse_json(Call& c, std::string_view text);

// A new tree of the dicts and lists in `v`; texts and numbers are shared.
py::object copy_tree(Call& c, py::handle v);

// A module-level integer constant as a size.
std::size_t global_size(Call& c, const char* name);

}  // namespace vantiro::stagenotes

namespace vantiro::stagenotes {
// The packaged-build flag: sys.frozen, false when the process does not set it.
bool packaged(Call& c);
// os.stat(path) as (modification time in nanoseconds, size).
std::pair<py::object, py::object> file_status(Call& c, py::handle path);
// use(payload.get(key)) for the protected archive's payload; None when the
// archive is over the size limit or cannot be opened, or when an OSError or
// ValueError is raised on the way (in `use` too).
py::object use_archive_entry(Call& c, py::handle key, const std::function<py::object(py::handle)>& use);
}  // namespace vantiro::stagenotes
