// The verification report as an A4-landscape PDF: table pages of one row per
// photo, then notes pages (the four notes and, when the import ledger has
// findings, their full texts). The PDF library and printbook's text fitting
// are bound only here, when a report is written.
#include "verification.h"

#include "native/report_paging.h"
#include "vantiro/files.h"
#include "vantiro/imports.h"

#include <vector>

namespace vantiro::authenticity::verification {
namespace {

// Draws the verification result page by page on a reportlab canvas held in memory, then writes the
// finished bytes to the report path. write() in PdfReport drives it all: it takes the rows, opens
// the canvas, lets geometry() turn the millimetre settings into points, and has lay_out_notes()
// page the notes before anything is drawn. That order matters, because the page context needs the
// total page count when it is made. table_page() and notes_page() then draw through that context
// and the shared canvas, with one showPage for each page.
double num(py::handle v) {
    double d = PyFloat_AsDouble(v.ptr());
    // PyFloat_AsDouble returns -1.0 both for a real -1 and for a failed conversion, so only a
    // pending Python error tells the two apart.
    if (d == -1.0 && PyErr_Occurred()) throw_current();
    return d;
}
py::float_ f(double v) { return py::float_(v); }

// One line of the notes, or a gap when the text is empty. The step is how far y drops before the
// line is drawn, so it counts as height even for a gap; indent and step are in points.
struct NoteLine {
    py::object text;
    double fsize, indent, step;
};

// Everything bound from the libraries for one call.
struct Libraries {
    py::object canvas, landscape, a4, mm, hex, white, bytes_io;
    py::object ensure_font, fit, wrap;
};

// The imports run before the PdfReport exists, so a module that cannot be imported raises before a
// folder or file is made.
Libraries bind_libraries() {
    Libraries l;
    l.canvas = import_module("reportlab.pdfgen.canvas").attr("Canvas");
    py::object sizes = import_module("reportlab.lib.pagesizes");
    l.landscape = sizes.attr("landscape");
    l.a4 = sizes.attr("A4");
    l.mm = import_module("reportlab.lib.units").attr("mm");
    py::object colors = import_module("reportlab.lib.colors");
    l.hex = colors.attr("HexColor");
    l.white = colors.attr("white");
    l.bytes_io = import_module("io").attr("BytesIO");
    py::object printbook = import_module("vantiro.io.printbook");
    l.ensure_font = import_name(printbook, "_ensure_font");
    l.fit = import_name(printbook, "_fit_text");
    l.wrap = import_name(printbook, "_wrap_text");
    return l;
}

// Good for one report only: write() appends to widths_ and items_ without clearing them, and the
// page lists hold indices into items_. It keeps the Call by reference, so the Call must outlive
// it.
class PdfReport {
public:
    PdfReport(Call& c, Libraries l) : c_(c), l_(std::move(l)) {}

    // The steps depend on each other: geometry() counts rows_, and lay_out_notes() measures text
    // with canvas_ and font_ and needs the widths and heights from geometry().
    py::object write() {
        // Arguments are read by position, in the order bind_report_pdf declares them: 0 path, 1
        // project, 2 verdicts, 3 ledger, 4 generated_at.
        py::handle verdicts = c_[2];
        // This comes first so that a cancelled verification is refused before anything reaches the
        // disk. The result is a new list, which keeps the row count fixed for paging and drawing.
        rows_ = call(c_.global("_check_writable"), {verdicts});
        py::object ledger = py::reinterpret_borrow<py::object>(c_[3]);
        // A ledger passed by the caller wins; otherwise the one carried by the verdicts is used,
        // and a plain list without that attribute leaves it None.
        if (ledger.is_none()) ledger = vantiro::getattr(verdicts, "ledger", py::none());
        py::object deleted = vantiro::getattr(verdicts, "deleted_after_import", py::none());
        std::size_t n_deleted = deleted.is_none() || !truthy(deleted) ? 0 : length(deleted);
        py::object name = call(c_.global("_project_name"), {c_[1]});
        path_ = py::reinterpret_borrow<py::object>(c_[0]);
        // An empty path counts as absent, like None, and gets the default path for the project
        // name.
        if (path_.is_none() || !truthy(path_)) path_ = call(c_.global("default_report_path"), {name, text("pdf")});
        py::object ts = output_time(c_, c_[4], "%Y-%m-%d %H:%M");
        py::object counts = call(c_.global("summarize"), {rows_});
        suspect_bg_ = l_.hex(text("#FDE7E9"));
        unverif_bg_ = l_.hex(text("#FFF6E5"));
        font_ = call(l_.ensure_font, {});
        make_parent_folder(c_, path_);

        // The document is made in memory and moved into place at the end.
        py::object buffer = l_.bytes_io();
        py::object size = l_.landscape(l_.a4);
        canvas_ = l_.canvas(buffer, py::arg("pagesize") = size);
        canvas_.attr("setTitle")(c_.global("REPORT_TITLE"));
        canvas_.attr("setAuthor")(text(""));
        canvas_.attr("setCreator")(text(""));
        geometry(size);
        // Notes are paged here, ahead of the context, because total_pages below is the sum of both
        // kinds of page: 3 table pages and 2 notes pages give 5.
        std::vector<std::vector<std::size_t>> note_pages = lay_out_notes(ledger);

        py::dict kw;
        kw["c"] = canvas_;
        kw["font"] = font_;
        kw["mm"] = l_.mm;
        kw["page_h"] = f(page_h_);
        kw["margin"] = f(margin_);
        kw["table_w"] = f(table_w_);
        kw["widths"] = widths_;
        kw["header_h"] = f(header_h_);
        kw["head_row_h"] = f(num(c_.global("_PDF_HEAD_ROW_MM")) * mm_);
        kw["row_h"] = f(row_h_);
        kw["navy"] = l_.hex(text("#042C53"));
        kw["gold"] = l_.hex(text("#EF9F27"));
        kw["ink"] = l_.hex(text("#1F2933"));
        kw["line"] = l_.hex(text("#BFC6CF"));
        kw["white"] = l_.white;
        kw["total_pages"] = py::int_(table_pages_ + note_pages.size());
        kw["counts"] = counts;
        kw["fit_text"] = l_.fit;
        kw["wrap_text"] = l_.wrap;
        ctx_ = c_.global("ReportPageContext")(**kw);
        // The count texts are read back from the context, so this summary can be set only after
        // the context has been built with the counts.
        ctx_.attr("summary") = concat({text("集計: "), join("　", ctx_.attr("verdict_count_texts"))});
        ctx_.attr("info1") = truthy(name) ? concat({text("工事名: "), to_str(name)}) : text("工事名: —");
        py::object info2 = concat({text("出力日時: "), ts, text("　対象: "), dec(static_cast<long long>(length(rows_))), text("枚")});
        if (n_deleted > 0)
            info2 = concat({info2, text("　取込後に削除された写真: "), dec(static_cast<long long>(n_deleted)), text("枚")});
        ctx_.attr("info2") = info2;
        ctx_.attr("info4") = call(c_.global("_ledger_line"), {ledger});

        for (std::size_t page = 1; page <= table_pages_; ++page) table_page(page);
        for (std::size_t k = 0; k < note_pages.size(); ++k) notes_page(k, note_pages[k]);
        // save() completes the document into the buffer, so the bytes may be fetched only after
        // it.
        canvas_.attr("save")();
        py::bytes data = buffer.attr("getvalue")();
        // The view borrows the memory of data, which must stay alive until the write returns. The
        // length is passed explicitly because PDF bytes may contain zeros.
        std::string_view view(PyBytes_AS_STRING(data.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())));
        // Moved into place only when whole: a failed report never destroys
        // an earlier one.
        write_file_replacing(path_, view);
        return path_;
    }

private:
    // Converts all measures to points by multiplying millimetres with mm_. The PDF origin is the
    // lower left corner, so y falls as the page fills.
    void geometry(py::handle size) {
        mm_ = num(l_.mm);
        page_w_ = num(size[py::int_(0)]);
        page_h_ = num(size[py::int_(1)]);
        margin_ = num(c_.global("_PDF_MARGIN_MM")) * mm_;
        table_w_ = page_w_ - 2 * margin_;
        // The second item of a column is its share of the table width: a share of 0.1 in a table
        // 700 points wide gives 70.
        for (py::handle column : c_.global("_PDF_COLUMNS")) append(widths_, f(table_w_ * num(column[py::int_(1)])));
        header_h_ = num(c_.global("_PDF_HEADER_MM")) * mm_;
        row_h_ = num(c_.global("_PDF_ROW_MM")) * mm_;
        accent_ = num(c_.global("_PDF_ACCENT_MM")) * mm_;
        rpp_ = static_cast<std::size_t>(to_ll(call(c_.global("report_pdf_rows_per_page"), {})));
        // At least one row per page, since the page count below divides by this value.
        if (rpp_ < 1) rpp_ = 1;
        std::size_t n = length(rows_);
        // Rounds up: 21 rows at 10 per page give (21 + 9) / 10 = 3 pages. With no rows there is
        // still one page, which carries the "no photos" message.
        table_pages_ = n == 0 ? 1 : (n + rpp_ - 1) / rpp_;
        // The 7 mm must equal the 6 mm and 1 mm that notes_page() takes off below the header
        // before its first line; otherwise the paging and the drawing disagree about the room
        // left.
        double body_top_off = header_h_ + accent_ + 7 * mm_;
        double body_bottom = margin_ + num(c_.global("_PDF_FOOTER_MM")) * mm_ + 2 * mm_;
        avail_ = page_h_ - margin_ - body_top_off - body_bottom;
        // Body lines start 1 mm plus a 4 mm indent inside the table edge, so a width 6 mm smaller
        // leaves 1 mm free on the right.
        note_w_ = table_w_ - 6 * mm_;
    }

    // The notes as lines, paged before any page is drawn so that the first
    // page already knows the total.
    std::vector<std::vector<std::size_t>> lay_out_notes(py::handle ledger) {
        std::vector<std::pair<py::object, py::list>> sections;
        long long i = 0;
        for (py::handle note : c_.global("REPORT_NOTES")) {
            py::list pair = unpack_exact(note, 2);
            py::list paragraphs;
            append(paragraphs, pair[1]);
            sections.emplace_back(concat({dec(++i), text(". "), to_str(pair[0])}), paragraphs);
        }
        py::list issues = call(c_.global("_ledger_issue_lines"), {ledger});
        if (issues.size() > 0) sections.emplace_back(text("取込台帳の問題・注意（全文）"), issues);
        for (auto& [heading, paragraphs] : sections) {
            items_.push_back(NoteLine{heading, 9.5, 0.0, 5.6 * mm_});
            for (py::handle paragraph : py::object(paragraphs)) {
                // Wrapping uses the font and the 8.5 size that the lines are later drawn with, so
                // the measured width holds on the page. The limit of 10000 lines keeps long notes
                // whole, where table cells stop at 2 or 3.
                py::object lines = call(l_.wrap, {canvas_, paragraph, font_, f(8.5), f(note_w_), py::int_(10000)});
                for (py::handle line : lines)
                    items_.push_back(NoteLine{py::reinterpret_borrow<py::object>(line), 8.5, 4 * mm_, 4.1 * mm_});
            }
            items_.push_back(NoteLine{text(""), 8.5, 0.0, 2.4 * mm_});
        }
        // Steps run parallel to items_, so an index that comes back from the paging names the same
        // line there.
        std::vector<double> steps;
        for (const NoteLine& n : items_) steps.push_back(n.step);
        return report_note_pages(steps, avail_);
    }

    py::object fit(py::handle t, double size, double w) { return call(l_.fit, {canvas_, t, font_, f(size), f(w)}); }
    py::object wrap(py::handle t, double size, double w, int lines) {
        return call(l_.wrap, {canvas_, t, font_, f(size), f(w), py::int_(lines)});
    }
    void draw_lines(py::handle lines, double x, double y_top, double size, double leading) {
        ctx_.attr("draw_lines")(lines, f(x), f(y_top), f(size), f(leading));
    }

    // Draws one page of rows, with page_no counted from 1. The y returned by the table head is the
    // top edge of the first row, and each row moves it down by row_h_.
    void table_page(std::size_t page_no) {
        double y = num(ctx_.attr("draw_table_head")(ctx_.attr("draw_header")(py::int_(page_no))));
        std::size_t n = length(rows_);
        // With 10 rows per page and 21 rows, page 3 covers indices 20 to 21, the end not included.
        std::size_t begin = (page_no - 1) * rpp_, end = std::min(n, page_no * rpp_);
        py::object v_suspect = c_.global("V_SUSPECT"), v_unverifiable = c_.global("V_UNVERIFIABLE");
        py::object ink = ctx_.attr("ink"), line = ctx_.attr("line");
        const double size = 6.8, leading = 3.0 * mm_, r_size = 6.2, r_leading = 2.55 * mm_;
        for (std::size_t r = begin; r < end; ++r) {
            py::object v = rows_[py::int_(r)];
            py::object verdict = v.attr("verdict");
            // An empty object means no background, so rows with other verdicts stay unfilled.
            py::object bg = py_equal(verdict, v_suspect) ? suspect_bg_
                            : py_equal(verdict, v_unverifiable) ? unverif_bg_ : py::object();
            // The background is painted before the grid and the text, since later drawing covers
            // earlier drawing in a PDF.
            if (bg) {
                canvas_.attr("setFillColor")(bg);
                canvas_.attr("rect")(f(margin_), f(y - row_h_), f(table_w_), f(row_h_), py::arg("stroke") = 0,
                                     py::arg("fill") = 1);
            }
            py::object cells[9] = {v.attr("no"),          v.attr("file_name"), v.attr("taken_at"),
                                   v.attr("source"),      v.attr("sha256_short"), v.attr("signature"),
                                   v.attr("chain"),       verdict,             v.attr("reason")};
            double x = margin_;
            canvas_.attr("setStrokeColor")(line);
            canvas_.attr("setLineWidth")(f(0.4));
            // The nine cells pair with widths_ by position, so a change to the column table must
            // be matched in the cell list and in the index tests below.
            for (std::size_t i = 0; i < 9; ++i) {
                double w = num(widths_[i]);
                canvas_.attr("rect")(f(x), f(y - row_h_), f(w), f(row_h_), py::arg("stroke") = 1, py::arg("fill") = 0);
                // The row background and the previous cell leave their own fill colour and font on
                // the canvas, so both are set again for each cell.
                canvas_.attr("setFillColor")(ink);
                canvas_.attr("setFont")(font_, f(size));
                py::object t = text_or_empty(cells[i]);
                // Takes off 0.8 mm on either side, matching the left inset used when the lines are
                // drawn.
                double inner = w - 1.6 * mm_;
                Py_ssize_t blank = -1;
                if (i == 2) blank = PyUnicode_FindChar(t.ptr(), ' ', 0, PY_SSIZE_T_MAX, 1);
                // PyUnicode_FindChar gives -1 when there is no blank, which is normal here, and -2
                // on an error.
                if (blank == -2) throw_current();
                if (i == 0 || i == 5) {
                    // The y passed is the text baseline, so it is set 2.38 points below the middle
                    // of the row.
                    canvas_.attr("drawCentredString")(f(x + w / 2), f(y - row_h_ / 2 - 2.38), fit(t, size, inner));
                } else if (i == 2 && blank >= 0) {
                    // The time is split at its first blank so that date and clock time each get a
                    // line and are shortened separately. With the blank at index 10, the parts are
                    // 0 to 10 and 11 to the end; without one, the text is wrapped like other
                    // cells.
                    py::object d = steal(PySequence_GetSlice(t.ptr(), 0, blank));
                    py::object rest = steal(PySequence_GetSlice(t.ptr(), blank + 1, PY_SSIZE_T_MAX));
                    py::list two;
                    append(two, fit(d, size, inner));
                    append(two, fit(rest, size, inner));
                    draw_lines(two, x + 0.8 * mm_, y, size, leading);
                } else if (i == 8) {
                    // The reason gets a smaller font and three lines; the font set here must match
                    // the size passed to wrap().
                    canvas_.attr("setFont")(font_, f(r_size));
                    draw_lines(wrap(t, r_size, inner, 3), x + 0.8 * mm_, y, r_size, r_leading);
                } else {
                    draw_lines(wrap(t, size, inner, 2), x + 0.8 * mm_, y, size, leading);
                }
                x += w;
            }
            y -= row_h_;
        }
        if (n == 0) {
            canvas_.attr("setFillColor")(ink);
            canvas_.attr("setFont")(font_, f(10));
            canvas_.attr("drawCentredString")(f(page_w_ / 2), f(y - 12 * mm_), text("対象の写真がありません。"));
        }
        ctx_.attr("draw_footer")();
        // Ends the page and resets the canvas state, so fonts and colours do not carry over to the
        // next one.
        canvas_.attr("showPage")();
    }

    // Draws the lines whose indices lay_out_notes() assigned to this page. k counts from 0 and
    // continues the table numbering: after 3 table pages, k = 0 is page 4.
    void notes_page(std::size_t k, const std::vector<std::size_t>& lines) {
        ctx_.attr("draw_header")(py::int_(table_pages_ + k + 1));
        canvas_.attr("setFillColor")(ctx_.attr("navy"));
        canvas_.attr("setFont")(font_, f(11));
        double y = page_h_ - margin_ - header_h_ - accent_ - 6 * mm_;
        canvas_.attr("drawString")(f(margin_ + 1 * mm_), f(y), text(k == 0 ? "注記" : "注記（続き）"));
        y -= 1 * mm_;
        canvas_.attr("setFillColor")(ctx_.attr("ink"));
        for (std::size_t i : lines) {
            const NoteLine& n = items_[i];
            y -= n.step;
            // The test follows the step, so a gap still moves y down although nothing is drawn.
            if (!truthy(n.text)) continue;
            canvas_.attr("setFont")(font_, f(n.fsize));
            canvas_.attr("drawString")(f(margin_ + 1 * mm_ + n.indent), f(y), n.text);
        }
        ctx_.attr("draw_footer")();
        canvas_.attr("showPage")();
    }

    Call& c_;
    Libraries l_;
    py::list rows_;
    py::object path_, font_, canvas_, ctx_, suspect_bg_, unverif_bg_;
    py::list widths_;
    double mm_ = 0, page_w_ = 0, page_h_ = 0, margin_ = 0, table_w_ = 0, header_h_ = 0, row_h_ = 0, accent_ = 0;
    double avail_ = 0, note_w_ = 0;
    std::size_t rpp_ = 1, table_pages_ = 1;
    // Must not change once paged, because the page lists refer to it by index.
    std::vector<NoteLine> items_;
};

py::object write_report_pdf(Call& c) {
    Libraries l = bind_libraries();
    return PdfReport(c, std::move(l)).write();
}

}  // namespace

void bind_report_pdf(py::module_ m) {
    Def(m, "write_report_pdf", write_report_pdf)
        .arg("path", "Optional[str]")
        .arg("project", "Any")
        .arg("verdicts", "Sequence[PhotoVerdict]")
        .arg("ledger", "Optional[LedgerVerification]", py::none())
        .arg("generated_at", "Optional[datetime]", py::none())
        .returns("str")
        .doc("Write a project's verification result as the A4-landscape PDF report; returns its path.")
        .bind();
}

}  // namespace vantiro::authenticity::verification
