// The two records every ledger export hands back: one failure per photo whose
// image was not placed, and the result, a path text that also carries the
// failures and every file written.
#include "bookkit.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/interpreter.h"
#include "vantiro/record.h"

namespace vantiro::bookkit {
namespace {

py::list new_list(py::handle items) {
    PyObject* r = PySequence_List(items.ptr());
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::list>(r);
}

// LedgerResult.__new__(cls, path, failures=None, paths=None)
py::object ledger_result_new(Call& c) {
    py::handle cls = c.arg("cls"), path = c.arg("path"), failures = c.arg("failures"), paths = c.arg("paths");
    py::object str_new = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type)).attr("__new__");
    py::object self = str_new(cls, path);
    // Each result owns new lists: later changes to what the exporter passed
    // never show here.
    py::list own_failures = failures.is_none() ? py::list() : new_list(failures);
    py::list own_paths;
    if (!paths.is_none()) own_paths = new_list(paths);
    else if (truthy(path)) own_paths.append(path);
    self.attr("failures") = own_failures;
    self.attr("paths") = own_paths;
    return self;
}

}  // namespace

void bind_records(py::module_ m) {
    RecordOptions frozen;
    frozen.dataclass_kwargs["frozen"] = true;
    m.attr("LedgerFailure") = make_record(m, "LedgerFailure",
                                          {{"photo_id", "int", std::nullopt, {}},
                                           {"no", "int", std::nullopt, {}},
                                           {"file", "str", std::nullopt, {}},
                                           {"reason", "str", std::nullopt, {}}},
                                          frozen);

    py::object new_fn = Def(m, "__new__", ledger_result_new)
                            .qualname("LedgerResult.__new__")
                            .arg("cls")
                            .arg("path", "str")
                            .arg("failures", "Optional[Sequence[LedgerFailure]]", py::none())
                            .arg("paths", "Optional[Sequence[str]]", py::none())
                            .returns("LedgerResult")
                            .make();
    py::dict annotations;
    annotations["failures"] = py::str("list[LedgerFailure]");
    annotations["paths"] = py::str("list[str]");
    py::object str_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type));
    m.attr("LedgerResult") = make_class(
        m, "LedgerResult",
        "The path of the file an export wrote first (empty when the export was cancelled), "
        "carrying the photos whose image was not placed (failures) and every file written (paths).",
        {{"__annotations__", annotations},
         // type() wraps only interpreter functions in staticmethod by itself.
         {"__new__", py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyStaticMethod_Type))(new_fn)}},
        py::make_tuple(str_type));
}

}  // namespace vantiro::bookkit
