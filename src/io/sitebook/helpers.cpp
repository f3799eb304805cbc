// Small helpers of this module: name lookup, `with` scopes, numbers, and the
// image job of both exports.
#include "sitebook.h"

#include "vantiro/errors.h"
#include "vantiro/imports.h"

namespace vantiro::sitebook {

py::object global(PyObject* globals, const char* name) { return Call{nullptr, globals, nullptr, 0}.global(name); }

bool is_ordinary(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

void with_scope(py::handle cm, const std::function<void()>& body) {
    py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(cm.ptr()));
    py::object enter = type.attr("__enter__");
    py::object exit = type.attr("__exit__");
    enter(cm);
    auto leave_with_error = [&](const py::error_already_set& e) {
        py::object tb = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
        return truthy(exit(cm, e.type(), e.value(), tb));
    };
    try {
        body();
    } catch (py::error_already_set& e) {
        if (leave_with_error(e)) return;
        throw;
    } catch (...) {
        // A C++ failure leaves the scope as the Python error it stands for.
        set_error_from_current_exception();
        py::error_already_set e;
        if (leave_with_error(e)) return;
        throw e;
    }
    exit(cm, py::none(), py::none(), py::none());
}

py::object concat(py::handle a, py::handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }

double as_double(py::handle v) {
    double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw_current();
    return d;
}

long long as_index(py::handle v) {
    py::object i = steal(PyNumber_Index(v.ptr()));
    long long r = PyLong_AsLongLong(i.ptr());
    if (r == -1 && PyErr_Occurred()) throw_current();
    return r;
}

long long blocks_per_page(PyObject* globals) {
    const long long n = as_index(global(globals, "_BLOCKS_PER_PAGE"));
    if (n == 0) raise(PyExc_ZeroDivisionError, "integer division or modulo by zero");
    if (n < 0) raise_value("_BLOCKS_PER_PAGE must be at least 1");
    return n;
}

py::object next_item(py::handle it) {
    PyObject* next = PyIter_Next(it.ptr());
    if (next == nullptr && PyErr_Occurred()) throw_current();
    return py::reinterpret_steal<py::object>(next);
}

void remove_quietly(py::handle os, py::handle path) {
    try {
        os.attr("remove")(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
}

namespace {

struct ImageJob {
    py::object globals;
    const char* owner;
    py::object box_w, box_h, tmpdir;
};

const char* const kJobCapsule = "vantiro.io.sitebook.image_job";

void image_job_free(PyObject* capsule) {
    delete static_cast<ImageJob*>(PyCapsule_GetPointer(capsule, kJobCapsule));
}

PyObject* image_job_call(PyObject* self, PyObject* item) noexcept {
    try {
        auto* job = static_cast<ImageJob*>(PyCapsule_GetPointer(self, kJobCapsule));
        if (job == nullptr) throw_current();
        py::list pair = unpack_exact(item, 2);
        PyObject* g = job->globals.ptr();
        py::str name = py::str("photo_{}.jpg").format(pair[0]);
        py::object path = global(g, "os").attr("path").attr("join")(job->tmpdir, name);
        py::object photo = pair[1][py::str("photo")];
        py::object prepare = global(g, job->owner).attr("_prepare_image");
        return prepare(photo, job->box_w, job->box_h, path).release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

PyMethodDef image_job_def = {"image_job", image_job_call, METH_O, "Prepares the image of one numbered photo cell."};

}  // namespace

py::object make_image_job(PyObject* globals, const char* owner, py::object box_w, py::object box_h,
                          py::object tmpdir) {
    auto* job = new ImageJob{py::reinterpret_borrow<py::object>(globals), owner, std::move(box_w), std::move(box_h),
                             std::move(tmpdir)};
    PyObject* capsule = PyCapsule_New(job, kJobCapsule, image_job_free);
    if (capsule == nullptr) {
        delete job;
        throw_current();
    }
    py::object holder = py::reinterpret_steal<py::object>(capsule);
    return steal(PyCFunction_New(&image_job_def, holder.ptr()));
}

}  // namespace vantiro::sitebook
