// Helpers shared by the PC-key and import-ledger files.
#include "ledger.h"

#include "vantiro/errors.h"
#include "vantiro/interpreter.h"

#include <vector>

namespace vantiro::authenticity::ledger {

py::object os_path(Call& c) { return c.global("os").attr("path"); }

py::object join(Call& c, py::handle a, py::handle b) { return os_path(c).attr("join")(a, b); }

bool is_file(Call& c, py::handle path) { return truthy(os_path(c).attr("isfile")(path)); }

py::object read_bytes(py::handle path) {
    py::object f = py::module_::import("io").attr("open")(path, "rb");
    py::object data;
    try {
        data = f.attr("read")();
    } catch (...) {
        try {
            f.attr("close")();
        } catch (py::error_already_set&) {
            // The read's error is the one the caller sees.
        }
        throw;
    }
    f.attr("close")();
    return data;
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
    NativeKey native;
};

// A few PC key objects: a process uses one key at a time, rarely more.
std::vector<Entry>& entries() {
    static auto* kept = new std::vector<Entry>();   // never destroyed: holds Python objects
    return *kept;
}

constexpr std::size_t kMaxEntries = 8;

}  // namespace

const NativeKey* native_key(Call& c, py::handle key) {
    auto& kept = entries();
    for (auto& e : kept)
        if (e.object.ptr() == key.ptr()) return &e.native;
    if (!is_p256_object(key, c.global("ec"), "EllipticCurvePrivateKey")) return nullptr;
    py::object serialization = c.global("serialization");
    py::object der = key.attr("private_bytes")(serialization.attr("Encoding").attr("DER"),
                                               serialization.attr("PrivateFormat").attr("PKCS8"),
                                               serialization.attr("NoEncryption")());
    std::string_view view;
    if (!bytes_view(der, view)) return nullptr;
    NativeKey native;
    native.key = parse_p256_private_der(view);
    if (!native.key) return nullptr;
    native.spki = standard_spki(native.key.get());
    if (native.spki.empty()) return nullptr;
    native.kid = key_id_of(native.spki);
    if (kept.size() >= kMaxEntries) kept.erase(kept.begin());
    kept.push_back(Entry{py::reinterpret_borrow<py::object>(key), std::move(native)});
    return &kept.back().native;
}

py::object key_id_of_private(Call& c, py::handle key) {
    py::object spki_der = c.global("spki_der");
    py::object key_id = c.global("key_id");
    if (is_own(spki_der, "spki_der") && is_own(key_id, "key_id")) {
        if (const NativeKey* k = native_key(c, key)) return py::str(k->kid);
    }
    return call(key_id, {call(spki_der, {key.attr("public_key")()})});
}

}  // namespace vantiro::authenticity::ledger
