// The registry of every PC key put to use, the endorsements by which a new
// key vouches for the keys registered before it, and the anchoring walk that
// finds every key the current key vouches for.
#include "ledger.h"

#include "vantiro/errors.h"
#include "vantiro/interpreter.h"

#include "native/registry_text.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vantiro::authenticity::ledger {
namespace {


// The stored JSON text of a meta map, read leniently: nothing stored, or a
// value that is no JSON object (or nested too deep to read), reads as null.
py::object stored_object(Call& c, py::handle db, const char* meta_name) {
    py::object raw = db.attr("get_meta")(c.global(meta_name));
    if (!truthy(raw)) return py::object();
    py::object value = loads_or_null(c, raw);
    if (!value || !PyDict_Check(value.ptr())) return py::object();
    return value;
}

// The stored map that a registration extends. A stored value that does not
// read as a JSON object is never overwritten: the registration fails and its
// transaction rolls back, so no key or endorsement recorded earlier is lost.
py::object extendable_object(Call& c, py::handle db, const char* meta_name) {
    py::object raw = db.attr("get_meta")(c.global(meta_name));
    if (!truthy(raw)) return py::dict();
    py::object value = stored_object(c, db, meta_name);
    if (!value) {
        raise_value(std::string("保存されている ") + py::str(c.global(meta_name)).cast<std::string>() +
                    " が JSON オブジェクトとして読めないため、上書きせずに中止しました");
    }
    return value;
}

py::object dumps_sorted(Call& c, py::handle map, bool ensure_ascii) {
    return global(c, "json").attr("dumps")(map, py::arg("sort_keys") = true, py::arg("ensure_ascii") = ensure_ascii);
}

void put_meta(py::handle db, py::handle name, py::handle value) {
    execute(db, "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)", py::make_tuple(name, value));
}

// Whether key id `kid` is a member of the registry as _desktop_keys reads
// it, answered without building the map when the stored text has the form
// registration writes; empty when that answer needs the full reading.
std::optional<bool> registered_fast(Call& c, py::handle db, const std::string& kid) {
    static PyObject* json_module = nullptr;
    if (json_module == nullptr) json_module = py::module_::import("json").release().ptr();
    if (!own(c, "_desktop_keys") || global(c, "json").ptr() != json_module) return std::nullopt;
    py::object raw = steal(PyObject_CallMethodOneArg(db.ptr(), K("get_meta").ptr(), global(c, "_META_DESKTOP_KEYS").ptr()));
    if (!PyUnicode_Check(raw.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(raw.ptr(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::vector<std::pair<std::string_view, std::string_view>> members;
    if (!simple_registry_members(std::string_view(utf8, static_cast<std::size_t>(size)), members)) return std::nullopt;
    for (const auto& m : members)
        if (m.first == kid) return true;
    return false;
}

}  // namespace

// A registry value that is no JSON string as text that no key reader
// accepts: its JSON text, or a fixed text when it is nested too deep to write.
py::object value_text(py::handle dumps, py::handle value) {
    try {
        return dumps(value, py::arg("sort_keys") = true);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_RecursionError)) throw;
        return text("[入れ子が深すぎる値]");
    }
}

py::object desktop_keys_body(Call& c) {
    py::dict keys;
    py::object stored = stored_object(c, c[0], "_META_DESKTOP_KEYS");
    if (!stored) return keys;
    py::object dumps = global(c, "json").attr("dumps");
    for (py::handle item : held_items(stored.attr("items")())) {
        py::object name = item[py::int_(0)], value = item[py::int_(1)];
        keys[to_str(name)] = PyUnicode_Check(value.ptr()) ? value : value_text(dumps, value);
    }
    return keys;
}

namespace {

py::object endorsements_fn(Call& c) {
    py::dict records;
    py::object stored = stored_object(c, c[0], "_META_KEY_ENDORSEMENTS");
    if (!stored) return records;
    for (py::handle item : held_items(stored.attr("items")())) {
        py::object name = item[py::int_(0)], value = item[py::int_(1)];
        if (PyUnicode_Check(value.ptr())) records[name] = value;
    }
    return records;
}

}  // namespace

py::object register_desktop_key_body(Call& c) {
    py::handle db = c[0];
    py::handle key = c[1];
    py::object spki;
    py::object kid;
    std::shared_ptr<const NativeKey> native;
    if (own(c, "spki_der") && own(c, "key_id")) native = native_key(c, key);
    if (native != nullptr) {
        kid = py::str(native->kid);
        // The common case on every import: the key is registered already.
        std::optional<bool> known = registered_fast(c, db, native->kid);
        if (known && *known) return kid;
        spki = to_bytes(native->spki);
    } else {
        spki = call(global(c, "spki_der"), {key.attr("public_key")()});
        kid = call(global(c, "key_id"), {spki});
    }
    py::object registry = call_function(c, "_desktop_keys", desktop_keys_body, {db});
    if (has(registry, kid)) return kid;

    // Written back whole: the stored members (those reading turned into text
    // keep their stored form) and the new key.
    py::object stored = extendable_object(c, db, "_META_DESKTOP_KEYS");

    py::dict others;
    for (py::handle k : registry)
        if (!py_equal(k, kid)) others[k] = registry[k];
    if (PyDict_GET_SIZE(others.ptr()) > 0 && has(global(c, "_CREATED_KIDS"), kid))
        call(global(c, "_endorse_known_keys"), {db, key, kid, others});

    for (py::handle k : registry)
        if (!PyDict_Contains(stored.ptr(), k.ptr())) stored[k] = registry[k];
    stored[kid] = py::str(b64_encode(bytes_of(spki)));
    put_meta(db, global(c, "_META_DESKTOP_KEYS"), dumps_sorted(c, stored, true));
    return kid;
}

namespace {

py::object endorse_known_keys_fn(Call& c) {
    py::handle db = c[0];
    py::handle key = c[1];
    py::handle kid = c[2];
    py::handle others = c[3];
    py::object records = call(global(c, "_endorsements"), {db});
    if (has(records, kid)) return py::none();

    py::list names = py::reinterpret_borrow<py::list>(steal(PySequence_List(others.ptr())));
    names.attr("sort")();
    py::dict keys;
    for (py::handle name : held_items(names)) keys[to_str(name)] = to_str(others[name]);
    py::dict record;
    record["profile"] = global(c, "KEY_ENDORSE_PROFILE");
    record["endorser"] = kid;
    record["keys"] = keys;
    record["at"] = call(global(c, "_now_iso"), {});
    py::object signed_record = call(global(c, "sign_record"), {record, key});

    // Members that reading left out (values that are no text) stay stored.
    py::object stored = extendable_object(c, db, "_META_KEY_ENDORSEMENTS");
    for (py::handle k : records)
        if (!PyDict_Contains(stored.ptr(), k.ptr())) stored[k] = records[k];
    stored[kid] = call(global(c, "canonical_text"), {signed_record});
    put_meta(db, global(c, "_META_KEY_ENDORSEMENTS"), dumps_sorted(c, stored, false));
    return py::none();
}

// True for a value that the walk takes as an endorsement time.
py::object at_text(py::handle record) {
    py::object at = capture::get(record, K("at"));
    if (!truthy(at)) return text("");
    return to_str(at);
}

py::object anchored_keys_fn(Call& c) {
    py::handle db = c[0];
    py::handle cur = c[1];
    py::dict anchored;
    py::dict since;
    if (cur.is_none()) return py::make_tuple(anchored, since);
    py::object records = call(global(c, "_endorsements"), {db});
    py::object current_kid = key_id_of_private(c, cur);
    anchored[current_kid] = cur.attr("public_key")();
    py::list stack;
    stack.append(current_kid);
    py::object profile = global(c, "KEY_ENDORSE_PROFILE");
    while (PyList_GET_SIZE(stack.ptr()) > 0) {
        py::object kid = stack.attr("pop")();
        if (!has(records, kid)) continue;
        py::object record;
        try {
            record = call(global(c, "parse_record"), {records[kid]});
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            continue;
        }
        if (!py_equal(capture::get(record, K("profile")), profile)) continue;
        if (!has(record, K("endorser")) || !py_equal(record[K("endorser")], kid)) continue;
        py::object keys = capture::get(record, K("keys"));
        if (!PyDict_Check(keys.ptr())) continue;
        if (!truthy(call(global(c, "verify_record_signature"), {record, anchored[kid]}))) continue;
        py::object at = at_text(record);
        // A snapshot of the members that holds each of them: the checks
        // below run Python code, which may empty any list.
        for (py::handle member : held_items(steal(PyDict_Items(keys.ptr())))) {
            py::object old_kid = member[py::int_(0)];
            py::object spki = member[py::int_(1)];
            if (has(anchored, old_kid)) continue;
            py::object public_key;
            try {
                if (!py_equal(call(global(c, "key_id"), {spki}), old_kid)) continue;
                public_key = call(global(c, "load_public_key"), {spki});
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
                continue;
            }
            anchored[old_kid] = public_key;
            since[old_kid] = at;
            stack.append(old_kid);
        }
    }
    return py::make_tuple(anchored, since);
}

}  // namespace
}  // namespace vantiro::authenticity::ledger

namespace vantiro::authenticity {

void bind_key_registry(py::module_ m) {
    using namespace ledger;
    m.attr("KEY_ENDORSE_PROFILE") = text("vantiro-key-endorse-1");
    m.attr("_META_DESKTOP_KEYS") = text("auth_desktop_pubkeys");
    m.attr("_META_KEY_ENDORSEMENTS") = text("auth_desktop_key_endorsements");

    Def(m, "_desktop_keys", desktop_keys_body)
        .arg("db", "Database")
        .returns("dict[str, str]")
        .doc("The PC key registry: key id to base64 SPKI text.")
        .bind();
    Def(m, "_register_desktop_key", register_desktop_key_body)
        .arg("db", "Database")
        .arg("key", "ec.EllipticCurvePrivateKey")
        .returns("str")
        .doc("Register a PC key inside the caller's transaction (endorsing earlier keys when this process made it).")
        .bind();
    Def(m, "_endorsements", endorsements_fn)
        .arg("db", "Database")
        .returns("dict[str, str]")
        .doc("The endorsement map: endorser key id to its signed record text.")
        .bind();
    Def(m, "_endorse_known_keys", endorse_known_keys_fn)
        .arg("db", "Database")
        .arg("key", "ec.EllipticCurvePrivateKey")
        .arg("kid", "str")
        .arg("others", "dict[str, str]")
        .returns("None")
        .doc("Store the new key's signed endorsement of the keys registered before it, once.")
        .bind();
    Def(m, "_anchored_keys", anchored_keys_fn)
        .arg("db", "Database")
        .arg("cur", "Optional[ec.EllipticCurvePrivateKey]")
        .returns("tuple[dict, dict]")
        .doc("Keys the current PC key vouches for through verified endorsements, and when each was endorsed.")
        .bind();
}

}  // namespace vantiro::authenticity
