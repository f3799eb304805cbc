// One export's state and its page drawing: the header band, the photo cells
// and the footer of an A4 portrait ledger page.
#pragma once
#include "printbook.h"

namespace vantiro::printbook {

// Page geometry in points, computed once per export in this order.
struct Geometry {
    double mm = 0;
    double page_w = 0, page_h = 0;
    double margin = 0, header_h = 0, content_top = 0, content_bottom = 0, gap = 0;
    double cell_h = 0, img_w = 0, info_x = 0, info_w = 0, pad = 0, avail_w = 0, avail_h = 0;
    // Table of a cell: eight rows, the last (the comment) takes what the
    // seven upper rows leave.
    static constexpr int kRows = 8;
    double info_rh = 0, comment_h = 0, label_w = 0, val_x = 0, val_w = 0;
    static constexpr double kLeading = 10.5;

    Geometry(double mm, double page_w, double page_h, int per_page);
    // Baseline of the top and the top edge of cell `i` of a page.
    double cell_top(int i) const { return content_top - i * (cell_h + gap); }
};

// What one run of the export shares with its page drawing.
struct ExportState {
    PyObject* globals;      // the module namespace (borrowed; the module outlives the call)
    py::object c;           // canvas of the volume being written, None outside a volume
    py::object font;
    py::object proj;
    py::object cat_paths;
    py::object extra_text;
    py::list failures;
    int per_page;
    Geometry geo;

    ExportState(PyObject* globals, int per_page, const Geometry& geo)
        : globals(globals), c(py::none()), per_page(per_page), geo(geo) {}

    py::object g(const char* name) const { return global(globals, name); }

    void draw_header(long long page_no, long long total_pages);
    void draw_photo_block(py::handle photo, py::handle idx, double top_y, py::handle prep);
    void draw_footer(long long page_no);
};

}  // namespace vantiro::printbook
