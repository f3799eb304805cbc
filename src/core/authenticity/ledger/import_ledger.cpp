// The import ledger: one signed, hash-chained event per photo taken into the
// store, the ledger head beside it, and the three ways the host records an
// import. Events are only ever inserted, each with the next seq.
#include "ledger.h"

#include "native/json_scan.h"

#include "vantiro/crypto.h"
#include "vantiro/errors.h"
#include "vantiro/interpreter.h"

#include <algorithm>

namespace vantiro::authenticity::ledger {
namespace {

py::object conn_of(py::handle db) { return steal(PyObject_GetAttr(db.ptr(), K("conn").ptr())); }

bool in_transaction(py::handle db) {
    return truthy(steal(PyObject_GetAttr(conn_of(db).ptr(), K("in_transaction").ptr())));
}

// conn.execute(sql[, params]); `sql` is an interned text (K), so the
// connection's statement cache finds it without hashing a new text.
py::object run(py::handle conn, py::handle sql, py::handle params = py::handle()) {
    return steal(PyObject_CallMethodObjArgs(conn.ptr(), K("execute").ptr(), sql.ptr(), params.ptr(), nullptr));
}

void exec(py::handle db, py::handle sql) { run(conn_of(db), sql); }

py::object fetchone(py::handle cursor) { return steal(PyObject_CallMethodNoArgs(cursor.ptr(), K("fetchone").ptr())); }

// True for exactly 64 characters "0"-"9", "a"-"f" (no line feed after).
bool is_hash_text(py::handle v) {
    if (!PyUnicode_Check(v.ptr())) return false;
    if (PyUnicode_GET_LENGTH(v.ptr()) != 64) return false;
    for (Py_ssize_t i = 0; i < 64; ++i) {
        Py_UCS4 ch = PyUnicode_READ_CHAR(v.ptr(), i);
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    }
    return true;
}

bool all_own(Call& c, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (!own(c, name)) return false;
    return true;
}

py::object norm_rel(py::handle rel) {
    if (!truthy(rel)) return text("");
    // A text without backslashes is its own result.
    if (PyUnicode_CheckExact(rel.ptr())) {
        Py_ssize_t at = PyUnicode_FindChar(rel.ptr(), '\\', 0, PyUnicode_GET_LENGTH(rel.ptr()), 1);
        if (at == -2) throw_current();
        if (at == -1) return py::reinterpret_borrow<py::object>(rel);
    }
    return py::reinterpret_borrow<py::object>(rel).attr("replace")(text("\\"), text("/"));
}

// The signed event's stored text and its event hash.
struct Signed {
    py::object text;
    py::object hash;
};

Signed sign_event(Call& c, py::dict event, py::handle key, long max_depth) {
    std::shared_ptr<const NativeKey> native;
    if (all_own(c, {"sign_record", "_require_p256_private", "canonical_bytes", "_check_canonical", "canonical_text",
                    "record_sha256", "der_to_p1363", "to_low_s"}))
        native = native_key(c, key);
    if (native == nullptr) {
        py::object signed_event = call(global(c, "sign_record"), {event, key});
        py::object hash = call(c.global("record_sha256"), {signed_event});
        return {call(global(c, "canonical_text"), {signed_event}), hash};
    }
    std::string message = canonical_bytes(event, max_depth);
    std::string sig64;
    bool ok;
    {
        // Tens of microseconds of scalar arithmetic that other threads may use.
        py::gil_scoped_release release;
        ok = native->signer->sign(message, sig64);
    }
    if (!ok) raise_runtime("署名できませんでした");
    // "sig" sorts after every other member of an event, so the stored text
    // is the signed message with it appended before the closing brace.
    std::string stored;
    stored.reserve(message.size() + 100);
    stored.append(message, 0, message.size() - 1).append(",\"sig\":\"").append(b64_encode(sig64)).append("\"}");
    return {from_utf8(stored), py::str(sha256_hex_reused(stored))};
}

// {"seq": N, "sha256": "..."}: sorted keys, ", " and ": ", ASCII only.
py::object head_text(Call& c, py::handle seq, py::handle hash) {
    if (is_hash_text(hash) && PyLong_CheckExact(seq.ptr())) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(seq.ptr(), &overflow);
        if (overflow == 0 && !(n == -1 && PyErr_Occurred())) {
            std::string head = "{\"seq\": " + std::to_string(n) + ", \"sha256\": \"";
            const char* hex = PyUnicode_AsUTF8(hash.ptr());   // 64 ASCII characters, checked above
            if (hex == nullptr) throw_current();
            head.append(hex, 64).append("\"}");
            return py::str(head);
        }
        PyErr_Clear();
        return concat({text("{\"seq\": "), to_str(seq), text(", \"sha256\": \""), hash, text("\"}")});
    }
    py::dict head;
    head["seq"] = seq;
    head["sha256"] = hash;
    return global(c, "json").attr("dumps")(head, py::arg("sort_keys") = true);
}

py::object norm_rel_fn(Call& c) { return norm_rel(c[0]); }

py::object begin_fn(Call& c) {
    if (in_transaction(c[0])) return py::bool_(false);
    exec(c[0], K("BEGIN IMMEDIATE"));
    return py::bool_(true);
}

py::object event_seq_for_photo_fn(Call& c) {
    py::object row = fetchone(run(conn_of(c[0]), K("SELECT seq FROM import_ledger WHERE photo_id = ? ORDER BY seq LIMIT 1"),
                                  py::make_tuple(to_int(c[1]))));
    if (row.is_none()) return py::none();
    return to_int(row[K("seq")]);
}

// The deepest nesting that the record reader's native scanner reads back
// whatever _MAX_CANONICAL_DEPTH says (a container at depth d is at scanner
// depth d + 1).
constexpr long kReadableDepth = kJsonScanDepth - 1;

// A host value as the event holds it: a text, an integer, None or a truth
// value of the exact type stays as it is (the writer checks it in its one
// walk); anything else is read once into a checked copy of exact types,
// named `where` in a refusal.
py::object exact_value(py::handle v, const char* where, long max_depth) {
    PyObject* o = v.ptr();
    if (o == Py_None || PyBool_Check(o) || PyUnicode_CheckExact(o) || PyLong_CheckExact(o))
        return py::reinterpret_borrow<py::object>(v);
    return canonical_copy(v, text(where), 1, max_depth);
}

// The event to sign, built from one reading of each value: what is signed
// and stored is exactly what the ledger's reader gets back.
py::dict build_event(Call& c, py::handle seq, py::handle prev, py::handle photo_id, long max_depth) {
    py::object rel = own(c, "_norm_rel") ? norm_rel(c[3]) : call(global(c, "_norm_rel"), {c[3]});
    if (!PyUnicode_CheckExact(rel.ptr())) raise_value(kFileRelNotText);
    py::dict event;
    event[K("profile")] = exact_value(global(c, "IMPORT_PROFILE"), "$.profile", max_depth);
    event[K("seq")] = seq;
    event[K("photo_id")] = photo_id;
    event[K("file_rel")] = rel;
    event[K("sha256")] = exact_value(c[4], "$.sha256", max_depth);
    event[K("imported_at")] = exact_value(now_iso(c), "$.imported_at", max_depth);
    event[K("basis")] = exact_value(c[5], "$.basis", max_depth);
    event[K("prev_event_sha256")] = exact_value(prev, "$.prev_event_sha256", max_depth);
    if (truthy(c[6])) event[K("composite_sha256")] = exact_value(c[6], "$.composite_sha256", max_depth);
    return event;
}

// What verify_ledger's structure check would flag among the caller's values
// (with the module's names as they stand) is refused before the event is
// signed: the ledger keeps every event for good, and a flagged one would
// stay an alarm that no file can clear.
void refuse_flagged(Call& c, py::handle event) {
    auto hex64 = [&](py::handle v) {
        return own(c, "_is_hex64") ? is_hex64(v) : truthy(call(global(c, "_is_hex64"), {v}));
    };
    py::handle composite = PyDict_GetItem(event.ptr(), K("composite_sha256").ptr());   // our dict of exact texts
    if (composite && !hex64(composite)) raise_value(kCompositeNotHex);
    if (!hex64(event[K("sha256")])) raise_value(kShaNotHex);
    py::object basis = event[K("basis")];
    if (!py_equal(basis, global(c, "BASIS_IMPORT")) && !py_equal(basis, global(c, "BASIS_BACKFILL")))
        raise_value(kBasisOther);
}

py::object append_event_fn(Call& c) {
    py::handle db = c[0];
    py::handle key = c[1];
    py::object conn = conn_of(db);
    py::object row = fetchone(run(conn, K("SELECT seq, event_sha256 FROM import_ledger ORDER BY seq DESC LIMIT 1")));
    py::object seq = py::int_(1);
    py::object prev = py::none();
    if (!row.is_none()) {
        seq = steal(PyNumber_Add(to_int(row[K("seq")]).ptr(), py::int_(1).ptr()));
        prev = to_str(row[K("event_sha256")]);
    }
    py::object photo_id = to_int(c[2]);
    long max_depth = std::min(max_canonical_depth(c), kReadableDepth);
    py::dict event = build_event(c, seq, prev, photo_id, max_depth);
    refuse_flagged(c, event);

    Signed s = sign_event(c, event, key, max_depth);
    run(conn, K("INSERT INTO import_ledger(seq, photo_id, event_json, event_sha256) VALUES (?, ?, ?, ?)"),
        py::make_tuple(seq, photo_id, s.text, s.hash));
    run(conn, K("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)"),
        py::make_tuple(global(c, "_META_LEDGER_HEAD"), head_text(c, seq, s.hash)));
    return seq;
}

// The photo's existing seq, or a new event: registration first, then the
// append, both in the transaction the caller holds.
py::object seq_or_append(Call& c, py::handle db, py::handle key, py::handle photo_id, py::handle file_rel,
                         py::handle sha, py::handle composite) {
    py::object seq = call_function(c, "_event_seq_for_photo", event_seq_for_photo_fn, {db, photo_id});
    if (!seq.is_none()) return seq;
    call_function(c, "_register_desktop_key", register_desktop_key_body, {db, key});
    py::object basis = global(c, "BASIS_IMPORT");
    if (own(c, "_append_event")) return call_function(c, "_append_event", append_event_fn, {db, key, photo_id, file_rel, sha, basis, composite});
    py::object append = global(c, "_append_event");
    if (composite.is_none()) return call(append, {db, key, photo_id, file_rel, sha, basis});
    return append(db, key, photo_id, file_rel, sha, basis, py::arg("composite_sha256") = composite);
}

py::object record_import_fn(Call& c) {
    py::handle db = c[0];
    py::handle photo_id = c[1];
    call(global(c, "ensure_schema"), {db});
    py::object photo = db.attr("get_photo")(to_int(photo_id));
    if (photo.is_none()) raise_value(concat({text("写真が見つかりません: "), to_str(photo_id)}).cast<std::string>());
    py::object path = global(c, "integrity").attr("_abs")(photo);
    if (!truthy(path) || !is_file(c, path)) raise_value("原本ファイルが見つかりません");
    py::object sha = global(c, "hashing").attr("sha256_of_file")(path);
    py::object composite = call(c.global("_camera_composite_sha256"), {photo});
    py::object key = call(global(c, "load_desktop_key"), {});

    bool began = truthy(call(global(c, "_begin"), {db}));
    py::object seq;
    try {
        seq = seq_or_append(c, db, key, photo.attr("id"), photo.attr("file_path"), sha, composite);
        if (began) conn_of(db).attr("commit")();
    } catch (...) {
        if (began) conn_of(db).attr("rollback")();
        throw;
    }
    return seq;
}

py::object import_ledger_key_fn(Call& c) {
    py::handle db = c[0];
    try {
        call(global(c, "ensure_schema"), {db});
        py::object key = call(global(c, "load_desktop_key"), {});
        if (key.is_none()) return py::none();
        bool began = truthy(call(global(c, "_begin"), {db}));
        try {
            call(global(c, "_register_desktop_key"), {db, key});
            if (began) conn_of(db).attr("commit")();
        } catch (...) {
            if (began) conn_of(db).attr("rollback")();
            throw;
        }
        return key;
    } catch (py::error_already_set& e) {
        if (is_interruption(e)) throw;
        return py::none();
    } catch (std::exception&) {
        return py::none();
    }
}

py::object append_import_record_fn(Call& c) {
    py::handle db = c[0];
    py::handle key = c[1];
    py::handle photo_id = c[2];
    py::handle file_rel = c[3];
    py::handle sha = c[4];
    if (!in_transaction(db)) raise_runtime("append_import_record はトランザクション内で呼ぶ");
    // The ledger keeps what it is given for good: a value that can never
    // match a file would stay a false alarm, so it is refused up front.
    if (!is_hash_text(sha)) raise_value("sha256 は 64 文字の小文字 16 進数で指定してください");
    if (!PyUnicode_Check(file_rel.ptr())) raise_type("file_rel は文字列で指定してください");

    exec(db, K("SAVEPOINT import_ledger_append"));
    py::object seq;
    try {
        seq = seq_or_append(c, db, key, photo_id, file_rel, sha, py::none());
    } catch (...) {
        // When the store has already ended the whole transaction there is no
        // savepoint left to return to.
        if (in_transaction(db)) {
            exec(db, K("ROLLBACK TO import_ledger_append"));
            exec(db, K("RELEASE import_ledger_append"));
        }
        throw;
    }
    exec(db, K("RELEASE import_ledger_append"));
    return seq;
}

}  // namespace
}  // namespace vantiro::authenticity::ledger

namespace vantiro::authenticity {

void bind_import_ledger(py::module_ m) {
    using namespace ledger;
    m.attr("IMPORT_PROFILE") = text("vantiro-import-1");
    m.attr("BASIS_IMPORT") = text("import");
    m.attr("BASIS_BACKFILL") = text("backfill");
    m.attr("_META_LEDGER_HEAD") = text("auth_ledger_head");

    Def(m, "_norm_rel", norm_rel_fn)
        .arg("rel", "Optional[str]")
        .returns("str")
        .doc("A stored relative path with forward slashes; '' for none.")
        .bind();
    Def(m, "_begin", begin_fn)
        .arg("db", "Database")
        .returns("bool")
        .doc("BEGIN IMMEDIATE unless a transaction is open; True when it began one.")
        .bind();
    Def(m, "_event_seq_for_photo", event_seq_for_photo_fn)
        .arg("db", "Database")
        .arg("photo_id", "int")
        .returns("Optional[int]")
        .doc("Lowest seq of the photo's import-ledger events, or None.")
        .bind();
    Def(m, "_append_event", append_event_fn)
        .arg("db", "Database")
        .arg("key", "ec.EllipticCurvePrivateKey")
        .arg("photo_id", "int")
        .arg("file_rel", "str")
        .arg("sha256", "str")
        .arg("basis", "str")
        .arg("composite_sha256", "Optional[str]", py::none())
        .returns("int")
        .doc("Append one signed event and replace the ledger head, in the caller's transaction; returns its seq.")
        .bind();
    Def(m, "record_import", record_import_fn)
        .arg("db", "Database")
        .arg("photo_id", "int")
        .returns("int")
        .doc("Record one stored photo in the import ledger; returns the seq of its event.")
        .bind();
    Def(m, "import_ledger_key", import_ledger_key_fn)
        .arg("db", "Database")
        .returns("Optional[ec.EllipticCurvePrivateKey]")
        .doc("The registered PC key for append_import_record, or None when it cannot be had.")
        .bind();
    Def(m, "append_import_record", append_import_record_fn)
        .arg("db", "Database")
        .arg("key", "ec.EllipticCurvePrivateKey")
        .arg("photo_id", "int")
        .arg("file_rel", "str")
        .arg("sha256", "str")
        .returns("int")
        .doc("Record one photo inside the caller's transaction (savepoint); returns the seq of its event.")
        .bind();
}

}  // namespace vantiro::authenticity
