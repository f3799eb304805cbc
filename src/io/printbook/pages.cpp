// The ledger page: a navy header band, the photo cells (image frame on the
// left, eight-row table on the right) and the page number at the foot. Every
// step sets the colours, line width and font size it draws with.
//
// Positions are computed in double precision in the order the layout gives
// them, so that the numbers handed to the canvas are those of the layout;
// fused multiply-add contraction would change the last bits.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "ledger_pages.h"

#include "vantiro/errors.h"
#include "vantiro/interpreter.h"

#include <cmath>

namespace vantiro::printbook {

// Derives the layout from the page size and the number of cells. On A4 with three cells, in
// millimetres: the content runs from 264 down to 15, each cell is (249 - 12) / 3 = 79 high, the
// image frame is 93.6 wide and the table 80.4.
Geometry::Geometry(double mm_, double page_w_, double page_h_, int per_page) : mm(mm_), page_w(page_w_), page_h(page_h_) {
    margin = 15 * mm;
    header_h = 18 * mm;
    content_top = page_h - margin - header_h;
    content_bottom = margin;
    gap = 6 * mm;
    // There is one gap fewer than cells, so cells and gaps together fill the content height
    // exactly.
    cell_h = (content_top - content_bottom - gap * (per_page - 1)) / per_page;
    img_w = (page_w - 2 * margin) * 0.52;
    info_x = margin + img_w + 6 * mm;
    info_w = page_w - margin - info_x;
    pad = 1.0 * mm;
    avail_w = img_w - 2 * pad;
    avail_h = cell_h - 2 * pad;

    // The seven upper rows share at most half the cell and are never higher than 8.5 mm each. With
    // three cells a page the half decides (39.5 / 7, about 5.6 mm); with two it would allow 8.7
    // mm, so the cap applies and the comment row gets 62 of 121.5 mm.
    double half_cell_rows = cell_h * 0.5 / (kRows - 1);
    double cap = 8.5 * mm;
    info_rh = cap < half_cell_rows ? cap : half_cell_rows;
    comment_h = cell_h - info_rh * (kRows - 1);
    label_w = 22 * mm;
    val_x = info_x + label_w + 1.5 * mm;
    // The 3 mm are the 1.5 mm before the value, already in `val_x`, and the same again at the
    // right edge.
    val_w = info_w - label_w - 3 * mm;
}

namespace {

py::float_ f(double v) { return py::float_(v); }

// A record value as printed: nothing for a missing or empty value, else its text form.
py::str text_of(py::handle v) { return truthy(v) ? to_str(v) : py::str(""); }

// "／"-joined (or otherwise joined) text forms of the values that are set.
py::str join_set(const char* sep, std::initializer_list<py::object> values) {
    // Unset values are dropped before joining, so no separator stands at an end or twice in a row.
    py::list parts;
    for (const py::object& v : values)
        if (truthy(v)) parts.append(to_str(v));
    return py::str(sep).attr("join")(parts);
}

bool equals_text(py::handle v, const char* text) { return py_equal(v, py::str(text)); }

}  // namespace

// Draws the band at the top of a page on the open canvas `c`. Canvas heights count up from the
// foot of the page, so each line is placed by its distance below the band's top edge. Without a
// project only the title and the page count appear.
void ExportState::draw_header(long long page_no, long long total_pages) {
    const Geometry& G = geo;
    const double mm = G.mm;
    py::object white = g("colors").attr("white");

    c.attr("setFillColor")(g("_NAVY"));
    c.attr("rect")(f(G.margin), f(G.page_h - G.margin - G.header_h), f(G.page_w - 2 * G.margin), f(G.header_h),
                   py::arg("fill") = 1, py::arg("stroke") = 0);
    // This white serves each text of the band down to the extra line; the gold is set only after
    // the last of them.
    c.attr("setFillColor")(white);
    c.attr("setFont")(font, 14);
    c.attr("drawString")(f(G.margin + 5 * mm), f(G.page_h - G.margin - 7 * mm), "工事写真台帳");
    c.attr("setFont")(font, 9);
    c.attr("drawRightString")(f(G.page_w - G.margin - 5 * mm), f(G.page_h - G.margin - 7 * mm),
                              std::to_string(page_no) + " / " + std::to_string(total_pages));

    if (!proj.is_none()) {
        // Stripping the separator leaves a lone start or end date bare, and an empty text when
        // both are missing, which then counts as no period.
        py::str period = py::str("〜").attr("join")(py::make_tuple(text_of(proj.attr("period_start")),
                                                                    text_of(proj.attr("period_end"))))
                             .attr("strip")("〜");
        py::object line = py_add(py::str("工事名: "), text_of(proj.attr("name")));
        py::object work_type = proj.attr("work_type");
        if (truthy(work_type)) line = py_add(line, py_add(py::str("　工種: "), to_str(work_type)));
        py::object contractor = proj.attr("contractor");
        if (truthy(contractor)) line = py_add(line, py_add(py::str("　受注者: "), to_str(contractor)));
        bool has_extra = truthy(extra_text);
        // With an extra line at 16 mm the project line moves up a little, so that both fit in the
        // 18 mm band.
        double y2 = has_extra ? 11.6 * mm : 13 * mm;
        double line_w = G.page_w - 2 * G.margin - 10 * mm;
        bool has_period = truthy(period);
        py::object period_text = py_add(py::str("工期: "), period);
        if (has_period) {
            // The period is measured first and kept whole; the project line is fitted into what is
            // left, less a 4 mm space between them.
            double width = as_double(c.attr("stringWidth")(period_text, font, 9));
            line_w -= width + 4 * mm;
        }
        py::object fitted = g("_fit_text")(c, line, font, 9, f(line_w));
        c.attr("drawString")(f(G.margin + 5 * mm), f(G.page_h - G.margin - y2), fitted);
        if (has_period)
            c.attr("drawRightString")(f(G.page_w - G.margin - 5 * mm), f(G.page_h - G.margin - y2), period_text);
        if (has_extra) {
            c.attr("setFont")(font, 8);
            py::object extra = g("_fit_text")(c, extra_text, font, 8, f(G.page_w - 2 * G.margin - 10 * mm));
            c.attr("drawString")(f(G.margin + 5 * mm), f(G.page_h - G.margin - 16 * mm), extra);
        }
    }

    c.attr("setFillColor")(g("_GOLD"));
    c.attr("rect")(f(G.margin), f(G.page_h - G.margin - G.header_h - 1.2 * mm), f(G.page_w - 2 * G.margin),
                   f(1.2 * mm), py::arg("fill") = 1, py::arg("stroke") = 0);
}

// Fills one cell: the image or a note in its place on the left, the table on the right. A None
// `photo` gives an empty cell and no failure entry. A photo whose `prep` is None or carries an
// error, or whose drawing fails, is added to `failures`, and its table is still drawn.
void ExportState::draw_photo_block(py::handle photo, py::handle idx, double top_y, py::handle prep) {
    const Geometry& G = geo;
    const double mm = G.mm;
    const bool has_photo = !photo.is_none();
    const double bottom_y = top_y - G.cell_h;
    bool drew_image = false;

    if (has_photo && !prep.is_none() && prep.attr("error").is_none()) {
        try {
            py::object iw = prep.attr("width"), ih = prep.attr("height");
            py::object scale_w = steal(PyNumber_TrueDivide(f(G.avail_w).ptr(), iw.ptr()));
            py::object scale_h = steal(PyNumber_TrueDivide(f(G.avail_h).ptr(), ih.ptr()));
            // The scale is not limited to 1, so an image smaller than the frame is enlarged to
            // fill it in one direction.
            py::object scale = py_gt(scale_w, scale_h) ? scale_h : scale_w;
            double dw = as_double(steal(PyNumber_Multiply(iw.ptr(), scale.ptr())));
            double dh = as_double(steal(PyNumber_Multiply(ih.ptr(), scale.ptr())));
            // Half the spare room goes on each side. With three cells a page the frame has 91.6 by
            // 77 mm inside; a 4:3 image becomes 91.6 by 68.7 mm, with 4.15 mm above and below.
            double ix = G.margin + G.pad + (G.avail_w - dw) / 2;
            double iy = bottom_y + G.pad + (G.avail_h - dh) / 2;
            c.attr("drawImage")(prep.attr("tmp"), f(ix), f(iy), f(dw), f(dh));
            drew_image = true;
        } catch (py::error_already_set& e) {
            // Held back so that the prepared file can be removed before the error travels on. An
            // ordinary error is instead stored in `prep`, where the failure entry below picks it
            // up.
            std::exception_ptr pending = std::current_exception();
            if (is_ordinary(e)) {
                prep.attr("error") = e.value();
                pending = nullptr;
            }
            // The prepared file goes whether or not it was drawn.
            try {
                g("os").attr("remove")(prep.attr("tmp"));
            } catch (py::error_already_set& r) {
                if (!r.matches(PyExc_OSError)) throw;
            }
            if (pending) std::rethrow_exception(pending);
        }
        // Kept apart from the drawing's try block, so that trouble removing the file is not
        // reported as a photo that could not be drawn.
        if (drew_image) {
            try {
                g("os").attr("remove")(prep.attr("tmp"));
            } catch (py::error_already_set& r) {
                if (!r.matches(PyExc_OSError)) throw;
            }
        }
    }

    if (has_photo && !drew_image) {
        py::object file, reason;
        if (!prep.is_none()) file = g("display_name")(photo, prep.attr("src"));
        else file = g("display_name")(photo, "");
        // The preparation or drawing error gives the reason; a general one stands in when `prep`
        // is None.
        py::object error = prep.is_none() ? py::object(py::none()) : py::object(prep.attr("error"));
        if (error.is_none())
            error = steal(PyObject_CallOneArg(PyExc_RuntimeError, py::str("画像を描けませんでした").ptr()));
        reason = g("failure_reason")(error);
        py::object no = idx.is_none() ? py::object(py::int_(0)) : py::reinterpret_borrow<py::object>(idx);
        failures.append(g("LedgerFailure")(photo.attr("id"), no, file, reason));
    }

    c.attr("setStrokeColor")(g("_LINE"));
    c.attr("setLineWidth")(0.7);
    c.attr("rect")(f(G.margin), f(bottom_y), f(G.img_w), f(G.cell_h), py::arg("fill") = 0, py::arg("stroke") = 1);
    if (!drew_image && has_photo) {
        c.attr("setFillColor")(g("_INK"));
        c.attr("setFont")(font, 9);
        c.attr("drawCentredString")(f(G.margin + G.img_w / 2), f(bottom_y + G.cell_h / 2), "(画像なし)");
    }

    // The eight rows; an empty cell shows the labels of a standard board and no values.
    const char* labels[Geometry::kRows] = {"No.", "工事名", "工種", "工事項目", "撮影区分", "撮影年月日", "測点", "コメント"};
    py::object values[Geometry::kRows];
    if (has_photo) {
        values[0] = to_str(idx);
        py::object title = photo.attr("bb_title");
        // The board's own title goes first, then the project name, then an empty text.
        if (!truthy(title)) title = proj.is_none() ? py::object(py::str("")) : py::object(proj.attr("name"));
        values[1] = title;
        py::object work_type = photo.attr("work_type");
        values[2] = truthy(work_type) ? work_type : py::object(photo.attr("bb_work_type"));
        values[3] = cat_paths.attr("get")(photo.attr("category_id"), "");
        values[4] = join_set("／", {photo.attr("phase"), photo.attr("kind")});
        py::object date = photo.attr("bb_date");
        if (!truthy(date)) {
            py::object taken = photo.attr("taken_at");
            // Ten characters are the length of a date written as YYYY-MM-DD; a time after it is
            // cut off.
            date = truthy(taken) ? steal(PySequence_GetSlice(to_str(taken).ptr(), 0, 10)) : py::object(py::str(""));
        }
        values[5] = date;
        // A photo without this attribute counts as an ordinary board. The label changes only for
        // this cell, since `labels` is built anew on each call.
        if (equals_text(vantiro::getattr(photo, "bb_board_type", py::str("")), "material")) {
            labels[6] = "品名・規格";
            values[6] = join_set("\u3000", {photo.attr("bb_material"), photo.attr("bb_spec")});
        } else {
            values[6] = photo.attr("bb_station");
        }
        values[7] = g("printable_comment")(photo.attr("comment"));
    } else {
        for (auto& v : values) v = py::str("");
    }

    py::object white = g("colors").attr("white");
    // Rows are laid from the top down, each starting where the last one ended. Seven upper rows
    // and the comment row add up to the cell height, so the table ends level with the image frame.
    double ry_top = top_y;
    for (int i = 0; i < Geometry::kRows; ++i) {
        const double rh = i < Geometry::kRows - 1 ? G.info_rh : G.comment_h;
        const double ry_bottom = ry_top - rh;
        c.attr("setFillColor")(g("_GOLD"));
        // The fill comes before the outlines, which it would otherwise partly cover.
        c.attr("rect")(f(G.info_x), f(ry_bottom), f(G.label_w), f(rh), py::arg("fill") = 1, py::arg("stroke") = 0);
        c.attr("setStrokeColor")(g("_LINE"));
        c.attr("setLineWidth")(0.5);
        c.attr("rect")(f(G.info_x), f(ry_bottom), f(G.info_w), f(rh), py::arg("fill") = 0, py::arg("stroke") = 1);
        c.attr("rect")(f(G.info_x), f(ry_bottom), f(G.label_w), f(rh), py::arg("fill") = 0, py::arg("stroke") = 1);
        c.attr("setFillColor")(white);
        c.attr("setFont")(font, 8);
        // Text is placed by its baseline, so it starts a little below the row's middle to look
        // centred.
        c.attr("drawString")(f(G.info_x + 1.5 * mm), f(ry_bottom + rh / 2 - 2.6), labels[i]);
        c.attr("setFillColor")(g("_INK"));
        c.attr("setFont")(font, 8.5);
        py::str text = text_of(values[i]);
        if (i == Geometry::kRows - 1) {
            // Whole lines only: a comment row of 39.5 mm leaves 37.5 mm, about 106 points, which
            // holds 10 lines of 10.5 points. A very low row still gets one.
            long long max_lines = static_cast<long long>(std::trunc((rh - 2 * mm) / Geometry::kLeading));
            if (max_lines < 1) max_lines = 1;
            py::object lines = g("_wrap_text")(c, text, font, 8.5, f(G.val_w), max_lines);
            double ty = ry_top - 3.2 * mm;
            for (py::handle line : lines) {
                c.attr("drawString")(f(G.val_x), f(ty), line);
                ty -= Geometry::kLeading;
            }
        } else {
            py::object val = g("_fit_text")(c, text, font, 8.5, f(G.val_w));
            c.attr("drawString")(f(G.val_x), f(ry_bottom + rh / 2 - 2.6), val);
        }
        ry_top = ry_bottom;
    }
}

// Has to be the last drawing call of a page, because showPage ends it and later drawing would land
// on the next. The number stands in the bottom margin, 9 mm above the page edge.
void ExportState::draw_footer(long long page_no) {
    const Geometry& G = geo;
    c.attr("setFillColor")(g("_INK"));
    c.attr("setFont")(font, 8);
    c.attr("drawRightString")(f(G.page_w - G.margin), f(G.margin - 6 * G.mm), "- " + std::to_string(page_no) + " -");
    c.attr("showPage")();
}

}  // namespace vantiro::printbook
