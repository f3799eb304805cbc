// Loading printbook: the standard facilities, the PDF library, the host
// modules and bookkit's names, then the constants and colours, then the
// functions. Loading registers no font, opens no file, starts no thread and
// changes no setting of the PDF library.
#include "printbook.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/module.h"

#include <string>
#include <vector>

namespace vantiro::printbook {
namespace {

// `from <package-relative module> import a, b, ...`: every name is read before
// any is bound, as one from-import does.
void bind_names(py::module_ m, py::handle module, std::initializer_list<const char*> names) {
    std::vector<py::object> values;
    for (const char* n : names) values.push_back(import_name(module, n));
    std::size_t i = 0;
    for (const char* n : names) m.attr(n) = values[i++];
}

// Name of the package two levels up ("vantiro" for "vantiro.io.printbook").
std::string root_package(py::module_ m) {
    std::string full = py::cast<std::string>(m.attr("__name__"));
    auto last = full.rfind('.');
    std::string package = last == std::string::npos ? std::string() : full.substr(0, last);
    auto up = package.rfind('.');
    return up == std::string::npos ? package : package.substr(0, up);
}

void body(py::module_ m) {
    for (const char* name : {"math", "os", "re", "shutil", "tempfile"}) m.attr(name) = import_module(name);

    // Submodules come in as a from-import brings them: imported by their full name.
    m.attr("rl_config") = import_module("reportlab.rl_config");
    m.attr("colors") = import_module("reportlab.lib.colors");
    m.attr("A4") = import_name(import_module("reportlab.lib.pagesizes"), "A4");
    m.attr("mm") = import_name(import_module("reportlab.lib.units"), "mm");
    m.attr("pdfmetrics") = import_module("reportlab.pdfbase.pdfmetrics");
    m.attr("UnicodeCIDFont") = import_name(import_module("reportlab.pdfbase.cidfonts"), "UnicodeCIDFont");
    m.attr("canvas") = import_module("reportlab.pdfgen.canvas");

    std::string root = root_package(m);
    std::string core = root.empty() ? std::string("core") : root + ".core";
    m.attr("imaging") = import_module((core + ".imaging").c_str());
    m.attr("paths") = import_module((core + ".paths").c_str());
    bind_names(m, import_module((core + ".database").c_str()), {"Database", "Photo"});
    m.attr("importer") = import_sibling(m, "importer");
    bind_names(m, import_sibling(m, "bookkit"),
               {"LedgerFailure", "LedgerResult", "display_name", "failure_reason", "header_extra_text",
                "prefetch", "printable_comment"});

    py::object hex_color = m.attr("colors").attr("HexColor");
    m.attr("_NAVY") = hex_color("#042C53");
    m.attr("_GOLD") = hex_color("#EF9F27");
    m.attr("_INK") = hex_color("#1F2933");
    m.attr("_LINE") = hex_color("#BFC6CF");
    m.attr("_JP_FONT") = py::str("HeiseiKakuGo-W5");
    m.attr("_JP_FONT_MIN") = py::str("HeiseiMin-W3");
    m.attr("_FONT_REGISTERED") = py::bool_(false);
    m.attr("_PRINT_DPI") = py::int_(300);
    m.attr("_JPEG_QUALITY") = py::int_(80);
    m.attr("PAGES_PER_VOLUME") = py::int_(200);
    m.attr("_EXIF_ORIENTATION") = py::int_(274);

    bind_toolkit(m);
    bind_images(m);
    bind_no_ascii85(m);
    bind_volumes(m);
    bind_text_fit(m);
    bind_export(m);
}

}  // namespace
}  // namespace vantiro::printbook

VANTIRO_MODULE(printbook, "The photo ledger as A4 PDF volumes.", vantiro::printbook::body)
