// Loading sitebook: the standard facilities, the workbook and PDF libraries,
// the host's records and place grouping, the gridbook and printbook modules
// (whose names are read through them at each use), bookkit's names, then the
// constants and the functions in the order they are declared. Loading opens
// no file, starts no thread, registers no font and changes no library setting.
#include "sitebook.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/module.h"

#include <string>
#include <utility>
#include <vector>

namespace vantiro::sitebook {
namespace {

// `from <module> import a as x, b as y, ...`: every name is read before any is bound.
void bind_names(py::module_ m, const char* module, std::initializer_list<std::pair<const char*, const char*>> names) {
    py::object source = import_module(module);
    std::vector<py::object> values;
    for (const auto& n : names) values.push_back(import_name(source, n.first));
    std::size_t i = 0;
    for (const auto& n : names) m.attr(n.second) = values[i++];
}

// Name of the package two levels up ("vantiro" for "vantiro.io.sitebook").
std::string root_package(py::module_ m) {
    std::string full = py::cast<std::string>(m.attr("__name__"));
    auto last = full.rfind('.');
    std::string package = last == std::string::npos ? std::string() : full.substr(0, last);
    auto up = package.rfind('.');
    return up == std::string::npos ? package : package.substr(0, up);
}

void bind_constants(py::module_ m) {
    m.attr("TITLE") = py::str("工事写真台帳（場所ごと 施工前・施工中・施工後）");
    py::dict sources;
    sources["field"] = py::str("スマホで追加した場所");
    sources["plan"] = py::str("図面の撮影地点");
    sources["station"] = py::str("黒板の測点");
    sources["none"] = py::str("");
    m.attr("_SOURCE_LABELS") = sources;
    m.attr("_BLOCKS_PER_PAGE") = py::int_(3);
    m.attr("COMMENT_LINES") = py::int_(3);
    m.attr("COMMENT_CHARS") = py::int_(60);
}

void bind_pixel_constants(py::module_ m) {
    m.attr("_COL_PX") = py::int_(226);
    m.attr("_TITLE_PX") = py::int_(24);
    m.attr("_IMAGE_PX") = py::int_(200);
    m.attr("_CAPTION_PX") = py::int_(18);
    m.attr("_GAP_PX") = py::int_(12);
    m.attr("_COMMENT_PX") = py::int_(48);
    m.attr("_PAD_X") = py::int_(12);
    m.attr("_PAD_Y") = py::int_(4);
}

void body(py::module_ m) {
    for (const char* name : {"os", "shutil", "tempfile", "contextlib"}) m.attr(name) = import_module(name);

    m.attr("Workbook") = import_name(import_module("openpyxl"), "Workbook");
    bind_names(m, "openpyxl.drawing.image", {{"Image", "XLImage"}});
    bind_names(m, "openpyxl.drawing.spreadsheet_drawing", {{"AnchorMarker", "AnchorMarker"}, {"OneCellAnchor", "OneCellAnchor"}});
    bind_names(m, "openpyxl.drawing.xdr", {{"XDRPositiveSize2D", "XDRPositiveSize2D"}});
    bind_names(m, "openpyxl.styles", {{"Alignment", "Alignment"}, {"Font", "Font"}, {"PatternFill", "PatternFill"}});
    bind_names(m, "openpyxl.utils", {{"get_column_letter", "get_column_letter"}});
    bind_names(m, "openpyxl.utils.units", {{"pixels_to_EMU", "pixels_to_EMU"}});
    bind_names(m, "openpyxl.worksheet.page", {{"PageMargins", "PageMargins"}});
    bind_names(m, "openpyxl.worksheet.pagebreak", {{"Break", "Break"}});
    bind_names(m, "openpyxl.worksheet.properties", {{"PageSetupProperties", "PageSetupProperties"}});

    // Submodules come in as a from-import brings them: imported by their full name.
    m.attr("colors") = import_module("reportlab.lib.colors");
    m.attr("A4") = import_name(import_module("reportlab.lib.pagesizes"), "A4");
    m.attr("mm") = import_name(import_module("reportlab.lib.units"), "mm");
    m.attr("canvas") = import_module("reportlab.pdfgen.canvas");

    std::string root = root_package(m);
    std::string core = root.empty() ? std::string("core") : root + ".core";
    bind_names(m, (core + ".database").c_str(), {{"Database", "Database"}, {"Photo", "Photo"}});
    bind_names(m, (core + ".spotmap").c_str(),
               {{"STAGE_LABELS", "STAGE_LABELS"}, {"PlaceSet", "PlaceSet"}, {"group_by_place", "group_by_place"}});

    m.attr("gridbook") = import_sibling(m, "gridbook");
    m.attr("printbook") = import_sibling(m, "printbook");

    py::object bookkit = import_sibling(m, "bookkit");
    std::vector<py::object> names;
    const char* const kBookkit[] = {"LedgerFailure", "LedgerResult", "display_name", "failure_reason",
                                    "header_extra_text", "prefetch", "printable_comment"};
    for (const char* n : kBookkit) names.push_back(import_name(bookkit, n));
    std::size_t i = 0;
    for (const char* n : kBookkit) m.attr(n) = names[i++];

    bind_constants(m);
    bind_layout(m);
    bind_pdf_export(m);
    bind_pixel_constants(m);
    bind_font_pin(m);
    bind_workbook_export(m);
    bind_default_paths(m);
}

}  // namespace
}  // namespace vantiro::sitebook

VANTIRO_MODULE(sitebook, "The ledger by place as A4 PDF volumes and as a workbook.", vantiro::sitebook::body)
