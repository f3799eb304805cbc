// The capture store: a received capture record is verified against the
// photo's files and the pinned devices and kept once per photo; refused
// records are kept apart with their reasons. Paths and hashes of the photo's
// blackboard composite serve the other authenticity functions too.
#include "capture.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/interpreter.h"

#include <climits>

namespace vantiro::authenticity::capture {
namespace {

// Counted in characters, not bytes; applied to the reason of a rejection, while the record's text
// has its own limit in the module.
constexpr Py_ssize_t kReasonMax = 500;

[[noreturn]] void refuse(Call& c, py::handle message, py::handle cause = py::handle()) {
    // The exception class is taken from the module at each refusal, so callers catch the class
    // that the module exposes at that time.
    PyObject* exc = PyObject_CallOneArg(c.global("AuthenticityError").ptr(), message.ptr());
    if (exc == nullptr) throw_current();
    py::object error = py::reinterpret_steal<py::object>(exc);
    raise_from(error, cause);
}

[[noreturn]] void refuse(Call& c, const char* message) { refuse(c, text(message)); }

bool is_file(Call& c, py::handle path) {
    return truthy(c.global("os").attr("path").attr("isfile")(path));
}

// The text's UTF-8 round trip (a lone surrogate becomes "?"), cut to `limit`
// characters.
py::object clean_text(py::handle s, py::handle limit) {
    PyObject* encoded = PyUnicode_AsEncodedString(s.ptr(), "utf-8", "replace");
    if (encoded == nullptr) throw_current();
    py::object bytes = py::reinterpret_steal<py::object>(encoded);
    // Strict decoding is enough here: the encoder above has already put "?" for whatever UTF-8
    // cannot hold.
    PyObject* decoded = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(encoded), PyBytes_GET_SIZE(encoded), "strict");
    if (decoded == nullptr) throw_current();
    py::object round_trip = py::reinterpret_steal<py::object>(decoded);
    // This is the slice [:limit]; a text shorter than the limit comes back whole.
    PyObject* cut = PySlice_New(Py_None, limit.ptr(), Py_None);
    if (cut == nullptr) throw_current();
    py::object slice = py::reinterpret_steal<py::object>(cut);
    PyObject* r = PyObject_GetItem(round_trip.ptr(), slice.ptr());
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::object>(r);
}

// SQLite keeps integers of 64 bits; a record whose number it cannot hold is
// refused before anything is pinned or written.
bool fits_sqlite_integer(py::handle v) {
    int overflow = 0;
    // Overflow is reported through the flag and not as an exception: 9223372036854775807 leaves it
    // 0, one more sets it to 1. The return value cannot signal an error by itself, as -1 is also a
    // valid number; hence the PyErr_Occurred check.
    PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (PyErr_Occurred()) throw_current();
    return overflow == 0;
}

// Works in a fixed order: read the record, hash the photo's files, verify, refuse, look for an
// earlier record, and only then pin and insert. A refusal therefore comes before the device is
// pinned or the record inserted.
py::object store_capture_record_body(Call& c) {
    py::handle db = c[0];
    py::handle photo_id = c[1];
    py::object record = py::reinterpret_borrow<py::object>(c[2]);
    bool tofu = truthy(c[3]);

    call(c.global("ensure_schema"), {db});
    if (is_text_or_bytes(record)) {
        try {
            record = call(c.global("parse_record"), {record});
        } catch (py::error_already_set& e) {
            py::object error;
            if (!catch_value_error(e, &error)) throw;
            // The parser's error is passed on as the cause, so the refusal shows its text and
            // keeps the original exception.
            refuse(c, concat({text("撮影記録を読み取れません（"), to_str(error), text("）")}), error);
        }
    }
    // dict(record) makes a shallow copy, so the later steps read a real dict whichever mapping was
    // passed.
    py::object rec = py::reinterpret_borrow<py::object>((PyObject*)&PyDict_Type)(record);

    py::object pid = to_int(photo_id);
    py::object photo = db.attr("get_photo")(pid);
    if (photo.is_none()) refuse(c, concat({text("写真が見つかりません: "), to_str(photo_id)}));

    py::object original_path = c.global("integrity").attr("_abs")(photo);
    if (!truthy(original_path) || !is_file(c, original_path)) refuse(c, "原本ファイルが見つかりません");
    py::object hashing = c.global("hashing");
    py::object original = hashing.attr("sha256_of_file")(original_path);

    py::object composite = py::none();
    bool composite_given = false;
    py::object composite_path = call(c.global("_abs_attr"), {photo, text("blackboard_path")});
    // The composite is hashed only if the record names a hash for it and the photo has the file.
    // Otherwise composite stays None and composite_given false, which tells the verifier that
    // there was nothing to compare with.
    if (!get(rec, K("composite_sha256")).is_none() && truthy(composite_path) && is_file(c, composite_path)) {
        composite = hashing.attr("sha256_of_file")(composite_path);
        composite_given = true;
    }

    py::object pinned = call(c.global("pinned_devices"), {db});
    py::object v = call(c.global("_verify_capture"), {rec, original, composite, py::bool_(composite_given), pinned});

    // Tested before the general checks, so a record signed with another key gets this message and
    // not the joined list of problems.
    if (compare(v.attr("key_status"), c.global("KEY_PINNED_MISMATCH"), Py_EQ))
        refuse(c, "登録済みの端末鍵と一致しないため受け付けません（別の鍵で署名された記録）");
    if (!truthy(v.attr("sig_ok")) || !truthy(v.attr("structure_ok"))) {
        PyObject* joined = PyUnicode_Join(key("／"), v.attr("problems").ptr());
        if (joined == nullptr) throw_current();
        refuse(c, concat({text("撮影記録を受け付けられません: "), py::reinterpret_steal<py::object>(joined)}));
    }
    // Only the object False refuses here; None, for instance, is not taken as a mismatch.
    if (v.attr("original_ok").ptr() == Py_False)
        refuse(c, "撮影記録の原本ハッシュがこの写真と一致しません（別の写真の記録）");

    py::object row = execute(db, "SELECT record_json FROM capture_records WHERE photo_id = ?", py::make_tuple(pid))
                         .attr("fetchone")();
    // A photo keeps one record. Sending the same one again succeeds without writing; a different
    // one is refused and never replaces the first.
    if (!row.is_none()) {
        py::object stored_hash = py::none();
        try {
            py::object stored = call(c.global("parse_record"), {row[K("record_json")]});
            stored_hash = call(c.global("record_sha256"), {stored});
        } catch (py::error_already_set& e) {
            // Stored text that no longer parses leaves stored_hash None, which counts as a
            // different record: the row stays and the new record is refused.
            if (!catch_value_error(e)) throw;
        }
        if (!stored_hash.is_none() && compare(stored_hash, v.attr("record_sha256"), Py_EQ)) return v;
        refuse(c, "この写真には別の撮影記録が登録済みです");
    }

    py::object seq = to_int(v.attr("seq"));
    if (!fits_sqlite_integer(seq))
        refuse(c, "撮影記録を受け付けられません: seq が保存できる範囲（9223372036854775807 以下）を超えています");

    // Trust on first use: with tofu the unknown key is pinned now, otherwise it is refused. This
    // comes after the range check on seq, so a record that could not be inserted does not get its
    // key pinned.
    if (compare(v.attr("key_status"), c.global("KEY_UNPINNED"), Py_EQ)) {
        if (!tofu) refuse(c, "未登録の端末鍵です（先に端末を登録してください）");
        call(c.global("pin_device"), {db, get(rec, K("device_pubkey_spki"))});
        // The verification was made before pinning, so its status is brought up to date, and the
        // warning tells the caller that the key was new.
        v.attr("key_status") = c.global("KEY_PINNED_MATCH");
        v.attr("warnings").attr("append")(text("初めての端末鍵のため登録しました（初回信頼）"));
    }

    // The canonical text is stored rather than the received bytes; the duplicate check above
    // parses it again and compares its hash.
    execute(db,
            "INSERT INTO capture_records(photo_id, device_key_id, seq, record_json, received_at) "
            "VALUES (?, ?, ?, ?, ?)",
            py::make_tuple(pid, v.attr("device_key_id"), seq, call(c.global("canonical_text"), {rec}),
                           call(c.global("_now_iso"), {})));
    db.attr("conn").attr("commit")();
    return v;
}

// Brings whatever was received into text, cuts it, and inserts it unless the same photo, reason
// and text are already there. The record need not be parseable, since a malformed one may be just
// what was refused.
py::object record_capture_rejection_body(Call& c) {
    py::handle db = c[0];
    py::handle record = c[2];
    call(c.global("ensure_schema"), {db});

    py::object received;
    if (PyBytes_Check(record.ptr()) || PyByteArray_Check(record.ptr())) {
        Py_buffer view;
        if (PyObject_GetBuffer(record.ptr(), &view, PyBUF_SIMPLE) < 0) throw_current();
        // With "replace", invalid UTF-8 becomes U+FFFD instead of an error, so damaged bytes can
        // still be kept.
        PyObject* s = PyUnicode_DecodeUTF8(static_cast<const char*>(view.buf), view.len, "replace");
        // The buffer is released before the result is tested, so it is also given back when
        // decoding fails; a bytearray could not be resized while it was held.
        PyBuffer_Release(&view);
        if (s == nullptr) throw_current();
        received = py::reinterpret_steal<py::object>(s);
    } else if (is_text(record)) {
        received = py::reinterpret_borrow<py::object>(record);
    } else {
        try {
            // Sorted keys and fixed separators give equal records equal text, on which the
            // duplicate check relies: {"b": 1, "a": 2} and {"a": 2, "b": 1} both become
            // {"a":2,"b":1}.
            received = c.global("json").attr("dumps")(record, py::arg("sort_keys") = true,
                                                      py::arg("separators") = py::make_tuple(",", ":"),
                                                      py::arg("ensure_ascii") = false);
        } catch (py::error_already_set& e) {
            // json raises TypeError for a value it cannot write, such as a set, and ValueError for
            // a circular one; both are kept as their repr.
            if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
            PyObject* r = PyObject_Repr(record.ptr());
            if (r == nullptr) throw_current();
            received = py::reinterpret_steal<py::object>(r);
        }
    }
    // Cleaned and cut before the lookup, so the comparison is with text in its stored form. Two
    // records that differ only beyond the limit count as the same.
    py::object kept = clean_text(received, c.global("REJECTION_TEXT_MAX"));
    py::object reason = clean_text(to_str(c[3]), py::int_(kReasonMax));

    py::object pid = to_int(c[1]);
    py::object row = execute(db, "SELECT 1 FROM capture_rejections WHERE photo_id = ? AND reason = ? AND record_text = ?",
                             py::make_tuple(pid, reason, kept))
                         .attr("fetchone")();
    if (!row.is_none()) return py::none();   // kept once
    execute(db, "INSERT INTO capture_rejections(photo_id, reason, record_text, received_at) VALUES (?, ?, ?, ?)",
            py::make_tuple(pid, reason, kept, call(c.global("_now_iso"), {})));
    db.attr("conn").attr("commit")();
    return py::none();
}

// A failed insert or commit (a locked or full store) leaves nothing pending.
py::object store_capture_record_fn(Call& c) {
    // The body runs as a callback so that its exceptions, refusals included, pass through the
    // rollback on their way out.
    return rolled_back_on_failure(c[0], [&] { return store_capture_record_body(c); });
}

py::object record_capture_rejection_fn(Call& c) {
    return rolled_back_on_failure(c[0], [&] { return record_capture_rejection_body(c); });
}

py::object capture_rejections_fn(Call& c) {
    py::handle db = c[0];
    call(c.global("ensure_schema"), {db});
    py::object rows;
    if (c[1].is_none()) {
        // Ordering by id makes the reasons appear in the order in which they were recorded.
        rows = execute(db, "SELECT photo_id, reason FROM capture_rejections ORDER BY id");
    } else {
        rows = execute(db, "SELECT photo_id, reason FROM capture_rejections WHERE photo_id = ? ORDER BY id",
                       py::make_tuple(to_int(c[1])));
    }
    py::dict reasons;
    for (py::handle row : rows.attr("fetchall")()) {
        py::object pid = to_int(row[K("photo_id")]);
        // setdefault returns the list held in the dict, new or existing, so the append below
        // changes the result directly.
        py::object list = reasons.attr("setdefault")(pid, py::list());
        py::object reason = to_str(row[K("reason")]);
        // Rows may share a reason and differ in record text; the reason is listed once per photo.
        if (!has(list, reason)) list.attr("append")(reason);
    }
    return reasons;
}

py::object abs_attr_fn(Call& c) {
    // getattr(photo, attr, "")
    PyObject* raw = PyObject_GetAttr(c[0].ptr(), c[1].ptr());
    if (raw == nullptr) {
        // Only a missing attribute becomes the empty text; an error raised inside a property goes
        // on to the caller.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_current();
        PyErr_Clear();
        return text("");
    }
    py::object value = py::reinterpret_steal<py::object>(raw);
    // An empty or None path must not reach the join, which would return the data directory itself
    // and look like a path. Callers test the result for truth before using it.
    if (!truthy(value)) return text("");
    // os.path.join drops the data directory when value is already absolute, so such a path is
    // returned as it is.
    return c.global("os").attr("path").attr("join")(c.global("paths").attr("data_dir")(), value);
}

// None covers three cases: the photo's composite is not from the camera, no path is set, or the
// file is absent. Only an existing file is hashed.
py::object camera_composite_sha256_fn(Call& c) {
    py::handle photo = c[0];
    if (!truthy(photo.attr("bb_is_camera"))) return py::none();
    py::object path = call(c.global("_abs_attr"), {photo, text("blackboard_path")});
    if (truthy(path) && is_file(c, path)) return c.global("hashing").attr("sha256_of_file")(path);
    return py::none();
}

}  // namespace
}  // namespace vantiro::authenticity::capture

namespace vantiro::authenticity {

// The order of the arg calls fixes the indexes the functions use: c[3] is tofu in
// store_capture_record and reason in record_capture_rejection. Left out, tofu is true, and
// photo_id in capture_rejections is None, meaning every photo.
void bind_store(py::module_ m) {
    using namespace capture;
    Def(m, "store_capture_record", store_capture_record_fn)
        .arg("db", "Database")
        .arg("photo_id", "int")
        .arg("record", "Any")
        .arg("tofu", "bool", py::bool_(true))
        .returns("CaptureVerification")
        .doc("Verifies a received capture record against the photo and the pinned devices and stores it once; refusals raise AuthenticityError.")
        .bind();
    Def(m, "record_capture_rejection", record_capture_rejection_fn)
        .arg("db", "Database")
        .arg("photo_id", "int")
        .arg("record", "Any")
        .arg("reason", "str")
        .returns("None")
        .doc("Keeps a refused capture record with its reason; identical rejections are kept once.")
        .bind();
    Def(m, "capture_rejections", capture_rejections_fn)
        .arg("db", "Database")
        .arg("photo_id", "Optional[int]", py::none())
        .returns("dict[int, list[str]]")
        .doc("The recorded rejection reasons per photo, of one photo or of all.")
        .bind();
    Def(m, "_abs_attr", abs_attr_fn).arg("photo", "Photo").arg("attr", "str").returns("str").bind();
    Def(m, "_camera_composite_sha256", camera_composite_sha256_fn)
        .arg("photo", "Photo")
        .returns("Optional[str]")
        .bind();
}

}  // namespace vantiro::authenticity
