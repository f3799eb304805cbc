// The protected archive: packing a notes folder, the memoised authenticated
// read, the problem report for the user and the capture app's catalogue.
//
// The archive key is read from the module (`_ARCHIVE_KEY`) at each call and
// handed to the native core; no message, log record or exception built here
// carries it.
#include "stagenotes.h"

#include "native/sealed_archive.h"
#include "vantiro/errors.h"
#include "vantiro/files.h"
#include "vantiro/interpreter.h"

namespace vantiro::stagenotes {
namespace {

// Packs a folder of step notes, with an optional catalogue text, into one sealed file and reads
// entries back from it. Writing checks each notes file, joins them in a JSON map keyed by file
// stem and seals the result; reading opens, decodes and parses the file into a non-empty map, or
// gives None. Entry lookups stat the file and then call the memoised _read_archive, so path, time
// and size decide whether it is read again. Python buffers are copied into C++ strings, which stay
// usable while native work runs without the GIL.
std::string bytes_of(py::handle v) {
    Py_buffer view;
    if (PyObject_GetBuffer(v.ptr(), &view, PyBUF_SIMPLE) != 0) throw_current();
    std::string out(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    return out;
}

py::bytes to_bytes(std::string_view s) { return py::bytes(s.data(), s.size()); }

py::object transform(Call& c) {
    std::string data = bytes_of(c[0]);
    std::string key = bytes_of(c.global("_ARCHIVE_KEY"));
    {
        py::gil_scoped_release nogil;
        transform_in_place(key, data);
    }
    return to_bytes(data);
}

[[noreturn]] void refuse(const char* message) { raise_value(message); }

// One notes file: its parsed value when it passes the format check.
py::object notes_file(Call& c, py::handle file, std::size_t max_bytes) {
    std::string name = utf8(file.attr("name"));
    // Asking for one byte more than allowed tells a full file from an oversized one. With a limit
    // of 100, a result of 100 bytes passes and 101 bytes is refused, without reading the rest.
    std::string bytes = read_regular_file(file, max_bytes + 1);
    if (bytes.size() > max_bytes) raise_value("工程詳細の容量超過: " + name);
    std::string_view body = without_bom(bytes);
    require_utf8(body);
    py::object parsed = parse_json(c, body);
    // Only the verdict of _validate is used. The normal form it builds is discarded, and the
    // document is packed as parsed, including members the cleaners would drop.
    if (c.global("_validate")(parsed, file.attr("stem")).is_none()) raise_value("工程詳細の形式不正: " + name);
    return parsed;
}

py::object build_archive(Call& c) {
    py::handle destination = c.arg("destination"), directory = c.arg("directory"), catalog = c.arg("catalog");
    py::object folder = directory.is_none() ? c.global("DETAIL_DIR") : py::reinterpret_borrow<py::object>(directory);
    // Sorting fixes the order of the payload, since glob promises none. The same folder then gives
    // the same JSON text.
    py::object files = py::module_::import("builtins").attr("sorted")(c.global("Path")(folder).attr("glob")("*.json"));
    std::size_t max_bytes = global_size(c, "MAX_BYTES");
    std::size_t limit = global_size(c, "_ARCHIVE_LIMIT");

    py::dict payload;
    for (py::handle file_ref : files) {
        py::object file = py::reinterpret_borrow<py::object>(file_ref);
        py::object parsed = notes_file(c, file, max_bytes);
        payload[file.attr("stem")] = parsed;
    }
    if (payload.empty()) refuse("工程詳細が空");
    // Counted before the catalogue is added, so three notes files plus a catalogue return 3
    // although the payload has four members.
    std::size_t count = payload.size();
    if (!catalog.is_none()) {
        // Strict UTF-8; a leading byte-order mark stays in the text. A file
        // past the archive limit cannot fit, so the read stops there.
        std::string bytes = read_regular_file(catalog, limit + 1);
        if (bytes.size() > limit) refuse("工程詳細書庫の容量超過");
        payload["_mobile_catalog"] =
            steal(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"));
    }
    // Compact separators and unescaped text keep the payload small before it is measured. A
    // character such as 工 takes three bytes in UTF-8 instead of six as an escape.
    py::object text = c.global("json").attr("dumps")(payload, py::arg("ensure_ascii") = false,
                                                      py::arg("separators") = py::make_tuple(",", ":"));
    py::object encoded = text.attr("encode")("utf-8");
    std::string_view raw(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
    if (raw.size() > limit) refuse("工程詳細書庫の容量超過");
    std::string magic = bytes_of(c.global("_ARCHIVE_MAGIC"));
    std::string key = bytes_of(c.global("_ARCHIVE_KEY"));
    std::string file;
    {
        // raw is a view into encoded, which is still referenced here and, being a bytes object,
        // cannot change. That is why it can be read without the GIL and without a copy.
        py::gil_scoped_release nogil;
        file = seal_archive(raw, magic, key);
    }
    // A sibling temporary file moved into place: a failed rebuild leaves
    // the archive that a packaged build needs as it was.
    write_file_replacing(destination, file);
    return py::int_(count);
}

// Each failure leaves here as an exception, and read_archive decides which of them become None.
// The checks run in order: archive form and tag, expansion, UTF-8, JSON, then the shape of the
// value.
py::object open_payload(Call& c, py::handle path) {
    std::size_t limit = global_size(c, "_ARCHIVE_LIMIT");
    std::string file = read_regular_file(path, limit + 1);
    std::string magic = bytes_of(c.global("_ARCHIVE_MAGIC"));
    std::string key = bytes_of(c.global("_ARCHIVE_KEY"));
    std::string payload;
    int zlib_code = 0;
    std::string zlib_message;
    OpenStatus status;
    {
        py::gil_scoped_release nogil;
        status = open_archive(file, magic, key, limit, payload, zlib_code, zlib_message);
    }
    // The refusing cases need no break because refuse is marked noreturn. Three expansion failures
    // share one message on purpose of the caller's view: they differ in status but not in what is
    // reported.
    switch (status) {
        case OpenStatus::ok: break;
        case OpenStatus::bad_form: refuse("保護書庫の形式または容量が不正です");
        case OpenStatus::bad_tag: refuse("保護書庫の認証値が一致しません");
        case OpenStatus::too_large:
        case OpenStatus::unfinished:
        case OpenStatus::trailing: refuse("保護書庫の展開に失敗しました");
        // The error is raised as the zlib module's own type, worded like Python's: code -3 gives
        // "Error -3 while decompressing data: " and the detail.
        case OpenStatus::damaged: {
            std::string text = "Error " + std::to_string(zlib_code) + " while decompressing data: " + zlib_message;
            raise_obj(c.global("zlib").attr("error"), py::make_tuple(py::str(text)));
        }
    }
    require_utf8(payload);
    py::object value = parse_json(c, payload);
    if (!PyDict_Check(value.ptr()) || PyDict_GET_SIZE(value.ptr()) == 0)
        refuse("保護書庫の資料が空か、形式が不正です");
    return value;
}

py::object read_archive(Call& c) {
    try {
        return open_payload(c, c[0]);
    } catch (py::error_already_set& e) {
        py::object zlib_error = c.global("zlib").attr("error");
        // UTF-8 and JSON decoding errors are kinds of ValueError, but RecursionError and
        // zlib.error are not and must be named. Anything else, such as MemoryError, passes
        // through.
        if (!(e.matches(PyExc_OSError) || e.matches(PyExc_ValueError) || e.matches(PyExc_RecursionError) ||
              e.matches(zlib_error)))
            throw;
        // The exception object is passed to the logger explicitly, because pybind11 has already
        // taken the error out of the interpreter and exc_info=True would not find it.
        py::object exc = e.value();
        c.global("log").attr("error")("保護書庫の読み出しに失敗しました", py::arg("exc_info") = exc);
        return py::none();
    }
}

py::object archive_problem(Call& c) {
    if (!packaged(c)) return py::str("");
    py::object path = c.global("ARCHIVE_PATH");
    std::pair<py::object, py::object> status;
    try {
        status = file_status(c, path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        py::object exc = e.value();
        c.global("log").attr("error")("保護書庫が見つからないか、読み取れません", py::arg("exc_info") = exc);
        return c.global("ARCHIVE_ERROR_MESSAGE");
    }
    // Going through the module name reaches the memoised wrapper. The arguments match those in
    // use_archive_entry, so a successful check here also spares the next lookup a read.
    py::object payload = c.global("_read_archive")(path, status.first, status.second);
    return payload.is_none() ? c.global("ARCHIVE_ERROR_MESSAGE") : py::str("");
}

py::object mobile_catalog(Call& c) {
    return use_archive_entry(c, py::str("_mobile_catalog"), [](py::handle text) -> py::object {
        if (!PyUnicode_Check(text.ptr())) return py::none();
        return text.attr("encode")("utf-8");
    });
}

}  // namespace

bool packaged(Call& c) {
    return truthy(vantiro::getattr(c.global("sys"), "frozen", py::bool_(false)));
}

// The nanosecond time is an integer, so it works as an exact cache key where a float time could
// round two changes together.
std::pair<py::object, py::object> file_status(Call& c, py::handle path) {
    py::object st = c.global("os").attr("stat")(path);
    return {st.attr("st_mtime_ns"), st.attr("st_size")};
}

// The callback runs inside the try, so an OSError or ValueError it raises also becomes None. It
// receives the object held in the cache, not a copy, and must not change it or hand a mutable part
// on as it is. A missing key reaches it as None.
py::object use_archive_entry(Call& c, py::handle key, const std::function<py::object(py::handle)>& use) {
    try {
        py::object path = c.global("ARCHIVE_PATH");
        auto [modified, size] = file_status(c, path);
        // A file of exactly the limit is still read. A larger one gives None without being opened
        // or logged.
        if (compare(size, c.global("_ARCHIVE_LIMIT"), Py_GT)) return py::none();
        py::object payload = c.global("_read_archive")(path, modified, size);
        if (payload.is_none()) return py::none();
        return use(payload.attr("get")(key));
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_OSError) || e.matches(PyExc_ValueError)) return py::none();
        throw;
    }
}

void bind_archive(py::module_ m) {
    Def(m, "_transform", transform)
        .arg("raw", "bytes")
        .returns("bytes")
        .doc("XOR with the archive's SHAKE256 keystream; applying it twice gives the input back.")
        .bind();
    Def(m, "build_archive", build_archive)
        .arg("destination")
        .arg("directory", nullptr, py::none())
        .arg("catalog", nullptr, py::none())
        .returns("int")
        .doc("Pack a notes folder (and a catalogue file) into a protected archive; the number of documents.")
        .bind();
    // read_archive itself uses just the path. The other two arguments exist to be part of the
    // cache key, so a rebuilt archive with a new time or size is read afresh. A None result is
    // cached like any other.
    py::object read = Def(m, "_read_archive", read_archive)
                          .arg("path")
                          .arg("modified")
                          .arg("size")
                          .doc("The authenticated archive payload as a map, or None (logged); memoised.")
                          .make();
    bind_memoised(m, read, 2);
    Def(m, "archive_problem", archive_problem)
        .returns("str")
        .doc("'' when the notes archive can be used (or the build is not packaged), else the message for the user.")
        .bind();
    Def(m, "mobile_catalog", mobile_catalog)
        .doc("The capture app's catalogue from the archive as UTF-8 bytes, or None.")
        .bind();
}

}  // namespace vantiro::stagenotes
