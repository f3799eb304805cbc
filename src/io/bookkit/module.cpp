// Loading bookkit: the image library and host names it relies on, the worker
// count and the layout-note pattern, then the marker text, the records, the
// text functions and the prefetch pool, each bound as soon as it exists.
#include "bookkit.h"

#include "vantiro/imports.h"
#include "vantiro/module.h"

namespace vantiro::bookkit {
namespace {

void body(py::module_ m) {
    // `from PIL import Image, UnidentifiedImageError`: both read before either is bound.
    py::object pil = import_module("PIL");
    py::object image = import_module("PIL.Image");
    py::object unidentified = import_name(pil, "UnidentifiedImageError");
    m.attr("Image") = image;
    m.attr("UnidentifiedImageError") = unidentified;
    // The host's photo record, from the database module beside the output package.
    py::object importlib = import_module("importlib");
    py::object database = importlib.attr("import_module")("..core.database", m.attr("__package__"));
    m.attr("Photo") = import_name(database, "Photo");

    bind_worker_count(m);
    bind_layout_note(m);
    m.attr("CORRECTION_MARK") = py::str("【誤記訂正】");
    bind_comment_texts(m);
    bind_records(m);
    bind_ledger_texts(m);
    bind_prefetch(m);
}

}  // namespace
}  // namespace vantiro::bookkit

VANTIRO_MODULE(bookkit, "Records, texts and the ordered prefetch pool shared by the ledger exporters.",
               vantiro::bookkit::body)
