// Where the PC key lives on disk and how its files are named and listed, the
// protection of key bytes for the current Windows user (DPAPI), and the ids
// of the keys this process created.
#include "ledger.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

#ifdef _WIN32
#include "native/dpapi_win.h"
#endif

#include <cerrno>

namespace vantiro::authenticity::ledger {
namespace {

// Mixed into every protect and unprotect: a protected key file opens only
// with the value it was protected with, so it never changes.
const char kEntropy[] = "vantiro-desktop-key-wrapping";
// sizeof also counts the closing NUL, so the array is 29 and the text 28; an edit that changes the
// length stops the build.
static_assert(sizeof kEntropy - 1 == 28, "the entropy is 28 bytes");

py::object keys_dir_fn(Call& c) {
    return join(c, global(c, "paths").attr("data_dir")(), text("keys"));
}

// Asks for the folder through the module's `_keys_dir`, not keys_dir_fn directly, so a replacement
// bound under that name moves this path too.
py::object desktop_key_path_fn(Call& c) {
    return join(c, call(global(c, "_keys_dir"), {}), global(c, "DESKTOP_KEY_FILE"));
}

py::object is_wrapped_name_fn(Call& c) {
    py::handle name = c[0];
    // The prefix ends in an underscore, which keeps the plain key file out: "desktop_es256.pem"
    // has a dot where the prefix needs "_".
    if (!truthy(name.attr("startswith")(global(c, "DESKTOP_KEY_PREFIX")))) return py::bool_(false);
    return py::bool_(truthy(name.attr("endswith")(global(c, "DESKTOP_KEY_SUFFIX"))));
}

py::object desktop_key_files_fn(Call& c) {
    py::object d = call(global(c, "_keys_dir"), {});
    // A folder that gives no listing counts as one without keys: the result is an empty list, not
    // an error.
    py::object names = list_dir_or_none(c, d);
    if (names.is_none()) return py::list();
    py::list kept;
    for (py::handle name : names) {
        py::object path = join(c, d, name);
        py::object stamp = call(global(c, "_stamp"), {path});
        // The stamp is None when the entry could not be examined, for instance because it vanished
        // after the listing; that test must come before stamp[0] is read.
        if (truthy(call(global(c, "_is_wrapped_name"), {name})) && !stamp.is_none() && is_file(c, path))
            kept.append(py::make_tuple(stamp[py::int_(0)], name, path));
    }
    // Newest first; equal times: the greater name first.
    kept.attr("sort")(py::arg("reverse") = true);
    // The tuples were compared as (time, name, path), so (200, "b") comes before (200, "a") and
    // both before (100, "c"). Index 2 takes the path back out.
    py::list paths;
    for (py::handle entry : kept) paths.append(entry[py::int_(2)]);
    return paths;
}

py::object stamp_fn(Call& c) {
    py::object st;
    try {
        st = global(c, "os").attr("stat")(c[0]);
    } catch (py::error_already_set& e) {
        // Only a failure of the file system turns into None; an interrupt or a wrong argument type
        // still reaches the caller.
        if (!e.matches(PyExc_OSError)) throw;
        return py::none();
    }
    return py::make_tuple(st.attr("st_mtime_ns"), st.attr("st_size"));
}

py::object mark_created_fn(Call& c) {
    py::handle key = c[0];
    // The id is worked out before the set is touched, so a key that yields no id leaves the set as
    // it was. Marking the same key twice keeps one entry.
    py::object kid = key_id_of_private(c, key);
    global(c, "_CREATED_KIDS").attr("add")(kid);
    return py::reinterpret_borrow<py::object>(key);
}

py::object dpapi_available_fn(Call&) {
#ifdef _WIN32
    return py::bool_(true);
#else
    return py::bool_(false);
#endif
}

// With two arguments Python stores the code as errno and the text as strerror, and may pick a
// subclass of OSError that fits the number.
[[noreturn]] void dpapi_refused(long code) {
    py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(code, text("DPAPI の処理に失敗しました"));
    throw_exception(error);
}

py::object dpapi_fn(Call& c) {
    std::string data = bytes_of(c[0]);
    bool protect = truthy(c[1]);
    // Only None selects the module's entropy; an empty bytes value is used as given. Unprotecting
    // needs the same entropy that protecting used.
    std::string entropy = bytes_of(c[2].is_none() ? global(c, "_DPAPI_ENTROPY") : py::reinterpret_borrow<py::object>(c[2]));
    auto flags = static_cast<std::uint32_t>(to_ll(global(c, "_CRYPTPROTECT_UI_FORBIDDEN")));
#ifdef _WIN32
    // Protecting reads the private key, unprotecting gives it: neither copy
    // outlives the call.
    dpapi::WipeOnExit wipe_input(data);
    dpapi::Result r;
    // Bound to r.data before the call fills it and destroyed before r, so the wipe covers the
    // refusal below as well as the normal return.
    dpapi::WipeOnExit wipe_output(r.data);
    {
        // The block works on C++ values only, all converted beforehand. The lock is back at its
        // end, before an exception or a bytes object is made.
        py::gil_scoped_release release;
        r = protect ? dpapi::protect(data, entropy, flags) : dpapi::unprotect(data, entropy, flags);
    }
    if (!r.ok) dpapi_refused(static_cast<long>(r.error));
    return to_bytes(r.data);
#else
    // No DPAPI on this system: every call is refused.
    (void)protect;
    (void)flags;
    // Does not return, so this branch needs no return value. The arguments have already been
    // converted, so a bad one raises its own error first.
    dpapi_refused(ENOSYS);
#endif
}

// _in(b): a buffer of exactly the bytes of `b` and the _Blob describing it.
py::object in_fn(Call& c) {
    py::object ctypes = global(c, "ctypes");
    py::object b = py::reinterpret_borrow<py::object>(c[0]);
    // A failed length query gives -1 with an error set; the check below throws before that number
    // is used.
    py::object size = py::int_(PyObject_Length(b.ptr()));
    if (PyErr_Occurred()) throw_current();
    // The explicit size matters: without it ctypes adds a NUL, and 5 bytes would get a buffer of
    // 6.
    py::object buffer = ctypes.attr("create_string_buffer")(b, size);
    py::object pointer = ctypes.attr("cast")(buffer, ctypes.attr("POINTER")(ctypes.attr("c_char")));
    // The blob only points into the buffer's memory, so the caller receives the buffer as well and
    // can keep it alive.
    return py::make_tuple(global(c, "_Blob")(size, pointer), buffer);
}

py::object blob_type(py::module_ m) {
    py::object ctypes = m.attr("ctypes");
    py::list fields;
    // Field order is memory order. In a 64-bit process the count takes bytes 0 to 3, padding
    // follows, and the pointer starts at byte 8.
    fields.append(py::make_tuple(text("cbData"), ctypes.attr("c_uint32")));
    fields.append(py::make_tuple(text("pbData"), ctypes.attr("POINTER")(ctypes.attr("c_char"))));
    py::dict ns;
    // Set by hand because no Python class body runs here; otherwise the name would come from
    // whichever Python frame is calling.
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = text("_Blob");
    ns["__doc__"] = text("The DPAPI buffer record (DATA_BLOB): byte count, then a pointer to the first byte.");
    ns["_fields_"] = fields;
    // Calling plain `type` is enough: Python switches to the metaclass of the Structure base,
    // which lays the record out from `_fields_`.
    py::object type = py::reinterpret_borrow<py::object>((PyObject*)&PyType_Type);
    return type(text("_Blob"), py::make_tuple(ctypes.attr("Structure")), ns);
}

}  // namespace
}  // namespace vantiro::authenticity::ledger

namespace vantiro::authenticity {

void bind_key_files(py::module_ m) {
    using namespace ledger;
    // Must come before blob_type below, which reads ctypes back from the module.
    m.attr("ctypes") = import_module("ctypes");
    m.attr("DESKTOP_KEY_FILE") = text("desktop_es256.pem");
    m.attr("DESKTOP_KEY_PREFIX") = text("desktop_es256_");
    m.attr("DESKTOP_KEY_SUFFIX") = text(".dpapi");
    // The length is passed so that the closing NUL stays out of the entropy.
    m.attr("_DPAPI_ENTROPY") = py::bytes(kEntropy, sizeof kEntropy - 1);
    m.attr("_CRYPTPROTECT_UI_FORBIDDEN") = py::int_(1);
    // One set for the whole module; `_mark_created` finds it by this name and adds to it.
    m.attr("_CREATED_KIDS") = py::set();
    m.attr("_Blob") = blob_type(m);

    Def(m, "_keys_dir", keys_dir_fn).returns("str").doc("The PC key folder: `keys` below the data folder.").bind();
    Def(m, "desktop_key_path", desktop_key_path_fn)
        .returns("str")
        .doc("Path of the plain PC key file (it need not exist).")
        .bind();
    Def(m, "_is_wrapped_name", is_wrapped_name_fn)
        .arg("name", "str")
        .returns("bool")
        .doc("Whether a bare file name is that of a protected PC key file.")
        .bind();
    Def(m, "desktop_key_files", desktop_key_files_fn)
        .returns("list[str]")
        .doc("Paths of the protected PC key files, newest first.")
        .bind();
    Def(m, "_stamp", stamp_fn)
        .arg("path", "str")
        .returns("Optional[tuple[int, int]]")
        .doc("(modification time in ns, size) of a file, or None when it cannot be examined.")
        .bind();
    Def(m, "_mark_created", mark_created_fn)
        .arg("key", "ec.EllipticCurvePrivateKey")
        .returns("ec.EllipticCurvePrivateKey")
        .doc("Record a PC key as created by this process and return it.")
        .bind();
    Def(m, "_dpapi_available", dpapi_available_fn)
        .returns("bool")
        .doc("True when the process runs on Windows, where DPAPI protects the PC key.")
        .bind();
    Def(m, "_dpapi", dpapi_fn)
        .arg("data", "bytes")
        .arg("protect", "bool")
        .arg("entropy", "Optional[bytes]", py::none())
        .returns("bytes")
        .doc("Protect or unprotect bytes with DPAPI for the current Windows user.")
        .bind();
    Def(m, "_in", in_fn)
        .arg("b", "bytes")
        .returns("tuple")
        .doc("A buffer holding exactly the given bytes and the _Blob that describes it.")
        .bind();
}

}  // namespace vantiro::authenticity
