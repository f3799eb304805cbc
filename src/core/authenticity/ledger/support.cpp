// Helpers shared by the PC-key and import-ledger files.
#include "ledger.h"

#include "vantiro/errors.h"
#include "vantiro/files.h"
#include "vantiro/interpreter.h"
#include "vantiro/scopes.h"

#include "native/local_time.h"

#include <openssl/crypto.h>

#include <unordered_map>
#include <vector>

namespace vantiro::authenticity::ledger {

py::object global(Call& c, const char* name) { return c.global(py::handle(capture::key(name))); }

bool own(Call& c, const char* name) {
    // Keyed by the literal's address: its interned name, and the function
    // once found to be ours (kept alive by the entry). The import path asks
    // this a dozen times per event, so it costs one table look-up and one
    // namespace look-up when the answer is the one given last time.
    struct Known {
        PyObject* name = nullptr;
        PyObject* fn = nullptr;
    };
    static auto* known = new std::unordered_map<const void*, Known>();
    Known& k = (*known)[name];
    if (k.name == nullptr) k.name = capture::key(name);
    PyObject* now = PyDict_GetItemWithError(c.globals, k.name);
    if (now != nullptr && now == k.fn) return true;
    if (now == nullptr && PyErr_Occurred()) throw_current();
    py::object fn = global(c, name);   // builtins, or NameError, when not in the namespace
    if (!is_own(fn, name)) return false;
    // The entry is whole before the function it held goes: freeing that may
    // run code (its attributes' finalisers) that asks again.
    py::object dropped = py::reinterpret_steal<py::object>(k.fn);
    k.fn = fn.inc_ref().ptr();
    return true;
}

py::object call_function(Call& c, const char* name, py::object (*body)(Call&), std::initializer_list<py::handle> args) {
    if (!own(c, name)) return call(global(c, name), args);
    PyObject* argv[8];
    std::size_t n = 0;
    for (py::handle a : args) argv[n++] = a.ptr();
    py::object fn = global(c, name);
    Call direct{fn.ptr(), c.globals, argv, n};
    return body(direct);
}

py::object now_iso(Call& c) {
    static PyObject* datetime_class = nullptr;
    if (datetime_class == nullptr)
        datetime_class = py::object(py::module_::import("datetime").attr("datetime")).release().ptr();
    std::string stamp;
    if (own(c, "_now_iso") && global(c, "datetime").ptr() == datetime_class && local_now_iso(stamp))
        return py::str(stamp);
    return call(global(c, "_now_iso"), {});
}

py::object os_path(Call& c) { return c.global("os").attr("path"); }

py::object join(Call& c, py::handle a, py::handle b) { return os_path(c).attr("join")(a, b); }

bool is_file(Call& c, py::handle path) { return truthy(os_path(c).attr("isfile")(path)); }

py::object read_key_file(py::handle path) {
    std::string data = read_regular_file(path, kMaxKeyFileBytes + 1, Links::refuse);
    if (data.size() > kMaxKeyFileBytes) return py::none();
    py::bytes out = to_bytes(data);
    // The plain key file holds the private key itself: our copy is zeroed once
    // the bytes object holds it.
    OPENSSL_cleanse(data.data(), data.size());
    return std::move(out);
}

py::object list_dir_or_none(Call& c, py::handle d) {
    try {
        return global(c, "os").attr("listdir")(d);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return py::none();
    }
}

void write_synced(Call& c, py::handle f, py::handle data) {
    f.attr("write")(data);
    f.attr("flush")();
    c.global("os").attr("fsync")(f.attr("fileno")());
}

bool is_interruption(py::error_already_set& e) {
    return e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit);
}

namespace {

struct Entry {
    py::object object;   // keeps the key object alive, so its identity stays its own
    std::shared_ptr<const NativeKey> native;
};

// A few PC key objects: a process uses one key at a time, rarely more.
std::vector<Entry>& entries() {
    static auto* kept = new std::vector<Entry>();   // never destroyed: holds Python objects
    return *kept;
}

constexpr std::size_t kMaxEntries = 8;

}  // namespace

std::shared_ptr<const NativeKey> native_key(Call& c, py::handle key) {
    auto& kept = entries();
    for (auto& e : kept)
        if (e.object.ptr() == key.ptr()) return e.native;
    if (!is_p256_object(key, c.global("ec"), "EllipticCurvePrivateKey")) return nullptr;
    py::object serialization = c.global("serialization");
    py::object der = key.attr("private_bytes")(serialization.attr("Encoding").attr("DER"),
                                               serialization.attr("PrivateFormat").attr("PKCS8"),
                                               serialization.attr("NoEncryption")());
    std::string_view view;
    if (!bytes_view(der, view)) return nullptr;
    NativeKey native;
    PrivateKey parsed = parse_p256_private_der(view);
    if (!parsed) return nullptr;
    native.spki = standard_spki(parsed.get());
    if (native.spki.empty()) return nullptr;
    native.kid = key_id_of(native.spki);
    native.signer = std::make_shared<P256Signer>(std::move(parsed));
    auto shared = std::make_shared<const NativeKey>(std::move(native));
    // Python code ran above (the key's own methods): look again before adding.
    for (auto& e : kept)
        if (e.object.ptr() == key.ptr()) return e.native;
    // The oldest entry leaves whole and is dropped only once the memo is
    // consistent again: dropping a key object may run its finaliser, which
    // may sign with another key object and so look the memo up.
    Entry evicted;
    if (kept.size() >= kMaxEntries) {
        evicted = std::move(kept.front());
        kept.erase(kept.begin());
    }
    kept.push_back(Entry{py::reinterpret_borrow<py::object>(key), shared});
    return shared;
}

py::object key_id_of_private(Call& c, py::handle key) {
    if (own(c, "spki_der") && own(c, "key_id")) {
        if (auto k = native_key(c, key)) return py::str(k->kid);
    }
    return call(global(c, "key_id"), {call(global(c, "spki_der"), {key.attr("public_key")()})});
}

}  // namespace vantiro::authenticity::ledger
