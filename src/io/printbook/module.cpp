// Loading printbook: the standard facilities, the PDF library, the host
// modules and bookkit's names, then the constants and colours, then the
// functions. Loading registers no font, opens no file, starts no thread and
// changes no setting of the PDF library.
#include "printbook.h"
#include "book.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/module.h"

namespace vantiro::printbook {
namespace {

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

    book::bind_host(m);
    book::bind_bookkit_names(m);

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
