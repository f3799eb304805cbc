// Native functions that behave like Python functions.
//
// A function made here has a name, qualname, module, parameter names,
// defaults (`__defaults__`, `__kwdefaults__`), text annotations
// (`__annotations__`), a working `inspect.signature`, binds as a method when
// placed in a class, and rejects wrong calls with the interpreter's exact
// TypeError messages. The C++ body receives the bound arguments in parameter
// order and reads module-level names from the module's namespace at call time.
#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantiro {
namespace py = pybind11;

// The arguments of one call, bound to the parameters in declaration order
// (positional-or-keyword, then *args, then keyword-only, then **kwargs).
struct Call {
    PyObject* function;          // the function object being called
    PyObject* globals;           // the module's namespace (borrowed)
    PyObject* const* args;       // one entry per parameter, never null
    std::size_t nargs;

    py::handle operator[](std::size_t i) const { return args[i]; }
    // The argument bound to the parameter named `name` as the Def declares it
    // (also *args and **kwargs by their names), so that a body reads each
    // argument by its name, whatever the order of the parameter list.
    // std::logic_error when the function has no parameter of that name.
    py::handle arg(const char* name) const;
    // A module-level name as it stands now; NameError when it is not bound.
    py::object global(const char* name) const;
    py::object global(py::handle name) const;
};

using Impl = std::function<py::object(Call&)>;

class Def {
public:
    Def(py::handle module, const char* name, Impl impl);
    // Movable: the moved-from Def owns nothing and may only be destroyed.
    Def(Def&&) noexcept;
    Def& operator=(Def&&) noexcept;
    ~Def();

    // Positional-or-keyword (or keyword-only after kwonly()) parameter.
    Def& arg(const char* name, const char* annotation = nullptr);
    Def& arg(const char* name, const char* annotation, py::object default_value);
    Def& kwonly();                                   // later arg()s are keyword-only
    Def& varargs(const char* name, const char* annotation = nullptr);   // *name
    Def& varkw(const char* name, const char* annotation = nullptr);     // **name
    Def& returns(const char* annotation);
    Def& qualname(const std::string& qualname);
    Def& doc(const char* doc);

    py::object make();   // the function object
    py::object bind();   // make() and bind it in the module under its name

    struct Spec;

private:
    Spec& spec();   // logic_error once moved from or made

    py::object module_;
    std::unique_ptr<Spec> spec_;   // handed to the function object by make()
};

// True when `obj` is a function made by Def.
bool is_native_function(py::handle obj);

// A module-level name as it stands now in the namespace `globals`, read as
// Call::global reads it (builtins as fallback, NameError otherwise); for code
// that runs outside a call of the module's functions, such as pool jobs.
py::object global(PyObject* globals, const char* name);

}  // namespace vantiro
