/*
 * Implements a Python callable type whose body is C++ code but whose calls, attributes and
 * argument errors follow those of functions written in Python. A Def gathers the declaration into
 * a Spec; make() moves that Spec into a new FunctionObject and copies the defaults and annotations
 * into Python containers that callers may later replace. On a call, fn_vectorcall has
 * bind_arguments lay the arguments out as one flat slot array, then runs the Spec's impl with a
 * Call that points at it. The body reads parameters through Call::arg and module names through
 * Call::global. The slot order is worked out separately in bind_arguments and Call::arg, so the
 * two have to change together.
 */
#include "vantiro/function.h"
#include "vantiro/errors.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantiro {

// One declared parameter. The optional in dflt tells "no default" apart from a default whose value
// is None; make() moves the defaults into __defaults__ or __kwdefaults__ and resets it, so nothing
// may read it on a finished function.
struct Param {
    py::object name;                 // interned str
    py::object annotation;           // null: none
    std::optional<py::object> dflt;  // only used while building
};

// The declaration as the Def methods build it. npos + nkwonly equals params.size(), and *args and
// **kwargs stay outside params. For (a, b, *rest, c, **kw), params is [a, b, c] with npos 2 and
// nkwonly 1, while a call has five slots: a, b, rest, c, kw.
struct Def::Spec {
    std::string name;
    std::string qualname;
    std::string doc;
    // Keeps an empty docstring distinct from none: without it __doc__ is None.
    bool has_doc = false;
    std::vector<Param> params;       // positional-or-keyword, then keyword-only
    std::size_t npos = 0;            // positional-or-keyword count
    std::size_t nkwonly = 0;
    // Set by kwonly() or varargs() and not reset by either arg(), so each parameter added
    // afterwards is keyword-only.
    bool kwonly_mode = false;
    std::optional<Param> var_args, var_kw;
    py::object return_annotation;
    Impl impl;
};

namespace {

// The Python object itself. PyObject_HEAD has to come first, since the code casts between
// PyObject* and this struct. The object pointers are strong references that fn_dealloc drops; dict
// and weakreflist start null and are reached by the interpreter through the offsets given in
// function_type().
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;        // module name text
    PyObject* doc;
    PyObject* globals;
    PyObject* defaults;      // tuple or None
    PyObject* kwdefaults;    // dict or None
    PyObject* annotations;   // dict
    PyObject* dict;
    Def::Spec* spec;         // owned; immutable after creation
    PyObject* weakreflist;
};

[[noreturn]] void type_error(const std::string& msg) { raise(PyExc_TypeError, msg); }

// The UTF-8 buffer belongs to the str object, so the text is copied; passing the length keeps any
// embedded null characters.
std::string str_of(PyObject* s) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    if (p == nullptr) throw_current();
    return std::string(p, static_cast<std::size_t>(n));
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the interpreter's list of names.
std::string name_list(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() == 2) out += " and ";
            else out += (i + 1 == names.size()) ? ", and " : ", ";
        }
        out += "'" + names[i] + "'";
    }
    return out;
}

// Identity settles the common case without a comparison. A comparison that fails leaves a Python
// error set, which is thrown rather than read as "different".
bool same_name(PyObject* a, PyObject* b) {
    if (a == b) return true;
    int r = PyObject_RichCompareBool(a, b, Py_EQ);
    if (r < 0) throw_current();
    return r == 1;
}

PyObject* fn_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) noexcept;

// Untracking comes first so that the cycle collector cannot visit a half-cleared object, and weak
// references are cleared while the fields are still intact. Py_CLEAR accepts the nulls that an
// earlier fn_clear, or a failed make(), has left.
void fn_dealloc(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    PyObject_GC_UnTrack(self);
    if (f->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->dict);
    delete f->spec;
    f->spec = nullptr;
    Py_TYPE(self)->tp_free(self);
}

// Has to report the same references that fn_clear drops. A cycle is the normal case here: bind()
// puts the function into its module's namespace, and the function holds that namespace as globals.
int fn_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_VISIT(f->globals);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->dict);
    Py_VISIT(f->doc);
    return 0;
}

int fn_clear(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->doc);
    return 0;
}

PyObject* fn_repr(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

// Makes the function act as a method when it is stored in a class: access through an instance
// gives a bound method, access through the class gives the function itself with a new reference.
PyObject* fn_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

#define FN(self) reinterpret_cast<FunctionObject*>(self)

// Getters must return a new reference, so the stored one is incremented. Mutable values are handed
// out uncopied: a change made in place to __kwdefaults__ or __annotations__ reaches the function.
PyObject* get_obj(PyObject* v) {
    Py_INCREF(v);
    return v;
}

PyObject* get_name(PyObject* s, void*) { return get_obj(FN(s)->name); }
PyObject* get_qualname(PyObject* s, void*) { return get_obj(FN(s)->qualname); }
PyObject* get_module(PyObject* s, void*) { return get_obj(FN(s)->module); }
PyObject* get_doc(PyObject* s, void*) { return get_obj(FN(s)->doc); }
PyObject* get_globals(PyObject* s, void*) { return get_obj(FN(s)->globals); }
PyObject* get_defaults(PyObject* s, void*) { return get_obj(FN(s)->defaults); }
PyObject* get_kwdefaults(PyObject* s, void*) { return get_obj(FN(s)->kwdefaults); }
PyObject* get_annotations(PyObject* s, void*) { return get_obj(FN(s)->annotations); }

// A null v means that the attribute is being deleted, which is refused just like a non-string. The
// new value is counted before Py_SETREF stores it and drops the old one, so assigning the current
// value again works.
int set_text(PyObject** slot, PyObject* v, const char* what) {
    if (v == nullptr || !PyUnicode_Check(v)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_INCREF(v);
    Py_SETREF(*slot, v);
    return 0;
}
int set_name(PyObject* s, PyObject* v, void*) { return set_text(&FN(s)->name, v, "__name__"); }
int set_qualname(PyObject* s, PyObject* v, void*) { return set_text(&FN(s)->qualname, v, "__qualname__"); }
// Deletion stores None, so the slot does not become null and get_module can still increment it.
// The same holds for the setters of __doc__, __defaults__ and __kwdefaults__.
int set_module(PyObject* s, PyObject* v, void*) {
    if (v == nullptr) v = Py_None;
    Py_INCREF(v);
    Py_SETREF(FN(s)->module, v);
    return 0;
}
int set_doc(PyObject* s, PyObject* v, void*) {
    if (v == nullptr) v = Py_None;
    Py_INCREF(v);
    Py_SETREF(FN(s)->doc, v);
    return 0;
}
// The length is not checked against the parameter count; the readers align the tuple to the last
// positional parameters instead. Other types are refused because those readers use unchecked tuple
// macros.
int set_defaults(PyObject* s, PyObject* v, void*) {
    if (v == nullptr) v = Py_None;
    if (v != Py_None && !PyTuple_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    Py_INCREF(v);
    Py_SETREF(FN(s)->defaults, v);
    return 0;
}
int set_kwdefaults(PyObject* s, PyObject* v, void*) {
    if (v == nullptr) v = Py_None;
    if (v != Py_None && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    Py_INCREF(v);
    Py_SETREF(FN(s)->kwdefaults, v);
    return 0;
}
// Neither deletion nor None is accepted here, since get_signature treats the stored value as a
// dict without checking.
int set_annotations(PyObject* s, PyObject* v, void*) {
    if (v == nullptr || !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_INCREF(v);
    Py_SETREF(FN(s)->annotations, v);
    return 0;
}

// inspect.Signature built from the parameters, current defaults and annotations.
PyObject* get_signature(PyObject* self, void*) {
    // The interpreter calls this getter from C, so no C++ exception may escape: the catch below
    // turns it into a Python error and returns null.
    try {
        auto* f = FN(self);
        const Def::Spec& sp = *f->spec;
        py::module_ inspect = py::module_::import("inspect");
        py::object Parameter = inspect.attr("Parameter");
        py::object empty = Parameter.attr("empty");
        py::dict ann = py::reinterpret_borrow<py::dict>(f->annotations);
        auto annotation_of = [&](const py::object& name) -> py::object {
            if (ann.contains(name)) return ann[name];
            return empty;
        };
        py::list params;
        Py_ssize_t ndef = f->defaults == Py_None ? 0 : PyTuple_GET_SIZE(f->defaults);
        // Parameters are appended in the order inspect.Signature demands: positional, *args,
        // keyword-only, **kwargs.
        for (std::size_t i = 0; i < sp.npos; ++i) {
            py::object dflt = empty;
            // Defaults belong to the last parameters: with 3 parameters and 1 default, first is 2
            // and only the third gets one. A tuple longer than the parameter list makes first
            // negative, and its leading items are skipped.
            Py_ssize_t first = static_cast<Py_ssize_t>(sp.npos) - ndef;
            if (static_cast<Py_ssize_t>(i) >= first)
                dflt = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(f->defaults, i - first));
            params.append(Parameter(sp.params[i].name, Parameter.attr("POSITIONAL_OR_KEYWORD"),
                                    py::arg("default") = dflt,
                                    py::arg("annotation") = annotation_of(sp.params[i].name)));
        }
        if (sp.var_args)
            params.append(Parameter(sp.var_args->name, Parameter.attr("VAR_POSITIONAL"),
                                    py::arg("annotation") = annotation_of(sp.var_args->name)));
        for (std::size_t i = sp.npos; i < sp.npos + sp.nkwonly; ++i) {
            py::object dflt = empty;
            if (f->kwdefaults != Py_None) {
                // The lookup gives null both for an absent key and for a failure; only the error
                // indicator tells them apart.
                PyObject* d = PyDict_GetItemWithError(f->kwdefaults, sp.params[i].name.ptr());
                if (d != nullptr) dflt = py::reinterpret_borrow<py::object>(d);
                else if (PyErr_Occurred()) throw_current();
            }
            params.append(Parameter(sp.params[i].name, Parameter.attr("KEYWORD_ONLY"),
                                    py::arg("default") = dflt,
                                    py::arg("annotation") = annotation_of(sp.params[i].name)));
        }
        if (sp.var_kw)
            params.append(Parameter(sp.var_kw->name, Parameter.attr("VAR_KEYWORD"),
                                    py::arg("annotation") = annotation_of(sp.var_kw->name)));
        // The result's annotation sits in the same dict under the key "return", which is a keyword
        // and so cannot clash with a parameter declared in Python syntax.
        py::str ret("return");
        py::object sig = inspect.attr("Signature")(
            params, py::arg("return_annotation") = annotation_of(ret));
        return sig.release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

// Entries without a setter, __globals__ and __signature__, are read-only. __signature__ is the
// attribute that inspect.signature looks for, and it is rebuilt at each read, so it reflects
// replaced defaults and annotations.
PyGetSetDef fn_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__module__", get_module, set_module, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Builds the one static type object on first use and readies it. The ready flag is tested on each
// call, so a PyType_Ready that failed before setting it is tried again next time.
PyTypeObject* function_type() {
    static PyTypeObject type = [] {
        PyTypeObject t{};
        Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
        t.tp_name = "vantiro.function";
        t.tp_basicsize = sizeof(FunctionObject);
        t.tp_dealloc = fn_dealloc;
        t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
        t.tp_repr = fn_repr;
        t.tp_call = PyVectorcall_Call;
        // METHOD_DESCRIPTOR lets the interpreter call obj.method(...) by passing obj as the first
        // argument, without making a bound method. It is valid only while fn_descr_get binds in
        // the ordinary way. The absent BASETYPE flag forbids subclasses.
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                     Py_TPFLAGS_METHOD_DESCRIPTOR;
        t.tp_traverse = fn_traverse;
        t.tp_clear = fn_clear;
        t.tp_getset = fn_getset;
        t.tp_descr_get = fn_descr_get;
        t.tp_dictoffset = offsetof(FunctionObject, dict);
        t.tp_weaklistoffset = offsetof(FunctionObject, weakreflist);
        return t;
    }();
    if (!(type.tp_flags & Py_TPFLAGS_READY)) {
        if (PyType_Ready(&type) < 0) throw_current();
    }
    return &type;
}

// Binds the call's arguments to the parameter slots, the interpreter's way.
// `owned` keeps references to objects made here (*args tuple, **kwargs dict).
void bind_arguments(FunctionObject* f, PyObject* const* args, std::size_t npos_given,
                    PyObject* kwnames, std::vector<PyObject*>& slots, std::vector<py::object>& owned) {
    const Def::Spec& sp = *f->spec;
    const std::size_t nparams = sp.params.size();
    const std::size_t total = nparams + (sp.var_args ? 1 : 0) + (sp.var_kw ? 1 : 0);
    slots.assign(total, nullptr);
    // Messages use the current __qualname__, so assigning that attribute changes them.
    const std::string fname = str_of(f->qualname);
    // Slots follow the declaration: positional-or-keyword, *args, keyword-only, **kwargs.
    const std::size_t kwonly_shift = sp.var_args ? 1 : 0;
    // Turns an index in params into a slot index. With two positional parameters and *args, the
    // first keyword-only parameter is params[2] but goes to slot 3, because *args takes slot 2.
    auto slot_of = [&](std::size_t param) { return param < sp.npos ? param : param + kwonly_shift; };

    std::size_t ncopy = npos_given < sp.npos ? npos_given : sp.npos;
    // Slots hold borrowed pointers; the caller keeps the arguments alive during the call. A null
    // slot means "not given yet", which the duplicate and default checks below rely on.
    for (std::size_t i = 0; i < ncopy; ++i) slots[i] = args[i];
    std::size_t var_args_slot = sp.npos;
    std::size_t var_kw_slot = total - 1;
    if (sp.var_args) {
        // The tuple is made even when there are no extra arguments, so the body sees an empty
        // tuple and not null. PyTuple_SET_ITEM steals a reference, hence the Py_NewRef.
        py::tuple extra(npos_given > sp.npos ? npos_given - sp.npos : 0);
        for (std::size_t i = sp.npos; i < npos_given; ++i)
            PyTuple_SET_ITEM(extra.ptr(), i - sp.npos, Py_NewRef(args[i]));
        slots[var_args_slot] = extra.ptr();
        owned.push_back(std::move(extra));
    }
    py::dict kwextra;
    if (sp.var_kw) {
        slots[var_kw_slot] = kwextra.ptr();
        // Both handles refer to the same dict, so keywords added to kwextra later show up in the
        // slot.
        owned.push_back(kwextra);
    }
    if (kwnames != nullptr) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            // Keyword values follow the positional ones in args, in the order of kwnames: with 2
            // positional arguments, the first keyword's value is args[2].
            PyObject* value = args[npos_given + k];
            std::size_t found = nparams;
            // Parameter names are interned, so a pointer comparison usually finds the match. The
            // slower pass by equality serves keys that are equal but distinct str objects.
            for (std::size_t i = 0; i < nparams; ++i)
                if (sp.params[i].name.ptr() == key) { found = i; break; }
            if (found == nparams)
                for (std::size_t i = 0; i < nparams; ++i)
                    if (same_name(sp.params[i].name.ptr(), key)) { found = i; break; }
            if (found == nparams) {
                if (sp.var_kw) {
                    if (PyDict_SetItem(kwextra.ptr(), key, value) < 0) throw_current();
                    continue;
                }
                type_error(fname + "() got an unexpected keyword argument '" + str_of(key) + "'");
            }
            // Catches a parameter filled both by position and by keyword, as in f(1, a=2) where a
            // is the first parameter.
            if (slots[slot_of(found)] != nullptr)
                type_error(fname + "() got multiple values for argument '" + str_of(key) + "'");
            slots[slot_of(found)] = value;
        }
    }
    Py_ssize_t ndef = f->defaults == Py_None ? 0 : PyTuple_GET_SIZE(f->defaults);
    // Checked only after the keywords are bound, because the message also counts the keyword-only
    // arguments given. An unexpected or repeated keyword is therefore reported first.
    if (npos_given > sp.npos && !sp.var_args) {
        std::size_t kwonly_given = 0;
        for (std::size_t i = sp.npos; i < nparams; ++i)
            if (slots[slot_of(i)] != nullptr) ++kwonly_given;
        std::string takes;
        // Capped because __defaults__ may be longer than the parameter list, which would make the
        // subtraction below wrap round. With 3 parameters and 1 default the text reads "from 2 to
        // 3 positional arguments".
        std::size_t ndefs = static_cast<std::size_t>(ndef) > sp.npos ? sp.npos : static_cast<std::size_t>(ndef);
        if (ndefs > 0)
            takes = "from " + std::to_string(sp.npos - ndefs) + " to " + std::to_string(sp.npos) +
                    " positional arguments";
        else
            takes = std::to_string(sp.npos) + " positional argument" + (sp.npos == 1 ? "" : "s");
        std::string given = std::to_string(npos_given) + " positional argument" + (npos_given == 1 ? "" : "s");
        if (kwonly_given > 0)
            type_error(fname + "() takes " + takes + " but " + given + " (and " + std::to_string(kwonly_given) +
                       " keyword-only argument" + (kwonly_given == 1 ? "" : "s") + ") were given");
        type_error(fname + "() takes " + takes + " but " + std::to_string(npos_given) +
                   (npos_given == 1 ? " was given" : " were given"));
    }
    // Positional defaults fill the last parameters.
    std::vector<std::string> missing;
    // With 3 parameters and 2 defaults this is 1, so slot 1 takes defaults[0] and slot 2 takes
    // defaults[1]. With 2 parameters and 3 defaults it is -1, so slot 0 takes defaults[1]. These
    // pointers stay borrowed: the tuple is immutable and fn_vectorcall holds it.
    Py_ssize_t first_default = static_cast<Py_ssize_t>(sp.npos) - ndef;
    for (std::size_t i = 0; i < sp.npos; ++i) {
        if (slots[i] != nullptr) continue;
        if (static_cast<Py_ssize_t>(i) >= first_default)
            slots[i] = PyTuple_GET_ITEM(f->defaults, static_cast<Py_ssize_t>(i) - first_default);
        else
            missing.push_back(str_of(sp.params[i].name.ptr()));
    }
    // Throws if anything is missing, so the list is empty again when the keyword-only loop starts
    // to fill it.
    if (!missing.empty())
        type_error(fname + "() missing " + std::to_string(missing.size()) + " required positional argument" +
                   (missing.size() == 1 ? "" : "s") + ": " + name_list(missing));
    for (std::size_t i = sp.npos; i < nparams; ++i) {
        if (slots[slot_of(i)] != nullptr) continue;
        PyObject* d = nullptr;
        if (f->kwdefaults != Py_None) {
            d = PyDict_GetItemWithError(f->kwdefaults, sp.params[i].name.ptr());
            if (d == nullptr && PyErr_Occurred()) throw_current();
        }
        if (d != nullptr) {
            // Held: the body may run code that changes __kwdefaults__.
            owned.push_back(py::reinterpret_borrow<py::object>(d));
            slots[slot_of(i)] = d;
        } else {
            missing.push_back(str_of(sp.params[i].name.ptr()));
        }
    }
    if (!missing.empty())
        type_error(fname + "() missing " + std::to_string(missing.size()) + " required keyword-only argument" +
                   (missing.size() == 1 ? "" : "s") + ": " + name_list(missing));
}

// Entry point of each call. It is noexcept because its caller is C code: C++ exceptions from
// binding or from the body have to become a Python error with a null result.
PyObject* fn_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) noexcept {
    auto* f = FN(self);
    try {
        // Hold the defaults and namespace for the whole call even if they are replaced meanwhile.
        py::object keep_defaults = py::reinterpret_borrow<py::object>(f->defaults);
        py::object keep_kwdefaults = py::reinterpret_borrow<py::object>(f->kwdefaults);
        py::object keep_globals = py::reinterpret_borrow<py::object>(f->globals);
        std::vector<PyObject*> slots;
        std::vector<py::object> owned;
        // PyVectorcall_NARGS strips the flag bit that the caller may have put into nargsf; used
        // raw, the count could be huge.
        bind_arguments(f, args, PyVectorcall_NARGS(nargsf), kwnames, slots, owned);
        // The Call only points into slots, so it and the handles read from it are good for this
        // call alone. A body that keeps an argument has to take its own reference.
        Call call{self, f->globals, slots.data(), slots.size()};
        py::object result = f->spec->impl(call);
        // A body that returns an empty object yields None, since a null result without an error
        // set is illegal in the C API.
        if (!result) return Py_NewRef(Py_None);
        return result.release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

py::object intern(const char* s) {
    PyObject* o = PyUnicode_InternFromString(s);
    if (o == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(o);
}

}  // namespace

// Looks a name up as Python code would: module namespace first, then builtins, else NameError. It
// reads at each call, so a name rebound in the module takes effect at once.
py::object Call::global(py::handle name) const {
    PyObject* v = PyDict_GetItemWithError(globals, name.ptr());
    if (v == nullptr) {
        if (!PyErr_Occurred()) {
            PyObject* b = PyEval_GetBuiltins();
            if (b != nullptr) {
                v = PyDict_GetItemWithError(b, name.ptr());
                if (v != nullptr) return py::reinterpret_borrow<py::object>(v);
            }
            // Tested again because the lookup in builtins may have failed with an error of its
            // own, which must not be replaced.
            if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
        }
        throw_current();
    }
    return py::reinterpret_borrow<py::object>(v);
}

py::object Call::global(const char* name) const { return global(intern(name)); }

// Finds a parameter by its declared name, scanning the Spec at each use. The handle is borrowed.
// An unknown name is a mistake in the C++ body, hence logic_error and not a Python-style argument
// error.
py::handle Call::arg(const char* name) const {
    if (function == nullptr) throw std::logic_error(std::string("argument '") + name + "' read outside a call");
    const Def::Spec& sp = *FN(function)->spec;
    // Slots follow the declaration: positional-or-keyword, *args, keyword-only, **kwargs.
    const std::size_t kwonly_shift = sp.var_args ? 1 : 0;
    for (std::size_t i = 0; i < sp.params.size(); ++i)
        if (PyUnicode_CompareWithASCIIString(sp.params[i].name.ptr(), name) == 0)
            return args[i < sp.npos ? i : i + kwonly_shift];
    if (sp.var_args && PyUnicode_CompareWithASCIIString(sp.var_args->name.ptr(), name) == 0) return args[sp.npos];
    // The **kwargs dict, when declared, is the last slot, as bind_arguments lays it out.
    if (sp.var_kw && PyUnicode_CompareWithASCIIString(sp.var_kw->name.ptr(), name) == 0) return args[nargs - 1];
    throw std::logic_error(sp.qualname + "() has no parameter '" + name + "'");
}

Def::Def(py::handle module, const char* name, Impl impl)
    : module_(py::reinterpret_borrow<py::object>(module)), spec_(new Spec) {
    spec_->name = name;
    spec_->qualname = name;
    spec_->impl = std::move(impl);
}

// Defaulted here, where Spec is a complete type, so that the member owning it can destroy it.
Def::Def(Def&&) noexcept = default;
Def& Def::operator=(Def&&) noexcept = default;
Def::~Def() = default;

// Each builder method goes through this check, so using a Def after make() or after a move throws
// instead of following a null pointer.
Def::Spec& Def::spec() {
    if (!spec_) throw std::logic_error("function already made or moved");
    return *spec_;
}

Def& Def::arg(const char* name, const char* annotation) {
    Param p{intern(name), annotation ? py::object(py::str(annotation)) : py::object(), std::nullopt};
    if (spec().kwonly_mode) {
        spec().params.push_back(std::move(p));
        ++spec().nkwonly;
    } else {
        // Looking at the last positional parameter is enough, since each earlier addition passed
        // the same test. Keyword-only parameters are exempt: there a required one may follow one
        // with a default.
        if (spec().npos > 0 && spec().params[spec().npos - 1].dflt)
            throw std::logic_error(std::string("non-default parameter follows default parameter in ") + spec().name);
        spec().params.insert(spec().params.begin() + static_cast<std::ptrdiff_t>(spec().npos), std::move(p));
        ++spec().npos;
    }
    return *this;
}

Def& Def::arg(const char* name, const char* annotation, py::object default_value) {
    Param p{intern(name), annotation ? py::object(py::str(annotation)) : py::object(), std::move(default_value)};
    if (spec().kwonly_mode) {
        spec().params.push_back(std::move(p));
        ++spec().nkwonly;
    } else {
        spec().params.insert(spec().params.begin() + static_cast<std::ptrdiff_t>(spec().npos), std::move(p));
        ++spec().npos;
    }
    return *this;
}

Def& Def::kwonly() {
    spec().kwonly_mode = true;
    return *this;
}

// Also ends the positional parameters: as in Python, whatever is declared after *args can be given
// by keyword only.
Def& Def::varargs(const char* name, const char* annotation) {
    spec().var_args = Param{intern(name), annotation ? py::object(py::str(annotation)) : py::object(), std::nullopt};
    spec().kwonly_mode = true;
    return *this;
}

Def& Def::varkw(const char* name, const char* annotation) {
    spec().var_kw = Param{intern(name), annotation ? py::object(py::str(annotation)) : py::object(), std::nullopt};
    return *this;
}

Def& Def::returns(const char* annotation) {
    spec().return_annotation = py::str(annotation);
    return *this;
}

Def& Def::qualname(const std::string& q) {
    spec().qualname = q;
    return *this;
}

Def& Def::doc(const char* d) {
    spec().doc = d;
    spec().has_doc = true;
    return *this;
}

// Turns the declaration into a function object and gives the Spec away, so it works once per Def.
// The namespace is the module's live __dict__, not a copy.
py::object Def::make() {
    Spec& s = spec();
    PyTypeObject* type = function_type();
    py::object module_name = module_.attr("__name__");
    py::dict globals = module_.attr("__dict__");

    py::list defaults;
    for (std::size_t i = 0; i < s.npos; ++i)
        if (s.params[i].dflt) defaults.append(*s.params[i].dflt);
    py::dict kwdefaults;
    for (std::size_t i = s.npos; i < s.params.size(); ++i)
        if (s.params[i].dflt) kwdefaults[s.params[i].name] = *s.params[i].dflt;
    // Annotations in the interpreter's order: parameters as declared, then the result.
    py::dict annotations;
    for (std::size_t i = 0; i < s.npos; ++i)
        if (s.params[i].annotation) annotations[s.params[i].name] = s.params[i].annotation;
    if (s.var_args && s.var_args->annotation)
        annotations[s.var_args->name] = s.var_args->annotation;
    for (std::size_t i = s.npos; i < s.params.size(); ++i)
        if (s.params[i].annotation) annotations[s.params[i].name] = s.params[i].annotation;
    if (s.var_kw && s.var_kw->annotation) annotations[s.var_kw->name] = s.var_kw->annotation;
    if (s.return_annotation) annotations["return"] = s.return_annotation;

    auto* f = PyObject_GC_New(FunctionObject, type);
    if (f == nullptr) throw_current();
    // PyObject_GC_New does not zero the fields, so each one has to be set before the object is
    // tracked or released.
    f->vectorcall = fn_vectorcall;
    f->name = py::str(s.name).release().ptr();
    f->qualname = py::str(s.qualname).release().ptr();
    f->module = module_name.release().ptr();
    f->doc = s.has_doc ? py::str(s.doc).release().ptr() : Py_NewRef(Py_None);
    f->globals = globals.release().ptr();
    f->defaults = defaults.empty() ? Py_NewRef(Py_None) : PyList_AsTuple(defaults.ptr());
    f->kwdefaults = kwdefaults.empty() ? Py_NewRef(Py_None) : kwdefaults.release().ptr();
    f->annotations = annotations.release().ptr();
    f->dict = nullptr;
    f->weakreflist = nullptr;
    // The values now live in the Python containers, the only place calls read them from; copies
    // left in the Spec would keep them alive after __defaults__ is replaced.
    for (auto& p : s.params) p.dflt.reset();
    f->spec = spec_.release();
    // Tracking comes after the fields are set, since the collector may traverse the object from
    // here on.
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    // A failed PyList_AsTuple is handled only now because the object is complete: dropping its
    // reference runs fn_dealloc, which also frees the Spec.
    if (f->defaults == nullptr) {
        Py_DECREF(reinterpret_cast<PyObject*>(f));
        throw_current();
    }
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

py::object Def::bind() {
    // Copied first, because make() gives the Spec away and spec() would throw afterwards. The
    // attribute uses the plain name, not the qualified one.
    std::string name = spec().name;
    py::object fn = make();
    module_.attr(name.c_str()) = fn;
    return fn;
}

// An exact type comparison is enough, as the type cannot be subclassed.
bool is_native_function(py::handle obj) { return Py_TYPE(obj.ptr()) == function_type(); }

// The same lookup for code outside a call. The Call made here has no function, so its arg() would
// throw.
py::object global(PyObject* globals, const char* name) { return Call{nullptr, globals, nullptr, 0}.global(name); }

}  // namespace vantiro
