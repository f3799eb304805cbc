// Original-file paths, the backfill of missing hashes and the verification.
//
// Files are hashed by the host's hashing module (the stored hash is exactly
// what it returns); the loops, tests and comparisons stay here.
#include "integrity.h"

#include "vantiro/function.h"
#include "vantiro/interpreter.h"

namespace vantiro::integrity {
namespace {

// A path that names an existing regular file (not a folder, not "").
bool is_regular_file(Call& c, py::handle path) {
    if (!truthy(path)) return false;
    return truthy(c.global("os").attr("path").attr("isfile")(path));
}

py::object hash_file(Call& c, py::handle path) {
    return c.global("hashing").attr("sha256_of_file")(path);
}

// progress(done, total) when a callback is given; false when it asks to stop.
bool keep_going(py::handle progress, std::size_t done, std::size_t total) {
    if (progress.is_none()) return true;
    return truthy(py::reinterpret_borrow<py::object>(progress)(py::int_(done), py::int_(total)));
}

void append(py::handle result, const char* group, py::handle entry) {
    result.attr(group).attr("append")(entry);
}

py::object abs_path(Call& c) {
    py::object file_path = c[0].attr("file_path");
    if (!truthy(file_path)) return py::str("");
    py::object data_dir = c.global("paths").attr("data_dir")();
    return c.global("os").attr("path").attr("join")(data_dir, file_path);
}

py::object backfill_hashes(Call& c) {
    py::handle db = c.arg("db"), project_id = c.arg("project_id"), progress = c.arg("progress");
    py::object photos = db.attr("list_photos")(project_id);
    // The to-do list is fixed once: photos that had a hash are not looked at again.
    py::list todo;
    for (py::handle photo : photos)
        if (!truthy(photo.attr("sha256"))) todo.append(photo);
    std::size_t total = todo.size();
    long stored = 0;
    for (std::size_t i = 0; i < total; ++i) {
        py::object photo = todo[i];
        py::object path = c.global("_abs")(photo);
        if (is_regular_file(c, path)) {
            py::object photo_id = photo.attr("id");
            py::object digest = hash_file(c, path);
            db.attr("update_photo")(photo_id, py::arg("sha256") = digest);
            ++stored;
        }
        if (!keep_going(progress, i + 1, total)) break;
    }
    return py::int_(stored);
}

py::object verify_integrity(Call& c) {
    py::handle db = c.arg("db"), project_id = c.arg("project_id"), progress = c.arg("progress");
    py::object result = c.global("VerifyResult")();
    py::object photos = db.attr("list_photos")(project_id);
    std::size_t total = py::len(photos);
    std::size_t done = 0;
    for (py::handle photo : photos) {
        ++done;
        py::object path = c.global("_abs")(photo);
        if (!is_regular_file(c, path)) {
            append(result, "missing", py::make_tuple(photo.attr("id"), photo.attr("label")));
        } else {
            py::object stored = photo.attr("sha256");
            if (!truthy(stored)) {
                append(result, "unrecorded", py::make_tuple(photo.attr("id"), photo.attr("label")));
            } else if (py_equal(hash_file(c, path), stored)) {
                append(result, "ok", photo.attr("id"));
            } else {
                append(result, "altered", py::make_tuple(photo.attr("id"), photo.attr("label")));
            }
        }
        if (!keep_going(progress, done, total)) {
            result.attr("cancelled") = py::bool_(true);
            break;
        }
    }
    return result;
}

}  // namespace

void bind_hashes(py::module_ m) {
    Def(m, "_abs", abs_path).arg("photo", "Photo").returns("str").bind();
    Def(m, "backfill_hashes", backfill_hashes)
        .arg("db", "Database")
        .arg("project_id", "int")
        .arg("progress", "Progress", py::none())
        .returns("int")
        .doc("Computes and stores the SHA-256 of every original file that has none yet; returns how many were stored.")
        .bind();
    Def(m, "verify_integrity", verify_integrity)
        .arg("db", "Database")
        .arg("project_id", "int")
        .arg("progress", "Progress", py::none())
        .returns("VerifyResult")
        .doc("Checks every original file against its stored SHA-256: ok, altered, missing or unrecorded.")
        .bind();
}

}  // namespace vantiro::integrity
