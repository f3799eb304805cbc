// The volume files of a PDF export: their names, their move into place after
// a write probe of every final file that exists, and the removal of volumes
// that an earlier export to the same path left behind.
#include "printbook.h"

#include "vantiro/errors.h"
#include "vantiro/files.h"
#include "vantiro/interpreter.h"

namespace vantiro::printbook {
namespace {

// Regular file test on an lstat mode, with the values the interpreter's
// stat module uses on every platform.
bool is_regular_mode(long long mode) { return (mode & 0170000) == 0100000; }

py::object volume_path(Call& c) {
    py::handle out_path = c.arg("out_path"), k = c.arg("k"), n = c.arg("n");
    if (py_le(n, py::int_(1))) return py::reinterpret_borrow<py::object>(out_path);
    auto [stem, ext] = split_ext(out_path);
    Py_ssize_t width = PyObject_Length(to_str(n).ptr());
    if (width < 0) throw_current();
    py::object number = c.global("format")(k, py::str("0" + std::to_string(width) + "d"));
    py::str suffix = PyUnicode_GetLength(ext.ptr()) > 0 ? ext : py::str(".pdf");
    return steal(PyUnicode_Concat(
        steal(PyUnicode_Concat(steal(PyUnicode_Concat(stem.ptr(), py::str("_分冊").ptr())).ptr(), number.ptr()))
            .ptr(),
        suffix.ptr()));
}

py::object commit_volumes(Call& c) {
    py::handle parts = c.arg("parts"), finals = c.arg("finals");
    py::object os = c.global("os");
    // Write probe: a final that cannot be written stops the commit before any
    // move. A FIFO, socket or device there is refused, and the probe opens
    // without blocking, so that a FIFO put there meanwhile cannot hang it.
    for (py::handle final_path : held_items(finals)) probe_output(final_path);
    py::object replace = os.attr("replace");
    py::object zipped = c.global("zip")(parts, finals);
    for (py::handle pair : zipped) {
        py::tuple p = py::reinterpret_borrow<py::tuple>(pair);
        replace(p[0], p[1]);
    }
    return py::none();
}

py::object remove_stale_volumes(Call& c) {
    py::handle out_path = c.arg("out_path"), keep = c.arg("keep");
    py::object os = c.global("os");
    py::object os_path = os.attr("path");
    py::object folder = os_path.attr("dirname")(out_path);
    if (!truthy(folder)) folder = py::str(".");
    auto [stem, ext] = split_ext(os_path.attr("basename")(out_path));

    // Names are compared the way the platform compares paths: without regard
    // to letter case only where path comparison ignores case (Windows).
    py::object normcase = os_path.attr("normcase");
    bool ignore_case = !py_equal(normcase("A"), py::str("A"));
    py::object re = c.global("re");
    py::object escape = re.attr("escape");
    py::object pattern_text = steal(PyUnicode_Concat(
        steal(PyUnicode_Concat(escape(stem).ptr(), py::str("(_分冊\\d+)?").ptr())).ptr(),
        steal(PyUnicode_Concat(escape(ext).ptr(), py::str("\\Z").ptr())).ptr()));
    py::object pattern = ignore_case ? re.attr("compile")(pattern_text, re.attr("IGNORECASE"))
                                     : re.attr("compile")(pattern_text);

    py::object abspath = os_path.attr("abspath");
    py::set kept;
    for (py::handle k : keep) kept.add(normcase(abspath(k)));

    py::object names;
    try {
        names = os.attr("listdir")(folder);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_OSError)) return py::none();
        throw;
    }
    py::object match = pattern.attr("match");
    py::object join = os_path.attr("join");
    py::object lstat = os.attr("lstat");
    py::object remove = os.attr("remove");
    for (py::handle name : names) {
        if (match(name).is_none()) continue;
        py::object path = join(folder, name);
        if (kept.contains(normcase(abspath(path)))) continue;
        try {
            // Only regular files go: never a folder, a link or anything else.
            if (!is_regular_mode(to_ll(lstat(path).attr("st_mode")))) continue;
            remove(path);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
        }
    }
    return py::none();
}

}  // namespace

void bind_volumes(py::module_ m) {
    Def(m, "_volume_path", volume_path).arg("out_path", "str").arg("k", "int").arg("n", "int").returns("str").bind();
    Def(m, "_commit_volumes", commit_volumes)
        .arg("parts", "list[str]")
        .arg("finals", "list[str]")
        .returns("None")
        .bind();
    Def(m, "_remove_stale_volumes", remove_stale_volumes)
        .arg("out_path", "str")
        .arg("keep", "list[str]")
        .returns("None")
        .bind();
}

}  // namespace vantiro::printbook
