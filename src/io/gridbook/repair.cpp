// The header and footer line-break repair of a saved workbook: every member is
// copied into a sibling archive in its order and under its own entry (name,
// time, method, attributes), worksheets with their header line breaks made
// literal and every other member's content unchanged; the copy then replaces
// the workbook in one rename. On failure the saved workbook stays as it was
// and the sibling archive is gone.
#include "gridbook.h"
#include "book.h"
#include "native/header_breaks.h"

#include "vantiro/errors.h"
#include "vantiro/files.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

#include <string>
#include <string_view>

namespace vantiro::gridbook {
namespace {

bool is_worksheet(py::handle name) {
    return truthy(name.attr("startswith")("xl/worksheets/")) && truthy(name.attr("endswith")(".xml"));
}

py::object repaired(py::object data) {
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) < 0) throw_current();
    std::string out;
    bool changed;
    {
        // The bytes object is immutable and held by `data` while the GIL is away.
        py::gil_scoped_release unlocked;
        changed = native::literal_header_newlines(std::string_view(bytes, static_cast<std::size_t>(size)), out);
    }
    if (!changed) return data;
    return py::bytes(out.data(), out.size());
}

py::object literal_header_newlines(Call& c) {
    py::handle filename = c[0];
    py::object os = c.global("os");
    py::object part = book::headers_part_of(filename);
    // Whatever non-folder stands at the part name goes: the name itself, never
    // what a link there points to. A folder is not ours to remove.
    auto remove_part = [&] {
        py::object st;
        try {
            st = os.attr("lstat")(part);
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_FileNotFoundError)) return;
            throw;
        }
        if (!truthy(import_module("stat").attr("S_ISDIR")(st.attr("st_mode")))) os.attr("remove")(part);
    };
    // The part file is removed on every way out; an error there is the one the caller receives.
    with_finally(
        [&] {
            py::object zip_file = import_module("zipfile").attr("ZipFile");
            py::object source = zip_file(filename, "r");
            // Each archive is closed on every way out (a partly written one finished
            // as far as it got), then its file; an error of a close replaces the body's.
            closing(source, [&] {
                // Made afresh, so that a FIFO or a link planted at the name can
                // neither hang the rewrite nor send it elsewhere; private, with
                // the saved workbook's access.
                py::object file = create_part_file(part, filename);
                closing(file, [&] {
                    py::object target = zip_file(file, "w");
                    closing(target, [&] {
                        for (py::handle info : source.attr("infolist")()) {
                            py::object held = py::reinterpret_borrow<py::object>(info);
                            py::object data = source.attr("read")(held);
                            if (is_worksheet(held.attr("filename"))) data = repaired(data);
                            // The source's own entry: name, time, method and attributes; size and
                            // checksum follow the written content, compressed afresh.
                            target.attr("writestr")(held, data);
                        }
                    });
                });
            });
            os.attr("replace")(part, filename);
        },
        remove_part);
    return py::none();
}

}  // namespace

void bind_repair(py::module_ m) {
    Def(m, "_literal_header_newlines", literal_header_newlines)
        .arg("filename", "str")
        .returns("None")
        .doc("Rewrites a saved workbook so that line breaks in its page headers and footers print as breaks.")
        .bind();
}

}  // namespace vantiro::gridbook
