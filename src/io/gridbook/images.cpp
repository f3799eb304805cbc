// Image preparation: each photo becomes a small JPEG of exactly the size at
// which it is shown in its frame. Runs on the prefetch pool's worker threads;
// a missing, unreadable or badly sized image is reported in the record and
// never raised, so a bad photo cannot stop the pool.
#include "gridbook.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"
#include "vantiro/record.h"

#include <exception>

namespace vantiro::gridbook {
namespace {

py::object photo_image_path(Call& c) {
    py::handle photo = c[0];
    py::object composite = c.global("importer").attr("absolute_path")(photo, "blackboard_path");
    // The blackboard composite is printed as it is, whatever the photo's rotation.
    if (truthy(composite) && truthy(c.global("os").attr("path").attr("isfile")(composite)))
        return py::make_tuple(composite, 0);
    py::object original = c.global("importer").attr("absolute_path")(photo, "file_path");
    return py::make_tuple(original, photo.attr("rotation"));
}

// Runs `body`, then `close`, as a try/finally: a failing close replaces the
// body's error, as it would in Python.
template <class Body>
void closing(py::handle image, Body&& body) {
    try {
        body();
    } catch (...) {
        std::exception_ptr first = std::current_exception();
        image.attr("close")();
        std::rethrow_exception(first);
    }
    image.attr("close")();
}

py::object prepare_image(Call& c) {
    py::handle photo = c[0], inner_w = c[1], inner_h = c[2], tmp = c[3];
    // An error while choosing the image is not the image's fault: it is raised.
    py::list chosen = unpack_exact(c.global("_photo_image_path")(photo), 2);
    py::object src = chosen[0], rotation = chosen[1];
    py::object prepared = c.global("_Prepared");
    if (!truthy(src) || !truthy(c.global("os").attr("path").attr("isfile")(src))) {
        py::object message = truthy(src) ? src : py::str("(未登録)");
        py::object missing = steal(PyObject_CallOneArg(PyExc_FileNotFoundError, message.ptr()));
        return prepared(py::arg("src") = src, py::arg("error") = missing);
    }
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
    Def(m, "_photo_image_path", photo_image_path)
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
