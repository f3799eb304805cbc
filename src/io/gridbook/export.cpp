// The photo-ledger workbook export: the sheet sized in pixels, one block of
// eight label and value rows beside a photo frame per slot, images prepared
// ahead on the prefetch pool and anchored in their frames, progress and
// cancel, page breaks, header, footer and print set-up, the save through a
// sibling file and the header line-break repair; the clean-up on every way
// out. Also the default output path.
#include "gridbook.h"
#include "book.h"
#include "font_pin.h"
#include "native/header_fit.h"

#include "vantiro/errors.h"
#include "vantiro/files.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"
#include "vantiro/scopes.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantiro::gridbook {
namespace {

// ---- small value helpers ---------------------------------------------------

// A photo field that is absent, none or the empty text counts as empty.
py::object field(py::handle photo, const char* name) { return vantiro::getattr(photo, name, py::none()); }

bool empty(py::handle v) { return v.is_none() || (PyUnicode_Check(v.ptr()) && PyUnicode_GetLength(v.ptr()) == 0); }

py::object text_or_empty(py::handle v) { return empty(v) ? py::object(py::str("")) : py::reinterpret_borrow<py::object>(v); }

// The non-empty values joined by `sep`, each as text.
py::str join_present(const char* sep, std::initializer_list<py::handle> values) {
    py::list present;
    for (py::handle v : values)
        if (!empty(v)) present.append(to_str(v));
    return py::str(sep).attr("join")(present);
}

// ---- the header texts --------------------------------------------------------

const char* const kLeftLabel = "工事名: ";
const char* const kTitle = "工事写真台帳";
const char* const kPeriodLabel = "工期: ";
// The codes that the workbook library writes before each section's text.
const char* const kLeftCodes = "&L&9 ";
const char* const kCenterCodes = "&C&14 ";
const char* const kRightCodes = "&R&9 ";

std::size_t units(const char* utf8_text) { return native::utf16_length(to_u32(py::str(utf8_text))); }

// Cuts the project name, the extra line and the period, each ending in "…",
// so that the whole header text with its codes stays within what spreadsheet
// programs accept. A header that fits is left as it is.
void fit_header(py::object& name, py::object& extra, py::object& period) {
    if (!(name.is_none() || PyUnicode_Check(name.ptr())) || !PyUnicode_Check(extra.ptr()) ||
        !PyUnicode_Check(period.ptr()))
        return;
    std::u32string texts[3] = {name.is_none() ? std::u32string() : to_u32(name), to_u32(extra), to_u32(period)};
    const std::u32string before[3] = {texts[0], texts[1], texts[2]};
    std::size_t fixed = units(kLeftCodes) + units(kLeftLabel) + units(kCenterCodes) + units(kTitle);
    if (!texts[1].empty()) fixed += 1;   // the line break before the extra line
    if (!texts[2].empty()) fixed += units(kRightCodes) + units(kPeriodLabel);
    const std::size_t budget = native::kHeaderLimit > fixed ? native::kHeaderLimit - fixed : 0;
    native::fit_texts({&texts[0], &texts[1], &texts[2]}, budget);
    py::object* targets[3] = {&name, &extra, &period};
    for (int i = 0; i < 3; ++i)
        if (texts[i] != before[i]) *targets[i] = from_u32(texts[i]);
}

// ---- one export ------------------------------------------------------------

struct Styles {
    py::object border, label_fill, frame_fill, center, left, top_left;
};

// Cells that take the same shared styles and nothing else (the frame cells,
// the merged-away value cells) all end with the same style record. The first
// such cell is styled through the library's style attributes, which look each
// style up in the workbook's tables by hashing it; later cells take a copy of
// its style record, which is what those lookups would give them. A library
// without such a record gets the attributes set on every cell.
class SharedStyle {
public:
    explicit SharedStyle(std::vector<std::pair<const char*, py::object>> styles) : styles_(std::move(styles)) {}

    void apply(py::handle cell) {
        if (template_) {
            cell.attr("_style") = template_(template_record_);
            return;
        }
        for (auto& [name, style] : styles_) cell.attr(name) = style;
        if (!tried_) {
            tried_ = true;
            py::object record = vantiro::getattr(cell, "_style", py::none());
            if (!record.is_none() && PyObject_CheckBuffer(record.ptr())) {
                // A copy: the cell's own record changes with its later styles.
                py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(record.ptr())));
                template_record_ = type(record);
                template_ = type;
            }
        }
    }

private:
    std::vector<std::pair<const char*, py::object>> styles_;
    bool tried_ = false;
    py::object template_, template_record_;
};

struct Export {
    PyObject* G;
    py::object db, project_id, photos, out_path, progress, cover;
    int per_page = 3;
    py::object info_h, comment_h, inner_w, inner_h;
    py::object extra_text, proj, cat_paths;
    py::object wb, ws;
    Styles st;
    std::unique_ptr<SharedStyle> frame_style, merged_value_style;
    py::list block_row_heights;
    py::list failures;
    py::list row_breaks;
    Py_ssize_t n_photos = 0;
    long long total_slots = 0;
    long long row = 1;

    py::object g(const char* name) const { return global(G, name); }

    void plan(py::handle per_page_arg);
    void size_sheet();
    void make_styles();
    py::list info_rows(py::handle photo, long long idx) const;
    void write_rows(py::handle photo, long long idx);
    py::object frame(long long top);
    void place_photo(py::handle photo, long long idx, py::handle jobs, py::handle acell, long long top);
    void gap_row(long long idx);
    void header_footer();
    void print_setup();
    void save();

    py::object start_jobs(py::handle tmpdir);
    bool write_blocks(py::handle jobs);
    void finish();
};

void Export::plan(py::handle per_page_arg) {
    py::object row_plan = g("_ROW_PLAN");
    int contained = PySequence_Contains(row_plan.ptr(), per_page_arg.ptr());
    if (contained < 0) {
        // An unhashable value is no key either.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_current();
        PyErr_Clear();
        contained = 0;
    }
    py::object key = contained ? py::reinterpret_borrow<py::object>(per_page_arg) : py::object(py::int_(3));
    py::list pair = unpack_exact(steal(PyObject_GetItem(row_plan.ptr(), key.ptr())), 2);
    per_page = static_cast<int>(to_ll(key));
    info_h = pair[0];
    comment_h = pair[1];
    py::object frame_h = g("_block_height_px")(key);
    inner_w = py_sub(g("_FRAME_W_PX"), mul(py::int_(2), g("_PAD_X_PX")));
    inner_h = py_sub(frame_h, mul(py::int_(2), g("_PAD_Y_PX")));
}

void Export::size_sheet() {
    ws = wb.attr("active");
    ws.attr("title") = py::str("写真台帳");
    ws.attr("sheet_view").attr("showGridLines") = py::bool_(false);
    py::object letter = g("get_column_letter"), to_width = g("_px_to_colwidth");
    py::object dims = ws.attr("column_dimensions");
    long long col = 0;
    for (py::handle px : g("_COL_PX")) {
        py::object held = py::reinterpret_borrow<py::object>(px);
        dims[letter(++col)].attr("width") = to_width(held);
    }
}

void Export::make_styles() {
    py::object fill = g("PatternFill"), align = g("Alignment");
    st.border = g("_thin_border")();
    st.label_fill = fill(py::arg("fill_type") = "solid", py::arg("fgColor") = g("_GOLD"));
    st.frame_fill = fill(py::arg("fill_type") = "solid", py::arg("fgColor") = "FFF2F4F7");
    auto alignment = [&](const char* h, const char* v) {
        return align(py::arg("horizontal") = h, py::arg("vertical") = v, py::arg("wrap_text") = true);
    };
    st.center = alignment("center", "center");
    st.left = alignment("left", "center");
    st.top_left = alignment("left", "top");
    frame_style = std::make_unique<SharedStyle>(
        std::vector<std::pair<const char*, py::object>>{{"border", st.border}, {"fill", st.frame_fill}});
    merged_value_style =
        std::make_unique<SharedStyle>(std::vector<std::pair<const char*, py::object>>{{"border", st.border}});
    for (int i = 0; i < 7; ++i) block_row_heights.append(info_h);
    block_row_heights.append(comment_h);
}

// The eight (label, value) pairs of a block; for an empty slot the labels of
// the standard board with empty values.
py::list Export::info_rows(py::handle photo, long long idx) const {
    py::list rows;
    auto put = [&](const char* label, py::handle value) { rows.append(py::make_tuple(py::str(label), value)); };
    py::str none("");
    if (photo.is_none()) {
        for (const char* label : {"No.", "工事名", "工種", "工事項目", "撮影区分", "撮影年月日", "測点", "コメント"})
            put(label, none);
        return rows;
    }
    put("No.", to_str(py::int_(idx)));

    py::object title = field(photo, "bb_title");
    if (empty(title)) title = truthy(proj) ? text_or_empty(proj.attr("name")) : py::object(none);
    put("工事名", title);

    py::object work_type = field(photo, "work_type");
    if (empty(work_type)) work_type = text_or_empty(field(photo, "bb_work_type"));
    put("工種", work_type);

    put("工事項目", cat_paths.attr("get")(field(photo, "category_id"), none));
    put("撮影区分", join_present("／", {field(photo, "phase"), field(photo, "kind")}));

    py::object date = field(photo, "bb_date");
    if (empty(date)) {
        py::object taken = field(photo, "taken_at");
        date = empty(taken) ? py::object(none) : steal(PySequence_GetSlice(to_str(taken).ptr(), 0, 10));
    }
    put("撮影年月日", date);

    if (py_equal(vantiro::getattr(photo, "bb_board_type", none), py::str("material")))
        put("品名・規格", join_present("\u3000", {field(photo, "bb_material"), field(photo, "bb_spec")}));
    else
        put("測点", text_or_empty(field(photo, "bb_station")));

    put("コメント", g("printable_comment")(field(photo, "comment")));
    return rows;
}

// Row heights, labels in E and values in F:G.
void Export::write_rows(py::handle photo, long long idx) {
    py::object to_pt = g("_px_to_pt"), merge = g("_merge_fast"), text_cell = g("_text_cell"), font = g("Font");
    py::object white = g("_WHITE");
    py::object dims = ws.attr("row_dimensions");
    py::object info_pt = to_pt(info_h), comment_pt = to_pt(comment_h);
    for (long long r = row; r < row + 7; ++r) dims[py::int_(r)].attr("height") = info_pt;
    dims[py::int_(row + 7)].attr("height") = comment_pt;

    py::list rows = info_rows(photo, idx);
    py::str comment_label("コメント");
    for (long long i = 0; i < 8; ++i) {
        py::int_ r(row + i);
        py::list pair = unpack_exact(rows[static_cast<std::size_t>(i)], 2);
        py::object label_cell = ws.attr("cell")(py::arg("row") = r, py::arg("column") = 5, py::arg("value") = pair[0]);
        label_cell.attr("fill") = st.label_fill;
        label_cell.attr("font") = font(py::arg("bold") = true, py::arg("size") = 10, py::arg("color") = white);
        label_cell.attr("alignment") = st.center;
        label_cell.attr("border") = st.border;
        merge(ws, r, 6, r, 7);
        py::object value_cell = text_cell(ws, py::arg("row") = r, py::arg("column") = 6, py::arg("value") = pair[1]);
        value_cell.attr("alignment") = py_equal(pair[0], comment_label) ? st.top_left : st.left;
        value_cell.attr("font") = font(py::arg("size") = 10);
        value_cell.attr("border") = st.border;
        merged_value_style->apply(ws.attr("cell")(py::arg("row") = r, py::arg("column") = 7));
    }
}

// The photo frame A:D over the block's eight rows; returns its top-left cell.
py::object Export::frame(long long top) {
    g("_merge_fast")(ws, top, 1, top + 7, 4);
    py::object cell = ws.attr("cell");
    for (long long r = top; r < top + 8; ++r) {
        for (int col = 1; col <= 4; ++col) {
            frame_style->apply(cell(py::arg("row") = r, py::arg("column") = col));
        }
    }
    py::object acell = cell(py::arg("row") = top, py::arg("column") = 1);
    acell.attr("alignment") = st.center;
    return acell;
}

void Export::place_photo(py::handle photo, long long idx, py::handle jobs, py::handle acell, long long top) {
    // Results come in photo order, exactly one per photo.
    PyObject* next = PyIter_Next(jobs.ptr());
    if (next == nullptr) {
        if (PyErr_Occurred()) throw_current();
        PyErr_SetNone(PyExc_StopIteration);
        throw_current();
    }
    py::object prep = py::reinterpret_steal<py::object>(next);
    py::object img = py::none();
    if (prep.attr("error").is_none()) {
        try {
            img = g("_anchored_image")(prep, top, block_row_heights);
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
            prep.attr("error") = e.value();
            img = py::none();
        }
    }
    if (!img.is_none()) {
        ws.attr("add_image")(img);
        return;
    }
    acell.attr("value") = py::str("(画像なし)");
    failures.append(g("LedgerFailure")(py::arg("photo_id") = photo.attr("id"), py::arg("no") = idx,
                                       py::arg("file") = g("display_name")(photo, prep.attr("src")),
                                       py::arg("reason") = g("failure_reason")(prep.attr("error"))));
}

// The gap row after a block: visible inside a page, hidden and followed by a
// page break at the end of one (never after the last page).
void Export::gap_row(long long idx) {
    const bool page_end = idx % per_page == 0;
    py::object dim = ws.attr("row_dimensions")[py::int_(row)];
    dim.attr("height") = page_end ? py::object(py::int_(0)) : g("_px_to_pt")(g("_GAP_PX"));
    if (page_end) dim.attr("hidden") = py::bool_(true);
    ++row;
    if (page_end && idx < total_slots) row_breaks.append(g("Break")(py::arg("id") = row - 1));
}

void Export::header_footer() {
    py::object header = ws.attr("oddHeader");
    if (truthy(proj)) {
        py::object start = text_or_empty(proj.attr("period_start"));
        py::object end = text_or_empty(proj.attr("period_end"));
        py::object period = py_add(py_add(to_str(start), py::str("〜")), to_str(end)).attr("strip")("〜");
        py::object name = proj.attr("name");
        py::object extra = extra_text;
        // Spreadsheet programs refuse a header longer than 255 characters with
        // its codes: the stored texts are cut to fit, ending in "…".
        fit_header(name, extra, period);
        py::object escape = g("_header_text");
        py::object left = py_add(py::str(kLeftLabel), escape(name));
        if (truthy(extra_text)) left = py_add(py_add(left, py::str("\n")), escape(extra));
        header.attr("left").attr("text") = left;
        header.attr("left").attr("size") = 9;
        if (truthy(period)) {
            header.attr("right").attr("text") = py_add(py::str(kPeriodLabel), escape(period));
            header.attr("right").attr("size") = 9;
        }
    }
    header.attr("center").attr("text") = py::str(kTitle);
    header.attr("center").attr("size") = 14;
    py::object footer = ws.attr("oddFooter");
    footer.attr("center").attr("text") = py::str("&P / &N");
    footer.attr("center").attr("size") = 9;
}

void Export::print_setup() { book::print_setup(G, ws, "G", row - 1, extra_text); }

// Saved beside the output path and moved onto it in one rename, so that a
// failed save never destroys the workbook of an earlier export; then the
// header line breaks of the saved file are repaired.
void Export::save() {
    book::save_workbook_replacing(g("os"), wb, out_path);
    g("_literal_header_newlines")(out_path);
}

// The prefetcher over the numbered photos; no job runs before the first
// result is asked for.
py::object Export::start_jobs(py::handle tmpdir) {
    n_photos = PyObject_Length(photos.ptr());
    if (n_photos < 0) throw_current();
    total_slots = (static_cast<long long>(n_photos) + per_page - 1) / per_page * per_page;
    py::list numbered;
    for (Py_ssize_t i = 0; i < n_photos; ++i)
        numbered.append(py::make_tuple(i + 1, steal(PySequence_GetItem(photos.ptr(), i))));
    return g("prefetch")(numbered, book::make_image_job({"vantiro.io.gridbook.image_job",
                                                         py::reinterpret_borrow<py::object>(G), nullptr, false,
                                                         inner_w, inner_h, py::reinterpret_borrow<py::object>(tmpdir)}));
}

// Every slot's block, gap row and page break, the photos' images taken in
// order; false when the progress callback cancelled the export.
bool Export::write_blocks(py::handle jobs) {
    for (long long idx = 1; idx <= total_slots; ++idx) {
        // The slots past the photos fill the last page with empty blocks.
        const bool has_photo = idx <= n_photos;
        py::object photo = has_photo ? steal(PySequence_GetItem(photos.ptr(), static_cast<Py_ssize_t>(idx - 1)))
                                     : py::object(py::none());
        const long long top = row;
        write_rows(photo, idx);
        py::object acell = frame(top);
        if (has_photo) place_photo(photo, idx, jobs, acell, top);
        else acell.attr("value") = py::str("");
        row += 8;
        gap_row(idx);
        if (has_photo && !progress.is_none() && !truthy(progress(py::int_(idx), py::int_(n_photos)))) return false;
    }
    return true;
}

// Page breaks in one assignment, header and footer, print set-up, the cover,
// then the save.
void Export::finish() {
    if (py::len(row_breaks) > 0) ws.attr("row_breaks").attr("brk") = row_breaks;
    header_footer();
    print_setup();
    if (!cover.is_none()) cover.attr("add_to_workbook")(wb);
    save();
}

py::object export_gridbook(Call& call) {
    Export ex;
    ex.G = call.globals;
    auto argument = [&call](const char* name) { return py::reinterpret_borrow<py::object>(call.arg(name)); };
    ex.db = argument("db");
    ex.project_id = argument("project_id");
    ex.photos = argument("photos");
    ex.out_path = argument("out_path");
    ex.progress = argument("progress");
    ex.cover = argument("cover");
    auto g = [&ex](const char* name) { return ex.g(name); };

    // Set-up: nothing to undo yet.
    ex.extra_text = g("header_extra_text")(call.arg("header_lines"));
    ex.plan(call.arg("per_page"));
    ex.proj = ex.db.attr("get_project")(ex.project_id);
    ex.cat_paths = ex.db.attr("category_path_map")(ex.project_id);
    book::check_workbook_output(g("os"), ex.out_path);
    ex.wb = g("Workbook")();

    // The default font is pinned under the process-wide lock that every pin
    // takes, so that a workbook export on another thread cannot change it
    // while this one writes, nor leave it changed.
    py::object font_lock, font_backup;
    py::object tmpdir, jobs;
    bool cancelled = false;
    std::exception_ptr failure;
    try {
        py::object lock = g("_FONT_PIN_LOCK");
        font_backup = enter_font_pin(lock);
        font_lock = lock;
        ex.size_sheet();
        ex.make_styles();
        tmpdir = g("tempfile").attr("mkdtemp")(py::arg("prefix") = "vantiro_xlimg_");
        jobs = ex.start_jobs(tmpdir);
        cancelled = !ex.write_blocks(jobs);
        if (!cancelled) ex.finish();
    } catch (...) {
        failure = std::current_exception();
    }

    // Clean-up, every step on every way out; the error that ended the export
    // is the one the caller receives.
    Cleanup cleanup;
    if (jobs) cleanup.step([&] { jobs.attr("close")(); });
    if (tmpdir) cleanup.step([&] { g("shutil").attr("rmtree")(tmpdir); });
    if (font_lock) cleanup.step([&] { leave_font_pin(font_lock, font_backup); });
    if (failure) std::rethrow_exception(failure);
    if (cleanup.error) std::rethrow_exception(cleanup.error);
    if (cancelled) return g("LedgerResult")("", ex.failures);
    return g("LedgerResult")(ex.out_path, ex.failures);
}

py::object default_excel_path(Call& c) {
    py::object file = fit_file_name(py_add(py::str("写真台帳_"), safe_file_stem(c[0])), py::str(".xlsx"),
                                    book::kWorkbookNameExtra);
    return c.global("os").attr("path").attr("join")(c.global("paths").attr("exports_dir")(), file);
}

}  // namespace

void bind_export(py::module_ m) {
    Def(m, "export_gridbook", export_gridbook)
        .arg("db", "Database")
        .arg("project_id", "int")
        .arg("photos", "list[Photo]")
        .arg("out_path", "str")
        .arg("per_page", "int", py::int_(3))
        .arg("progress", "Optional[Callable[[int, int], bool]]", py::none())
        .arg("cover", "Optional[object]", py::none())
        .arg("header_lines", "Sequence[tuple[str, str]]", py::tuple())
        .returns("LedgerResult")
        .doc("Writes the project's photo ledger as a one-sheet workbook of 2, 3 or 4 photo blocks a page.")
        .bind();
    Def(m, "default_excel_path", default_excel_path)
        .arg("project_name", "str")
        .returns("str")
        .doc("The default path of the photo-ledger workbook in the exports folder.")
        .bind();
}

}  // namespace vantiro::gridbook
