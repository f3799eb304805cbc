/*
 * Builds Python callables that prepare one numbered photo each, and reports photos whose file is
 * absent. make_image_job moves the settings to the heap, wraps them in a capsule and binds that
 * capsule as self of a built-in function. Each call recovers the settings from self, and
 * destroying the function releases the capsule and with it the job.
 */
#include "vantiro/ledger_images.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

namespace vantiro {
namespace {

ImageJob* job_of(PyObject* capsule) {
    // The capsule's own name is passed back, so the name check matches whichever capsule_name the
    // job was given.
    auto* job = static_cast<ImageJob*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
    if (job == nullptr) throw_current();
    return job;
}

void image_job_free(PyObject* capsule) {
    delete static_cast<ImageJob*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
}

py::object global_of(py::handle globals, const char* name) {
    return Call{nullptr, globals.ptr(), nullptr, 0}.global(name);
}

PyObject* image_job_call(PyObject* self, PyObject* item) noexcept {
    try {
        ImageJob* job = job_of(self);
        py::list pair = unpack_exact(item, 2);
        // item must unpack to a number and a payload: (3, x) writes to photo_3.jpg under tmpdir.
        py::str name = py::str("photo_{}.jpg").format(pair[0]);
        py::object path = global_of(job->globals, "os").attr("path").attr("join")(job->tmpdir, name);
        // With cell_items the payload is a mapping whose "photo" entry is used; otherwise it is
        // the photo itself.
        py::object photo = job->cell_items ? py::object(pair[1][py::str("photo")]) : py::object(pair[1]);
        py::object prepare = job->owner ? global_of(job->globals, job->owner).attr("_prepare_image")
                                        : global_of(job->globals, "_prepare_image");
        return prepare(photo, job->box_w, job->box_h, path).release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

PyMethodDef photo_job_def = {"image_job", image_job_call, METH_O, "Prepares one numbered photo's image."};
PyMethodDef cell_job_def = {"image_job", image_job_call, METH_O, "Prepares the image of one numbered photo cell."};

}  // namespace

py::object make_image_job(ImageJob spec) {
    auto* job = new ImageJob(std::move(spec));
    // The capsule stores the name pointer without copying it, so capsule_name must outlive the
    // capsule. Until creation succeeds, job has no other owner and must be deleted by hand.
    PyObject* capsule = PyCapsule_New(job, job->capsule_name, image_job_free);
    if (capsule == nullptr) {
        delete job;
        throw_current();
    }
    py::object holder = py::reinterpret_steal<py::object>(capsule);
    return steal(PyCFunction_New(job->cell_items ? &cell_job_def : &photo_job_def, holder.ptr()));
}

py::object missing_image(Call& c, py::handle prepared, py::handle src) {
    // An empty object, not None, means the file exists, so callers must test for it before use.
    // Checking truthiness first keeps None away from isfile, which would raise TypeError.
    if (truthy(src) && truthy(c.global("os").attr("path").attr("isfile")(src))) return py::object();
    py::object message = truthy(src) ? py::reinterpret_borrow<py::object>(src) : py::object(py::str("(未登録)"));
    // The exception is only created, not raised; it travels to prepared as the error argument.
    py::object missing = steal(PyObject_CallOneArg(PyExc_FileNotFoundError, message.ptr()));
    return prepared(py::arg("src") = src, py::arg("error") = missing);
}

}  // namespace vantiro
