// The image steps that every ledger export shares: the job that the prefetch
// pool runs for each numbered photo and the answer for a photo whose image
// file is not there.
#pragma once
#include <pybind11/pybind11.h>

#include "vantiro/function.h"
#include "vantiro/scopes.h"

namespace vantiro {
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

// `prepared(src=src, error=FileNotFoundError(src or "(未登録)"))` when the
// photo has no image file or it is not there; a null object otherwise.
py::object missing_image(Call& c, py::handle prepared, py::handle src);

}  // namespace vantiro
