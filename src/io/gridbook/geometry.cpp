// Photo block geometry and image anchoring: the block height of each row plan
// and the one-cell anchor that ties a prepared photo's top-left corner to the
// cell of the frame where it falls, so that the picture keeps its prepared
// size whatever the rows below it measure.
#include "gridbook.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

namespace vantiro::gridbook {
namespace {

py::object block_height_px(Call& c) {
    py::object plan = steal(PyObject_GetItem(c.global("_ROW_PLAN").ptr(), c[0].ptr()));
    py::list pair = unpack_exact(plan, 2);
    return py_add(mul(pair[0], py_sub(c.global("_INFO_ROWS"), py::int_(1))), pair[1]);
}

// Walks `offset` over `sizes` while it reaches past each one; a point on a
// boundary belongs to the later cell. Returns how many sizes were passed.
long long walk(py::handle sizes, py::object& offset) {
    long long passed = 0;
    for (py::handle size : sizes) {
        py::object held = py::reinterpret_borrow<py::object>(size);
        if (less(offset, held)) break;
        offset = py_sub(offset, held);
        ++passed;
    }
    return passed;
}

py::object normalized_marker(Call& c) {
    py::handle block_top = c.arg("block_top"), row_heights = c.arg("row_heights_px");
    py::object x = py::reinterpret_borrow<py::object>(c.arg("x_px"));
    py::object y = py::reinterpret_borrow<py::object>(c.arg("y_px"));
    // The photo columns only: a point right of the frame stays in the column after it.
    const long long n_cols = to_ll(c.global("_PHOTO_COLS"));
    py::object photo_cols = steal(PySequence_GetSlice(c.global("_COL_PX").ptr(), 0, static_cast<Py_ssize_t>(n_cols)));
    const long long col = walk(photo_cols, x);
    py::object row = py_add(py_sub(block_top, py::int_(1)), py::int_(walk(row_heights, y)));
    py::object to_emu = c.global("pixels_to_EMU");
    return c.global("AnchorMarker")(py::arg("col") = col, py::arg("colOff") = to_emu(to_int(x)),
                                    py::arg("row") = row, py::arg("rowOff") = to_emu(to_int(y)));
}

py::object anchored_image(Call& c) {
    py::handle prep = c.arg("prep"), block_top = c.arg("block_top"), row_heights = c.arg("row_heights_px");
    py::object w = prep.attr("w"), h = prep.attr("h");
    py::object img = c.global("XLImage")(prep.attr("tmp"));
    img.attr("width") = w;
    img.attr("height") = h;
    py::object marker = c.global("_normalized_marker")(block_top, py_add(c.global("_PAD_X_PX"), prep.attr("dx")),
                                                       py_add(c.global("_PAD_Y_PX"), prep.attr("dy")), row_heights);
    py::object to_emu = c.global("pixels_to_EMU");
    py::object ext = c.global("XDRPositiveSize2D")(to_emu(w), to_emu(h));
    img.attr("anchor") = c.global("OneCellAnchor")(py::arg("_from") = marker, py::arg("ext") = ext);
    return img;
}

}  // namespace

void bind_geometry(py::module_ m) {
    Def(m, "_block_height_px", block_height_px)
        .arg("per_page", "int")
        .returns("int")
        .doc("Height in pixels of one photo block for 2, 3 or 4 blocks a page.")
        .bind();
    Def(m, "_normalized_marker", normalized_marker)
        .arg("block_top", "int")
        .arg("x_px", "float")
        .arg("y_px", "float")
        .arg("row_heights_px", "list[int]")
        .returns("AnchorMarker")
        .doc("The anchor marker (cell and offsets inside it) of a point given from a block's top-left corner.")
        .bind();
    Def(m, "_anchored_image", anchored_image)
        .arg("prep", "_Prepared")
        .arg("block_top", "int")
        .arg("row_heights_px", "list[int]")
        .returns("XLImage")
        .doc("A picture of the prepared image anchored in its block's frame, not yet on a sheet.")
        .bind();
}

}  // namespace vantiro::gridbook
