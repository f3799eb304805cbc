// Verification of every photo of one project: the whole import ledger, every
// stored capture record and the device chains, the pinned devices with their
// labels and the recorded rejections are read once; then each photo is
// judged in list order, with progress after each and cancel.
#include "verification.h"

namespace vantiro::authenticity::verification {
namespace {



// A photo whose record cannot be parsed still gets an entry, (None, receive time), so
// verify_project can tell an unreadable record from a photo that has none. If a photo id occurs in
// more than one row, the last row read wins.
py::object load_captures(Call& c) {
    py::handle db = c[0];
    py::object parse = c.global("parse_record");
    // While the module global is still the built-in parser, the C++ function is called directly
    // for each row; a replacement is called through Python instead.
    bool own = is_own(parse, "parse_record");
    py::dict out;
    py::object rows = capture::execute(db, "SELECT photo_id, record_json, received_at FROM capture_records").attr("fetchall")();
    for (py::handle row : rows) {
        py::object source = to_str(row[K("record_json")]);
        py::object record;
        try {
            record = own ? parse_record(c, source) : call(parse, {source});
        } catch (py::error_already_set& e) {
            // Only the error accepted here turns into an unreadable record; anything else ends the
            // load, so a failure of another kind is not counted as a bad record.
            if (!catch_value_error(e)) throw;
            record = py::none();
        }
        out[to_int(row[K("photo_id")])] = py::make_tuple(record, text_or_empty(row[K("received_at")]));
    }
    return std::move(out);
}

// True when `path` with forward slashes begins with `prefix`.
bool under(Call& c, py::handle path, py::handle prefix) {
    py::object norm = call(c.global("_norm_rel"), {path});
    // Direction -1 makes PyUnicode_Tailmatch test the start of the text. It returns 1 or 0, and -1
    // with a Python error set.
    Py_ssize_t r = PyUnicode_Tailmatch(to_str(norm).ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
    if (r < 0) throw_current();
    return r == 1;
}

// Helpers are looked up as module globals on each call, so a replaced one takes effect.
py::object verify_project(Call& c) {
    py::handle db = c[0], progress = c[2];
    call(c.global("ensure_schema"), {db});
    // An exact int is used as it is; anything else, a bool included, goes through to_int, because
    // the id is also printed into the folder prefix below.
    py::object project_id = PyLong_CheckExact(c[1].ptr()) ? py::reinterpret_borrow<py::object>(c[1]) : to_int(c[1]);
    py::list photos(db.attr("list_photos")(project_id));
    py::object ledger = call(c.global("verify_ledger"), {db});
    py::object captures = call(c.global("_load_captures"), {db});
    // The chain check gets the readable records of the whole database, not just this project's.
    // Unreadable ones are left out here but stay in `captures` for the judge.
    py::list records;
    for (py::handle pair : captures.attr("values")()) {
        py::object rec = pair[py::int_(0)];
        if (!rec.is_none()) append(records, rec);
    }
    py::object chain = call(c.global("verify_capture_chain"), {records});
    py::object devices = call(c.global("pinned_devices"), {db});
    py::dict labels;
    for (py::handle row : call(c.global("list_devices"), {db}))
        labels[row[K("device_key_id")]] = or_else(row[K("label")], text(""));
    // The closing slash keeps projects apart: "photos/1/" does not match a file under
    // "photos/12/".
    py::str prefix = concat({text("photos/"), to_str(project_id), text("/")});
    py::list deleted;
    for (py::handle pair : ledger.attr("orphans")) {
        if (under(c, pair[py::int_(1)], prefix)) append(deleted, pair);
    }
    py::object rejections = call(c.global("capture_rejections"), {db});
    py::object uid = db.attr("project_uid")(project_id);

    py::dict kw;
    kw["project_id"] = project_id;
    kw["ledger"] = ledger;
    kw["chain"] = chain;
    kw["deleted_after_import"] = deleted;
    py::object result = c.global("ProjectVerdicts")(**kw);

    py::object judge = c.global("_judge_photo");
    py::int_ total(photos.size());
    std::size_t no = 0;
    for (py::handle p : py::object(photos)) {
        ++no;
        py::object pid = p.attr("id");
        py::object cap = get(captures, pid);
        py::object rejected = get(rejections, pid);
        if (rejected.is_none()) rejected = py::list();
        py::int_ number(no);
        py::object verdict = judge(number, p, ledger, cap, chain, devices, labels, rejected, uid);
        // Appended before progress is asked, so a cancel at photo 3 of 10 returns three verdicts
        // with `cancelled` set. The callback must return a true value to go on; one that returns
        // None stops the run after the first photo.
        append(result, verdict);
        if (!progress.is_none() && !truthy(call(progress, {number, total}))) {
            result.attr("cancelled") = py::bool_(true);
            break;
        }
    }
    return result;
}

}  // namespace

void bind_project_verification(py::module_ m) {
    Def(m, "_load_captures", load_captures)
        .arg("db", "Database")
        .returns("dict[int, tuple[Optional[dict], str]]")
        .doc("Every stored capture record by photo id, with its receive time (None for an unreadable record).")
        .bind();
    Def(m, "verify_project", verify_project)
        .arg("db", "Database")
        .arg("project_id", "int")
        .arg("progress", "Progress", py::none())
        .returns("ProjectVerdicts")
        .doc("Verify every photo of a project against the import ledger and the capture records.")
        .bind();
}

}  // namespace vantiro::authenticity::verification
