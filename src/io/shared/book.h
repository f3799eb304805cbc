// The book steps: what the photo-ledger exporters (printbook, gridbook,
// sitebook) share. The names they bind when they load, the image file chosen
// for a photo, the job that the prefetch pool runs for each numbered photo,
// and the output folder, workbook saving and print set-up of their outputs.
// Named "book" so that they are not taken for the import ledger or the hash
// ledger.
#pragma once
#include <pybind11/pybind11.h>

#include <cstddef>

#include "vantiro/function.h"
#include "vantiro/scopes.h"

namespace vantiro::book {
namespace py = pybind11;

// What one export's image job needs; fixed before the pool exists.
struct ImageJob {
    const char* capsule_name;   // names the job's capsule ("vantiro.io.<module>.image_job"); static text
    py::object globals;         // the exporting module's namespace
    const char* owner;          // the module-level name of the module whose `_prepare_image` is used,
                                // looked up when the job runs; null: the exporting module's own
    bool cell_items;            // the pair's second member is a cell whose "photo" is the photo
    py::object box_w, box_h, tmpdir;
};

// A callable of one (number, photo or cell) pair that prepares the photo's
// image as "photo_<number>.jpg" in the job's temporary folder; it runs on the
// pool's threads.
py::object make_image_job(ImageJob job);

// The host modules (imaging, paths, Database and Photo, importer) of a ledger
// module that prepares images itself, in this order.
void bind_host(py::module_ m);

// bookkit's records, texts and prefetcher, as one from-import.
void bind_bookkit_names(py::module_ m);

// os.makedirs(dirname(out_path), exist_ok=True); a bare file name is written
// into the current folder and needs none.
void make_output_folder(py::handle os, py::handle out_path);

// The temporary file that an export writes before moving it over `final_path`
// (a PDF volume, a workbook): `final_path` + ".part". The header repair of a
// saved workbook writes headers_part_of(`final_path`): + ".headers.part".
py::object part_of(py::handle final_path);
py::object headers_part_of(py::handle final_path);

// The output folder made (make_output_folder), then wb.save(part), then
// os.replace(part, out_path): the workbook is written beside the output (its
// part_of) and moved onto it in one rename, so that a failed save never
// destroys the workbook of an earlier export. The part file is made by
// create_part_file (private, with the earlier workbook's access) and the
// workbook saved into that file object; a folder at the part name raises
// IsADirectoryError before the save. A saved part that its writer may not
// read back (for the header repair) raises PermissionError naming
// `out_path` before the move. On a failure the part file is closed and
// removed and the save's error passes on.
void save_workbook_replacing(py::handle os, py::handle wb, py::handle out_path);

// Before a workbook export draws any cell, without creating anything that
// stays: where the folder of `out_path` exists, its two temporary files (the
// save's ".part", the header repair's ".headers.part") are checked as they
// will be made (check_part_file), and an earlier workbook there must be
// readable by its writer (the saved workbook takes its access and the header
// repair reads it back), so that a folder at either name, an earlier
// workbook whose access cannot be kept or that its writer may not read
// fails before the work. A folder that does not exist yet holds nothing to
// check; it is made just before the save.
void check_workbook_output(py::handle os, py::handle out_path);

// The print set-up of a one-sheet ledger workbook: print area
// A1:<last_col><last_row> (row at least 1), A4 portrait fitted to one page
// wide and centred, 12 mm margins and a smaller header margin when the header
// has a second line (`extra_text` true). PageSetupProperties and PageMargins
// are the module's own names.
void print_setup(PyObject* globals, py::handle ws, const char* last_col, long long last_row, py::handle extra_text);

// `_photo_image_path(photo)`: the blackboard composite (rotation 0) when its
// file is there, else the original photo with its rotation.
py::object photo_image_path(Call& c);

// The start of every image preparation: the module's `_photo_image_path` and
// `_Prepared`, and the answer when the photo has no image file or it is not
// there (`_Prepared(src=..., error=FileNotFoundError(src or "(未登録)"))`).
struct ImageChoice {
    py::object src, rotation, prepared;
    py::object missing;   // null when the file is there
};
ImageChoice choose_image(Call& c, py::handle photo);

// The most that an export adds to its output's name, so that its default
// output name is cut to leave room for it (fit_file_name): a PDF volume's
// "_分冊" and number (up to three digits) with the ".part" of its file, a
// workbook's ".headers.part" (the header repair's copy; the save's own
// ".part" is shorter).
constexpr std::size_t kPdfNameExtra = sizeof("_分冊999.part") - 1;
constexpr std::size_t kWorkbookNameExtra = sizeof(".headers.part") - 1;

// The ".part" files of one PDF export. Each is made by create_part_file
// (afresh, so that a FIFO or a link planted at its name can neither hang nor
// redirect the write; private, with the access of the volume it replaces),
// and is listed in `made` as soon as it exists: every way out that does not
// commit closes and removes it.
struct PdfParts {
    py::list made;
    py::object file;   // the open file of the volume being drawn, if any

    // A canvas of `canvas_class` writing into the part that will replace `final_path`.
    py::object open_canvas(py::handle canvas_class, py::handle final_path, py::handle pagesize);
    // Raises what open_canvas would raise for `final_path`'s part (check_part_file).
    static void check(py::handle final_path);
    // Every part given its final file's access as it is now (the owner may
    // have changed it while the volumes were drawn; refresh_part_access),
    // then `commit_volumes(made, finals)` moves them; a final whose access
    // cannot be kept refuses before any move.
    void commit(py::handle commit_volumes, py::handle finals);
    // The document into its file, the canvas dropped, then the file closed
    // (a failed flush raises).
    void save(py::object& canvas);
    void close();
    // The canvas dropped, the file closed, then every part removed; the
    // first error is kept.
    void discard(py::object& canvas, Cleanup& cleanup, py::handle os);
};

}  // namespace vantiro::book
