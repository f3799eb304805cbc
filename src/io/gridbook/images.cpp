// Image preparation: each photo becomes a small JPEG of exactly the size at
// which it is shown in its frame. Runs on the prefetch pool's worker threads;
// a missing, unreadable or badly sized image is reported in the record and
// never raised, so a bad photo cannot stop the pool.
#include "gridbook.h"
#include "book.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"
#include "vantiro/record.h"

#include <exception>

namespace vantiro::gridbook {
namespace {

py::object prepare_image(Call& c) {
    py::handle photo = c.arg("photo"), inner_w = c.arg("inner_w"), inner_h = c.arg("inner_h"), tmp = c.arg("tmp");
    book::ImageChoice chosen = book::choose_image(c, photo);
    if (chosen.missing) return chosen.missing;
    py::object src = chosen.src, rotation = chosen.rotation, prepared = chosen.prepared;
    py::object w, h, dx, dy;
    try {
        // The loader never holds more than twice the box, whatever the photo's size.
        py::object longer = less(inner_w, inner_h) ? py::reinterpret_borrow<py::object>(inner_h)
                                                   : py::reinterpret_borrow<py::object>(inner_w);
        py::object image = c.global("imaging").attr("load_for_output")(
            src, py::arg("rotation") = rotation, py::arg("max_side") = mul(longer, py::int_(2)));
        py::object resized;
        closing(image, [&] {
            py::object width = image.attr("width"), height = image.attr("height");
            py::list fit = unpack_exact(c.global("imaging").attr("fit_rect")(inner_w, inner_h, width, height), 4);
            w = fit[0];
            h = fit[1];
            dx = fit[2];
            dy = fit[3];
            py::int_ zero(0);
            if (!less(zero, w) || !less(zero, h))
                raise_value("画像サイズが不正です（" + utf8(to_str(width)) + "x" + utf8(to_str(height)) + "）");
            py::object lanczos = c.global("PILImage").attr("Resampling").attr("LANCZOS");
            resized = image.attr("resize")(py::make_tuple(w, h), lanczos);
        });
        closing(resized, [&] { resized.attr("save")(tmp, "JPEG", py::arg("quality") = 88); });
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return prepared(py::arg("src") = src, py::arg("error") = e.value());
    }
    return prepared(py::arg("src") = src, py::arg("tmp") = tmp, py::arg("w") = w, py::arg("h") = h,
                    py::arg("dx") = dx, py::arg("dy") = dy);
}

}  // namespace

void bind_images(py::module_ m) {
    py::str empty("");
    py::int_ zero(0);
    m.attr("_Prepared") = make_record(m, "_Prepared",
                                      {{"src", "str", std::nullopt, {}},
                                       {"tmp", "str", empty, {}},
                                       {"w", "int", zero, {}},
                                       {"h", "int", zero, {}},
                                       {"dx", "int", zero, {}},
                                       {"dy", "int", zero, {}},
                                       {"error", "Optional[BaseException]", py::none(), {}}});
    Def(m, "_photo_image_path", book::photo_image_path)
        .arg("photo", "Photo")
        .returns("tuple[str, int]")
        .doc("The image file to print for a photo and the rotation to apply to it.")
        .bind();
    Def(m, "_prepare_image", prepare_image)
        .arg("photo", "Photo")
        .arg("inner_w", "int")
        .arg("inner_h", "int")
        .arg("tmp", "str")
        .returns("_Prepared")
        .doc("Writes the photo's image fitted into the box as a JPEG at tmp; faults travel in the record.")
        .bind();
}

}  // namespace vantiro::gridbook
