// What one page of the PDF ledger by place shows: the navy header band with
// title, page counter and project lines, the place blocks (gold title bar and
// three stage cells of image frame, stage line, captions and comment), and
// the page number at the foot. Every step sets the colour and font it draws with.
//
// Positions are computed in double precision in the order the layout gives
// them, so that the numbers handed to the canvas are those of the layout;
// fused multiply-add contraction would change the last bits.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "place_pdf.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"

#include <string>

namespace vantiro::sitebook {
namespace {

// Gives the double as a Python float object, because the raw number calls in draw_block need a
// PyObject and not a C++ double.
py::float_ f(double v) { return py::float_(v); }

const char* const kNotShot = "（未撮影）";
const char* const kNoImage = "(画像なし)";

}  // namespace

// Needs mm, page_w, page_h and blocks_per_page (at least 1, as it divides) set beforehand, and
// must run before block_top or any drawing, since every length starts at 0.
void PlacePdfContext::compute_geometry(bool with_comments) {
    margin = 15 * mm;
    header_h = 18 * mm;
    gap = 6 * mm;
    content_top = page_h - margin - header_h;
    content_bottom = margin;
    // N blocks have N - 1 gaps between them. On a page 297 mm high with three blocks: 297 - 15 -
    // 18 = 264 down to 15 leaves 249 mm, less 12 mm of gaps, so 79 mm a block.
    block_h = (content_top - content_bottom - gap * (blocks_per_page - 1)) / blocks_per_page;
    title_h = 7 * mm;
    caption_h = 13 * mm;
    cell_gap = 4 * mm;
    // Has to come before img_h: the extra lines are taken from the picture, while block_h and so
    // the blocks on a page stay as they are.
    if (with_comments) caption_h += as_index(g("COMMENT_LINES")) * 3 * mm;
    // Three stage cells across, whatever the number of blocks a page.
    cell_w = (page_w - 2 * margin - 2 * cell_gap) / 3;
    // In the 79 mm block without comments this is 79 - 7 - 13 - 2 = 57 mm. One of the 2 mm
    // separates title bar and frame, the other is left under the captions.
    img_h = block_h - title_h - caption_h - 2 * mm;
    pad = 1.0 * mm;
    avail_w = cell_w - 2 * pad;
    avail_h = img_h - 2 * pad;
}

// Leaves its colour set as the canvas fill colour, which text uses too, so callers choose their
// text colour after the bar.
void PlacePdfContext::bar(py::handle color, double bottom, double height) {
    c.attr("setFillColor")(color);
    c.attr("rect")(f(margin), f(bottom), f(page_w - 2 * margin), f(height), py::arg("fill") = 1, py::arg("stroke") = 0);
}

void PlacePdfContext::header(long long page_no, long long total) {
    const double top = page_h - margin;
    const double inner = page_w - 2 * margin - 10 * mm;
    py::object white = g("colors").attr("white");

    bar(pb("_NAVY"), top - header_h, header_h);
    c.attr("setFillColor")(white);
    c.attr("setFont")(font, 13);
    c.attr("drawString")(f(margin + 5 * mm), f(top - 7 * mm), g("TITLE"));
    c.attr("setFont")(font, 9);
    c.attr("drawRightString")(f(page_w - margin - 5 * mm), f(top - 7 * mm),
                              std::to_string(page_no) + " / " + std::to_string(total));

    if (!proj.is_none()) {
        py::object line = py_add(py::str("工事名: "), proj.attr("name"));
        py::object contractor = vantiro::getattr(proj, "contractor", py::str(""));
        // Only a non-empty text is appended; None or another type leaves the project name standing
        // alone instead of failing in the concatenation.
        if (PyUnicode_Check(contractor.ptr()) && truthy(contractor))
            line = py_add(line, py_add(py::str("\u3000受注者: "), contractor));
        const bool has_extra = truthy(extra_text);
        // With an extra line the project line moves up from 13 to 11.6 mm below the band's top,
        // making room for the second baseline at 16 mm in the 18 mm band.
        c.attr("drawString")(f(margin + 5 * mm), f(top - (has_extra ? 11.6 : 13) * mm),
                             pb("_fit_text")(c, line, font, 9, f(inner)));
        if (has_extra) {
            c.attr("setFont")(font, 8);
            c.attr("drawString")(f(margin + 5 * mm), f(top - 16 * mm), pb("_fit_text")(c, extra_text, font, 8, f(inner)));
        }
    }

    bar(pb("_GOLD"), top - header_h - 1.2 * mm, 1.2 * mm);
}

// `top` is the block's upper edge; y grows upwards, so everything below it is reached by
// subtraction. An image that cannot be drawn becomes an entry in `failures` and the block goes on.
void PlacePdfContext::draw_block(py::handle block, double top, const Preps& preps) {
    py::object white = g("colors").attr("white");

    // Title bar.
    bar(pb("_GOLD"), top - title_h, title_h);
    c.attr("setFillColor")(white);
    c.attr("setFont")(font, 9.5);
    py::object title = g("_block_title")(block);
    c.attr("drawString")(f(margin + 2 * mm), f(top - title_h + 2.2 * mm),
                         pb("_fit_text")(c, title, font, 9.5, f(page_w - 2 * margin - 4 * mm)));

    py::object cells = block[py::str("cells")];
    long long i = 0;
    for (py::handle cell : cells) {
        const double x = margin + i * (cell_w + cell_gap);
        // Counted here because the `continue`s further down would skip an increment at the end of
        // the loop.
        ++i;
        const double img_top = top - title_h - 1 * mm;
        const double img_bottom = img_top - img_h;
        py::object photo = cell[py::str("photo")];
        py::object stage = cell[py::str("stage")];
        py::object no = cell[py::str("no")];
        const bool has_photo = !photo.is_none();

        // Frame.
        c.attr("setStrokeColor")(pb("_LINE"));
        c.attr("setLineWidth")(0.7);
        c.attr("rect")(f(x), f(img_bottom), f(cell_w), f(img_h), py::arg("fill") = 0, py::arg("stroke") = 1);

        bool drew = false;
        py::object prep = py::none();
        // Matched by object identity, so two cells with equal contents keep their own images. A
        // photo without an entry leaves prep None and is reported as a failure below.
        if (has_photo)
            for (const auto& entry : preps)
                if (entry.first.is(cell)) prep = entry.second;

        // Image, fitted into the picture box and centred; the prepared file
        // goes as soon as the attempt to draw it is over.
        if (has_photo && !prep.is_none() && prep.attr("error").is_none()) {
            // Holds an error that must end the export until the temporary file has been removed.
            std::exception_ptr pending;
            try {
                py::object iw = prep.attr("width"), ih = prep.attr("height");
                // Divided as Python numbers: a width or height of zero raises an error that the
                // catch below receives, where C++ division would give infinity.
                py::object scale_w = steal(PyNumber_TrueDivide(f(avail_w).ptr(), iw.ptr()));
                py::object scale_h = steal(PyNumber_TrueDivide(f(avail_h).ptr(), ih.ptr()));
                // The smaller factor keeps the whole image inside the box, and small images are
                // enlarged too. For 1600 x 1200 in a box of 55.33 x 55 mm the width decides: 55.33
                // x 41.5 mm, with 6.75 mm free above and below.
                py::object scale = compare(scale_h, scale_w, Py_LT) ? scale_h : scale_w;
                const double dw = as_double(steal(PyNumber_Multiply(iw.ptr(), scale.ptr())));
                const double dh = as_double(steal(PyNumber_Multiply(ih.ptr(), scale.ptr())));
                c.attr("drawImage")(prep.attr("tmp"), f(x + pad + (avail_w - dw) / 2),
                                    f(img_bottom + pad + (avail_h - dh) / 2), f(dw), f(dh));
                drew = true;
            } catch (py::error_already_set& e) {
                if (is_ordinary(e)) prep.attr("error") = e.value();
                else pending = std::current_exception();
            }
            remove_ignoring_os_errors(g("os"), prep.attr("tmp"));
            if (pending) std::rethrow_exception(pending);
        }

        // The fill colour is still the title's white when the first cell gets here; without this
        // its captions would be white on the page.
        c.attr("setFillColor")(pb("_INK"));

        // Reached when there is no prepared image, when it already carries an error, or when
        // drawing just failed; only without a recorded error does the general message stand in as
        // the reason.
        if (has_photo && !drew) {
            py::object src = prep.is_none() ? py::object(py::str("")) : py::object(prep.attr("src"));
            py::object error = prep.is_none() ? py::object(py::none()) : py::object(prep.attr("error"));
            if (error.is_none())
                error = steal(PyObject_CallOneArg(PyExc_RuntimeError, py::str("画像を描けませんでした").ptr()));
            py::object failure_no = truthy(no) ? no : py::object(py::int_(0));
            failures.append(g("LedgerFailure")(py::arg("photo_id") = photo.attr("id"), py::arg("no") = failure_no,
                                               py::arg("file") = g("display_name")(photo, src),
                                               py::arg("reason") = g("failure_reason")(error)));
            c.attr("setFont")(font, 9);
            c.attr("drawCentredString")(f(x + cell_w / 2), f(img_bottom + img_h / 2), kNoImage);
        }

        // The stage is the text "none", not None: such a cell without a photo stays an empty
        // frame, with neither mark nor label.
        const bool keeps_stage = !py_equal(stage, py::str("none"));
        if (!has_photo && keeps_stage) {
            c.attr("setFillColor")(g("colors").attr("HexColor")("#8A96A3"));
            c.attr("setFont")(font, 10);
            c.attr("drawCentredString")(f(x + cell_w / 2), f(img_bottom + img_h / 2), kNotShot);
            // Back from the grey of the mark, as the stage line below is drawn in the current fill
            // colour.
            c.attr("setFillColor")(pb("_INK"));
        }

        if (has_photo || keeps_stage) {
            c.attr("setFont")(font, 9);
            py::object label = g("_stage_label")(stage);
            if (!no.is_none() && truthy(no)) label = py_add(label, py_add(py::str("\u3000No."), to_str(no)));
            c.attr("drawString")(f(x + 1 * mm), f(img_bottom - 4 * mm), label);
        }
        if (!has_photo) continue;

        // The stage line and these two captions have baselines 4, 8 and 12 mm under the frame,
        // within the 13 mm caption band.
        py::list lines = unpack_exact(g("_caption")(photo), 2);
        c.attr("setFont")(font, 8);
        py::object fit = pb("_fit_text");
        c.attr("drawString")(f(x + 1 * mm), f(img_bottom - 8 * mm), fit(c, lines[0], font, 8, f(cell_w - 2 * mm)));
        fit = pb("_fit_text");
        c.attr("drawString")(f(x + 1 * mm), f(img_bottom - 12 * mm), fit(c, lines[1], font, 8, f(cell_w - 2 * mm)));

        py::object note = g("printable_comment")(photo.attr("comment"));
        if (!truthy(note)) continue;
        c.attr("setFont")(font, 7);
        py::object wrapped = pb("_wrap_text")(c, note, font, 7, f(cell_w - 2 * mm), g("COMMENT_LINES"));
        long long k = 0;
        for (py::handle line : wrapped) {
            // The 3 mm step matches what compute_geometry adds per comment line, so it must have
            // run with `with_comments` true. With COMMENT_LINES at 2 the band is 19 mm and the
            // baselines lie at 15.5 and 18.5 mm.
            c.attr("drawString")(f(x + 1 * mm), f(img_bottom - (15.5 + 3 * k) * mm), line);
            ++k;
        }
    }
}

// Sits in the bottom margin, 6 mm below content_bottom, so it stays clear of the blocks.
void PlacePdfContext::footer(long long page_no) {
    c.attr("setFillColor")(pb("_INK"));
    c.attr("setFont")(font, 8);
    c.attr("drawRightString")(f(page_w - margin), f(margin - 6 * mm), "- " + std::to_string(page_no) + " -");
}

}  // namespace vantiro::sitebook
