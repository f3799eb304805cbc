// The module's tables in the host's database, created on demand, and the
// registry of pinned capture-device keys. Every statement runs on the host's
// connection with its values bound as parameters.
#include "capture.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/interpreter.h"

namespace vantiro::authenticity::capture {
namespace {

// Serves the device registry and stored capture records from tables that appear on first use: the
// functions that read or pin call the module's ensure_schema before their own SQL, so a fresh
// database needs no setup step. pin_device writes, and the first key stored under an id stays;
// later calls can change its label but not the key. The statements are published as _DDL by
// bind_store_constants and read back through the module at call time, so that binder has to run
// before the first call. Helpers such as key_id and parse_record are looked up by name in the same
// way.
const char* const kDdl[] = {
    "CREATE TABLE IF NOT EXISTS auth_devices (\n"
    "        device_key_id TEXT PRIMARY KEY,        -- SHA-256(SPKI DER) の先頭16hex\n"
    "        pubkey_spki   TEXT NOT NULL,           -- base64(SPKI DER)\n"
    "        first_seen    TEXT NOT NULL,           -- 初回登録（TOFU）の日時（時差付き ISO-8601）\n"
    "        label         TEXT DEFAULT ''          -- 利用者が付ける端末名（任意）\n"
    "    )",
    "CREATE TABLE IF NOT EXISTS capture_records (\n"
    "        photo_id      INTEGER PRIMARY KEY,\n"
    "        device_key_id TEXT NOT NULL,\n"
    "        seq           INTEGER NOT NULL,\n"
    "        record_json   TEXT NOT NULL,           -- 正規化済み JSON（署名つき）\n"
    "        received_at   TEXT NOT NULL            -- 母艦が受け取った日時（時差付き ISO-8601）\n"
    "    )",
    "CREATE INDEX IF NOT EXISTS idx_capture_records_key ON capture_records(device_key_id, seq)",
    "CREATE TABLE IF NOT EXISTS import_ledger (\n"
    "        seq          INTEGER PRIMARY KEY,\n"
    "        photo_id     INTEGER NOT NULL,         -- 検索用の写し（検証は event_json だけを正とする）\n"
    "        event_json   TEXT NOT NULL,            -- 正規化済み JSON（署名つき）\n"
    "        event_sha256 TEXT NOT NULL             -- 正規化バイト列（sig 込み）の SHA-256\n"
    "    )",
    "CREATE INDEX IF NOT EXISTS idx_import_ledger_photo ON import_ledger(photo_id)",
    "CREATE TABLE IF NOT EXISTS capture_rejections (\n"
    "        id          INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "        photo_id    INTEGER NOT NULL,\n"
    "        reason      TEXT NOT NULL,\n"
    "        record_text TEXT NOT NULL,             -- 受信した原文（上限つき・検証の材料）\n"
    "        received_at TEXT NOT NULL\n"
    "    )",
    "CREATE INDEX IF NOT EXISTS idx_capture_rejections_photo ON capture_rejections(photo_id)"
};

// Runs the statements in tuple order, which puts each index after its table. IF NOT EXISTS makes
// repeated calls harmless, but it also means that a table already there with other columns is left
// as it is. No commit is issued here.
py::object ensure_schema_fn(Call& c) {
    py::object conn = c[0].attr("conn");
    for (py::handle statement : c.global("_DDL")) conn.attr("execute")(statement);
    return py::none();
}

// The result has the shape that lookup_pinned reads with get(kid), so it can be passed on as
// `pinned`. With no devices it is an empty dict, which still counts as a given mapping and leaves
// a record unpinned.
py::object pinned_devices_fn(Call& c) {
    py::handle db = c[0];
    call(c.global("ensure_schema"), {db});
    py::dict pinned;
    py::object rows = execute(db, "SELECT device_key_id, pubkey_spki FROM auth_devices").attr("fetchall")();
    for (py::handle row : rows) pinned[to_str(row[K("device_key_id")])] = to_str(row[K("pubkey_spki")]);
    return pinned;
}

py::object list_devices_fn(Call& c) {
    py::handle db = c[0];
    call(c.global("ensure_schema"), {db});
    // Calling dict on a row copies it by column name, so rows must offer their keys as well as
    // access by name.
    py::object dict_type = py::reinterpret_borrow<py::object>((PyObject*)&PyDict_Type);
    py::list devices;
    // The key id breaks ties between devices registered at the same moment, which keeps the list
    // order stable between calls.
    py::object rows = execute(db,
                              "SELECT device_key_id, pubkey_spki, first_seen, label FROM auth_devices "
                              "ORDER BY first_seen, device_key_id")
                          .attr("fetchall")();
    for (py::handle row : rows) devices.append(dict_type(row));
    return devices;
}

// Three outcomes: an unknown id is inserted, a known id with the same key returns the id and may
// take a new label, and a known id with another key raises. The key is decoded and loaded before
// the table is read, so an unreadable key fails without touching a row.
py::object pin_device_body(Call& c) {
    py::handle db = c[0];
    // None counts as the empty label, and an empty label leaves a stored one alone further down.
    py::object label = c[2].is_none() ? py::object(text("")) : py::reinterpret_borrow<py::object>(c[2]);
    call(c.global("ensure_schema"), {db});
    // Only a readable P-256 key is pinned; the loaded key is not kept.
    py::object der = call(c.global("_spki_bytes"), {c[1]});
    call(c.global("load_public_key"), {der});
    // The id is computed from the decoded bytes, not from the caller's value, so the text and the
    // bytes form of one key lead to the same row.
    py::object kid = call(c.global("key_id"), {der});
    // Gives a new reference: the same object for exact bytes, a copy for other buffers. der_bytes
    // takes it over and must stay alive while the view built on raw is encoded.
    PyObject* raw = PyBytes_FromObject(der.ptr());
    if (raw == nullptr) throw_current();
    py::bytes der_bytes = py::reinterpret_steal<py::bytes>(raw);
    // The stored text is encoded afresh from the key bytes, so the column holds one spelling
    // whatever the caller passed.
    py::str stored_form(b64_encode(std::string_view(PyBytes_AS_STRING(raw), PyBytes_GET_SIZE(raw))));

    py::object row = execute(db, "SELECT pubkey_spki, label FROM auth_devices WHERE device_key_id = ?",
                             py::make_tuple(kid))
                         .attr("fetchone")();
    if (!row.is_none()) {
        // The id is a shortened hash, so an equal id does not prove an equal key; the full key
        // bytes decide. A stored value that cannot be decoded leaves same false and ends in the
        // conflict error instead of being overwritten.
        bool same = false;
        try {
            py::object stored = call(c.global("_spki_bytes"), {to_str(row[K("pubkey_spki")])});
            same = compare(stored, der, Py_EQ);
        } catch (py::error_already_set& e) {
            if (!catch_value_error(e)) throw;
        }
        if (!same)
            raise_obj(c.global("AuthenticityError"),
                      py::make_tuple(concat({text("鍵ID "), to_str(kid),
                                             text(" には別の公開鍵が登録済みです（別の鍵で署名された記録）")})));
        py::object stored_label = row[K("label")];
        // The label column has a default but no NOT NULL, so a NULL is possible; it is compared as
        // the empty text.
        if (stored_label.is_none()) stored_label = text("");
        // Writes only for a non-empty label that differs. With "A" stored, "" and "A" change
        // nothing and skip the commit, while "B" replaces it.
        if (truthy(label) && compare(label, stored_label, Py_NE)) {
            execute(db, "UPDATE auth_devices SET label = ? WHERE device_key_id = ?", py::make_tuple(label, kid));
            db.attr("conn").attr("commit")();
        }
        return kid;
    }
    // first_seen is taken here once; the label update above leaves it alone, so it keeps the time
    // of the first registration.
    execute(db, "INSERT INTO auth_devices(device_key_id, pubkey_spki, first_seen, label) VALUES (?, ?, ?, ?)",
            py::make_tuple(kid, stored_form, call(c.global("_now_iso"), {}), truthy(label) ? label : text("")));
    db.attr("conn").attr("commit")();
    return kid;
}

// A failed insert, label update or commit leaves nothing pending.
py::object pin_device_fn(Call& c) {
    return rolled_back_on_failure(c[0], [&] { return pin_device_body(c); });
}

// Returns None when the photo has no stored record. A stored text that parse_record refuses raises
// to the caller, and a parsed record has not been verified by this call.
py::object get_capture_record_fn(Call& c) {
    py::handle db = c[0];
    call(c.global("ensure_schema"), {db});
    py::object photo_id = to_int(c[1]);
    py::object row = execute(db, "SELECT record_json FROM capture_records WHERE photo_id = ?",
                             py::make_tuple(photo_id))
                         .attr("fetchone")();
    if (row.is_none()) return py::none();
    return call(c.global("parse_record"), {row[K("record_json")]});
}

}  // namespace
}  // namespace vantiro::authenticity::capture

namespace vantiro::authenticity {

// Has to run before ensure_schema is called, since that reads _DDL from the module and not from
// the C++ array.
void bind_store_constants(py::module_ m) {
    py::tuple ddl(std::size(capture::kDdl));
    for (std::size_t i = 0; i < std::size(capture::kDdl); ++i) ddl[i] = py::str(capture::kDdl[i]);
    m.attr("_DDL") = ddl;
    m.attr("REJECTION_TEXT_MAX") = py::int_(65536);
}

// The names bound here are also the ones the functions above look up, so ensure_schema must keep
// its name for the readers and pin_device to find it.
void bind_tables(py::module_ m) {
    using namespace capture;
    Def(m, "ensure_schema", ensure_schema_fn).arg("db", "Database").returns("None")
        .doc("Creates the authenticity tables and indexes where they are missing.")
        .bind();
    Def(m, "pinned_devices", pinned_devices_fn).arg("db", "Database").returns("dict[str, str]")
        .doc("Map of every pinned device key id to its base64 public key.")
        .bind();
    Def(m, "list_devices", list_devices_fn).arg("db", "Database").returns("list[dict]")
        .doc("The pinned devices as dicts, ordered by first registration and key id.")
        .bind();
    Def(m, "pin_device", pin_device_fn)
        .arg("db", "Database")
        .arg("spki", "bytes | str")
        .arg("label", "str", py::str(""))
        .returns("str")
        .doc("Pins a capture device's P-256 public key, with an optional label; returns its key id.")
        .bind();
    Def(m, "get_capture_record", get_capture_record_fn)
        .arg("db", "Database")
        .arg("photo_id", "int")
        .returns("Optional[dict]")
        .doc("The stored capture record of a photo, parsed, or None.")
        .bind();
}

}  // namespace vantiro::authenticity
