// P-256 record signatures: the fixed-width r||s form and its DER
// conversions, low-S, and signing and verifying a record over the canonical
// bytes of its members other than "sig".
#include "authenticity.h"
#include "py_boundary.h"

#include "vantiro/crypto.h"
#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/interpreter.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace vantiro::authenticity {
namespace {

const char* const kSigLength = "署名は 64 バイト（r||s）である必要があります";
const char* const kSigRange = "署名の値が範囲外です";
const char* const kNotPrivate = "P-256 の秘密鍵ではありません";

// PyLong_Type is a static object of the interpreter, so the pointer is wrapped as borrowed: the
// wrapper takes its own reference and gives that one back.
py::object int_type() { return py::reinterpret_borrow<py::object>((PyObject*)&PyLong_Type); }

// int.from_bytes(b, "big") for any object (the interpreter's errors).
py::object int_from_bytes(py::handle b) { return int_type().attr("from_bytes")(b, "big"); }

py::object int_from_view(std::string_view v) { return int_from_bytes(to_bytes(v)); }

// n.to_bytes(32, "big") with the interpreter's OverflowError.
std::string int_to_32(py::handle n) {
    // to_bytes raises OverflowError for a negative n and for one of 2**256 or more; smaller values
    // are padded with leading zeros, so n = 1 gives 31 zero bytes and 0x01.
    py::object b = n.attr("to_bytes")(32, "big");
    std::string_view v;
    bytes_view(b, v);
    // The view points into b's buffer, so the bytes are copied out before b is released on return.
    return std::string(v);
}

bool lt(py::handle a, py::handle b) { return compare(a, b, Py_LT); }
bool le(py::handle a, py::handle b) { return compare(a, b, Py_LE); }

// Both ends are excluded: 0 and n fail, 1 and n - 1 pass. The comparison is on Python integers, so
// a negative or oversized value needs no special case.
bool in_range(py::handle v, py::handle n) { return lt(py::int_(0), v) && lt(v, n); }

// Module functions as they stand now: ours natively, a replacement by call.
std::string module_b64d(Call& c, py::handle value, const char* what) {
    py::object fn = c.global("_b64d");
    if (is_own(fn, "_b64d")) return b64d(value, what);
    return bytes_of(call(fn, {value, py::str(what)}));
}

bool module_is_low_s(Call& c, std::string_view sig) {
    py::object fn = c.global("is_low_s");
    // With our own is_low_s a wrong length is answered here, as is_low_s_fn would answer it. A
    // 64-byte value still goes through the call, which compares s with the module's _P256_HALF_N
    // as it stands.
    if (is_own(fn, "is_low_s") && sig.size() != 64) return false;
    return truthy(call(fn, {to_bytes(sig)}));
}

std::string module_p1363_to_der(Call& c, std::string_view sig) {
    // There is no native shortcut: even our own function is called through the module, because it
    // reads _P256_N there and raises the range error that the verifier turns into false.
    return bytes_of(call(c.global("p1363_to_der"), {to_bytes(sig)}));
}

std::string module_canonical_bytes(Call& c, py::handle obj) {
    py::object fn = c.global("canonical_bytes");
    // A replaced _check_canonical also forces the call: the native canonical_bytes receives just
    // the object and a depth limit, with no Call through which to find the replacement.
    if (is_own(fn, "canonical_bytes") && is_own(c.global("_check_canonical"), "_check_canonical"))
        return canonical_bytes(obj, max_canonical_depth(c));
    return bytes_of(call(fn, {obj}));
}

py::object p1363_to_der_fn(Call& c) {
    std::string_view sig;
    // The length is settled before the split, so both substr calls below give exactly 32 bytes. A
    // value that is not readable as bytes gets the same length error.
    if (!bytes_view(c[0], sig) || sig.size() != 64) raise_value(kSigLength);
    py::object n = c.global("_P256_N");
    if (!in_range(int_from_view(sig.substr(0, 32)), n) || !in_range(int_from_view(sig.substr(32)), n))
        raise_value(kSigRange);
    return to_bytes(der_from_p1363(sig));
}

py::object der_to_p1363_fn(Call& c) {
    // der_bytes owns the buffer that view points into, so it is declared in the outer scope and
    // outlives the parsing. It is also what the library decoder receives in the fallback.
    py::object der_bytes;
    std::string_view view;
    if (bytes_view(c[0], view)) {
        der_bytes = py::reinterpret_borrow<py::object>(c[0]);
    } else {
        PyObject* b = PyObject_CallOneArg((PyObject*)&PyBytes_Type, c[0].ptr());
        if (b == nullptr) throw_current();
        der_bytes = py::reinterpret_steal<py::object>(b);
        bytes_view(der_bytes, view);
    }
    py::object r, s;
    DerInts ints;
    if (parse_der_signature(view, ints)) {
        // The parser gives magnitude and sign apart. Restoring the sign lets a negative r or s
        // fail in_range with the ordinary range error rather than an OverflowError from to_bytes.
        r = ints.r_negative ? -int_from_view(ints.r) : int_from_view(ints.r);
        s = ints.s_negative ? -int_from_view(ints.s) : int_from_view(ints.s);
    } else {
        // Not strict DER as we read it: the library decides, and its error
        // for a malformed value is the caller's to see.
        py::tuple rs = c.global("decode_dss_signature")(der_bytes);
        r = rs[0];
        s = rs[1];
    }
    py::object n = c.global("_P256_N");
    // This has to come before int_to_32: the P-256 order is below 2**256, so whatever passes fits
    // in 32 bytes and the result is 64 bytes long.
    if (!in_range(r, n) || !in_range(s, n)) raise_value(kSigRange);
    return to_bytes(int_to_32(r) + int_to_32(s));
}

py::object require_p256_private_fn(Call& c) {
    py::handle key = c[0];
    if (!is_p256_object(key, c.global("ec"), "EllipticCurvePrivateKey")) raise_value(kNotPrivate);
    return py::reinterpret_borrow<py::object>(key);
}

py::object to_low_s_fn(Call& c) {
    py::handle sig = c[0];
    Py_ssize_t n = PyObject_Size(sig.ptr());
    if (n < 0) throw_current();
    // Slicing by the sequence protocol leaves r untouched in the first 32 bytes; s is read from
    // what follows. In sign_record the input is the output of der_to_p1363.
    PyObject* r = PySequence_GetSlice(sig.ptr(), 0, 32);
    if (r == nullptr) throw_current();
    py::object r_part = py::reinterpret_steal<py::object>(r);
    PyObject* rest = PySequence_GetSlice(sig.ptr(), 32, n);
    if (rest == nullptr) throw_current();
    py::object s = int_from_bytes(py::reinterpret_steal<py::object>(rest));
    // For ECDSA, (r, s) and (r, n - s) verify alike, so the smaller s is chosen. With small
    // numbers, n = 13 and half 6: s = 9 becomes 4, while s = 6 equals the half and stays.
    if (!le(s, c.global("_P256_HALF_N"))) s = c.global("_P256_N") - s;
    return to_bytes(bytes_of(r_part) + int_to_32(s));
}

py::object is_low_s_fn(Call& c) {
    py::handle sig = c[0];
    Py_ssize_t n = PyObject_Size(sig.ptr());
    if (n < 0) throw_current();
    // A wrong length is an answer, not an error; an object without a length still raises.
    if (n != 64) return py::bool_(false);
    PyObject* rest = PySequence_GetSlice(sig.ptr(), 32, 64);
    if (rest == nullptr) throw_current();
    py::object s = int_from_bytes(py::reinterpret_steal<py::object>(rest));
    // There is no lower bound here: s = 0 counts as low. The verifier's next step, p1363_to_der,
    // is what refuses zero and values outside the group order.
    return py::bool_(le(s, c.global("_P256_HALF_N")));
}

py::object sig_is_high_s_fn(Call& c) {
    py::object raw = c[0].attr("get")("sig");
    std::string sig;
    try {
        sig = module_b64d(c, raw, "sig");
    } catch (py::error_already_set& e) {
        // A "sig" whose decoding fails with a value error is reported as not high-S, since there
        // is no s to judge. Other exceptions go on to the caller.
        if (!catch_value_error(e)) throw;
        return py::bool_(false);
    }
    py::object fn = c.global("is_low_s");
    bool low = is_own(fn, "is_low_s") ? is_low_s(sig) : truthy(call(fn, {to_bytes(sig)}));
    return py::bool_(!low);
}

py::object ecdsa_sha256(Call& c) {
    return c.global("ec").attr("ECDSA")(c.global("hashes").attr("SHA256")());
}

// Each stage is looked up in the module, so a replaced function takes effect. The key is checked
// before the record is read; the DER signature from the library then passes through der_to_p1363
// and to_low_s, in that order, because to_low_s works on the fixed-width form.
py::object sign_record_fn(Call& c) {
    py::handle record = c[0];
    py::object key = call(c.global("_require_p256_private"), {c[1]});
    py::dict body = signed_body(record);
    std::string message = module_canonical_bytes(c, body);
    // The message is passed unhashed: the ECDSA(SHA256) argument makes the library hash it, and
    // hashing here as well would sign a digest of a digest.
    py::object der = key.attr("sign")(to_bytes(message), ecdsa_sha256(c));
    py::object p1363 = call(c.global("der_to_p1363"), {der});
    py::object low = call(c.global("to_low_s"), {p1363});
    // A shallow copy of the body: no key is hashed or compared again.
    py::dict result = py::reinterpret_steal<py::dict>(PyDict_Copy(body.ptr()));
    if (!result) throw_current();
    // "sig" is added after the message was built, and to the copy, so the signature covers the
    // body alone and the caller's record is not changed.
    result["sig"] = py::str(b64_encode(bytes_of(low)));
    return std::move(result);
}

// Parsed keys for verify_record_signature, one per key.
KeyCache& object_keys() {
    // The cache is allocated once and not deleted, so no static destructor frees its keys while
    // the process is shutting down.
    static KeyCache* cache = new KeyCache();
    return *cache;
}

// The module's group order and its half, as they stand, equal the native ones.
bool native_constants(Call& c) {
    auto equals = [&](const char* name, const std::uint8_t* be) {
        return py_equal(c.global(name), int_from_view(std::string_view(reinterpret_cast<const char*>(be), 32)));
    };
    return equals("_P256_N", kP256N) && equals("_P256_HALF_N", kP256HalfN);
}

// The native verification bypasses these functions and constants, so it may run only while each of
// them is unreplaced. A further module function that the native route comes to stand in for must
// be added here, or its replacement would be ignored.
bool all_own(Call& c) {
    return native_constants(c) && is_own(c.global("_b64d"), "_b64d") && is_own(c.global("is_low_s"), "is_low_s") &&
           is_own(c.global("p1363_to_der"), "p1363_to_der") &&
           is_own(c.global("canonical_bytes"), "canonical_bytes") &&
           is_own(c.global("_check_canonical"), "_check_canonical");
}

// The native key of a library P-256 public key object, or null.
PublicKey native_key(Call& c, py::handle key) {
    if (!is_p256_object(key, c.global("ec"), "EllipticCurvePublicKey")) return nullptr;
    py::object serialization = c.global("serialization");
    py::object point = key.attr("public_bytes")(serialization.attr("Encoding").attr("X962"),
                                                serialization.attr("PublicFormat").attr("UncompressedPoint"));
    std::string_view p;
    // An uncompressed P-256 point is 65 bytes: the marker 0x04, then x and y of 32 bytes each.
    if (!bytes_view(point, p) || p.size() != 65) return nullptr;
    // The 26 prefix bytes and the 65 of the point make a 91-byte public key in DER, which is what
    // the cache is asked for.
    std::string der = std::string(reinterpret_cast<const char*>(kP256SpkiPrefix), 26) + std::string(p);
    KeyLoad status;
    // The status is not read: a null key is enough to send the caller to the library route.
    return object_keys().get(der, status);
}

// There are two routes to one answer: native when nothing is replaced and the key converts,
// otherwise step by step through the module and the key's own verify. Value errors on either route
// mean false; other errors, such as a broken key object, are raised.
py::object verify_record_signature_fn(Call& c) {
    py::handle record = c[0];
    py::handle public_key = c[1];
    try {
        if (all_own(c)) {
            if (PublicKey key = native_key(c, public_key)) {
                return py::bool_(verify_record_native(record, key.get(), max_canonical_depth(c)));
            }
        }
        py::object raw = record.attr("get")("sig");
        std::string sig = module_b64d(c, raw, "sig");
        if (!module_is_low_s(c, sig)) return py::bool_(false);
        std::string der = module_p1363_to_der(c, sig);
        py::dict body = signed_body(record);
        std::string message = module_canonical_bytes(c, body);
        // The temporaries made by to_bytes and ecdsa_sha256 live until the end of this full
        // expression, so their borrowed pointers stay valid throughout the call.
        PyObject* r = PyObject_CallMethod(public_key.ptr(), "verify", "OOO", to_bytes(der).ptr(),
                                          to_bytes(message).ptr(), ecdsa_sha256(c).ptr());
        if (r == nullptr) {
            // The library's InvalidSignature is not a ValueError, so the catch below would let it
            // through; it is turned into false here.
            if (PyErr_ExceptionMatches(c.global("InvalidSignature").ptr())) {
                PyErr_Clear();
                return py::bool_(false);
            }
            throw_current();
        }
        Py_DECREF(r);
        return py::bool_(true);
    } catch (py::error_already_set& e) {
        if (!catch_value_error(e)) throw;
        return py::bool_(false);
    }
}

}  // namespace

// Returns true only for a signature worth verifying and leaves the reason for a refusal in out.
// The low-S test precedes the range test, so an s above the half is recorded as high_s.
bool check_decoded_sig(bool decoded, SignedMessage& out) {
    if (!decoded) {
        out.sig64.clear();
        return false;
    }
    out.sig_decoded = true;
    if (!is_low_s(out.sig64)) {
        out.high_s = true;
        return false;
    }
    return p1363_in_range(out.sig64);
}

bool decode_record_sig(py::handle raw, SignedMessage& out) {
    bool decoded = true;
    try {
        out.sig64 = b64d(raw, "sig");
    } catch (py::error_already_set& e) {
        if (!catch_value_error(e)) throw;
        decoded = false;
    }
    return check_decoded_sig(decoded, out);
}

// usable is set last, after both the signature and the message bytes are ready. On an early return
// sig_decoded and high_s still tell how far the signature got.
SignedMessage prepare_signed_message(py::handle record, long max_depth) {
    SignedMessage out;
    if (!decode_record_sig(record.attr("get")("sig"), out)) return out;
    try {
        out.message = signed_message_bytes(record, max_depth);
    } catch (py::error_already_set& e) {
        if (!catch_value_error(e)) throw;
        return out;
    }
    out.usable = true;
    return out;
}

bool verify_record_native(py::handle record, EVP_PKEY* key, long max_depth) {
    SignedMessage prepared = prepare_signed_message(record, max_depth);
    if (!prepared.usable) return false;
    // The Python objects have been read by now; verification needs only C++ strings and the key,
    // so other threads may run. The caller must keep the key alive until this returns.
    py::gil_scoped_release release;
    return verify_p1363(key, prepared.message, prepared.sig64);
}

// The names bound here are the ones that c.global and is_own look up above, underscored helpers
// included, so a renamed function must be renamed in those lookups too.
void bind_signatures(py::module_ m) {
    Def(m, "p1363_to_der", p1363_to_der_fn).arg("sig", "bytes").returns("bytes")
        .doc("A 64-byte r||s ECDSA signature in DER form.")
        .bind();
    Def(m, "der_to_p1363", der_to_p1363_fn).arg("der", "bytes").returns("bytes")
        .doc("A DER ECDSA signature as 64-byte r||s.")
        .bind();
    Def(m, "_require_p256_private", require_p256_private_fn).arg("key", "Any").returns("ec.EllipticCurvePrivateKey").bind();
    Def(m, "to_low_s", to_low_s_fn).arg("sig", "bytes").returns("bytes")
        .doc("The r||s signature with s in its low form.")
        .bind();
    Def(m, "is_low_s", is_low_s_fn).arg("sig", "bytes").returns("bool")
        .doc("Whether an r||s signature has a low s.")
        .bind();
    Def(m, "_sig_is_high_s", sig_is_high_s_fn).arg("record", "Mapping[str, Any]").returns("bool").bind();
    Def(m, "sign_record", sign_record_fn)
        .arg("record", "Mapping[str, Any]")
        .arg("private_key", "ec.EllipticCurvePrivateKey")
        .returns("dict")
        .doc("A copy of the record signed with a P-256 private key, its \"sig\" in low-S r||s base64.")
        .bind();
    Def(m, "verify_record_signature", verify_record_signature_fn)
        .arg("record", "Mapping[str, Any]")
        .arg("public_key", "ec.EllipticCurvePublicKey")
        .returns("bool")
        .doc("Whether the record's \"sig\" is a valid low-S signature of its body by this public key.")
        .bind();
}

}  // namespace vantiro::authenticity
