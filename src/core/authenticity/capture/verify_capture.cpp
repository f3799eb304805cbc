// Verification of one capture record: structure for its profile, canonical
// form, the device key against its key id, the signature, the pinned key and
// the photo's file hashes, all gathered into one CaptureVerification.
#include "capture.h"

#include "vantiro/crypto.h"
#include "vantiro/errors.h"
#include "vantiro/fork_gate.h"
#include "vantiro/function.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"
#include "vantiro/record.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <optional>

namespace vantiro::authenticity::capture {
namespace {

// Checks a record in a fixed order of steps, storing values in a Verification and appending
// findings to Python lists. A finding does not stop the run, except for a record that is no dict
// or has no canonical form. Key and signature steps take a native route with memoized keys, or
// call whatever the module holds under the function names when one of them was replaced. The
// signature check can also be handed back through Deferred; the caller then has it run and passes
// the result to finish_deferred. new_record and fill_record join the working struct to the Python
// result object.
void append(py::handle list, py::handle item) {
    if (PyList_CheckExact(list.ptr())) {
        if (PyList_Append(list.ptr(), item.ptr()) < 0) throw_current();
    } else {
        py::reinterpret_borrow<py::object>(list).attr("append")(item);
    }
}

py::str error_text(const py::object& error) { return to_str(error); }

// `_lookup_pinned(pinned, kid)`.
py::object lookup_pinned(py::handle pinned, py::handle kid) {
    // None means that no pins were given, which later yields the unpinned status and no finding.
    if (pinned.is_none()) return py::none();
    // A single text or bytes value is taken as the one expected key whatever the key id says, so a
    // record from another device ends as a mismatch, not as unpinned.
    if (is_text_or_bytes(pinned)) return py::reinterpret_borrow<py::object>(pinned);
    // In a mapping a missing id gives None, so an unknown device is unpinned. A value of another
    // type falls through to None as well.
    if (is_mapping(pinned)) return py::reinterpret_borrow<py::object>(pinned).attr("get")(kid);
    return py::none();
}

// The canonical bytes of a record and of its signed message (the record
// without "sig"), when one walk wrote both; the hash is taken later.
struct RecordBytes {
    bool written = false;   // one walk wrote both
    // The two are used at different times: body is moved into the signature check, while whole
    // stays behind for the record hash.
    std::string whole, body;
};

// Shared by the native route, the Python route and finish_deferred, so a failed signature reads
// the same whichever of them reports it. Both texts go with a false sig_ok; they differ only in
// the cause they name.
const char* const kHighS = "署名値が正規形（low-S）ではありません（署名値が変形された可能性）";
const char* const kMismatch = "署名が一致しません（撮影記録の変更、または署名形式の不正）";

// A record's "sig" decoded for the check: strict base64, low-S and in range.
// Texts of the exact type are decoded here without the error objects that
// a refusal would carry (a refusal only answers false).
bool decode_sig(py::handle raw, SignedMessage& out) {
    // Subclasses of str and other types take the general decoder; the shortcut below reads the
    // string's memory directly and relies on the exact type.
    if (!PyUnicode_CheckExact(raw.ptr())) return decode_record_sig(raw, out);
    // For ASCII text one character is one byte, which is what makes the length below valid as a
    // byte count. Empty text is refused before decoding.
    if (!PyUnicode_IS_ASCII(raw.ptr()) || PyUnicode_GET_LENGTH(raw.ptr()) == 0) return false;
    std::string_view t(static_cast<const char*>(PyUnicode_DATA(raw.ptr())),
                       static_cast<std::size_t>(PyUnicode_GET_LENGTH(raw.ptr())));
    // The inner call fills out.sig64 before check_decoded_sig runs on the same struct, so the
    // check sees the decoded bytes.
    return check_decoded_sig(b64_decode_strict(t, out.sig64), out);
}

// The device key, the key id, the encoding and the signature, natively with
// one parsed key per distinct key (the module's own key and signature
// functions stand under their names). With `deferred` the signature check
// is prepared there instead of run.
void device_key_native(Names& n, py::handle record, py::handle spki_value, Verification& out, KeyMemo& keys,
                       const std::string*& device_der, RecordBytes& bytes, Deferred* deferred) {
    const DeviceKey& device = keys.device_key(spki_value);
    // Points into the memo's entry. For a value that is not plain ASCII text the entry is the
    // memo's scratch slot, which the next such lookup overwrites, so the pointer has to be used
    // before then.
    device_der = &device.der;
    // Without a usable key nothing can be checked against a signature: sig_ok is left unset, and
    // the record keeps its default of False.
    if (!device.info) {
        append(out.problems, concat({text("端末公開鍵: "), device.failure}));
        out.structure_ok_b = false;
        return;
    }
    KeyInfo& info = *device.info;
    // A wrong key id fails the structure verdict but does not end the step. The signature is still
    // checked with the key inside the record, so both findings can appear together.
    if (!compare(info.kid, out.device_key_id, Py_EQ)) {
        append(out.problems, text("device_key_id が端末公開鍵と一致しません"));
        out.structure_ok_b = false;
    }
    if (!info.standard) append(out.warnings, text("端末公開鍵(SPKI)が非正規の符号化です（非圧縮点の DER を推奨）"));
    SignedMessage sm;
    if (bytes.written) {
        // The signed message was already written during hashing, so only the signature needs
        // decoding. The body is moved out and must not be read afterwards.
        sm.usable = decode_sig(get(record, K("sig")), sm);
        if (sm.usable) sm.message = std::move(bytes.body);
    } else {
        sm = prepare_signed_message(record, n.max_depth());
    }
    // The key pointer is borrowed from the memo, so the KeyMemo has to outlive the pending check.
    // For an unusable signature no key is handed over, and finish_deferred counts a null key as a
    // failed check.
    if (deferred) {
        deferred->signature = true;
        deferred->high_s = sm.high_s;
        if (sm.usable) {
            deferred->check.key = info.key.get();
            deferred->check.message = std::move(sm.message);
            deferred->check.sig64 = std::move(sm.sig64);
        }
        return;
    }
    // Stays false when the signature could not be decoded, so such a record fails without a call
    // to the verifier. The GIL can be released because the key, message and signature are C++ data
    // at this point.
    bool ok = false;
    if (sm.usable) {
        py::gil_scoped_release nogil;
        ok = keys.contexts().verify(info.key.get(), sm.message, sm.sig64);
    }
    out.sig_ok = py::bool_(ok);
    out.sig_ok_b = ok;
    if (!ok) append(out.problems, text(sm.high_s ? kHighS : kMismatch));
}

// The same steps through whatever the namespace holds under the key and
// signature names.
void device_key_python(Names& n, py::handle record, py::handle spki_value, Verification& out,
                       py::object& device_spki) {
    py::object key;
    py::object failure;
    // Empty bytes stand for a key that could not be decoded, and pinned_key refuses to match them.
    // If decoding works and only loading fails, the decoded bytes remain for the comparison with
    // the pin.
    device_spki = py::bytes("", 0);
    try {
        device_spki = call(n.get(N_spki_bytes), {spki_value});
        key = call(n.get(N_load_public_key), {device_spki});
    } catch (py::error_already_set& e) {
        if (!catch_value_error(e, &failure)) throw;
        // The variable changes from the exception object to its text here; from then on, being set
        // means that the key was refused.
        failure = error_text(failure);
    }
    if (failure) {
        append(out.problems, concat({text("端末公開鍵: "), failure}));
        out.structure_ok_b = false;
        return;
    }
    if (compare(call(n.get(N_key_id), {device_spki}), out.device_key_id, Py_NE)) {
        append(out.problems, text("device_key_id が端末公開鍵と一致しません"));
        out.structure_ok_b = false;
    }
    if (compare(call(n.get(N_spki_der), {key}), device_spki, Py_NE))
        append(out.warnings, text("端末公開鍵(SPKI)が非正規の符号化です（非圧縮点の DER を推奨）"));
    // The function's own return value is kept for the result, while its truth value steers the
    // finding.
    out.sig_ok = call(n.get(N_verify_record_signature), {record, key});
    out.sig_ok_b = truthy(out.sig_ok);
    if (!out.sig_ok_b) {
        // Asked only after a failure, to choose between the two messages; it does not change the
        // verdict.
        bool high_s = truthy(call(n.get(N_sig_is_high_s), {record}));
        append(out.problems, text(high_s ? kHighS : kMismatch));
    }
}

// The native route merges these six functions into one step, so a replacement for even one of them
// would be bypassed. One foreign function therefore sends the whole step through Python.
bool native_keys(Names& n) {
    return n.own(N_spki_bytes) && n.own(N_load_public_key) && n.own(N_key_id) && n.own(N_spki_der) &&
           n.own(N_verify_record_signature) && n.own(N_sig_is_high_s);
}

// The SHA-256 of a bytes-like value as 64 lowercase hexadecimal characters.
py::str sha256_of_buffer(py::handle data) {
    Py_buffer view;
    // A simple request accepts contiguous memory only; other objects raise here. The held view
    // keeps the memory in place while the GIL is released, and the release below needs the GIL
    // again.
    if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) < 0) throw_current();
    Digest32 d;
    {
        py::gil_scoped_release nogil;
        NativeWork in_library;
        d = sha256(view.buf, static_cast<std::size_t>(view.len));
    }
    PyBuffer_Release(&view);
    return py::str(to_hex(d));
}

// Step 3: the values copied from the record.
void copy_fields(Names& n, py::handle record, Verification& out) {
    // Values of the wrong type become neutral ones, so the result keeps its declared types: a
    // device_key_id of 7 turns into "", and a seq of "7" into None.
    py::object kid = get(record, K("device_key_id"));
    out.device_key_id = is_text(kid) ? kid : py::object(text(""));
    py::object seq = get(record, K("seq"));
    out.seq = is_exact_int(seq) ? seq : py::none();
    py::object profile = get(record, K("profile"));
    out.profile = is_text(profile) ? profile : py::object(text(""));
    out.project_id = text("");
    // project_id is copied only under the second and third profile. A first-profile record that
    // carries one still reports "".
    if (compare(out.profile, n.get(N_CAPTURE_PROFILE_2), Py_EQ) ||
        compare(out.profile, n.get(N_CAPTURE_PROFILE_3), Py_EQ)) {
        py::object project_id = get(record, K("project_id"));
        if (is_text(project_id)) out.project_id = project_id;
    }
}

// Step 4: the record hash, or false after the finding of a record without
// canonical form. With the module's own functions the whole record and its
// signed message are written in one walk and the hash is left to the caller
// (`bytes.written`).
bool record_hash(Names& n, py::handle record, bool native, Verification& out, RecordBytes& bytes) {
    // The ways of hashing share one handler: a ValueError from them becomes a finding, other
    // errors pass through. After false, verify stops, so structure_ok and sig_ok keep their
    // default of False even when the structure showed no problem.
    try {
        // A replaced record_sha256 has precedence. In that case bytes.written stays false, and the
        // signed message is prepared separately later.
        if (!n.own(N_record_sha256)) {
            out.record_sha256 = call(n.get(N_record_sha256), {record});
            return true;
        }
        long depth = n.max_depth();
        // When the one-walk writer declines, the general hash below takes over; written stays
        // false, so whatever the buffers hold is not used.
        if (native && canonical_record_bytes(record, depth, bytes.whole, bytes.body)) {
            bytes.written = true;
            return true;
        }
        out.record_sha256 = py::str(record_sha256_hex(record, depth));
        return true;
    } catch (py::error_already_set& e) {
        py::object error;
        if (!catch_value_error(e, &error)) throw;
        append(out.problems, concat({text("正規化できない値が含まれています（"), error_text(error), text("）")}));
        return false;
    }
}

// Step 8: the pinned key for the record's key id.
void pinned_key(Names& n, const VerifyInput& in, Verification& out, const py::object& device_spki) {
    py::object pinned = n.own(N_lookup_pinned) ? lookup_pinned(in.pinned, out.device_key_id)
                                               : call(n.get(N_lookup_pinned), {in.pinned, out.device_key_id});
    // An unknown device is a status and not a problem, so no finding is added.
    if (pinned.is_none()) {
        out.key_status = n.get(N_KEY_UNPINNED);
        return;
    }
    py::object pinned_spki = py::bytes("", 0);
    try {
        if (n.own(N_spki_bytes)) {
            std::string b = spki_bytes(pinned);
            pinned_spki = py::bytes(b.data(), b.size());
        } else {
            pinned_spki = call(n.get(N_spki_bytes), {pinned});
        }
    } catch (py::error_already_set& e) {
        if (!catch_value_error(e)) throw;
        // A pin that cannot be decoded becomes empty bytes and so ends as a mismatch; treating it
        // as absent would turn a broken pin into a mere unpinned status.
        pinned_spki = py::bytes("", 0);
    }
    // The emptiness test matters when both sides failed to decode: b"" equals b"", and without the
    // test two unreadable keys would count as a match.
    if (truthy(device_spki) && compare(device_spki, pinned_spki, Py_EQ)) {
        out.key_status = n.get(N_KEY_PINNED_MATCH);
    } else {
        out.key_status = n.get(N_KEY_PINNED_MISMATCH);
        append(out.problems, text("登録済みの端末鍵と一致しません（別の鍵で署名された記録）"));
    }
}

// Steps 9 and 10: the original file and the blackboard composite.
void file_hashes(const VerifyInput& in, py::handle record, Verification& out) {
    // With no hash given, original_ok stays unset and the result shows None, meaning not compared.
    if (!in.original_sha256.is_none()) {
        bool same = compare(in.original_sha256, get(record, K("original_sha256")), Py_EQ);
        out.original_ok = py::bool_(same);
        if (!same) append(out.problems, text("原本が撮影記録の SHA-256 と一致しません"));
    }
    // A separate flag tells whether a composite was supplied. A record that names a composite
    // while none is supplied adds no finding and leaves composite_ok at None; a supplied composite
    // that the record does not mention is a failure.
    if (in.composite_given) {
        py::object recorded = get(record, K("composite_sha256"));
        if (recorded.is_none()) {
            out.composite_ok = py::bool_(false);
            append(out.problems, text("撮影記録には黒板合成画像がありません"));
        } else {
            bool same = compare(in.composite_sha256, recorded, Py_EQ);
            out.composite_ok = py::bool_(same);
            if (!same) append(out.problems, text("黒板合成画像が撮影記録の SHA-256 と一致しません"));
        }
    }
}

}  // namespace

// Keeps one entry per distinct DER, refused keys included, so a bad key seen twice costs one map
// lookup the second time. Callers hold pointers to the entries, so keys_ must be a container whose
// elements stay in place as it grows.
KeyInfo& KeyMemo::get(const std::string& der) {
    auto it = keys_.find(der);
    if (it != keys_.end()) return it->second;
    // Parsed keys are shared across calls: the same devices come back.
    static KeyCache* const parsed = new KeyCache;
    KeyInfo info;
    info.key = parsed->get(der, info.status);
    // The id and the encoding test exist only for a loaded key. standard turns false when encoding
    // the key again gives other bytes than those received.
    if (info.key) {
        info.kid = py::str(key_id_of(der));
        info.standard = standard_spki(info.key.get()) == der;
    }
    return keys_.emplace(der, std::move(info)).first->second;
}

// Sets either info or failure, never both. The failure text comes from the decoder when the value
// is no readable encoding, and from the load status when the bytes decode but are refused as a
// key.
DeviceKey KeyMemo::decode(py::handle spki_value) {
    DeviceKey out;
    try {
        out.der = spki_bytes(spki_value);
    } catch (py::error_already_set& e) {
        py::object failure;
        if (!catch_value_error(e, &failure)) throw;
        out.failure = error_text(failure);
        return out;
    }
    KeyInfo& info = get(out.der);
    if (info.key)
        out.info = &info;
    else
        out.failure = py::str(key_load_message(info.status));
    return out;
}

// Memoizes by the text itself, so a repeated key skips even the base64 decoding. Other values are
// decoded on each call into scratch_, and that reference holds only until the next such call.
const DeviceKey& KeyMemo::device_key(py::handle spki_value) {
    if (!PyUnicode_CheckExact(spki_value.ptr()) || !PyUnicode_IS_ASCII(spki_value.ptr())) {
        scratch_ = decode(spki_value);
        return scratch_;
    }
    std::string_view text(static_cast<const char*>(PyUnicode_DATA(spki_value.ptr())),
                          static_cast<std::size_t>(PyUnicode_GET_LENGTH(spki_value.ptr())));
    auto it = by_text_.find(text);
    if (it != by_text_.end()) return it->second;
    // Decoded before the text is stored, so an exception leaves the memo unchanged. A refusal with
    // a message is stored like a good key.
    DeviceKey found = decode(spki_value);
    // The map key is a view, so it must refer to the memo's own copy and not to the Python string,
    // which may be freed. This needs texts_ to leave its strings in place while growing.
    texts_.emplace_back(text);
    return by_text_.emplace(std::string_view(texts_.back()), std::move(found)).first->second;
}

// The problems and warnings lists must be set beforehand, as new_record does. Other fields are
// filled as their step is reached, and those left unset keep the result object's defaults. Sharing
// one KeyMemo across calls saves repeated key work; with deferred it must live until the check has
// run.
void verify(Names& n, const VerifyInput& in, Verification& out, KeyMemo& keys, Deferred* deferred) {
    py::handle record = in.record;
    // 1. Only a dictionary is verified.
    if (!is_dict(record)) {
        append(out.problems, text("撮影記録が JSON オブジェクトではありません"));
        return;
    }
    // 2. Structure of the record's profile: straight into the result's
    // lists when they are new plain lists, else copied over.
    bool structure_problems = false;
    if (n.own(N_capture_structure) && PyList_CheckExact(out.problems.ptr()) && PyList_CheckExact(out.warnings.ptr()) &&
        PyList_GET_SIZE(out.problems.ptr()) == 0 && PyList_GET_SIZE(out.warnings.ptr()) == 0) {
        py::list problems = py::reinterpret_borrow<py::list>(out.problems);
        py::list warnings = py::reinterpret_borrow<py::list>(out.warnings);
        structure_problems = structure_into(n, record, problems, warnings);
    } else {
        py::object found =
            n.own(N_capture_structure) ? structure(n, record) : call(n.get(N_capture_structure), {record});
        // A replacement function must return exactly two parts, problems and warnings. Only
        // problems count against the structure verdict; warnings are just passed on.
        py::list parts = unpack_exact(found, 2);
        for (py::handle p : parts[0]) {
            append(out.problems, p);
            structure_problems = true;
        }
        for (py::handle w : parts[1]) append(out.warnings, w);
    }

    // 3. Values copied from the record.
    copy_fields(n, record, out);

    // 4. The record hash; a record without canonical form ends here.
    bool native = native_keys(n);
    RecordBytes bytes;
    if (!record_hash(n, record, native, out, bytes)) return;
    // A check may be handed back only when nothing after the signature can
    // add a finding.
    if (deferred && !(native && bytes.written && n.own(N_lookup_pinned) && in.pinned.is_none() &&
                      in.original_sha256.is_none() && !in.composite_given))
        deferred = nullptr;

    // 5.-7. Structure verdict, device key, key id, encoding and signature.
    out.structure_ok_b = !structure_problems;
    // Stays false if the device key turns out to be unreadable, because the native step then
    // returns before it sets a verdict.
    out.sig_ok_b = false;
    py::object spki_value = get(record, K("device_pubkey_spki"));
    if (!truthy(spki_value)) spki_value = text("");
    py::object device_spki;
    if (native) {
        const std::string* der = nullptr;
        device_key_native(n, record, spki_value, out, keys, der, bytes, deferred);
        // This exit skips the remaining steps, so their results are settled here: structure_ok is
        // final, and without pins the status can only be unpinned. The full bytes move along
        // because the record hash is computed together with the check.
        if (deferred) {
            deferred->pending = true;
            deferred->check.whole = std::move(bytes.whole);
            out.structure_ok = py::bool_(out.structure_ok_b);
            out.key_status = n.get(N_KEY_UNPINNED);
            return;
        }
        // The pin comparison is the sole user of these bytes, so they are copied from the memo
        // only when pins were given.
        if (!in.pinned.is_none()) device_spki = py::bytes(der->data(), der->size());
    } else {
        device_key_python(n, record, spki_value, out, device_spki);
    }
    // Published after the key steps, since an unreadable key or a wrong key id clears
    // structure_ok_b as well.
    out.structure_ok = py::bool_(out.structure_ok_b);
    // Fills in the hash that record_hash left open; on its other routes the value is already set.
    if (bytes.written) out.record_sha256 = py::str(sha256_hex(bytes.whole));

    // 8. The pinned key for the record's key id.
    pinned_key(n, in, out, device_spki);
    // 9., 10. The original file and the blackboard composite.
    file_hashes(in, record, out);
}

// Expects the check to have been run, with hash and ok filled in. It completes the fields that
// verify left open, and the two together give the result of an undeferred call.
void finish_deferred(Verification& out, const Deferred& deferred) {
    const SignatureCheck& check = deferred.check;
    out.record_sha256 = py::str(to_hex(check.hash));
    // No signature was prepared because the device key was unreadable. That finding is already
    // listed, so only the hash was missing.
    if (!deferred.signature) return;
    bool ok = check.key != nullptr && check.ok;
    out.sig_ok = py::bool_(ok);
    out.sig_ok_b = ok;
    if (ok) return;
    // Allows a caller that keeps no list until there is a finding to put in it.
    if (!out.problems) out.problems = py::list();
    append(out.problems, text(deferred.high_s ? kHighS : kMismatch));
}

// The struct borrows the record's own lists, so findings appended during verification land in the
// result at once. That is why fill_record does not copy them.
py::object new_record(Names& n, Verification& v) {
    py::object record = call(n.get(N_CaptureVerification), {});
    v.problems = record.attr("problems");
    v.warnings = record.attr("warnings");
    return record;
}

void fill_record(py::handle record, const Verification& v) {
    // Unset values are skipped, which leaves the defaults of CaptureVerification for steps that
    // were not reached.
    auto set = [&](const char* name, const py::object& value) {
        if (value) py::setattr(record, key(name), value);
    };
    set("sig_ok", v.sig_ok);
    set("key_status", v.key_status);
    set("original_ok", v.original_ok);
    set("composite_ok", v.composite_ok);
    set("structure_ok", v.structure_ok);
    set("device_key_id", v.device_key_id);
    set("seq", v.seq);
    set("record_sha256", v.record_sha256);
    set("profile", v.profile);
    set("project_id", v.project_id);
}

py::object verify_to_record(Names& n, const VerifyInput& in) {
    Verification v;
    py::object record = new_record(n, v);
    KeyMemo keys;
    verify(n, in, v, keys);
    fill_record(record, v);
    return record;
}

namespace {

py::object record_ok(Call& c) {
    py::handle self = c[0];
    // Only a conflict with a pin fails here. An unpinned device passes when signature and
    // structure hold, so callers that require a known device must look at key_status themselves.
    bool ok = truthy(self.attr("sig_ok")) && truthy(self.attr("structure_ok")) &&
              compare(self.attr("key_status"), c.global("KEY_PINNED_MISMATCH"), Py_NE);
    return py::bool_(ok);
}

py::object all_ok(Call& c) {
    py::handle self = c[0];
    // Compares by identity with False, so None, meaning not compared, does not count against the
    // record. For example original_ok None with composite_ok True passes.
    bool ok = truthy(self.attr("record_ok")) && self.attr("original_ok").ptr() != Py_False &&
              self.attr("composite_ok").ptr() != Py_False;
    return py::bool_(ok);
}

py::object lookup_pinned_fn(Call& c) { return lookup_pinned(c[0], c[1]); }

py::object verify_capture_fn(Call& c) {
    Names n(c);
    VerifyInput in{c[0], c[1], c[2], truthy(c[3]), c[4]};
    return verify_to_record(n, in);
}

py::object verify_capture_record_fn(Call& c) {
    Names n(c);
    py::object record = py::reinterpret_borrow<py::object>(c[0]);
    if (is_text_or_bytes(record)) {
        try {
            record = n.own(N_parse_record) ? parse_record(c, record) : call(n.get(N_parse_record), {record});
        } catch (py::error_already_set& e) {
            py::object error;
            if (!catch_value_error(e, &error)) throw;
            // Unreadable text gives a normal result with one problem and default fields, not an
            // exception. The photo's files are not hashed in this case.
            Verification v;
            py::object result = new_record(n, v);
            append(v.problems, concat({text("撮影記録を読み取れません（"), error_text(error), text("）")}));
            return result;
        }
    }
    // None means that the file was not supplied, while empty bytes are hashed like other content
    // and can fail the comparison.
    py::object original = c[1].is_none() ? py::object(py::none()) : py::object(sha256_of_buffer(c[1]));
    py::object composite = c[2].is_none() ? py::object(py::none()) : py::object(sha256_of_buffer(c[2]));
    // The caller's mapping is never handed on: verify a plain copy.
    if (is_mapping(record)) record = py::reinterpret_borrow<py::object>((PyObject*)&PyDict_Type)(record);
    bool composite_given = !c[2].is_none();
    // Goes straight to the C++ verification while _verify_capture is the module's own; a
    // replacement is called with the same five values instead.
    if (n.own(N_verify_capture)) {
        VerifyInput in{record, original, composite, composite_given, c[3]};
        return verify_to_record(n, in);
    }
    return call(n.get(N_verify_capture), {record, original, composite, py::bool_(composite_given), c[3]});
}

}  // namespace
}  // namespace vantiro::authenticity::capture

namespace vantiro::authenticity {

// KEY_UNPINNED must already be in the module, since it is the default status. The two properties
// are added to the options before make_record reads them.
void bind_capture_verification(py::module_ m) {
    RecordOptions options = module_record_options(m);
    py::object list_t = list_type();
    add_property(options, m, "CaptureVerification", "record_ok", capture::record_ok, "bool",
                 "Whether the record itself holds: structure and signature sound, device key not in conflict.");
    add_property(options, m, "CaptureVerification", "ok", capture::all_ok, "bool",
                 "Whether the record holds and neither of the photo's files contradicts it.");
    py::str empty("");
    // The two lists have a factory instead of a default value, so each result gets lists of its
    // own; a shared one would carry findings from one record to the next. The False defaults make
    // a verification that stops early count as failed.
    m.attr("CaptureVerification") =
        make_record(m, "CaptureVerification",
                    {{"sig_ok", "bool", py::bool_(false), {}},
                     {"key_status", "str", m.attr("KEY_UNPINNED"), {}},
                     {"original_ok", "Optional[bool]", py::none(), {}},
                     {"composite_ok", "Optional[bool]", py::none(), {}},
                     {"problems", "list[str]", std::nullopt, list_t},
                     {"warnings", "list[str]", std::nullopt, list_t},
                     {"structure_ok", "bool", py::bool_(false), {}},
                     {"device_key_id", "str", empty, {}},
                     {"seq", "Optional[int]", py::none(), {}},
                     {"record_sha256", "str", empty, {}},
                     {"profile", "str", empty, {}},
                     {"project_id", "str", empty, {}}},
                    options);
}

void bind_capture_verify(py::module_ m) {
    Def(m, "_lookup_pinned", capture::lookup_pinned_fn)
        .arg("pinned", "Any")
        .arg("kid", "str")
        .returns("Optional[Any]")
        .bind();
    // Takes finished hashes. composite_sha256 is compared only when composite_given is true, so a
    // hash passed without the flag has no effect.
    Def(m, "_verify_capture", capture::verify_capture_fn)
        .arg("record", "Any")
        .arg("original_sha256", "Optional[str]", py::none())
        .arg("composite_sha256", "Optional[str]", py::none())
        .arg("composite_given", "bool", py::bool_(false))
        .arg("pinned", "Any", py::none())
        .returns("CaptureVerification")
        .bind();
    // Takes the file contents and derives the hashes and the composite flag itself, and it also
    // accepts the record as unparsed text or bytes.
    Def(m, "verify_capture_record", capture::verify_capture_record_fn)
        .arg("record", "Any")
        .arg("original_bytes", "Optional[bytes]", py::none())
        .arg("composite_bytes", "Optional[bytes]", py::none())
        .arg("pinned", "Any", py::none())
        .returns("CaptureVerification")
        .doc("Verifies one capture record: its structure, signature, device key and the photo's hashes.")
        .bind();
}

}  // namespace vantiro::authenticity
