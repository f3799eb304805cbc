// What loading sets up before any function: the library and host names the
// functions reach through the module namespace, `Progress`, the shared
// constants and compiled patterns, and the error class.
#include "authenticity.h"

#include "vantiro/imports.h"

namespace vantiro::authenticity {

namespace {

// Fills the module namespace that the functions later read by name, one group of attributes per
// bind function. Order matters between the groups: bind_imports must come first, because
// bind_progress takes Callable and Optional, bind_clock_tolerance takes timedelta and
// bind_patterns takes re from the module itself. Loading fails with the import error if a library
// or host module is missing.
const char* const kP256NHex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

}  // namespace

void bind_imports(py::module_ m) {
    // The interpreter's facilities.
    for (const char* name : {"base64", "binascii", "csv", "hashlib", "json", "os", "re", "threading"})
        m.attr(name) = import_module(name);
    bind_from(m, import_module("dataclasses"), {"dataclass", "field"});
    bind_from(m, import_module("datetime"), {"datetime", "timedelta", "timezone"});
    bind_from(m, import_module("typing"), {"Any", "Callable", "Mapping", "Optional"});

    // The cryptography library.
    bind_from(m, import_module("cryptography.exceptions"), {"InvalidSignature", "UnsupportedAlgorithm"});
    // `from package import submodule` loads the submodule when needed.
    m.attr("hashes") = import_module("cryptography.hazmat.primitives.hashes");
    m.attr("serialization") = import_module("cryptography.hazmat.primitives.serialization");
    m.attr("ec") = import_module("cryptography.hazmat.primitives.asymmetric.ec");
    bind_from(m, import_module("cryptography.hazmat.primitives.asymmetric.utils"),
              {"decode_dss_signature", "encode_dss_signature"});

    // The host modules and integrity, then the host's record types.
    m.attr("hashing") = import_sibling(m, "hashing");
    m.attr("paths") = import_sibling(m, "paths");
    m.attr("integrity") = import_sibling(m, "integrity");
    py::object database = import_sibling(m, "database");
    // Read both before binding, as one from-import does.
    py::object db_type = import_name(database, "Database");
    py::object photo_type = import_name(database, "Photo");
    m.attr("Database") = db_type;
    m.attr("Photo") = photo_type;
}

void bind_progress(py::module_ m) {
    // Optional[Callable[[int, int], bool]]
    py::object int_type = py::reinterpret_borrow<py::object>((PyObject*)&PyLong_Type);
    py::object bool_type = py::reinterpret_borrow<py::object>((PyObject*)&PyBool_Type);
    // The subscript is a pair: a tuple with the two argument types, then the result type. Optional
    // around it lets None stand for no callback.
    py::object callable = m.attr("Callable")[py::make_tuple(py::make_tuple(int_type, int_type), bool_type)];
    m.attr("Progress") = m.attr("Optional")[callable];
}

void bind_profile_constants(py::module_ m) {
    m.attr("CAPTURE_PROFILE") = py::str("vantiro-capture-1");
    m.attr("CAPTURE_PROFILE_2") = py::str("vantiro-capture-2");
    m.attr("CAPTURE_PROFILE_3") = py::str("vantiro-capture-3");
    // Built from the attributes just set, so the three names must be bound before this line.
    m.attr("CAPTURE_PROFILES") =
        py::make_tuple(m.attr("CAPTURE_PROFILE"), m.attr("CAPTURE_PROFILE_2"), m.attr("CAPTURE_PROFILE_3"));
    m.attr("ALG") = py::str("ES256");
    m.attr("KEY_PINNED_MATCH") = py::str("pinned-match");
    m.attr("KEY_PINNED_MISMATCH") = py::str("pinned-mismatch");
    // Also the default key_status of CaptureVerification, so this has to be bound before that
    // class is made.
    m.attr("KEY_UNPINNED") = py::str("unpinned");
}

void bind_clock_tolerance(py::module_ m) {
    // Stored as a timedelta, so it can be compared directly with the difference of two datetimes.
    m.attr("CLOCK_TOLERANCE") = m.attr("timedelta")(py::arg("minutes") = 2);
}

void bind_p256_constants(py::module_ m) {
    py::object int_type = py::reinterpret_borrow<py::object>((PyObject*)&PyLong_Type);
    // Parsed by Python's int, because the 256-bit value does not fit a built-in C++ integer.
    py::object n = int_type(py::str(kP256NHex), 16);
    m.attr("_P256_N") = n;
    // Floor division of an odd number, so the half itself is the largest low value. In small: 7
    // gives 3, and of the pair 3 and 4, which add up to 7, only 3 is low.
    m.attr("_P256_HALF_N") = n.attr("__floordiv__")(2);
}

void bind_gps_fields(py::module_ m) {
    m.attr("_GPS_FIELDS") = py::make_tuple(py::str("lat"), py::str("lon"), py::str("acc_m"));
}

void bind_patterns(py::module_ m) {
    py::object compile = m.attr("re").attr("compile");
    // Lowercase digits only: a hash written in uppercase does not match.
    m.attr("_HEX64") = compile(py::str("^[0-9a-f]{64}$"));
    m.attr("_HEX16") = compile(py::str("^[0-9a-f]{16}$"));
    // Groups are date, time, fraction and offset: "2024-05-01T09:30:00.5+09:00" gives
    // "2024-05-01", "09:30:00", ".5" and "+09:00". Only the shape is tested, so month 13 still
    // matches.
    m.attr("_ISO_OFFSET") =
        compile(py::str(R"(^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})$)"));
    // Stricter than _ISO_OFFSET: no fraction and no Z. The groups hold the offset's hours and
    // minutes without the sign, so "+09:30" gives "09" and "30".
    m.attr("_CAPTURED_AT_2") = compile(py::str(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-](\d{2}):(\d{2})$)"));
    // Accepts "-12.50" and "007", but not "+1", ".5", "1." or "1e3".
    m.attr("_DECIMAL") = compile(py::str(R"(^-?\d+(?:\.\d+)?$)"));
    m.attr("_DATE") = compile(py::str(R"(^\d{4}-\d{2}-\d{2}$)"));
    // The lowercase hyphenated UUID shape; version and variant digits are not tested.
    m.attr("_PROJECT_ID") =
        compile(py::str("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
}

void bind_severity_suspect(py::module_ m) { m.attr("_SUSPECT") = py::str("suspect"); }

void bind_severity_note(py::module_ m) { m.attr("_NOTE") = py::str("note"); }

void bind_error_class(py::module_ m) {
    // class AuthenticityError(ValueError): pass
    py::dict ns;
    // A class built by calling type has no class statement to supply its module, so the name is
    // set by hand for tracebacks and pickling.
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = py::str("AuthenticityError");
    py::object value_error = py::reinterpret_borrow<py::object>(PyExc_ValueError);
    py::object type = py::reinterpret_borrow<py::object>((PyObject*)&PyType_Type);
    // With ValueError as its base, code that handles ValueError catches this error too.
    m.attr("AuthenticityError") = type(py::str("AuthenticityError"), py::make_tuple(value_error), ns);
}

}  // namespace vantiro::authenticity
