// Record classes made with the interpreter's `dataclasses` while a module
// loads, so that field order, defaults, equality, hashing, text form and
// frozenness are exactly those of a dataclass.
#pragma once
#include <pybind11/pybind11.h>

#include "vantiro/function.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantiro {
namespace py = pybind11;

struct Field {
    std::string name;
    std::string annotation;                 // annotation text, e.g. "str"
    std::optional<py::object> default_value;
    py::object default_factory;             // null: none; else field(default_factory=...)
};

struct RecordOptions {
    py::dict dataclass_kwargs;              // e.g. frozen=True
    py::list extra;                         // (name, value) pairs put in the class namespace after the fields
    py::tuple bases;                        // empty: (object,)
    py::object dataclass_fn;                // null: dataclasses.dataclass
    py::object field_fn;                    // null: dataclasses.field
};

// Creates the class in module `m` (its __module__ and __qualname__ set),
// applies dataclass and returns it. Does not bind it in the module.
py::object make_record(py::handle m, const char* name, const std::vector<Field>& fields,
                       const RecordOptions& options);
py::object make_record(py::handle m, const char* name, const std::vector<Field>& fields);

// A plain class as a class statement at module level makes it, through
// type(name, bases, ns): the namespace holds __module__, __qualname__, the
// docstring (when `doc` is not null) and then `members` in their order.
// Empty `bases`: (object,). Does not bind it in the module.
py::object make_class(py::handle m, const char* name, const char* doc,
                      const std::vector<std::pair<const char*, py::object>>& members, py::tuple bases = py::tuple());

// A context-manager class made with make_class: __enter__(self) runs `enter`
// and __exit__(self, exc_type, exc, tb) runs `exit`, each with its docstring
// when the text is not null.
py::object make_scope_class(py::handle m, const char* name, const char* doc, Impl enter, const char* enter_doc,
                            Impl exit, const char* exit_doc);

}  // namespace vantiro
