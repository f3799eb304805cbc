// Loading sitebook: the standard facilities, the workbook and PDF libraries,
// the host's records and place grouping, the gridbook and printbook modules
// (whose names are read through them at each use), bookkit's names, then the
// constants and the functions in the order they are declared. Loading opens
// no file, starts no thread, registers no font and changes no library setting.
#include "sitebook.h"
#include "book.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/module.h"

namespace vantiro::sitebook {
namespace {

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
    m.attr("XLImage") = import_name(import_module("openpyxl.drawing.image"), "Image");
    bind_from(m, import_module("openpyxl.drawing.spreadsheet_drawing"), {"AnchorMarker", "OneCellAnchor"});
    bind_from(m, import_module("openpyxl.drawing.xdr"), {"XDRPositiveSize2D"});
    bind_from(m, import_module("openpyxl.styles"), {"Alignment", "Font", "PatternFill"});
    bind_from(m, import_module("openpyxl.utils"), {"get_column_letter"});
    bind_from(m, import_module("openpyxl.utils.units"), {"pixels_to_EMU"});
    bind_from(m, import_module("openpyxl.worksheet.page"), {"PageMargins"});
    bind_from(m, import_module("openpyxl.worksheet.pagebreak"), {"Break"});
    bind_from(m, import_module("openpyxl.worksheet.properties"), {"PageSetupProperties"});

    // Submodules come in as a from-import brings them: imported by their full name.
    m.attr("colors") = import_module("reportlab.lib.colors");
    m.attr("A4") = import_name(import_module("reportlab.lib.pagesizes"), "A4");
    m.attr("mm") = import_name(import_module("reportlab.lib.units"), "mm");
    m.attr("canvas") = import_module("reportlab.pdfgen.canvas");

    bind_from(m, import_core(m, "database"), {"Database", "Photo"});
    bind_from(m, import_core(m, "spotmap"), {"STAGE_LABELS", "PlaceSet", "group_by_place"});

    m.attr("gridbook") = import_sibling(m, "gridbook");
    m.attr("printbook") = import_sibling(m, "printbook");

    book::bind_bookkit_names(m);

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
