// Small helpers shared by the capture-record files.
#include "capture.h"

#include "vantiro/errors.h"
#include "vantiro/interpreter.h"

#include <mutex>
#include <string_view>
#include <unordered_map>

namespace vantiro::authenticity::capture {

// Gives the record checks one way to read dict-like objects and keeps what they look up
// repeatedly. has, get and member read an exact dict directly and use the object's own methods
// otherwise. Names resolves each module global once per instance, notes whether it is the module's
// own function or a known pattern, and pattern_accepts then either scans the characters itself or
// asks the Python pattern. A failed Python call becomes a C++ exception through throw_current. The
// strings made by key stay alive for the whole process, and its shared map needs the interpreter
// lock held.
PyObject* key(const char* literal) {
    // Keyed by the literal's address: every caller passes a string literal.
    static std::unordered_map<const void*, PyObject*> interned;
    auto it = interned.find(literal);
    if (it != interned.end()) return it->second;
    PyObject* s = PyUnicode_FromString(literal);
    if (s == nullptr) throw_current();
    PyUnicode_InternInPlace(&s);
    interned.emplace(literal, s);
    return s;
}

// Takes a further reference to the cached string, so the caller may drop its copy freely. As with
// key, the argument must be a string literal.
py::str text(const char* utf8_literal) { return py::reinterpret_borrow<py::str>(key(utf8_literal)); }

// Joins with an empty separator in a single step. Each part must already be a str, or the join
// raises TypeError; callers therefore pass other values through to_str first.
py::str concat(std::initializer_list<py::handle> parts) {
    py::tuple t(parts.size());
    std::size_t i = 0;
    for (py::handle p : parts) t[i++] = p;
    PyObject* r = PyUnicode_Join(key(""), t.ptr());
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::str>(r);
}

bool has(py::handle d, py::handle k) {
    // The direct dict call would bypass a `__contains__` that a subclass overrides, hence the test
    // for an exact dict.
    int r = PyDict_CheckExact(d.ptr()) ? PyDict_Contains(d.ptr(), k.ptr()) : PySequence_Contains(d.ptr(), k.ptr());
    if (r < 0) throw_current();
    return r == 1;
}

py::object get(py::handle d, py::handle k) {
    if (PyDict_CheckExact(d.ptr())) {
        PyObject* v = PyDict_GetItemWithError(d.ptr(), k.ptr());
        if (v == nullptr) {
            // NULL means either that the key is missing or that hashing or comparing it failed;
            // only the pending error tells the two apart.
            if (PyErr_Occurred()) throw_current();
            return py::none();
        }
        return py::reinterpret_borrow<py::object>(v);
    }
    return py::reinterpret_borrow<py::object>(d).attr("get")(k);
}

// Unlike get, this separates a missing member from one set to null: both have the value None, but
// `present` is false only for the first. An exact dict needs just one lookup for both answers.
Member member(py::handle d, py::handle k) {
    Member m;
    if (PyDict_CheckExact(d.ptr())) {
        PyObject* v = PyDict_GetItemWithError(d.ptr(), k.ptr());
        if (v == nullptr) {
            if (PyErr_Occurred()) throw_current();
            m.value = py::none();
            return m;
        }
        m.present = true;
        m.value = py::reinterpret_borrow<py::object>(v);
        return m;
    }
    m.present = has(d, k);
    m.value = get(d, k);
    return m;
}

namespace {

// module.name, looked up on the first call and then kept in `slot` for the
// life of the process; a failed import raises and is tried again next time.
// A plain check rather than a static initialiser: the import may let another
// thread run, which must not wait on an initialisation guard.
PyObject* held_module_attr(PyObject*& slot, const char* module, const char* name) {
    if (slot != nullptr) return slot;
    PyObject* mod = PyImport_ImportModule(module);
    if (mod == nullptr) throw_current();
    PyObject* value = PyObject_GetAttrString(mod, name);
    Py_DECREF(mod);
    if (value == nullptr) throw_current();
    slot = value;
    return slot;
}

}  // namespace

bool is_mapping(py::handle v) {
    // The cheap test settles dicts and their subclasses without importing collections.abc.
    if (PyDict_Check(v.ptr())) return true;
    static PyObject* mapping_abc = nullptr;
    int r = PyObject_IsInstance(v.ptr(), held_module_attr(mapping_abc, "collections.abc", "Mapping"));
    if (r < 0) throw_current();
    return r == 1;
}

// `lookup` may be a set or any other container that supports `in`. A null object, not an empty
// string, means that each key is listed.
py::object unlisted_keys(py::handle d, py::handle lookup) {
    py::list names;
    for (py::handle k : py::reinterpret_borrow<py::object>(d)) {
        int in = PySequence_Contains(lookup.ptr(), k.ptr());
        if (in < 0) throw_current();
        if (in) continue;
        if (is_text(k)) {
            names.append(k);
        } else {
            // A key that is not text is shown by its repr, so the key 5 appears as "5". This also
            // leaves only strings in the list, which the sort and the join below need.
            PyObject* r = PyObject_Repr(k.ptr());
            if (r == nullptr) throw_current();
            names.append(py::reinterpret_steal<py::object>(r));
        }
    }
    if (names.empty()) return py::object();
    // Sorted so that the finding does not depend on the order in which the record was filled.
    if (PyList_Sort(names.ptr()) < 0) throw_current();
    PyObject* joined = PyUnicode_Join(key(", "), names.ptr());
    if (joined == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(joined);
}

// Anchored at the start only; how the text must end is up to the pattern, and a "$" there still
// allows one final line feed.
bool matches(py::handle pattern, py::handle v) {
    return !py::reinterpret_borrow<py::object>(pattern).attr("match")(v).is_none();
}

bool fullmatches(py::handle pattern, py::handle v) {
    return !py::reinterpret_borrow<py::object>(pattern).attr("fullmatch")(v).is_none();
}

// True only if type, source text and flags all agree, because the hand-written scans replace
// exactly that pattern. The same source compiled with re.IGNORECASE, for example, has to go
// through Python.
bool is_compiled_pattern(py::handle pattern, const char* source) {
    static PyObject* pattern_type = nullptr;
    if (Py_TYPE(pattern.ptr()) != reinterpret_cast<PyTypeObject*>(held_module_attr(pattern_type, "re", "Pattern")))
        return false;
    py::object text = pattern.attr("pattern");
    if (!PyUnicode_CheckExact(text.ptr()) || PyUnicode_CompareWithASCIIString(text.ptr(), source) != 0) return false;
    py::object flags = pattern.attr("flags");
    return PyLong_CheckExact(flags.ptr()) && PyLong_AsLong(flags.ptr()) == 32;   // re.UNICODE alone
}

// `sql` must be a string literal, since `text` caches it by address. Values belong in `params`,
// not in the statement.
py::object execute(py::handle db, const char* sql, py::tuple params) {
    py::object conn = db.attr("conn");
    if (params.empty()) return conn.attr("execute")(text(sql));
    return conn.attr("execute")(text(sql), params);
}

py::object rolled_back_on_failure(py::handle db, const std::function<py::object()>& body) {
    // Must be read before the body runs. A transaction already open belongs to the caller and is
    // left open on failure; one that the body opened is rolled back.
    bool began_open = truthy(db.attr("conn").attr("in_transaction"));
    try {
        return body();
    } catch (...) {
        if (!began_open) {
            // The failure that got here is the one the caller receives; a
            // rollback that fails as well changes nothing about it.
            try {
                py::object conn = db.attr("conn");
                // The body may have failed before it opened a transaction or after closing it, in
                // which case there is nothing to roll back.
                if (truthy(conn.attr("in_transaction"))) conn.attr("rollback")();
            } catch (py::error_already_set&) {
            }
        }
        throw;
    }
}

namespace {

// The ASCII characters of a text, or false for anything else (none of the
// hexadecimal forms admits another character).
bool ascii_of(py::handle v, std::string_view& out) {
    // Python stores an ASCII text as one byte per character, so its data can be viewed without a
    // copy. The view is valid only while `v` is alive.
    if (!PyUnicode_Check(v.ptr()) || !PyUnicode_IS_ASCII(v.ptr())) return false;
    out = std::string_view(static_cast<const char*>(PyUnicode_DATA(v.ptr())),
                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(v.ptr())));
    return true;
}

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A match from the start lets "$" hold before one final line feed.
std::string_view matched_part(std::string_view t, bool whole) {
    // Only one line feed is dropped: "ab\n" becomes "ab", but "ab\n\n" keeps one and then fails
    // the scan, just as "$" would refuse it.
    if (!whole && !t.empty() && t.back() == '\n') t.remove_suffix(1);
    return t;
}

// ^[0-9a-f]{count}$
bool hex_form(std::string_view t, std::size_t count) {
    if (t.size() != count) return false;
    for (char c : t)
        if (!lower_hex(c)) return false;
    return true;
}

// ^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$
bool uuid_form(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // The groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23, which makes
        // 32 digits and 4 dashes, 36 characters in all.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : !lower_hex(t[i])) return false;
    }
    return true;
}

// ^-?\d+(?:\.\d+)?$ over ASCII text
bool decimal_form(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    std::size_t digits = i;
    while (i < t.size() && ascii_digit(t[i])) ++i;
    // No digit was read, so "", "-" and ".5" end here.
    if (i == digits) return false;
    if (i == t.size()) return true;
    if (t[i] != '.') return false;
    // Marks where the fraction starts, just after the point. For "5." the index stays there and
    // the text is refused; for "1.5" it moves from 2 to 3, the end, and the text is accepted.
    std::size_t fraction = ++i;
    while (i < t.size() && ascii_digit(t[i])) ++i;
    return i > fraction && i == t.size();
}

// Each source must describe the same form as the scan that pattern_accepts runs for that name. If
// the module's pattern has a different source, the scan is skipped and the Python pattern decides.
const char* pattern_source(Name n) {
    switch (n) {
        case N_HEX16: return "^[0-9a-f]{16}$";
        case N_HEX64: return "^[0-9a-f]{64}$";
        case N_DECIMAL: return "^-?\\d+(?:\\.\\d+)?$";
        case N_PROJECT_ID: return "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$";
        default: return nullptr;
    }
}

// Indexed by Name, so the order must follow that enumeration exactly; a swapped pair would make
// each name fetch the other's global.
const char* const kNames[N_COUNT] = {
    "CAPTURE_PROFILE", "CAPTURE_PROFILE_2", "CAPTURE_PROFILE_3", "ALG",
    "KEY_PINNED_MATCH", "KEY_PINNED_MISMATCH", "KEY_UNPINNED",
    "_GPS_FIELDS", "_HEX16", "_HEX64", "_DECIMAL", "_PROJECT_ID",
    "_CAPTURE_FIELDS", "_BLACKBOARD_FIELDS", "_CAPTURE_FIELDS_2", "_BLACKBOARD_FIELDS_2",
    "_BB2_NULL_WHEN", "_BB2_STR_MAX",
    "_parse_iso", "_is_hex64", "_strict_captured_at", "_hex64_strict", "_real_date",
    "_capture_structure", "_capture_structure_2", "_capture_structure_3",
    "record_sha256", "_spki_bytes", "load_public_key", "key_id", "spki_der",
    "verify_record_signature", "_sig_is_high_s", "_lookup_pinned",
    "_verify_capture", "parse_record", "CaptureVerification", "_MAX_CANONICAL_DEPTH",
};

}  // namespace

const py::object& Names::get(Name n) {
    py::object& slot = values_[n];
    // A null slot means not looked up yet. A global whose value is None still fills the slot, so
    // it is not fetched again.
    if (!slot) slot = c_.global(key(kNames[n]));
    return slot;
}

bool Names::own(Name n) {
    // Three states: 0 is undecided, 1 is the module's own function, -1 is something else. The
    // answer holds for the life of this Names object.
    if (own_[n] == 0) {
        const py::object& fn = get(n);
        bool mine = false;
        // Being native is not enough: a function from another module, or one of this module's
        // functions stored under a different name, must be called as a replacement.
        if (is_native_function(fn)) {
            // A function this module made: same namespace and the same name.
            PyObject* g = PyObject_GetAttrString(fn.ptr(), "__globals__");
            PyObject* name = g ? PyObject_GetAttrString(fn.ptr(), "__name__") : nullptr;
            mine = g == c_.globals && name != nullptr && PyUnicode_Check(name) &&
                   PyUnicode_CompareWithASCIIString(name, kNames[n]) == 0;
            Py_XDECREF(g);
            Py_XDECREF(name);
            // A function lacking either attribute simply counts as not our own, and the error from
            // that lookup must not stay pending.
            PyErr_Clear();
        }
        own_[n] = mine ? 1 : -1;
    }
    return own_[n] == 1;
}

const py::object& Names::lookup(Name n) {
    py::object& slot = sets_[n];
    if (!slot) {
        const py::object& names = get(n);
        // A frozen set makes each membership test a hash lookup instead of a walk through the
        // tuple.
        PyObject* set = PyFrozenSet_New(names.ptr());
        if (set != nullptr) {
            slot = py::reinterpret_steal<py::object>(set);
        } else if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();   // names that cannot form a set: test them in turn
            slot = names;
        } else {
            throw_current();
        }
    }
    return slot;
}

bool Names::pattern_accepts(Name n, py::handle v, bool whole) {
    const py::object& pattern = get(n);
    if (own_pattern_[n] == 0) {
        const char* source = pattern_source(n);
        // Decided once per name, as comparing the source and flags on each call would cost part of
        // what the scan saves.
        own_pattern_[n] = source != nullptr && is_compiled_pattern(pattern, source) ? 1 : -1;
    }
    std::string_view t;
    // A value that is not a str skips the scans and goes to the Python pattern, which raises
    // TypeError for it.
    if (own_pattern_[n] == 1 && PyUnicode_Check(v.ptr())) {
        if (ascii_of(v, t)) {
            std::string_view part = matched_part(t, whole);
            switch (n) {
                case N_HEX16: return hex_form(part, 16);
                case N_HEX64: return hex_form(part, 64);
                case N_PROJECT_ID: return uuid_form(part);
                case N_DECIMAL: return decimal_form(part);
                default: break;
            }
        } else if (n != N_DECIMAL) {
            return false;   // only \d admits a character beyond ASCII
        }
    }
    // Also reached by a decimal text with characters beyond ASCII: \d matches full-width digits,
    // for instance, so such a text can still be accepted.
    return whole ? fullmatches(pattern, v) : matches(pattern, v);
}

long Names::max_depth() {
    // A separate flag records that the value was read, so any number, zero included, can be
    // cached.
    if (!have_depth_) {
        max_depth_ = max_canonical_depth(c_);
        have_depth_ = true;
    }
    return max_depth_;
}

}  // namespace vantiro::authenticity::capture
