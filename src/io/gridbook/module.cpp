// Loading gridbook: the standard facilities, the workbook library, the image
// library, the host modules and bookkit's names, then the constants, then the
// functions. Loading opens no file, starts no thread and changes no setting of
// the workbook library; nothing here changes after loading.
#include "gridbook.h"
#include "book.h"
#include "font_pin.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"
#include "vantiro/module.h"

namespace vantiro::gridbook {

py::object mul(py::handle a, py::handle b) { return steal(PyNumber_Multiply(a.ptr(), b.ptr())); }
bool less(py::handle a, py::handle b) { return compare(a, b, Py_LT); }

namespace {

void bind_name_as(py::module_ m, const char* module, const char* name, const char* as) {
    m.attr(as) = import_name(import_module(module), name);
}

void body(py::module_ m) {
    for (const char* name : {"os", "shutil", "tempfile"}) m.attr(name) = import_module(name);
    bind_name_as(m, "dataclasses", "dataclass", "dataclass");
    bind_name_as(m, "typing", "Optional", "Optional");

    bind_name_as(m, "openpyxl", "Workbook", "Workbook");
    bind_name_as(m, "openpyxl.cell.cell", "ILLEGAL_CHARACTERS_RE", "ILLEGAL_CHARACTERS_RE");
    bind_name_as(m, "openpyxl.drawing.image", "Image", "XLImage");
    bind_from(m, import_module("openpyxl.drawing.spreadsheet_drawing"), {"AnchorMarker", "OneCellAnchor"});
    bind_name_as(m, "openpyxl.drawing.xdr", "XDRPositiveSize2D", "XDRPositiveSize2D");
    bind_from(m, import_module("openpyxl.styles"), {"Alignment", "Border", "Font", "PatternFill", "Side"});
    bind_name_as(m, "openpyxl.utils", "get_column_letter", "get_column_letter");
    bind_name_as(m, "openpyxl.utils.units", "pixels_to_EMU", "pixels_to_EMU");
    bind_name_as(m, "openpyxl.worksheet.cell_range", "CellRange", "CellRange");
    bind_name_as(m, "openpyxl.worksheet.merge", "MergedCellRange", "MergedCellRange");
    bind_name_as(m, "openpyxl.worksheet.page", "PageMargins", "PageMargins");
    bind_name_as(m, "openpyxl.worksheet.pagebreak", "Break", "Break");
    bind_name_as(m, "openpyxl.worksheet.properties", "PageSetupProperties", "PageSetupProperties");

    bind_name_as(m, "PIL", "Image", "PILImage");

    book::bind_host(m);
    book::bind_bookkit_names(m);

    // The one lock of every pin of the workbook library's default font in the
    // process; sitebook binds this same object.
    m.attr("_FONT_PIN_LOCK") = import_module("threading").attr("RLock")();
    free_font_pin_lock_in_forked_child(m);

    bind_constants(m);
    bind_cells(m);
    bind_images(m);
    bind_repair(m);
    bind_geometry(m);
    bind_export(m);
}

}  // namespace

void bind_constants(py::module_ m) {
    m.attr("_NAVY") = py::str("FF042C53");
    m.attr("_GOLD") = py::str("FFEF9F27");
    m.attr("_WHITE") = py::str("FFFFFFFF");
    py::tuple col_px = py::make_tuple(96, 96, 96, 96, 96, 100, 104);
    m.attr("_COL_PX") = col_px;
    m.attr("_PHOTO_COLS") = py::int_(4);
    py::object frame_w = py::int_(0);
    for (std::size_t i = 0; i < 4; ++i) frame_w = py_add(frame_w, col_px[i]);
    m.attr("_FRAME_W_PX") = frame_w;
    m.attr("_PAD_X_PX") = py::int_(12);
    m.attr("_PAD_Y_PX") = py::int_(4);
    py::dict plan;
    plan[py::int_(2)] = py::make_tuple(36, 257);
    plan[py::int_(3)] = py::make_tuple(34, 97);
    plan[py::int_(4)] = py::make_tuple(32, 24);
    m.attr("_ROW_PLAN") = plan;
    m.attr("_GAP_PX") = py::int_(12);
    m.attr("_INFO_ROWS") = py::int_(8);
    m.attr("_A4_CONTENT_PX") = py::int_(1031);
}

}  // namespace vantiro::gridbook

VANTIRO_MODULE(gridbook, "The photo ledger as a print-ready one-sheet workbook.", vantiro::gridbook::body)
