// The PDF report's page geometry, its paging arithmetic, the full-text lines
// of the import ledger's findings, and the furniture every page shares:
// header block, column-header row, footer and the placing of text lines in a
// table row. The drawing operations are methods of ReportPageContext, which
// holds the values of the one report being written.
#include "verification.h"

#include "native/report_paging.h"
#include "vantiro/record.h"

namespace vantiro::authenticity::verification {
namespace {

// The text promises that the CSV holds full hashes, full reasons and all ledger findings, so
// write_report_csv must keep them uncut. The 12 and 4 repeat the lengths used by sha256_short.
const char* const kNote =
    "SHA-256 は先頭12桁…末尾4桁の短縮表示です。全桁と、PDF で省略した理由・台帳の問題の全文は、同時に出力した CSV に記載しています。";

double num(py::handle v) {
    double d = PyFloat_AsDouble(v.ptr());
    // -1.0 is both a valid number and the error mark of PyFloat_AsDouble, so only the error
    // indicator can tell them apart.
    if (d == -1.0 && PyErr_Occurred()) throw_current();
    return d;
}

py::float_ f(double v) { return py::float_(v); }

// The sizes are read from the module at each call, in millimetres, so a changed constant takes
// effect at once. Of the page size only the height, index 1, matters here.
py::object rows_per_page(Call& c) {
    ReportGeometryMm g{};
    py::object page = c.global("_PDF_PAGE_MM");
    g.page_h = num(page[py::int_(1)]);
    g.margin = num(c.global("_PDF_MARGIN_MM"));
    g.header = num(c.global("_PDF_HEADER_MM"));
    g.accent = num(c.global("_PDF_ACCENT_MM"));
    g.head_row = num(c.global("_PDF_HEAD_ROW_MM"));
    g.footer = num(c.global("_PDF_FOOTER_MM"));
    g.row = num(c.global("_PDF_ROW_MM"));
    return py::int_(report_rows_per_page(g));
}

// With 10 rows to a page, 25 photos give -25 // 10 = -3, so 3 table pages, and 4 with the notes
// page. Floor division rounds towards minus infinity, which is what turns the double negation into
// rounding up.
py::object page_count(Call& c) {
    py::object per = call(c.global("report_pdf_rows_per_page"), {});
    py::object n = to_int(c[0]);
    // Rounded up in exact integer arithmetic: -((-n) // per).
    py::object neg = steal(PyNumber_Negative(n.ptr()));
    py::object q = steal(PyNumber_FloorDivide(neg.ptr(), per.ptr()));
    py::object pages = steal(PyNumber_Negative(q.ptr()));
    // No photos would give 0 table pages; at least one is counted, so an empty project has 2 pages
    // in all.
    if (compare(pages, py::int_(1), Py_LT)) pages = py::int_(1);
    return steal(PyNumber_Add(pages.ptr(), py::int_(1).ptr()));
}

// General problems come first, then the bad records by ascending number, then the warnings.
// Reasons a and b for record 7 become "問題: 記録 7 番 — a／b". No ledger gives an empty list.
py::object ledger_issue_lines(Call& c) {
    py::handle ledger = c[0];
    py::list out;
    if (ledger.is_none()) return std::move(out);
    for (py::handle p : ledger.attr("problems")) append(out, concat({text("問題: "), to_str(p)}));
    py::object bad = ledger.attr("bad");
    py::list seqs(bad);
    if (PyList_Sort(seqs.ptr()) < 0) throw_current();
    for (py::handle s : py::object(seqs))
        append(out, concat({text("問題: 記録 "), to_str(s), text(" 番 — "), join("／", bad[s])}));
    for (py::handle w : ledger.attr("warnings")) append(out, concat({text("注意: "), to_str(w)}));
    return std::move(out);
}

// The values of one report as the drawing methods read them.
struct Page {
    py::object self, c, font, fit, wrap;
    double mm, page_h, margin, table_w, header_h, head_row_h, row_h;

    // Each drawing method builds its own Page, so changes to the context between two calls are
    // seen. All seven numbers must be set by then: the None they default to makes num raise
    // TypeError. Lengths are in canvas units, and `mm` is the number of units in a millimetre.
    explicit Page(py::handle ctx) : self(py::reinterpret_borrow<py::object>(ctx)) {
        c = self.attr("c");
        font = self.attr("font");
        fit = self.attr("fit_text");
        wrap = self.attr("wrap_text");
        mm = num(self.attr("mm"));
        page_h = num(self.attr("page_h"));
        margin = num(self.attr("margin"));
        table_w = num(self.attr("table_w"));
        header_h = num(self.attr("header_h"));
        head_row_h = num(self.attr("head_row_h"));
        row_h = num(self.attr("row_h"));
    }
    void fill(const char* colour) { c.attr("setFillColor")(self.attr(colour)); }
    void set_font(double size) { c.attr("setFont")(font, f(size)); }
    // The point x, y is the lower left corner, since y grows upwards on the canvas. A filled box
    // has no outline and an unfilled one is outline only.
    void box(double x, double y, double w, double h, bool filled) {
        c.attr("rect")(f(x), f(y), f(w), f(h), py::arg("stroke") = filled ? 0 : 1, py::arg("fill") = filled ? 1 : 0);
    }
    // `size` must be the size passed to set_font, or the text would be measured at one size and
    // drawn at another.
    py::object fitted(py::handle t, double size, double max_w) { return call(fit, {c, t, font, f(size), f(max_w)}); }
};

// Draws from the top margin downwards and returns the lower edge of the accent strip, where the
// caller goes on.
py::object draw_header(Call& c) {
    Page p(c[0]);
    double top = p.page_h - p.margin;
    p.fill("navy");
    p.box(p.margin, top - 9 * p.mm, p.table_w, 9 * p.mm, true);
    p.fill("white");
    p.set_font(13);
    p.c.attr("drawString")(f(p.margin + 4 * p.mm), f(top - 6.3 * p.mm), c.global("REPORT_TITLE"));
    p.set_font(8.5);
    py::object label = concat({to_str(c[1]), text(" / "), to_str(p.self.attr("total_pages"))});
    p.c.attr("drawRightString")(f(p.margin + p.table_w - 4 * p.mm), f(top - 6 * p.mm), label);
    p.fill("ink");
    // The first baseline lies 9 + 4.6 = 13.6 mm below the top margin. With steps of 4.8 mm the
    // four lines sit at 13.6, 18.4, 23.2 and 28 mm, just inside a header of 29 mm; a fifth line or
    // larger steps would run into the accent strip.
    double y = top - 9 * p.mm - 4.6 * p.mm;
    const std::pair<const char*, double> lines[] = {{"info1", 9}, {"info2", 8}, {"summary", 8}, {"info4", 7.5}};
    for (const auto& [name, size] : lines) {
        py::object t = p.self.attr(name);
        if (truthy(t)) {
            p.set_font(size);
            p.c.attr("drawString")(f(p.margin + 1 * p.mm), f(y), p.fitted(t, size, p.table_w - 2 * p.mm));
        }
        // Moves down for an empty line too, so the other lines keep their places.
        y -= 4.8 * p.mm;
    }
    double accent = num(c.global("_PDF_ACCENT_MM")) * p.mm;
    p.fill("gold");
    // The strip hangs below the header and is not part of header_h: with 29 mm and 1.2 mm the
    // returned edge is 30.2 mm below the top margin.
    p.box(p.margin, top - p.header_h - accent, p.table_w, accent, true);
    return f(top - p.header_h - accent);
}

py::object draw_table_head(Call& c) {
    Page p(c[0]);
    double y = num(c[1]);
    p.fill("navy");
    p.box(p.margin, y - p.head_row_h, p.table_w, p.head_row_h, true);
    // Line colour and width stay set on the canvas after this method returns.
    p.c.attr("setStrokeColor")(p.self.attr("line"));
    p.c.attr("setLineWidth")(f(0.5));
    p.fill("white");
    p.set_font(7.5);
    double x = p.margin;
    py::list widths(p.self.attr("widths"));
    std::size_t i = 0;
    for (py::handle column : c.global("_PDF_COLUMNS")) {
        // Widths and columns are paired by position. With fewer widths than columns the remaining
        // columns are not drawn, instead of reading past the end.
        if (i >= widths.size()) break;
        double w = num(widths[i++]);
        p.box(x, y - p.head_row_h, w, p.head_row_h, false);
        py::object label = column[py::int_(0)];
        // The baseline sits 2.5 units below the middle of the row, a third of the 7.5 type size,
        // so the label looks centred. The 2 mm taken off the width leave 1 mm free on each side.
        p.c.attr("drawCentredString")(f(x + w / 2), f(y - p.head_row_h / 2 - 2.5), p.fitted(label, 7.5, w - 2 * p.mm));
        x += w;
    }
    return f(y - p.head_row_h);
}

py::object draw_footer(Call& c) {
    Page p(c[0]);
    p.fill("ink");
    py::object disclaimer = c.global("REPORT_DISCLAIMER");
    double size = 6.8;
    auto wrap = [&](double s) { return py::list(call(p.wrap, {p.c, disclaimer, p.font, f(s), f(p.table_w), py::int_(10000)})); };
    py::list lines = wrap(size);
    // The disclaimer is wrapped again at ever smaller sizes until it fits in two lines. Near size
    // 4.6 the shrinking stops and the extra lines are accepted, so the text stays whole.
    while (lines.size() > 2 && size > 4.6) {
        size -= 0.2;
        lines = wrap(size);
    }
    p.set_font(size);
    double y = p.margin + 7.6 * p.mm;
    // Up to two lines are 3.1 mm apart. More lines share the same 6.2 mm, so four lines are 1.55
    // mm apart, and the footer does not grow downwards.
    double step = lines.size() > 2 ? 6.2 * p.mm / static_cast<double>(lines.size()) : 3.1 * p.mm;
    for (py::handle line : py::object(lines)) {
        p.c.attr("drawString")(f(p.margin), f(y), line);
        y -= step;
    }
    p.set_font(6.2);
    // After the loop `y` is one step below the last disclaimer line. With two or more lines that
    // is 7.6 - 6.2 = 1.4 mm above the bottom margin.
    p.c.attr("drawString")(f(p.margin), f(y), p.fitted(c.global("_PDF_NOTE"), 6.2, p.table_w));
    return py::none();
}

py::object draw_lines(Call& c) {
    py::object canvas = c[0].attr("c");
    double row_h = num(c[0].attr("row_h"));
    // Accepts any iterable of lines; a single str would be split into its characters.
    py::list lines = steal(PySequence_List(c[1].ptr()));
    double x = num(c[2]), y_top = num(c[3]), size = num(c[4]), leading = num(c[5]);
    double n = static_cast<double>(lines.size());
    // Places the first baseline so that the block is centred on the middle of the row; 0.35 of the
    // type size lowers the baselines to allow for the height of the letters. With a row height of
    // 24, two lines, size 8 and leading 10 it is 12 - 5 + 2.8 = 9.8 below the row's top, and the
    // second is at 19.8.
    double y = y_top - row_h / 2 + (n - 1) * leading / 2 - 0.35 * size;
    for (py::handle line : py::object(lines)) {
        canvas.attr("drawString")(f(x), f(y), line);
        y -= leading;
    }
    return py::none();
}

// Without counts, or for a verdict missing from them, the number is 0. A verdict outside VERDICTS,
// which summarize would still count, is not shown, so the numbers can add up to less than the
// total.
py::object verdict_count_texts(Call& c) {
    py::object counts = c[0].attr("counts");
    py::list out;
    for (py::handle v : c.global("VERDICTS")) {
        py::object n = counts.is_none() ? py::object(py::none()) : get(counts, v);
        if (n.is_none()) n = py::int_(0);
        append(out, concat({to_str(v), text(" "), to_str(n), text("枚")}));
    }
    return std::move(out);
}

void bind_page_context(py::module_ m) {
    RecordOptions options;
    // `dataclass` and `field` must already be attributes of the module when this runs.
    options.dataclass_fn = m.attr("dataclass");
    options.field_fn = m.attr("field");
    auto qual = [](const char* name) { return std::string("ReportPageContext.") + name; };
    options.extra.append(py::make_tuple(
        "draw_header", Def(m, "draw_header", draw_header).arg("self").arg("page_no", "int").returns("float")
                           .qualname(qual("draw_header"))
                           .doc("Draw the header block; returns the y where the table or notes begin.").make()));
    options.extra.append(py::make_tuple(
        "draw_table_head", Def(m, "draw_table_head", draw_table_head).arg("self").arg("y", "float").returns("float")
                               .qualname(qual("draw_table_head"))
                               .doc("Draw the column-header row from `y` down; returns the first row's top edge.").make()));
    options.extra.append(py::make_tuple(
        "draw_footer", Def(m, "draw_footer", draw_footer).arg("self").returns("None").qualname(qual("draw_footer"))
                           .doc("Draw the disclaimer and the note on shortened hashes.").make()));
    options.extra.append(py::make_tuple(
        "draw_lines", Def(m, "draw_lines", draw_lines)
                          .arg("self")
                          .arg("lines", "list[str]")
                          .arg("x", "float")
                          .arg("y_top", "float")
                          .arg("size", "float")
                          .arg("leading", "float")
                          .returns("None")
                          .qualname(qual("draw_lines"))
                          .doc("Draw lines as a block vertically centred in the table row whose top edge is `y_top`.")
                          .make()));
    options.extra.append(py::make_tuple(
        "verdict_count_texts",
        property_of(m, "ReportPageContext", "verdict_count_texts", verdict_count_texts, "list[str]",
                    "One text per verdict with its number of photos, in verdict order.")));
    py::object none = py::none();
    py::str empty("");
    // Every field has a default, so a context can be created first and filled in afterwards. The
    // header texts default to "", which draw_header skips while keeping their space.
    std::vector<Field> fields;
    for (const char* name : {"c", "font", "mm", "page_h", "margin", "table_w", "widths", "header_h", "head_row_h",
                             "row_h", "navy", "gold", "ink", "line", "white", "total_pages"})
        fields.push_back({name, "Any", none, {}});
    for (const char* name : {"info1", "info2", "summary", "info4"}) fields.push_back({name, "str", empty, {}});
    for (const char* name : {"counts", "fit_text", "wrap_text"}) fields.push_back({name, "Any", none, {}});
    m.attr("ReportPageContext") = make_record(m, "ReportPageContext", fields, options);
}

}  // namespace

void bind_report_layout(py::module_ m) {
    // Width and height of a landscape A4 page.
    m.attr("_PDF_PAGE_MM") = py::make_tuple(297.0, 210.0);
    m.attr("_PDF_MARGIN_MM") = py::float_(10.0);
    m.attr("_PDF_HEADER_MM") = py::float_(29.0);
    m.attr("_PDF_ACCENT_MM") = py::float_(1.2);
    m.attr("_PDF_HEAD_ROW_MM") = py::float_(7.0);
    m.attr("_PDF_ROW_MM") = py::float_(8.4);
    m.attr("_PDF_FOOTER_MM") = py::float_(11.0);
    // The second numbers add up to 1.0, so a wider or added column must take its share from the
    // others. draw_table_head reads only the labels and takes the widths from the context, which
    // must list them in this order.
    m.attr("_PDF_COLUMNS") = py::make_tuple(
        py::make_tuple("No.", 0.035), py::make_tuple("ファイル名", 0.13), py::make_tuple("撮影日時", 0.095),
        py::make_tuple("出所", 0.09), py::make_tuple("SHA-256", 0.11), py::make_tuple("署名", 0.055),
        py::make_tuple("チェーン", 0.12), py::make_tuple("照合結果", 0.115), py::make_tuple("理由", 0.25));
    m.attr("_PDF_NOTE") = py::str(kNote);
    bind_page_context(m);
    // page_count finds this function by its bound name at call time, so renaming it here breaks
    // the page count.
    Def(m, "report_pdf_rows_per_page", rows_per_page).returns("int")
        .doc("How many photo rows one table page of the PDF report holds.").bind();
    Def(m, "report_pdf_page_count", page_count).arg("n_rows", "int").returns("int")
        .doc("Pages of a PDF report of `n_rows` photos whose notes take one page.").bind();
    Def(m, "_ledger_issue_lines", ledger_issue_lines).arg("ledger", "Optional[LedgerVerification]").returns("list[str]")
        .doc("The full texts of the import ledger's findings for the notes pages.").bind();
}

}  // namespace vantiro::authenticity::verification
