// A test-only module that exposes the shared module toolkit, so that its
// argument binding, records and error handling can be checked from Python
// against the interpreter's own behaviour. Built for development, never shipped.
#include "vantiro/errors.h"
#include "vantiro/files.h"
#include "vantiro/function.h"
#include "vantiro/imports.h"
#include "vantiro/module.h"
#include "vantiro/interpreter.h"
#include "vantiro/record.h"
#include "vantiro/scopes.h"

#include <stdexcept>

namespace {
namespace py = pybind11;
#include <type_traits>
#include <vector>

using namespace vantiro;

py::object bound(Call& c) {
    py::tuple out(c.nargs);
    for (std::size_t i = 0; i < c.nargs; ++i) out[i] = c[i];
    return out;
}

// Reads every argument by its parameter name, in the order `names` gives.
Impl by_name(std::vector<const char*> names) {
    return [names](Call& c) -> py::object {
        py::tuple out(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) out[i] = c.arg(names[i]);
        return out;
    };
}

static_assert(std::is_nothrow_move_constructible_v<Def>, "a Def hands its spec on when moved");

// A Def built in one place and bound from another: the moved-from Def owns
// nothing, so both destructors run without freeing the spec twice, and using
// it again is a logic error rather than a crash.
void bind_moved(py::module_ m) {
    std::vector<Def> defs;
    Def first(m, "moved", bound);
    first.arg("x").doc("Returns its argument as a one-item tuple.");
    defs.push_back(std::move(first));
    defs.reserve(8);   // moves the Def again
    std::string moved_from_error;
    try {
        first.bind();
    } catch (const std::logic_error& e) {
        moved_from_error = e.what();
    }
    defs.back().bind();
    m.attr("MOVED_FROM_ERROR") = py::str(moved_from_error);
}

void body(py::module_ m) {
    m.attr("LIMIT") = py::int_(3);
    bind_moved(m);
    Def(m, "full", bound)
        .arg("a", "int")
        .arg("b", "int", py::int_(2))
        .varargs("args")
        .arg("c", "str")
        .arg("d", nullptr, py::int_(4))
        .varkw("kw")
        .returns("tuple")
        .bind();
    Def(m, "full_by_name", by_name({"a", "b", "args", "c", "d", "kw"}))
        .arg("a")
        .arg("b", nullptr, py::int_(2))
        .varargs("args")
        .arg("c")
        .arg("d", nullptr, py::int_(4))
        .varkw("kw")
        .bind();
    Def(m, "keywords_by_name", by_name({"c", "a", "d"}))
        .arg("a")
        .kwonly()
        .arg("c")
        .arg("d", nullptr, py::int_(4))
        .bind();
    Def(m, "wrong_name", by_name({"y"})).arg("x").bind();
    Def(m, "plain", bound).arg("x").arg("y").bind();
    Def(m, "none", bound).bind();
    Def(m, "one", bound).arg("x").bind();
    Def(m, "limit", [](Call& c) -> py::object { return c.global("LIMIT"); }).bind();
    Def(m, "missing_global", [](Call& c) -> py::object { return c.global("NOT_BOUND_ANYWHERE"); }).bind();
    Def(m, "call", [](Call& c) -> py::object { return py::reinterpret_borrow<py::object>(c[0])(); })
        .arg("fn")
        .bind();
    Def(m, "value_error", [](Call&) -> py::object { raise_value("値が不正です"); }).bind();
    Def(m, "cpp_error", [](Call&) -> py::object { throw std::runtime_error("internal"); }).bind();
    Def(m, "unpack", [](Call& c) -> py::object { return unpack_exact(c[0], to_ll(c[1])); })
        .arg("seq")
        .arg("n")
        .bind();
    Def(m, "read_file", [](Call& c) -> py::object {
        std::string data = read_regular_file(c[0], static_cast<std::size_t>(to_ll(c[1])),
                                             truthy(c[2]) ? Links::follow : Links::refuse);
        return py::bytes(data);
    })
        .arg("path")
        .arg("cap")
        .arg("follow_links", nullptr, py::bool_(true))
        .bind();
    Def(m, "write_fresh", [](Call& c) -> py::object {
        py::object f = create_fresh_file(c[0]);
        closing(f, [&] { f.attr("write")(c[1]); });
        return py::none();
    })
        .arg("path")
        .arg("data")
        .bind();
    RecordOptions frozen;
    frozen.dataclass_kwargs["frozen"] = true;
    m.attr("Point") = make_record(m, "Point",
                                  {{"x", "int", std::nullopt, {}},
                                   {"y", "int", py::int_(0), {}},
                                   {"tags", "list[str]", std::nullopt, py::reinterpret_borrow<py::object>((PyObject*)&PyList_Type)}},
                                  frozen);
}

}  // namespace

VANTIRO_MODULE(_toolkit_probe, "Test probe of the module toolkit.", body)
