// Image preparation: the print copy of a photo's image, scaled for its frame
// at print resolution and written as a small JPEG. Runs on the prefetch
// pool's worker threads; every fault of a missing, unreadable or badly sized
// image is reported in the record, never raised.
#include "printbook.h"
#include "book.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"
#include "vantiro/record.h"

namespace vantiro::printbook {
namespace {

bool is_one_of(long long v, std::initializer_list<long long> values) {
    for (long long x : values)
        if (v == x) return true;
    return false;
}

// Works out how many pixels the image's longer side needs in print. The size is first turned the
// way the photo will be shown, then scaled to the frame in points and converted at 72 points per
// inch. For example, 1152x864 in a frame of 144x108 points gives scale 0.125, a long side of 144
// points or 2 inches, and 600 pixels at 300 dpi.
py::object needed_long_side(Call& c) {
    py::handle src = c.arg("src"), rotation = c.arg("rotation"), avail_w = c.arg("avail_w"), avail_h = c.arg("avail_h");
    py::object w, h;
    long long orientation = 1;
    with_scope(c.global("imaging").attr("open_photo")(src), [&](py::handle image) {
        py::list size = unpack_exact(image.attr("size"), 2);
        w = size[0];
        h = size[1];
        try {
            py::object exif = image.attr("getexif")();
            py::object value = exif.attr("get")(c.global("_EXIF_ORIENTATION"), 1);
            // An orientation stored as None or 0 counts as 1, the upright case.
            orientation = to_ll(truthy(value) ? value : py::int_(1));
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
            // Unreadable EXIF data does not cost the photo its place: the image is then measured
            // as stored.
            orientation = 1;
        }
    });
    if (!w || !h) {
        // The image scope swallowed an error before the size was known.
        PyErr_SetString(PyExc_UnboundLocalError, "cannot access local variable 'w' where it is not associated with a value");
        throw_current();
    }

    // EXIF orientations 5 to 8 include a quarter turn, so the shown width is the stored height. A
    // further quarter turn in `rotation` swaps the sides back.
    if (is_one_of(orientation, {5, 6, 7, 8})) std::swap(w, h);
    if (truthy(steal(PyNumber_Remainder(rotation.ptr(), py::int_(180).ptr())))) std::swap(w, h);
    py::int_ zero(0);
    // Must come before the divisions below, which a zero side would break.
    if (py_le(w, zero) || py_le(h, zero))
        raise_value("画像サイズが不正です（" + utf8(to_str(w)) + "x" + utf8(to_str(h)) + "）");
    py::object scale_w = steal(PyNumber_TrueDivide(avail_w.ptr(), w.ptr()));
    py::object scale_h = steal(PyNumber_TrueDivide(avail_h.ptr(), h.ptr()));
    // The smaller scale is the one at which both sides stay within the frame.
    py::object scale = py_gt(scale_w, scale_h) ? scale_h : scale_w;   // min()
    py::object longest = py_gt(h, w) ? h : w;                         // max()
    py::object long_pt = steal(PyNumber_Multiply(longest.ptr(), scale.ptr()));
    py::object pixels = steal(PyNumber_Multiply(
        steal(PyNumber_TrueDivide(long_pt.ptr(), py::float_(72.0).ptr())).ptr(), c.global("_PRINT_DPI").ptr()));
    py::object need = c.global("math").attr("ceil")(pixels);
    py::int_ one(1);
    // A frame without room would give 0 or less; the size limit passed on to the loader stays at
    // least 1.
    return py_gt(need, one) ? need : py::object(one);
}

// Returns a record in each case but one: an error that is_ordinary rejects is raised. A missing
// image comes back as choose_image's ready record, a failure as a record with `error` set, and a
// success as one with the JPEG's path and size.
py::object prepare_image(Call& c) {
    py::handle photo = c.arg("photo"), avail_w = c.arg("avail_w"), avail_h = c.arg("avail_h"), tmp = c.arg("tmp");
    book::ImageChoice chosen = book::choose_image(c, photo);
    if (chosen.missing) return chosen.missing;
    py::object src = chosen.src, rotation = chosen.rotation, prepared = chosen.prepared;
    py::object w, h;
    try {
        py::object need = c.global("_needed_long_side")(src, rotation, avail_w, avail_h);
        py::object image = c.global("imaging").attr("load_for_output")(src, py::arg("rotation") = rotation,
                                                                        py::arg("max_side") = need);
        // The image is closed whatever happened; a failing close wins, as in a finally block.
        closing(image, [&] {
            py::list size = unpack_exact(image.attr("size"), 2);
            // Taken from the loaded image, not from the source file, so that the record describes
            // the picture being saved; draw_photo_block derives the proportions on the page from
            // these two values.
            w = size[0];
            h = size[1];
            image.attr("save")(tmp, "JPEG", py::arg("quality") = c.global("_JPEG_QUALITY"),
                               py::arg("optimize") = true);
        });
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        // `tmp`, `width` and `height` keep their defaults here, so a reader has to check `error`
        // first, as draw_photo_block does.
        return prepared(py::arg("src") = src, py::arg("error") = e.value());
    }
    return prepared(py::arg("src") = src, py::arg("tmp") = tmp, py::arg("width") = w, py::arg("height") = h);
}

}  // namespace

void bind_images(py::module_ m) {
    py::str empty("");
    // Only `src` has no default, which lets a failure be recorded with `src` and `error` alone.
    // The record has to stay assignable: draw_photo_block writes a drawing error into it.
    m.attr("_Prepared") = make_record(m, "_Prepared",
                                      {{"src", "Optional[str]", std::nullopt, {}},
                                       {"tmp", "str", empty, {}},
                                       {"width", "int", py::int_(0), {}},
                                       {"height", "int", py::int_(0), {}},
                                       {"error", "Optional[BaseException]", py::none(), {}}});
    Def(m, "_photo_image_path", book::photo_image_path).arg("photo", "Photo").returns("tuple[str, int]").bind();
    Def(m, "_needed_long_side", needed_long_side)
        .arg("src", "str")
        .arg("rotation", "int")
        .arg("avail_w", "float")
        .arg("avail_h", "float")
        .returns("int")
        .bind();
    Def(m, "_prepare_image", prepare_image)
        .arg("photo", "Photo")
        .arg("avail_w", "float")
        .arg("avail_h", "float")
        .arg("tmp", "str")
        .returns("_Prepared")
        .bind();
}

}  // namespace vantiro::printbook
