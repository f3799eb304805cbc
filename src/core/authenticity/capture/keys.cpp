// Public keys: SPKI values (DER bytes or strict base64 text), key ids, the
// standard DER form of a P-256 key, loading through the cryptography library,
// and natively parsed keys for the signature loops.
#include "authenticity.h"
#include "py_boundary.h"

#include "vantiro/crypto.h"
#include "vantiro/errors.h"
#include "vantiro/function.h"


namespace vantiro::authenticity {
namespace {

// Turns a public key given as DER bytes or base64 text into one byte form, and moves between that
// form, the cryptography library's key objects and natively parsed keys. The bound functions look
// their helpers up in the module's globals, so a replacement put under such a name is used; the
// native path runs only when is_own recognises the function found. spki_der and
// public_key_from_object both ask the library for the uncompressed point, and standard_from_point
// sets the fixed prefix before it. bind_keys publishes the Python entries.
std::string spki_bytes_of(Call& c, py::handle spki) {
    py::object fn = c.global("_spki_bytes");
    if (is_own(fn, "_spki_bytes")) return spki_bytes(spki);
    py::object b = call(fn, {spki});
    // A replacement may return another bytes-like object, such as a bytearray; this makes it real
    // bytes, or raises TypeError for a str.
    PyObject* copy = PyBytes_FromObject(b.ptr());
    if (copy == nullptr) throw_current();
    py::object hold = py::reinterpret_steal<py::object>(copy);
    return std::string(PyBytes_AS_STRING(copy), static_cast<std::size_t>(PyBytes_GET_SIZE(copy)));
}

// The point is appended unchecked, so both callers first make sure it has 65 bytes: one format
// byte and two 32-byte coordinates.
std::string standard_from_point(std::string_view point) {
    std::string der(reinterpret_cast<const char*>(kP256SpkiPrefix), sizeof kP256SpkiPrefix);
    der.append(point);
    return der;
}

py::object b64d_fn(Call& c) { return to_bytes(b64d_labelled(c[0], c[1])); }

py::object spki_bytes_fn(Call& c) {
    std::string_view raw;
    // Bytes pass through without being parsed; only other values go to the base64 decoder.
    if (bytes_view(c[0], raw)) return to_bytes(raw);
    py::object fn = c.global("_b64d");
    if (is_own(fn, "_b64d")) return to_bytes(b64d(c[0], "公開鍵(SPKI)"));
    return call(fn, {c[0], py::str("公開鍵(SPKI)")});
}

py::object spki_der_fn(Call& c) {
    py::handle key = c[0];
    py::object serialization = c.global("serialization");
    py::object encoding = serialization.attr("Encoding");
    py::object format = serialization.attr("PublicFormat");
    if (is_p256_object(key, c.global("ec"), "EllipticCurvePublicKey")) {
        // The standard form whatever encoding the key came from.
        py::object point = key.attr("public_bytes")(encoding.attr("X962"), format.attr("UncompressedPoint"));
        std::string_view p;
        if (bytes_view(point, p) && p.size() == 65) return to_bytes(standard_from_point(p));
    }
    // Reached for a key that is not P-256, or whose point has an unexpected form: the library then
    // writes its own DER.
    return key.attr("public_bytes")(encoding.attr("DER"), format.attr("SubjectPublicKeyInfo"));
}

py::object key_id_fn(Call& c) { return py::str(key_id_of(spki_bytes_of(c, c[0]))); }

py::object load_public_key_fn(Call& c) {
    std::string der = spki_bytes_of(c, c[0]);
    py::object loader = c.global("serialization").attr("load_der_public_key");
    // Called through the C API so that a failure stays pending as a Python error and can be sorted
    // by type below.
    PyObject* key = PyObject_CallOneArg(loader.ptr(), to_bytes(der).ptr());
    if (key == nullptr) {
        py::object unsupported = c.global("UnsupportedAlgorithm");
        bool refused = PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError) ||
                       PyErr_ExceptionMatches(unsupported.ptr());
        // Only these three types mean an unreadable key; something like MemoryError goes on
        // unchanged.
        if (!refused) throw_current();
        py::object cause = take_error();
        raise_value_from(py::str("公開鍵(SPKI)を読み取れません"), cause);
    }
    py::object k = py::reinterpret_steal<py::object>(key);
    // A readable key of another kind, such as RSA, loads without error and is refused here.
    if (!is_p256_object(k, c.global("ec"), "EllipticCurvePublicKey")) raise_value("P-256 の公開鍵ではありません");
    return k;
}

}  // namespace

std::string spki_bytes(py::handle spki) {
    std::string_view raw;
    if (bytes_view(spki, raw)) return std::string(raw);
    return b64d(spki, "公開鍵(SPKI)");
}

PublicKey public_key_from_object(py::handle key) {
    py::object serialization = py::module_::import("cryptography.hazmat.primitives.serialization");
    py::object point = key.attr("public_bytes")(serialization.attr("Encoding").attr("X962"),
                                                serialization.attr("PublicFormat").attr("UncompressedPoint"));
    std::string_view p;
    // A null key tells the caller that the object gave no uncompressed P-256 point.
    if (!bytes_view(point, p) || p.size() != 65) return nullptr;
    KeyLoad status;
    // The status stays local, so callers learn the outcome from the returned key alone.
    return parse_p256_spki(standard_from_point(p), status);
}

void bind_keys(py::module_ m) {
    Def(m, "_b64d", b64d_fn).arg("value", "Any").arg("what", "str").returns("bytes").bind();
    Def(m, "_spki_bytes", spki_bytes_fn).arg("spki", "bytes | str").returns("bytes").bind();
    Def(m, "spki_der", spki_der_fn).arg("public_key", "ec.EllipticCurvePublicKey").returns("bytes")
        .doc("The standard DER SubjectPublicKeyInfo of a P-256 public key.")
        .bind();
    Def(m, "key_id", key_id_fn).arg("spki", "bytes | str").returns("str")
        .doc("The key id of a public key: the first 16 hex characters of the SHA-256 of its DER SPKI.")
        .bind();
    Def(m, "load_public_key", load_public_key_fn)
        .arg("spki", "bytes | str")
        .returns("ec.EllipticCurvePublicKey")
        .doc("Loads a P-256 public key from its DER SPKI bytes or their base64 text.")
        .bind();
}

}  // namespace vantiro::authenticity
