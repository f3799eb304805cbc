/*
 * Creates Python classes at run time by filling a namespace dict and calling type(name, bases,
 * namespace), as a class statement would. make_record adds annotations and defaults, then passes
 * the class through a dataclass decorator. make_scope_class wraps two native functions as
 * __enter__ and __exit__ and leaves the class creation to make_class.
 */
#include "vantiro/record.h"

namespace vantiro {

py::object make_record(py::handle m, const char* name, const std::vector<Field>& fields,
                       const RecordOptions& options) {
    py::object dataclasses;
    auto dataclasses_attr = [&](const char* what) {
        // Imported on first need and reused, so dataclasses is not loaded here when the options
        // supply both functions.
        if (!dataclasses) dataclasses = py::module_::import("dataclasses");
        return dataclasses.attr(what);
    };
    py::object field_fn = options.field_fn ? options.field_fn : dataclasses_attr("field");
    py::object dataclass_fn = options.dataclass_fn ? options.dataclass_fn : dataclasses_attr("dataclass");

    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = py::str(name);
    py::dict annotations;
    // Dataclass field order follows the insertion order of this dict, so the order of fields sets
    // the constructor's parameter order. Annotations are stored as strings, not evaluated types.
    for (const Field& f : fields) annotations[py::str(f.name)] = py::str(f.annotation);
    ns["__annotations__"] = annotations;
    for (const Field& f : fields) {
        // A factory takes precedence over a plain default. A field with neither gets no namespace
        // entry, which makes it a required argument.
        if (f.default_factory)
            ns[py::str(f.name)] = field_fn(py::arg("default_factory") = f.default_factory);
        else if (f.default_value)
            ns[py::str(f.name)] = *f.default_value;
    }
    // Written last, so an extra entry replaces a default or dunder entry with the same key. Each
    // item must already be a tuple of key and value, since the cast does not check it.
    for (py::handle item : options.extra) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        ns[pair[0]] = pair[1];
    }
    py::tuple bases = options.bases && py::len(options.bases) > 0
                          ? options.bases
                          : py::make_tuple(py::reinterpret_borrow<py::object>((PyObject*)&PyBaseObject_Type));
    py::object cls = py::reinterpret_borrow<py::object>((PyObject*)&PyType_Type)(py::str(name), bases, ns);
    // Called with keywords only, dataclass returns a decorator rather than a class; the class is
    // passed in the next step. The decorator's result is returned because options such as
    // slots=True produce a new class.
    py::object decorator = dataclass_fn(**options.dataclass_kwargs);
    return decorator(cls);
}

py::object make_record(py::handle m, const char* name, const std::vector<Field>& fields) {
    RecordOptions options;
    return make_record(m, name, fields, options);
}

py::object make_class(py::handle m, const char* name, const char* doc,
                      const std::vector<std::pair<const char*, py::object>>& members, py::tuple bases) {
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = py::str(name);
    if (doc != nullptr) ns["__doc__"] = py::str(doc);
    // Members come after the standard entries, so a member named __doc__ would override doc.
    for (const auto& [key, value] : members) ns[key] = value;
    if (py::len(bases) == 0) bases = py::make_tuple(py::reinterpret_borrow<py::object>((PyObject*)&PyBaseObject_Type));
    return py::reinterpret_borrow<py::object>((PyObject*)&PyType_Type)(py::str(name), bases, ns);
}

py::object make_scope_class(py::handle m, const char* name, const char* doc, Impl enter, const char* enter_doc,
                            Impl exit, const char* exit_doc) {
    // Qualified names make the methods look defined in the class body, for example
    // "Scope.__enter__" for a class named Scope.
    const std::string qualname(name);
    Def enter_def(m, "__enter__", std::move(enter));
    enter_def.arg("self").qualname(qualname + ".__enter__");
    if (enter_doc != nullptr) enter_def.doc(enter_doc);
    Def exit_def(m, "__exit__", std::move(exit));
    // The three parameters after self match what a with statement passes on exit; all are None
    // when the block ends normally.
    exit_def.arg("self").arg("exc_type").arg("exc").arg("tb").qualname(qualname + ".__exit__");
    if (exit_doc != nullptr) exit_def.doc(exit_doc);
    return make_class(m, name, doc, {{"__enter__", enter_def.make()}, {"__exit__", exit_def.make()}});
}

}  // namespace vantiro
