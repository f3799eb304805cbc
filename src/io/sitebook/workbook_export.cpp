// The ledger by place as a one-sheet workbook: three columns of stage cells,
// each block a merged title row, an image row, three caption rows (a fourth
// for comments when any photo has one) and a gap row; three blocks a printed
// page. Images are prepared ahead on the prefetch pool and anchored in their
// cells; the saved file replaces an earlier one only once it is complete.
#include "sitebook.h"
#include "book.h"

#include "header_fit.h"
#include "vantiro/errors.h"
#include "vantiro/files.h"
#include "vantiro/imports.h"

#include <string>
#include <vector>

namespace vantiro::sitebook {
namespace {

// The values of one export that stay fixed while its sheet is written.
struct Sheet {
    PyObject* globals;
    py::object ws;
    py::object border, title_fill, frame_fill, left, center;
    long long comment_px = 0, image_px = 0;

    explicit Sheet(PyObject* g) : globals(g) {}

    py::object g(const char* name) const { return global(globals, name); }
    py::object gb(const char* name) const { return g("gridbook").attr(name); }

    void height(long long row, long long px) const {
        ws.attr("row_dimensions")[py::int_(row)].attr("height") = gb("_px_to_pt")(px);
    }
    py::object text_cell(long long row, long long col, py::handle value) const {
        return gb("_text_cell")(ws, row, col, value);
    }
};

py::object font(const Sheet& s, int size, bool bold) {
    if (bold) return s.g("Font")(py::arg("size") = size, py::arg("bold") = true);
    return s.g("Font")(py::arg("size") = size);
}

// The picture of a prepared image, anchored to its image cell with the
// image's offset inside the cell's padded box; raises when it cannot be made.
py::object anchored_picture(const Sheet& s, py::handle prep, long long col0, long long img_row) {
    py::object picture = s.g("XLImage")(prep.attr("tmp"));
    picture.attr("width") = prep.attr("w");
    picture.attr("height") = prep.attr("h");
    py::object emu = s.g("pixels_to_EMU");
    py::object col_off = emu(py_add(s.g("_PAD_X"), prep.attr("dx")));
    py::object row_off = emu(py_add(s.g("_PAD_Y"), prep.attr("dy")));
    py::object marker = s.g("AnchorMarker")(py::arg("col") = col0, py::arg("colOff") = col_off,
                                            py::arg("row") = img_row - 1, py::arg("rowOff") = row_off);
    py::object size = s.g("XDRPositiveSize2D")(emu(prep.attr("w")), emu(prep.attr("h")));
    picture.attr("anchor") = s.g("OneCellAnchor")(py::arg("_from") = marker, py::arg("ext") = size);
    return picture;
}

struct Writer {
    Sheet& s;
    py::handle progress;
    py::object jobs;
    py::list failures;
    long long done = 0, n_photos = 0;

    // One stage cell in column `col0 + 1`; false when the export is cancelled.
    bool cell(py::handle cell, long long col0, long long img_row) {
        const long long col = col0 + 1;
        py::object image_cell = s.ws.attr("cell")(py::arg("row") = img_row, py::arg("column") = col);
        image_cell.attr("border") = s.border;
        image_cell.attr("fill") = s.frame_fill;
        image_cell.attr("alignment") = s.center;

        py::object photo = cell[py::str("photo")];
        py::object stage = cell[py::str("stage")];
        std::vector<py::object> texts;
        if (photo.is_none()) {
            if (!py_equal(stage, py::str("none"))) {
                py::object mark = s.text_cell(img_row, col, py::str("（未撮影）"));
                mark.attr("font") = s.g("Font")(py::arg("size") = 10, py::arg("color") = "FF8A96A3");
                texts = {s.g("_stage_label")(stage), py::str(""), py::str("")};
            } else {
                texts = {py::str(""), py::str(""), py::str("")};
            }
            if (s.comment_px) texts.push_back(py::str(""));
            write_texts(texts, col, img_row);
            return true;
        }

        py::object prep = next_item(jobs);
        if (!prep) prep = py::none();
        py::object picture;
        if (!prep.is_none() && prep.attr("error").is_none()) {
            try {
                picture = anchored_picture(s, prep, col0, img_row);
            } catch (py::error_already_set& e) {
                if (!is_ordinary(e)) throw;
                prep.attr("error") = e.value();
                picture = py::object();
            }
        }
        if (picture) {
            s.ws.attr("add_image")(picture);
        } else {
            s.text_cell(img_row, col, py::str("(画像なし)"));
            py::object no = cell[py::str("no")];
            py::object src = prep.is_none() ? py::object(py::str("")) : py::object(prep.attr("src"));
            py::object error = prep.is_none() ? py::object(py::none()) : py::object(prep.attr("error"));
            if (error.is_none())
                error = steal(PyObject_CallOneArg(PyExc_RuntimeError, py::str("画像を描けませんでした").ptr()));
            failures.append(s.g("LedgerFailure")(py::arg("photo_id") = photo.attr("id"),
                                                 py::arg("no") = truthy(no) ? no : py::object(py::int_(0)),
                                                 py::arg("file") = s.g("display_name")(photo, src),
                                                 py::arg("reason") = s.g("failure_reason")(error)));
        }
        py::list caption = unpack_exact(s.g("_caption")(photo), 2);
        py::object line1 = py_add(s.g("_stage_label")(stage), py_add(py::str("\u3000No."), to_str(cell[py::str("no")])));
        texts = {line1, caption[0], caption[1]};
        if (s.comment_px) texts.push_back(s.g("printable_comment")(photo.attr("comment")));
        write_texts(texts, col, img_row);
        ++done;
        if (!progress.is_none() && !truthy(progress(done, n_photos))) return false;
        return true;
    }

    void write_texts(const std::vector<py::object>& texts, long long col, long long img_row) {
        for (std::size_t k = 0; k < texts.size(); ++k) {
            py::object c = s.text_cell(img_row + 1 + static_cast<long long>(k), col, texts[k]);
            c.attr("font") = k == 0 ? font(s, 10, true) : font(s, k == 3 ? 8 : 9, false);
            c.attr("alignment") = s.left;
            c.attr("border") = s.border;
        }
    }
};

// Spreadsheet programs accept at most 255 characters for the whole header
// text with its codes and ask to repair a file whose header is longer: the
// project name and the extra line are cut, each ending in "…", so that the
// header fits. A header that fits is left as it is.
void fit_header(py::object& name, py::object& extra, py::handle title) {
    namespace fit = gridbook::native;
    if (!PyUnicode_Check(name.ptr()) || !PyUnicode_Check(extra.ptr()) || !PyUnicode_Check(title.ptr())) return;
    std::u32string texts[2] = {to_u32(name), to_u32(extra)};
    const std::u32string before[2] = {texts[0], texts[1]};
    // The codes that the workbook library writes before each section's text.
    std::size_t fixed = fit::utf16_length(U"&L&9 ") + fit::utf16_length(U"工事名: ") + fit::utf16_length(U"&C&12 ") +
                        fit::escaped_length(to_u32(title));
    if (!texts[1].empty()) fixed += 1;   // the line break before the extra line
    const std::size_t budget = fit::kHeaderLimit > fixed ? fit::kHeaderLimit - fixed : 0;
    fit::fit_texts({&texts[0], &texts[1]}, budget);
    if (texts[0] != before[0]) name = from_u32(texts[0]);
    if (texts[1] != before[1]) extra = from_u32(texts[1]);
}

// Header, footer and print set-up of the finished sheet.
void page_setup(const Sheet& s, py::handle proj, py::handle extra_text, long long last_row) {
    py::object ws = s.ws;
    if (!proj.is_none()) {
        py::object name = proj.attr("name");
        py::object extra = py::reinterpret_borrow<py::object>(extra_text);
        fit_header(name, extra, s.g("TITLE"));
        py::object left = py_add(py::str("工事名: "), s.gb("_header_text")(name));
        if (truthy(extra_text)) left = py_add(py_add(left, py::str("\n")), s.gb("_header_text")(extra));
        py::object section = ws.attr("oddHeader").attr("left");
        section.attr("text") = left;
        section.attr("size") = 9;
    }
    py::object center = ws.attr("oddHeader").attr("center");
    center.attr("text") = s.g("TITLE");
    center.attr("size") = 12;
    py::object footer = ws.attr("oddFooter").attr("center");
    footer.attr("text") = py::str("&P / &N");
    footer.attr("size") = 9;

    book::print_setup(s.globals, ws, "C", last_row, extra_text);
}

// Saves beside `out_path` and moves the complete file into place, so that a
// failed save never destroys an earlier workbook; then repairs the header
// line breaks of the saved file.
void save(const Sheet& s, py::handle wb, py::handle out_path) {
    book::save_workbook_replacing(s.g("os"), wb, out_path);
    s.gb("_literal_header_newlines")(out_path);
}

py::object export_excel_sitebook(Call& call) {
    py::handle db = call.arg("db"), project_id = call.arg("project_id"), photos = call.arg("photos");
    py::handle out_path = call.arg("out_path"), progress = call.arg("progress"), cover = call.arg("cover");
    py::handle partial = call.arg("partial");
    PyObject* G = call.globals;
    Sheet s(G);
    auto g = [G](const char* name) { return global(G, name); };

    // 1. Preparation (`per_page` is not read).
    py::object extra_text = g("header_extra_text")(call.arg("header_lines"));
    py::object proj = db.attr("get_project")(project_id);
    py::object blocks = g("_layout")(g("group_by_place")(db, project_id, photos), partial);
    s.comment_px = truthy(g("_has_comment")(blocks)) ? as_index(g("_COMMENT_PX")) : 0;
    s.image_px = as_index(g("_IMAGE_PX")) - s.comment_px;
    const long long inner_w = as_index(g("_COL_PX")) - 2 * as_index(g("_PAD_X"));
    const long long inner_h = s.image_px - 2 * as_index(g("_PAD_Y"));
    s.border = s.gb("_thin_border")();
    s.title_fill = g("PatternFill")(py::arg("fill_type") = "solid", py::arg("fgColor") = s.gb("_GOLD"));
    s.frame_fill = g("PatternFill")(py::arg("fill_type") = "solid", py::arg("fgColor") = "FFF2F4F7");
    s.left = g("Alignment")(py::arg("horizontal") = "left", py::arg("vertical") = "center", py::arg("wrap_text") = true);
    s.center = g("Alignment")(py::arg("horizontal") = "center", py::arg("vertical") = "center",
                              py::arg("wrap_text") = true);

    // Its temporary files checked, before any cell is drawn.
    book::check_workbook_output(g("os"), out_path);

    // 2. Image jobs, made even when there is no photo.
    CellJobs cell_jobs = start_cell_jobs(G, blocks, "gridbook", "vantiro_place_xl_", py::int_(inner_w),
                                         py::int_(inner_h));
    const long long n_photos = cell_jobs.n_photos;
    py::object tmpdir = cell_jobs.tmpdir, jobs = cell_jobs.jobs;

    Writer writer{s, progress, jobs, py::list(), 0, n_photos};
    bool cancelled = false;
    std::exception_ptr failure;
    try {
        with_scope(g("_fixed_default_font")(), [&](py::handle) {
            // 3. The workbook and its one sheet.
            py::object wb = g("Workbook")();
            s.ws = wb.attr("active");
            s.ws.attr("title") = py::str("写真台帳（3枚組）");
            s.ws.attr("sheet_view").attr("showGridLines") = false;
            py::object width = s.gb("_px_to_colwidth")(g("_COL_PX"));
            for (long long col = 1; col <= 3; ++col)
                s.ws.attr("column_dimensions")[g("get_column_letter")(col)].attr("width") = width;

            long long row = 1;
            py::list breaks;
            const Py_ssize_t n_blocks = PyObject_Length(blocks.ptr());
            if (n_blocks < 0) throw_current();
            // 4. A ledger without blocks says so.
            if (n_blocks == 0) s.text_cell(1, 1, py::str("対象の写真がありません。"));
            // 5. The blocks.
            const long long per_page = blocks_per_page(G);
            for (Py_ssize_t bi = 0; bi < n_blocks; ++bi) {
                py::object block = steal(PySequence_GetItem(blocks.ptr(), bi));
                s.height(row, as_index(g("_TITLE_PX")));
                s.gb("_merge_fast")(s.ws, row, 1, row, 3);
                py::object title = s.text_cell(row, 1, g("_block_title")(block));
                title.attr("fill") = s.title_fill;
                title.attr("font") = g("Font")(py::arg("size") = 10, py::arg("bold") = true,
                                               py::arg("color") = s.gb("_WHITE"));
                title.attr("alignment") = s.left;

                const long long img_row = row + 1;
                s.height(img_row, s.image_px);
                for (long long k = 1; k <= 3; ++k) s.height(img_row + k, as_index(g("_CAPTION_PX")));
                if (s.comment_px) s.height(img_row + 4, s.comment_px);
                long long ci = 0;
                py::object cells = block[py::str("cells")];
                for (py::handle cell : cells) {
                    if (!writer.cell(cell, ci++, img_row)) {
                        cancelled = true;
                        return;
                    }
                }
                const long long gap_row = s.comment_px ? img_row + 5 : img_row + 4;
                s.height(gap_row, as_index(g("_GAP_PX")));
                row = gap_row + 1;
                if ((bi + 1) % per_page == 0 && bi + 1 < n_blocks) breaks.append(g("Break")(py::arg("id") = row - 1));
            }
            // 7. Page breaks, 8. header and footer, 9. print set-up.
            if (py::len(breaks)) s.ws.attr("row_breaks").attr("brk") = py::tuple(breaks);
            page_setup(s, proj, extra_text, row - 1);
            // 10. Cover, save, header repair.
            if (!cover.is_none()) cover.attr("add_to_workbook")(wb);
            save(s, wb, out_path);
        });
    } catch (...) {
        failure = std::current_exception();
    }

    // 11. Clean-up on every way out; the error that ended the export wins.
    Cleanup cleanup;
    s.ws = py::object();
    cleanup.step([&] { jobs.attr("close")(); });
    cleanup.step([&] { g("shutil").attr("rmtree")(tmpdir); });
    if (failure) std::rethrow_exception(failure);
    if (cleanup.error) std::rethrow_exception(cleanup.error);
    if (cancelled) return g("LedgerResult")("", writer.failures);
    return g("LedgerResult")(out_path, writer.failures);
}

// The path's last `cut` characters (its extension) replaced by `suffix`. The
// suffix makes the name longer than the proposal it is derived from, so the
// project name before it is cut again as far as the longest name that this
// module's export derives from it needs.
py::object cut_and_append(py::handle path, Py_ssize_t cut, const char* suffix, std::size_t derived) {
    Py_ssize_t n = PyObject_Length(path.ptr());
    if (n < 0) throw_current();
    py::object head = steal(PySequence_GetSlice(path.ptr(), 0, n - cut < 0 ? 0 : n - cut));
    return fit_file_name(head, py::str(suffix), derived);
}

py::object default_pdf_path(Call& c) {
    return cut_and_append(c.global("printbook").attr("default_pdf_path")(c[0]), 4, "_場所3枚組.pdf",
                          book::kPdfNameExtra);
}

py::object default_excel_path(Call& c) {
    return cut_and_append(c.global("gridbook").attr("default_excel_path")(c[0]), 5, "_場所3枚組.xlsx",
                          book::kWorkbookNameExtra);
}

}  // namespace

void bind_workbook_export(py::module_ m) {
    Def(m, "export_excel_sitebook", export_excel_sitebook)
        .arg("db", "Database")
        .arg("project_id", "int")
        .arg("photos", "list[Photo]")
        .arg("out_path", "str")
        .arg("per_page", "int", py::int_(3))
        .arg("progress", "Optional[Callable[[int, int], bool]]", py::none())
        .arg("cover", "Optional[object]", py::none())
        .arg("header_lines", "Sequence[tuple[str, str]]", py::tuple())
        .arg("partial", "bool", py::bool_(false))
        .returns("LedgerResult")
        .doc("Writes the ledger by place as a one-sheet workbook of three place blocks a printed page.")
        .bind();
}

void bind_default_paths(py::module_ m) {
    Def(m, "default_pdf_path", default_pdf_path)
        .arg("project_name", "str")
        .returns("str")
        .doc("The default path of the PDF ledger by place in the exports folder.")
        .bind();
    Def(m, "default_excel_path", default_excel_path)
        .arg("project_name", "str")
        .returns("str")
        .doc("The default path of the workbook ledger by place in the exports folder.")
        .bind();
}

}  // namespace vantiro::sitebook
