// Capture-record field checks: the date-time with its UTC offset, the
// SHA-256 hex form and the calendar date, lenient and strict.
//
// The checks apply the module's compiled patterns as they stand. While a
// pattern is the one the module compiled, its native twin (iso_time.cpp)
// answers; a replaced pattern is applied through the pattern engine.
#include "authenticity.h"
#include "capture.h"
#include "py_boundary.h"
#include "native/iso_time.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/interpreter.h"

#include <string>

namespace vantiro::authenticity {
namespace {

const char* const kHex64 = "^[0-9a-f]{64}$";
const char* const kIsoOffset = R"(^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})$)";
const char* const kCapturedAt2 = R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-](\d{2}):(\d{2})$)";
const char* const kDate = R"(^\d{4}-\d{2}-\d{2}$)";

// True when `pat` is still the compiled pattern the module made of `text`.
bool pattern_is(py::handle pat, const char* text) { return capture::is_compiled_pattern(pat, text); }

// The ASCII text of a str, or false (non-text, or any non-ASCII character:
// none of the forms admits one).
bool ascii_text(py::handle v, std::string_view& out) {
    if (!PyUnicode_Check(v.ptr()) || !PyUnicode_IS_ASCII(v.ptr())) return false;
    out = std::string_view(static_cast<const char*>(PyUnicode_DATA(v.ptr())),
                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(v.ptr())));
    return true;
}

bool is_text(py::handle v) { return PyUnicode_Check(v.ptr()); }

bool matched(py::object m) { return !m.is_none(); }

// The text that the date-time reader gets: date, "T", time, the fraction
// cut or filled to six digits, and the offset with "Z" as "+00:00".
py::object rebuilt(py::handle date, py::handle time, py::handle fraction, py::handle offset) {
    std::string text = py::cast<std::string>(date) + "T" + py::cast<std::string>(time);
    if (!fraction.is_none()) {
        std::string digits = utf8(fraction).substr(1) + "000000";
        // cut to six characters, not bytes
        py::str d = from_utf8(digits);
        text += "." + py::cast<std::string>(d[py::slice(0, 6, 1)]);
    }
    std::string off = py::cast<std::string>(offset);
    text += off == "Z" ? "+00:00" : off;
    return from_utf8(text);
}

py::object read_datetime(Call& c, py::handle text) {
    PyObject* r = PyObject_CallMethod(c.global("datetime").ptr(), "fromisoformat", "O", text.ptr());
    if (r == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw_current();
        PyErr_Clear();
        return py::none();
    }
    return py::reinterpret_steal<py::object>(r);
}

py::object parse_iso_fn(Call& c) {
    py::handle value = c[0];
    if (!is_text(value)) return py::none();
    py::object pat = c.global("_ISO_OFFSET");
    if (pattern_is(pat, kIsoOffset)) {
        std::string_view t;
        if (!ascii_text(value, t) || !iso_instant(t)) return py::none();
        if (t.back() == '\n') t.remove_suffix(1);
        std::string text(t.substr(0, 19));
        std::size_t at = 19;
        if (t[at] == '.') {
            std::size_t n = 0;
            while (at + 1 + n < t.size() && t[at + 1 + n] >= '0' && t[at + 1 + n] <= '9') ++n;
            text += "." + (std::string(t.substr(at + 1, n)) + "000000").substr(0, 6);
            at += 1 + n;
        }
        text += t[at] == 'Z' ? std::string("+00:00") : std::string(t.substr(at));
        return read_datetime(c, py::str(text));
    }
    py::object m = pat.attr("match")(value);
    if (!matched(m)) return py::none();
    // Only ASCII digits name a date-time, also in fraction digits that the
    // cut to microseconds would drop.
    if (!PyUnicode_IS_ASCII(value.ptr())) {
        py::object span_end = m.attr("end")();
        py::object head = value[py::slice(py::int_(0), span_end, py::none())];
        if (!PyUnicode_IS_ASCII(head.ptr())) return py::none();
    }
    py::object time = m.attr("group")(2);
    if (py::cast<std::string>(time).substr(0, 2) > "23") return py::none();
    return read_datetime(c, rebuilt(m.attr("group")(1), time, m.attr("group")(3), m.attr("group")(4)));
}

// `_HEX64.match(v)` (`whole` false) or `_HEX64.fullmatch(v)` (`whole` true)
// for a text: natively while _HEX64 is still the module's own pattern.
py::object hex64_check(Call& c, bool whole) {
    py::handle v = c[0];
    if (!is_text(v)) return py::bool_(false);
    py::object pat = c.global("_HEX64");
    if (pattern_is(pat, kHex64)) {
        std::string_view t;
        return py::bool_(ascii_text(v, t) && hex64_text(t, !whole));
    }
    return py::bool_(matched(pat.attr(whole ? "fullmatch" : "match")(v)));
}

py::object is_hex64_fn(Call& c) { return hex64_check(c, false); }

py::object hex64_strict_fn(Call& c) { return hex64_check(c, true); }

py::object strict_captured_at_fn(Call& c) {
    py::handle v = c[0];
    if (!is_text(v)) return py::bool_(false);
    py::object pat = c.global("_CAPTURED_AT_2");
    py::object parse = c.global("_parse_iso");
    if (pattern_is(pat, kCapturedAt2) && is_own(parse, "_parse_iso") && pattern_is(c.global("_ISO_OFFSET"), kIsoOffset)) {
        std::string_view t;
        return py::bool_(ascii_text(v, t) && strict_captured_at_text(t));
    }
    py::object m = pat.attr("fullmatch")(v);
    if (!matched(m)) return py::bool_(false);
    py::object int_type = py::reinterpret_borrow<py::object>((PyObject*)&PyLong_Type);
    if (int_type(m.attr("group")(1)) > py::int_(23) || int_type(m.attr("group")(2)) > py::int_(59))
        return py::bool_(false);
    return py::bool_(!call(parse, {v}).is_none());
}

py::object real_date_fn(Call& c) {
    py::handle v = c[0];
    py::object pat = c.global("_DATE");
    if (pattern_is(pat, kDate) && is_text(v)) {
        std::string_view t;
        return py::bool_(ascii_text(v, t) && real_date_text(t));
    }
    // The pattern engine decides, and refuses a value that is not text.
    if (!matched(pat.attr("fullmatch")(v))) return py::bool_(false);
    if (!PyUnicode_Check(v.ptr()) || !PyUnicode_IS_ASCII(v.ptr())) return py::bool_(false);
    PyObject* r = PyObject_CallMethod(c.global("datetime").ptr(), "strptime", "Os", v.ptr(), "%Y-%m-%d");
    if (r == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw_current();
        PyErr_Clear();
        return py::bool_(false);
    }
    Py_DECREF(r);
    return py::bool_(true);
}

}  // namespace

std::optional<Instant> parse_iso_instant(std::string_view utf8) { return iso_instant(utf8); }

std::optional<Instant> parse_iso_instant(py::handle value) {
    std::string_view t;
    if (!ascii_text(value, t)) return std::nullopt;
    return iso_instant(t);
}

Instant datetime_instant(py::handle dt) {
    py::object offset = dt.attr("utcoffset")();
    if (offset.is_none()) raise_type("can't compare offset-naive and offset-aware datetimes");
    auto field = [&](py::handle obj, const char* name) { return to_ll(obj.attr(name)); };
    long long days = days_from_civil(static_cast<int>(field(dt, "year")), static_cast<int>(field(dt, "month")),
                                     static_cast<int>(field(dt, "day")));
    long long seconds = days * 86400 + field(dt, "hour") * 3600 + field(dt, "minute") * 60 + field(dt, "second");
    long long off = field(offset, "days") * 86400 + field(offset, "seconds");
    long long off_micro = field(offset, "microseconds");
    return (seconds - off) * kMicrosPerSecond + field(dt, "microsecond") - off_micro;
}

bool is_hex64(py::handle v) {
    std::string_view t;
    return ascii_text(v, t) && hex64_text(t, true);
}

bool hex64_strict(py::handle v) {
    std::string_view t;
    return ascii_text(v, t) && hex64_text(t, false);
}

bool strict_captured_at(py::handle v) {
    std::string_view t;
    return ascii_text(v, t) && strict_captured_at_text(t);
}

bool real_date(py::handle v) {
    std::string_view t;
    return ascii_text(v, t) && real_date_text(t);
}

void bind_lenient_field_checks(py::module_ m) {
    Def(m, "_parse_iso", parse_iso_fn).arg("value", "Any").returns("Optional[datetime]").bind();
    Def(m, "_is_hex64", is_hex64_fn).arg("v", "Any").returns("bool").bind();
}

void bind_strict_field_checks(py::module_ m) {
    Def(m, "_strict_captured_at", strict_captured_at_fn).arg("value", "Any").returns("bool").bind();
    Def(m, "_hex64_strict", hex64_strict_fn).arg("v", "Any").returns("bool").bind();
    Def(m, "_real_date", real_date_fn).arg("value", "str").returns("bool").bind();
}

}  // namespace vantiro::authenticity
