// Canonical JSON: the one byte form in which every signed object is hashed
// and signed, the check that a value has that form, the record hash, the
// strict record reader and the module's clock text.
//
// The check walks the value once and names the offending place by a path
// ("$", ".key", "[i]"); the path is only built when a refusal needs it. The
// writer produces exactly what the interpreter's JSON writer gives with
// sorted keys, "," and ":" separators and non-ASCII kept as UTF-8.
#include "authenticity.h"
#include "py_boundary.h"
#include "native/json_scan.h"

#include "vantiro/crypto.h"
#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/imports.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vantiro::authenticity {
namespace {

// raise ValueError(prefix + tail)
[[noreturn]] void refuse_with(const char* prefix, py::handle tail) {
    py::object m = py_add(py::str(prefix), tail);
    PyErr_SetObject(PyExc_ValueError, m.ptr());
    throw py::error_already_set();
}

// One step of the path from the top value to the value being checked.
struct Step {
    PyObject* key;          // borrowed dict key, or null for a list index
    Py_ssize_t index;
};

// A text as a JSON string: quotation marks, the short escapes, \u00XX for
// the other control characters, everything else as its UTF-8.
void append_json_text(std::string& out, const char* p, std::size_t n) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    const char* run = p;
    const char* end = p + n;
    for (const char* q = p; q < end; ++q) {
        unsigned char ch = static_cast<unsigned char>(*q);
        if (ch >= 0x20 && ch != '"' && ch != '\\') continue;
        out.append(run, static_cast<std::size_t>(q - run));
        run = q + 1;
        out += '\\';
        if (char letter = json_escape_letter(static_cast<char>(ch))) {
            out += letter;
        } else {
            out += "u00";
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out += '"';
}

// The decimal digits of an integer of any int type, read natively; past the
// interpreter's limit on digits, its ValueError.
void append_int(PyObject* obj, std::string& out) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow == 0) {
        if (v == -1 && PyErr_Occurred()) throw_current();
        out += std::to_string(v);
        return;
    }
    // int.__repr__, with the interpreter's limit on digits (a ValueError).
    PyObject* r = PyLong_Type.tp_repr(obj);
    if (r == nullptr) throw_current();
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(r, &n);
    if (p == nullptr) {
        Py_DECREF(r);
        throw_current();
    }
    out.append(p, static_cast<std::size_t>(n));
    Py_DECREF(r);
}

// The members of a dict, each written as "key":value into one buffer, with
// its key's UTF-8 (for the order) and its place in the buffer.
struct Members {
    struct Slot {
        std::string_view key;
        std::size_t begin, end;
    };
    std::string buffer;
    std::vector<Slot> slots;
    std::string_view bytes(std::size_t i) const {
        return std::string_view(buffer).substr(slots[i].begin, slots[i].end - slots[i].begin);
    }
    // Code-point order of the keys (the order of their UTF-8 bytes); members
    // of one name stay in the order given.
    void sort() {
        std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.key < b.key; });
    }
    void append_to(std::string& out) const {
        out += '{';
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (i) out += ',';
            out.append(bytes(i));
        }
        out += '}';
    }
};

// The characters of a text of any text type as an exact str (no code of
// the object runs).
py::object exact_text(PyObject* obj) {
    if (PyUnicode_CheckExact(obj)) return py::reinterpret_borrow<py::object>(obj);
    PyObject* r = PyUnicode_FromKindAndData(PyUnicode_KIND(obj), PyUnicode_DATA(obj), PyUnicode_GET_LENGTH(obj));
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(r);
}

// The value of an integer of any int type as an exact int: int's own
// conversion, never a subclass's __int__.
py::object exact_int(PyObject* obj) {
    if (PyLong_CheckExact(obj)) return py::reinterpret_borrow<py::object>(obj);
    PyObject* r = PyLong_Type.tp_as_number->nb_int(obj);
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(r);
}

// A list of our own with the items of `list` (of any list type): code that
// runs while they are looked at cannot change what is read.
py::object own_list(PyObject* list) {
    PyObject* r = PyList_GetSlice(list, 0, PY_SSIZE_T_MAX);
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(r);
}

// The check of a value against the canonical form. It reads the value once
// (a list's items and a mapping's items() taken once, into lists of our
// own) and, while it checks, writes the canonical bytes or copies the value;
// a refusal names the offending place by its path from `where`.
class Checker {
public:
    Checker(py::handle where, long long max_depth) : where_(where), max_depth_(max_depth) {}

    // The check alone.
    void check(PyObject* obj, long long depth) {
        std::string unused;
        writing_ = false;
        write(obj, depth, unused);
    }

    // Checks and writes. Members that carry one name (keys of text
    // subclasses) stay in the order given, as the interpreter's JSON writer
    // leaves them.
    void write(PyObject* obj, long long depth, std::string& out) {
        enter(obj, depth);
        if (obj == Py_None) {
            out += "null";
        } else if (obj == Py_True) {
            out += "true";
        } else if (obj == Py_False) {
            out += "false";
        } else if (PyUnicode_Check(obj)) {
            Py_ssize_t n = 0;
            const char* p = PyUnicode_AsUTF8AndSize(obj, &n);   // checked by enter()
            if (p == nullptr) throw_current();
            append_json_text(out, p, static_cast<std::size_t>(n));
        } else if (PyLong_Check(obj)) {
            if (writing_) append_int(obj, out);
        } else if (PyDict_Check(obj)) {
            guard g;
            write_dict(obj, depth, out);
        } else {
            guard g;
            write_list(obj, depth, out);
        }
    }

    // Checks and copies into exact types (str, int, list, dict; None, True
    // and False as they are): what the record reader gives back of the
    // written text. A name that two members carry is refused.
    py::object copy(PyObject* obj, long long depth) {
        enter(obj, depth);
        if (obj == Py_None || obj == Py_True || obj == Py_False) return py::reinterpret_borrow<py::object>(obj);
        if (PyUnicode_Check(obj)) return exact_text(obj);
        if (PyLong_Check(obj)) return exact_int(obj);
        guard g;
        return PyDict_Check(obj) ? copy_dict(obj, depth) : copy_list(obj, depth);
    }

private:
    // Python-level recursion accounting, so that a raised depth limit can
    // never exhaust the C stack.
    struct guard {
        guard() {
            if (Py_EnterRecursiveCall(" while checking canonical JSON")) throw_current();
        }
        ~guard() { Py_LeaveRecursiveCall(); }
    };

    // The checks of the value itself: its depth, its kind, a text's
    // characters. Only the kinds of the canonical form pass.
    void enter(PyObject* obj, long long depth) {
        if (depth > max_depth_) refuse_depth();
        if (obj == Py_None || obj == Py_True || obj == Py_False || PyLong_Check(obj) || PyDict_Check(obj) ||
            PyList_Check(obj))
            return;
        if (PyUnicode_Check(obj)) {
            check_text(obj);
            return;
        }
        if (PyFloat_Check(obj)) refuse("浮動小数点数は使えません（文字列で持つこと）: ");
        std::string prefix = std::string("正規化できない型です（") + type_name_of(obj) + "）: ";
        refuse(prefix.c_str());
    }

    // The (key, value) pairs of a mapping, read once into a list that no
    // other code can reach: a plain dict's are a new list, but the list that
    // a mapping's items() returns may be one its owner keeps, so it is copied.
    static py::object pairs_of(PyObject* obj) {
        const bool plain = PyDict_CheckExact(obj);
        py::object listed = py::reinterpret_steal<py::object>(plain ? PyDict_Items(obj) : PyMapping_Items(obj));
        if (!listed) throw_current();
        return plain ? listed : own_list(listed.ptr());
    }

    // One pair of a mapping at `depth`: its key, checked as a value one level
    // down named by the mapping's path.
    PyObject* key_of(PyObject* pair, long long depth) {
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) raise_type("items() must give pairs");
        PyObject* key = PyTuple_GET_ITEM(pair, 0);
        if (!PyUnicode_Check(key)) refuse("キーは文字列に限ります: ");
        if (depth + 1 > max_depth_) refuse_depth();
        check_text(key);
        return key;
    }

    void write_dict(PyObject* obj, long long depth, std::string& out) {
        py::object pairs = pairs_of(obj);
        Members members;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.ptr()); ++i) {
            PyObject* pair = PyList_GET_ITEM(pairs.ptr(), i);
            PyObject* key = key_of(pair, depth);
            Py_ssize_t n = 0;
            const char* p = PyUnicode_AsUTF8AndSize(key, &n);   // checked: kept with the key
            if (p == nullptr) throw_current();
            std::size_t begin = members.buffer.size();
            append_json_text(members.buffer, p, static_cast<std::size_t>(n));
            members.buffer += ':';
            path_.push_back({key, 0});
            write(PyTuple_GET_ITEM(pair, 1), depth + 1, members.buffer);
            path_.pop_back();
            members.slots.push_back({std::string_view(p, static_cast<std::size_t>(n)), begin, members.buffer.size()});
        }
        members.sort();
        members.append_to(out);
    }

    void write_list(PyObject* obj, long long depth, std::string& out) {
        py::object items = own_list(obj);
        out += '[';
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            if (i) out += ',';
            path_.push_back({nullptr, i});
            write(PyList_GET_ITEM(items.ptr(), i), depth + 1, out);
            path_.pop_back();
        }
        out += ']';
    }

    py::object copy_dict(PyObject* obj, long long depth) {
        py::object pairs = pairs_of(obj);
        py::dict out;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.ptr()); ++i) {
            PyObject* pair = PyList_GET_ITEM(pairs.ptr(), i);
            py::object name = exact_text(key_of(pair, depth));
            path_.push_back({name.ptr(), 0});
            int present = PyDict_Contains(out.ptr(), name.ptr());
            if (present < 0) throw_current();
            if (present) refuse("キーが重複しています: ");
            py::object value = copy(PyTuple_GET_ITEM(pair, 1), depth + 1);
            path_.pop_back();
            if (PyDict_SetItem(out.ptr(), name.ptr(), value.ptr()) < 0) throw_current();
        }
        return std::move(out);
    }

    py::object copy_list(PyObject* obj, long long depth) {
        py::object items = own_list(obj);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            path_.push_back({nullptr, i});
            py::object item = copy(PyList_GET_ITEM(items.ptr(), i), depth + 1);
            path_.pop_back();
            PyList_SetItem(items.ptr(), i, item.release().ptr());   // the list is ours alone
        }
        return items;
    }

    void check_text(PyObject* text) {
        if (PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND) return;   // no surrogates below U+0100
        if (PyUnicode_AsUTF8AndSize(text, nullptr) != nullptr) return;
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw_current();
        py::object cause = take_error();
        raise_value_from(py_add(py::str("UTF-8 にできない文字（孤立サロゲート）があります: "), path()), cause);
    }

    static const char* type_name_of(PyObject* obj) {
        PyTypeObject* t = Py_TYPE(obj);
        if (t->tp_flags & Py_TPFLAGS_HEAPTYPE) return t->tp_name;
        const char* dot = std::strrchr(t->tp_name, '.');
        return dot ? dot + 1 : t->tp_name;
    }

    // The path text: `where` followed by the steps, the keys as exact texts
    // (joining them runs no code of theirs).
    py::object path() {
        py::object p = py::reinterpret_borrow<py::object>(where_);
        for (const Step& s : path_) {
            py::object piece;
            if (s.key != nullptr)
                piece = py::str(".") + py::reinterpret_borrow<py::str>(exact_text(s.key));
            else
                piece = py::str("[" + std::to_string(s.index) + "]");
            p = py_add(p, piece);
        }
        return p;
    }

    [[noreturn]] void refuse(const char* prefix) { refuse_with(prefix, path()); }

    [[noreturn]] void refuse_depth() {
        py::object p = path();
        PyObject* cut = PySequence_GetSlice(p.ptr(), 0, 80);
        if (cut == nullptr) throw_current();
        refuse_with("入れ子が深すぎます: ", py::reinterpret_steal<py::object>(cut));
    }

    py::handle where_;
    long long max_depth_;
    bool writing_ = true;
    std::vector<Step> path_;
};

// Checking and writing in one walk, for values built of the exact types a
// parsed record holds. It runs no code of the value (plain dicts only, no
// items() of a mapping) and refuses, without raising, everything that the
// check refuses and everything it does not cover; the caller then takes the
// checker's road, which words the refusal.
class OnePassWriter {
public:
    explicit OnePassWriter(long long max_depth) : max_depth_(max_depth) {}

    bool value(PyObject* obj, long long depth, std::string& out) {
        if (depth > max_depth_) return false;
        if (obj == Py_None) {
            out += "null";
        } else if (obj == Py_True) {
            out += "true";
        } else if (obj == Py_False) {
            out += "false";
        } else if (PyUnicode_Check(obj)) {
            return text(obj, out);
        } else if (PyLong_Check(obj)) {
            return integer(obj, out);
        } else if (PyDict_CheckExact(obj)) {
            Members members;
            if (!sorted_members(obj, depth, members)) return false;
            members.append_to(out);
        } else if (PyList_Check(obj)) {
            if (Py_EnterRecursiveCall(" while writing canonical JSON")) {
                PyErr_Clear();
                return false;
            }
            bool ok = true;
            out += '[';
            for (Py_ssize_t i = 0; ok && i < PyList_GET_SIZE(obj); ++i) {
                if (i) out += ',';
                py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(obj, i));
                ok = value(item.ptr(), depth + 1, out);
            }
            out += ']';
            Py_LeaveRecursiveCall();
            return ok;
        } else {
            return false;   // floats, mappings other than dict, and every other kind
        }
        return true;
    }

    // The members of a plain dict at `depth`, written and in code-point
    // order of their keys (the order of their UTF-8 bytes).
    bool sorted_members(PyObject* dict, long long depth, Members& members) {
        if (Py_EnterRecursiveCall(" while writing canonical JSON")) {
            PyErr_Clear();
            return false;
        }
        bool ok = depth + 1 <= max_depth_ || PyDict_GET_SIZE(dict) == 0;
        members.slots.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
        members.buffer.reserve(1024);
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (ok && PyDict_Next(dict, &pos, &k, &v)) {
            py::object key = py::reinterpret_borrow<py::object>(k);
            py::object val = py::reinterpret_borrow<py::object>(v);
            // Keys of the exact text type only: two keys of a subclass may
            // carry the same characters, and then only the checker's stable
            // order is right.
            Py_ssize_t n = 0;
            const char* p = PyUnicode_CheckExact(k) ? PyUnicode_AsUTF8AndSize(k, &n) : nullptr;
            if (p == nullptr) {
                PyErr_Clear();
                ok = false;
                break;
            }
            std::size_t begin = members.buffer.size();
            append_json_text(members.buffer, p, static_cast<std::size_t>(n));
            members.buffer += ':';
            ok = value(val.ptr(), depth + 1, members.buffer);
            members.slots.push_back({std::string_view(p, static_cast<std::size_t>(n)), begin, members.buffer.size()});
        }
        Py_LeaveRecursiveCall();
        if (!ok) return false;
        std::sort(members.slots.begin(), members.slots.end(),
                  [](const Members::Slot& a, const Members::Slot& b) { return a.key < b.key; });
        return true;
    }

private:
    static bool text(PyObject* obj, std::string& out) {
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(obj, &n);
        if (p == nullptr) {
            PyErr_Clear();   // a lone surrogate: the check words it
            return false;
        }
        append_json_text(out, p, static_cast<std::size_t>(n));
        return true;
    }

    static bool integer(PyObject* obj, std::string& out) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (overflow == 0 && !(v == -1 && PyErr_Occurred())) {
            char buf[24];
            int len = std::snprintf(buf, sizeof buf, "%lld", v);
            out.append(buf, static_cast<std::size_t>(len));
            return true;
        }
        PyErr_Clear();
        PyObject* r = PyLong_Type.tp_repr(obj);
        Py_ssize_t n = 0;
        const char* p = r ? PyUnicode_AsUTF8AndSize(r, &n) : nullptr;
        if (p == nullptr) {
            Py_XDECREF(r);
            PyErr_Clear();   // past the interpreter's digit limit: the writer words it
            return false;
        }
        out.append(p, static_cast<std::size_t>(n));
        Py_DECREF(r);
        return true;
    }

    long long max_depth_;
};

// The writer after a replaced check: it assumes a checked value but stays
// safe on any input.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void write(PyObject* obj) {
        if (obj == Py_None) {
            out_ += "null";
        } else if (obj == Py_True) {
            out_ += "true";
        } else if (obj == Py_False) {
            out_ += "false";
        } else if (PyUnicode_Check(obj)) {
            write_text(obj);
        } else if (PyLong_Check(obj)) {
            append_int(obj, out_);
        } else if (PyDict_Check(obj)) {
            guard g;
            write_dict(obj);
        } else if (PyList_Check(obj)) {
            guard g;
            py::object hold = py::reinterpret_borrow<py::object>(obj);
            out_ += '[';
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj); ++i) {
                if (i) out_ += ',';
                py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(obj, i));
                write(item.ptr());
            }
            out_ += ']';
        } else {
            PyErr_Format(PyExc_TypeError, "Object of type %s is not JSON serializable", Py_TYPE(obj)->tp_name);
            throw_current();
        }
    }

private:
    struct guard {
        guard() {
            if (Py_EnterRecursiveCall(" while writing canonical JSON")) throw_current();
        }
        ~guard() { Py_LeaveRecursiveCall(); }
    };

    void write_text(PyObject* text) {
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(text, &n);
        if (p == nullptr) throw_current();
        append_json_text(out_, p, static_cast<std::size_t>(n));
    }

    void write_dict(PyObject* obj) {
        PyObject* items = PyDict_CheckExact(obj) ? PyDict_Items(obj) : PyMapping_Items(obj);
        if (items == nullptr) throw_current();
        py::object hold = py::reinterpret_steal<py::object>(items);
        // The pairs are held while they are written: a nested mapping's
        // items() may run code that empties the list.
        std::vector<py::object> pairs;
        pairs.reserve(static_cast<std::size_t>(PyList_GET_SIZE(items)));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
            py::object pair = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(items, i));
            if (!PyTuple_Check(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) != 2) raise_type("items() must give pairs");
            PyObject* k = PyTuple_GET_ITEM(pair.ptr(), 0);
            if (!PyUnicode_Check(k)) {
                PyErr_Format(PyExc_TypeError, "keys must be str, int, float, bool or None, not %s",
                             Py_TYPE(k)->tp_name);
                throw_current();
            }
            pairs.push_back(std::move(pair));
        }
        // Code-point order of the keys.
        std::stable_sort(pairs.begin(), pairs.end(), [](const py::object& a, const py::object& b) {
            return PyUnicode_Compare(PyTuple_GET_ITEM(a.ptr(), 0), PyTuple_GET_ITEM(b.ptr(), 0)) < 0;
        });
        out_ += '{';
        bool first = true;
        for (const py::object& pair : pairs) {
            if (!first) out_ += ',';
            first = false;
            write_text(PyTuple_GET_ITEM(pair.ptr(), 0));
            out_ += ':';
            write(PyTuple_GET_ITEM(pair.ptr(), 1));
        }
        out_ += '}';
    }

    std::string& out_;
};

long long depth_limit(Call& c) { return clamp_ll(c.global("_MAX_CANONICAL_DEPTH")); }

// canonical_bytes as the module stands: with the module's own
// _check_canonical, the walks of canonical_bytes; with a replacement, that
// check and then the writer.
std::string canonical_bytes_of(Call& c, py::handle obj) {
    py::object checker = c.global("_check_canonical");
    if (is_own(checker, "_check_canonical")) return canonical_bytes(obj, max_canonical_depth(c));
    call(checker, {obj, py::str("$")});
    std::string out;
    Writer(out).write(obj.ptr());
    return out;
}

// bytes from the module's canonical_bytes (ours or a replacement).
py::object module_canonical_bytes(Call& c, py::handle obj) {
    py::object fn = c.global("canonical_bytes");
    if (is_own(fn, "canonical_bytes")) return to_bytes(canonical_bytes_of(c, obj));
    return call(fn, {obj});
}

// The stamp's offset is whole minutes (+HH:MM), the form every reader of a
// stamp accepts. In a zone whose offset has seconds (local mean time, or a
// rule such as "XST-5:30:15") the same instant is written in the whole-minute
// offset nearest to zero, so no signed stamp fails its own time check.
py::object now_iso(Call& c) {
    py::object now = c.global("datetime").attr("now")().attr("astimezone")();
    py::object offset = now.attr("utcoffset")();
    if (!offset.is_none()) {
        const long long seconds = py::cast<long long>(offset.attr("days")) * 86400 +
                                  py::cast<long long>(offset.attr("seconds"));
        if (seconds % 60 != 0 || truthy(offset.attr("microseconds"))) {
            py::object dt = import_module("datetime");
            py::object minutes = dt.attr("timedelta")(py::arg("minutes") = seconds / 60);   // toward zero
            now = now.attr("astimezone")(dt.attr("timezone")(minutes));
        }
    }
    return now.attr("isoformat")(py::arg("timespec") = "seconds");
}

py::object check_canonical_fn(Call& c) {
    Checker(c[1], depth_limit(c)).check(c[0].ptr(), clamp_ll(c[2]));
    return py::none();
}

py::object canonical_bytes_fn(Call& c) { return to_bytes(canonical_bytes_of(c, c[0])); }

py::object canonical_text_fn(Call& c) {
    py::object b = module_canonical_bytes(c, c[0]);
    return b.attr("decode")("utf-8");
}

py::object new_dict(py::handle from) {
    py::object dict_type = py::reinterpret_borrow<py::object>((PyObject*)&PyDict_Type);
    return dict_type(from);
}

py::object record_sha256_fn(Call& c) {
    py::object record = new_dict(c[0]);
    return py::str(sha256_hex(bytes_of(module_canonical_bytes(c, record))));
}

// The hooks of the strict reader; they need nothing of the module.
py::object pairs_hook(Call& c) {
    py::dict d;
    for (py::handle pair : c[0]) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(pair);
        py::handle k = kv[0];
        if (d.contains(k)) refuse_with("キーが重複しています: ", k);
        d[k] = kv[1];
    }
    return std::move(d);
}

py::object no_float_hook(Call& c) { refuse_with("浮動小数点数は使えません: ", c[0]); }
py::object no_const_hook(Call& c) { refuse_with("使えない値です: ", c[0]); }

// The three hooks, made once when the module loads. They read no module
// name, so one set serves every call.
struct Hooks {
    PyObject* pairs = nullptr;
    PyObject* no_float = nullptr;
    PyObject* no_const = nullptr;
};
Hooks g_hooks;

void make_hooks(py::module_ m) {
    auto make = [&](const char* name, Impl impl) {
        return Def(m, name, std::move(impl))
            .arg(name[1] == 'p' ? "pairs" : "s")
            .qualname(std::string("parse_record.<locals>.") + name)
            .make()
            .release()
            .ptr();
    };
    // Kept for the life of the process (a retried load replaces them).
    g_hooks.pairs = make("_pairs", pairs_hook);
    g_hooks.no_float = make("_no_float", no_float_hook);
    g_hooks.no_const = make("_no_const", no_const_hook);
}

py::object parse_record_fn(Call& c) { return parse_record(c, c[0]); }

}  // namespace

long max_canonical_depth(Call& c) {
    long long v = depth_limit(c);
    if (v > LONG_MAX) return LONG_MAX;
    if (v < LONG_MIN) return LONG_MIN;
    return static_cast<long>(v);
}

std::string canonical_bytes(py::handle obj, long max_depth) {
    // Plain values (every record and event this module builds) take one
    // walk that runs no code of the value. Anything that walk does not
    // cover, or refuses, is checked and written in the checker's one walk,
    // which words the refusal: a mapping whose items() changes from call to
    // call is read once, and the bytes are those of what was checked.
    std::string out;
    out.reserve(512);
    if (OnePassWriter(max_depth).value(obj.ptr(), 0, out)) return out;
    out.clear();
    Checker(py::str("$"), max_depth).write(obj.ptr(), 0, out);
    return out;
}

py::object canonical_copy(py::handle obj, py::handle where, long long depth, long max_depth) {
    return Checker(where, max_depth).copy(obj.ptr(), depth);
}

bool canonical_record_bytes(py::handle record, long max_depth, std::string& whole, std::string& body) {
    PyObject* r = record.ptr();
    if (!PyDict_CheckExact(r) || max_depth < 0) return false;
    // The signed body leaves out the key equal to "sig": with texts of the
    // exact type as keys, equality is equality of their characters.
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(r, &pos, &k, &v))
        if (!PyUnicode_CheckExact(k)) return false;
    OnePassWriter writer(max_depth);
    Members members;
    if (!writer.sorted_members(r, 0, members)) return false;
    whole.reserve(members.buffer.size() + members.slots.size() + 2);
    body.reserve(members.buffer.size() + members.slots.size() + 2);
    whole.assign(1, '{');
    body.assign(1, '{');
    for (std::size_t i = 0; i < members.slots.size(); ++i) {
        std::string_view bytes = members.bytes(i);
        if (whole.size() > 1) whole += ',';
        whole += bytes;
        if (members.slots[i].key == "sig") continue;
        if (body.size() > 1) body += ',';
        body += bytes;
    }
    whole += '}';
    body += '}';
    return true;
}

py::dict signed_body(py::handle record) {
    py::dict body;
    py::str sig("sig");
    for (py::handle pair : record.attr("items")()) {
        py::list kv = unpack_exact(pair, 2);
        if (py_equal(kv[0], sig)) continue;
        body[kv[0]] = kv[1];
    }
    return body;
}

std::string signed_message_bytes(py::handle record, long max_depth) {
    return canonical_bytes(signed_body(record), max_depth);
}

std::string record_sha256_hex(py::handle record, long max_depth) {
    return sha256_hex(canonical_bytes(new_dict(record), max_depth));
}

namespace {

// Builds the Python value of a JSON text that the native reader accepts:
// dicts in the order of the text, lists, texts, integers, True, False, None.
// A repeated member name, or any failure of the interpreter, gives up (the
// interpreter's reader then words it).
class ValueBuilder {
public:
    explicit ValueBuilder(MemberNames* names) : names_(names) {}

    bool begin_object() { return open(PyDict_New()); }
    bool begin_array() { return open(PyList_New(0)); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string_view utf8) {
        py::object k = name(utf8);
        if (!k) return failed();
        keys_.back() = k;
        int present = PyDict_Contains(stack_.back().ptr(), k.ptr());
        return present == 0 || failed();
    }
    bool string(std::string_view utf8) {
        return add(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr));
    }
    bool integer(long long v) { return add(PyLong_FromLongLong(v)); }
    bool boolean(bool v) { return add(PyBool_FromLong(v)); }
    bool null() { return add(Py_NewRef(Py_None)); }

    py::object result() { return result_; }

private:
    static bool failed() {
        PyErr_Clear();
        return false;
    }

    // The text of a member name, shared with earlier records of the call
    // (a bounded number of distinct names).
    py::object name(std::string_view utf8) {
        if (names_ != nullptr) {
            auto it = names_->by_text.find(utf8);
            if (it != names_->by_text.end()) return it->second;
        }
        PyObject* k = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr);
        if (k == nullptr) return py::object();
        if (names_ == nullptr || names_->by_text.size() >= 4096) return py::reinterpret_steal<py::object>(k);
        PyUnicode_InternInPlace(&k);
        py::object text = py::reinterpret_steal<py::object>(k);
        names_->texts.emplace_back(utf8);
        names_->by_text.emplace(std::string_view(names_->texts.back()), text);
        return text;
    }

    MemberNames* names_;

    // A new value (a new reference, or null on failure) into its container.
    bool add(PyObject* v) {
        if (v == nullptr) return failed();
        py::object value = py::reinterpret_steal<py::object>(v);
        if (stack_.empty()) {
            result_ = value;
            return true;
        }
        PyObject* top = stack_.back().ptr();
        int r = PyList_CheckExact(top) ? PyList_Append(top, v) : PyDict_SetItem(top, keys_.back().ptr(), v);
        return r == 0 || failed();
    }

    bool open(PyObject* container) {
        if (container == nullptr) return failed();
        py::object held = py::reinterpret_borrow<py::object>(container);
        if (!add(container)) return false;
        stack_.push_back(std::move(held));
        keys_.emplace_back();
        return true;
    }

    bool close() {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }

    std::vector<py::object> stack_, keys_;
    py::object result_;
};

// True when the module's `json` is the interpreter's own json module with
// its own loads, so that reading a text natively gives what it gives.
bool json_is_own(Call& c) {
    py::object json = c.global("json");
    PyObject* real = PyImport_GetModule(py::str("json").ptr());
    if (real == nullptr) {
        PyErr_Clear();
        return false;
    }
    Py_DECREF(real);
    if (json.ptr() != real) return false;
    py::object loads = json.attr("loads");
    if (!PyFunction_Check(loads.ptr())) return false;
    PyObject* globals = PyFunction_GetGlobals(loads.ptr());
    PyObject* name = PyFunction_GetCode(loads.ptr()) ? ((PyCodeObject*)PyFunction_GetCode(loads.ptr()))->co_name : nullptr;
    return globals == PyModule_GetDict(json.ptr()) && name != nullptr &&
           PyUnicode_CompareWithASCIIString(name, "loads") == 0 &&
           py::reinterpret_borrow<py::object>(globals)["JSONDecoder"].ptr() ==
               py::module_::import("json.decoder").attr("JSONDecoder").ptr();
}

}  // namespace

py::object parse_record(Call& c, py::handle text, int* own_json, MemberNames* names) {
    py::object source = py::reinterpret_borrow<py::object>(text);
    std::string_view raw;
    bool readable = false;
    if (bytes_view(text, raw)) {
        PyObject* s = PyUnicode_DecodeUTF8(raw.data(), static_cast<Py_ssize_t>(raw.size()), "strict");
        if (s == nullptr) throw_current();
        source = py::reinterpret_steal<py::object>(s);
        readable = true;
    } else if (PyUnicode_Check(text.ptr())) {
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
        if (p != nullptr) {
            raw = std::string_view(p, static_cast<std::size_t>(n));
            readable = true;
        } else {
            PyErr_Clear();   // lone surrogates: the interpreter's reader decides
        }
    }
    // A record that the native reader takes is built without the hooks;
    // anything else goes to the interpreter's reader, which words it.
    int own = own_json != nullptr ? *own_json : -1;
    if (own < 0) own = json_is_own(c) ? 1 : 0;
    if (own_json != nullptr) *own_json = own;
    if (readable && own == 1) {
        ValueBuilder builder(names);
        if (scan_json_object(raw, builder)) return builder.result();
    }
    py::object loads = c.global("json").attr("loads");
    py::dict kwargs;
    kwargs["object_pairs_hook"] = py::handle(g_hooks.pairs);
    kwargs["parse_float"] = py::handle(g_hooks.no_float);
    kwargs["parse_constant"] = py::handle(g_hooks.no_const);
    PyObject* r = PyObject_Call(loads.ptr(), py::make_tuple(source).ptr(), kwargs.ptr());
    if (r == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_RecursionError)) {
            // Nesting far beyond any record: refuse it as bad input.
            py::object cause = take_error();
            raise_value_from(py::str("JSON の入れ子が深すぎます"), cause);
        }
        throw_current();
    }
    py::object value = py::reinterpret_steal<py::object>(r);
    if (!PyDict_Check(value.ptr())) raise_value("JSON オブジェクトではありません");
    return value;
}

void bind_canonical(py::module_ m) {
    make_hooks(m);
    Def(m, "_now_iso", now_iso).returns("str").bind();
    m.attr("_MAX_CANONICAL_DEPTH") = py::int_(kMaxCanonicalDepth);
    Def(m, "_check_canonical", check_canonical_fn)
        .arg("obj", "Any")
        .arg("where", "str")
        .arg("depth", "int", py::int_(0))
        .returns("None")
        .bind();
    Def(m, "canonical_bytes", canonical_bytes_fn).arg("obj", "Any").returns("bytes")
        .doc("The canonical JSON bytes of a value: sorted keys, no blanks, UTF-8.")
        .bind();
    Def(m, "canonical_text", canonical_text_fn).arg("obj", "Any").returns("str")
        .doc("The canonical JSON text of a value: sorted keys, no blanks.")
        .bind();
    Def(m, "record_sha256", record_sha256_fn).arg("record", "Mapping[str, Any]").returns("str")
        .doc("SHA-256 of a record's canonical bytes, as 64 lowercase hexadecimal characters.")
        .bind();
    Def(m, "parse_record", parse_record_fn).arg("text", "str | bytes").returns("dict")
        .doc("Parses a capture record's JSON strictly (no duplicate keys, no fractions) into a new dict.")
        .bind();
}

}  // namespace vantiro::authenticity
