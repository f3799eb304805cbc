// The authenticity module: signed capture records, PC keys and the import
// ledger, and the verification reports, all in one module namespace.
//
// This header is the module's internal C++ interface. It holds
//  - the hooks that the module body calls, in binding order, for each group
//    of names (one concern per file);
//  - the native building blocks that several concerns share: canonical JSON,
//    record hashes, strict base64, key ids, public-key parsing, the r||s/DER
//    conversions, low-S and signature verification, and the field checks.
//
// Conventions of the native helpers:
//  - Functions taking py::handle need the GIL. Functions taking only
//    std::string_view / bytes and EVP_PKEY are plain C++ and may run with the
//    GIL released (see the note on each).
//  - Helpers that refuse with a Python error raise the exact ValueError texts
//    of the Python-facing functions, so callers may catch
//    py::error_already_set and test it with catch_value_error (py_boundary.h)
//    exactly as the Python functions would see it.
//  - Module-level constants are read from the module namespace at call time
//    by the Python-facing functions; hot native loops may take them as
//    arguments (read once per call) instead.
#pragma once
#include <pybind11/pybind11.h>

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vantiro/function.h"

// Plain C++ cores (no Python): ISO instants, r||s and DER signatures,
// public keys, KeyCache, key ids, strict base64.
#include "native/iso_time.h"
#include "native/p256.h"
#include "native/strict_b64.h"

namespace vantiro::authenticity {
namespace py = pybind11;

// ---------------------------------------------------------------------------
// Module body pieces, in the order the module body runs them.
// ---------------------------------------------------------------------------

// Capture records: set-up, canonical JSON, keys, signatures, field checks.
void bind_imports(py::module_ m);              // library names, hashing, paths, integrity, Database, Photo
void bind_progress(py::module_ m);             // Progress
void bind_profile_constants(py::module_ m);    // CAPTURE_PROFILE.._3, CAPTURE_PROFILES, ALG, KEY_* statuses
void bind_clock_tolerance(py::module_ m);      // CLOCK_TOLERANCE
void bind_p256_constants(py::module_ m);       // _P256_N, _P256_HALF_N
void bind_gps_fields(py::module_ m);           // _GPS_FIELDS
void bind_patterns(py::module_ m);             // _HEX64, _HEX16, _ISO_OFFSET, _CAPTURED_AT_2, _DECIMAL, _DATE, _PROJECT_ID
void bind_severity_suspect(py::module_ m);     // _SUSPECT
void bind_severity_note(py::module_ m);        // _NOTE
void bind_error_class(py::module_ m);          // AuthenticityError
void bind_canonical(py::module_ m);            // _now_iso, _MAX_CANONICAL_DEPTH, _check_canonical, canonical_bytes,
                                               // canonical_text, record_sha256, parse_record
void bind_keys(py::module_ m);                 // _b64d, _spki_bytes, spki_der, key_id, load_public_key
void bind_signatures(py::module_ m);           // p1363_to_der .. verify_record_signature
void bind_lenient_field_checks(py::module_ m); // _parse_iso, _is_hex64
void bind_strict_field_checks(py::module_ m);  // _strict_captured_at, _hex64_strict, _real_date

// Capture records: profiles, verification, tables, store, chains. Each hook
// binds exactly the names listed, in this order.
void bind_capture_fields(py::module_ m);       // _CAPTURE_FIELDS, _BLACKBOARD_FIELDS (before _GPS_FIELDS)
void bind_capture_fields_2(py::module_ m);     // _CAPTURE_FIELDS_2, _BLACKBOARD_FIELDS_2, _BB2_NULL_WHEN, _BB2_STR_MAX
void bind_store_constants(py::module_ m);      // _DDL, REJECTION_TEXT_MAX (after the severities)
void bind_capture_verification(py::module_ m); // CaptureVerification
void bind_capture_structure(py::module_ m);    // _capture_structure
void bind_capture_structure_2_3(py::module_ m);// _capture_structure_2, _capture_structure_3
void bind_capture_verify(py::module_ m);       // _lookup_pinned, _verify_capture, verify_capture_record
void bind_chain(py::module_ m);                // DeviceChain, ChainVerification, verify_capture_chain
void bind_tables(py::module_ m);               // ensure_schema, pinned_devices, list_devices, pin_device, get_capture_record
void bind_store(py::module_ m);                // store_capture_record, record_capture_rejection, capture_rejections,
                                               // _abs_attr, _camera_composite_sha256

// PC keys and import ledger, in this order.
void bind_key_files(py::module_ m);            // ctypes, DESKTOP_KEY_FILE .. _CREATED_KIDS, _Blob, _keys_dir,
                                               // desktop_key_path, _is_wrapped_name, desktop_key_files, _stamp,
                                               // _mark_created, _dpapi_available, _dpapi, _in
void bind_key_loading(py::module_ m);          // _KEY_LOCK, _KEY_CACHE, load_desktop_key, desktop_key_id, _key_state,
                                               // _load_wrapped_key, _load_plain_key, _wrap_to_file,
                                               // _open_wrapped_key, _read_desktop_key, _same_key
void bind_key_registry(py::module_ m);         // KEY_ENDORSE_PROFILE, _META_DESKTOP_KEYS, _META_KEY_ENDORSEMENTS,
                                               // _desktop_keys, _register_desktop_key, _endorsements,
                                               // _endorse_known_keys, _anchored_keys
void bind_import_ledger(py::module_ m);        // IMPORT_PROFILE, BASIS_IMPORT, BASIS_BACKFILL, _META_LEDGER_HEAD,
                                               // _norm_rel, _begin, _event_seq_for_photo, _append_event,
                                               // record_import, import_ledger_key, append_import_record
void bind_backfill(py::module_ m);             // backfill, _photo_ids_with_events

// ---------------------------------------------------------------------------
// Shared values.
// ---------------------------------------------------------------------------

// The nesting limit the module binds as _MAX_CANONICAL_DEPTH at load. The
// Python-facing functions read the module attribute at each call.
constexpr long kMaxCanonicalDepth = 64;

// int(_MAX_CANONICAL_DEPTH) as it stands now in the module namespace.
long max_canonical_depth(Call& c);

// Findings of the import-ledger event's structure check about the values
// that the ledger's writer takes from its caller; the writer refuses with
// them what the check would flag.
inline constexpr char kFileRelNotText[] = "file_rel が文字列ではありません";
inline constexpr char kShaNotHex[] = "sha256 が64桁の16進小文字ではありません";
inline constexpr char kCompositeNotHex[] = "composite_sha256 が64桁の16進小文字ではありません";
inline constexpr char kBasisOther[] = "basis が import / backfill ではありません";

// ---------------------------------------------------------------------------
// Canonical JSON and record hashes (GIL held).
// ---------------------------------------------------------------------------

// canonical_bytes(obj): check from "$" at depth 0, then write. Raises the
// check's ValueError. The value is only read, and each part of it once.
std::string canonical_bytes(py::handle obj, long max_depth);

// The value `obj`, found at `depth` below the top and named `where`, read
// once into a copy of exact types (str, int, list, dict; None, True, False)
// that the record reader would give back as it is; raises the check's
// ValueError (a member name repeated once names are plain texts included).
py::object canonical_copy(py::handle obj, py::handle where, long long depth, long max_depth);

// The canonical bytes of a plain dict record whose keys are all texts of
// the exact type, and of its signed message (the record without "sig"),
// written in one walk that runs no code of the record. False, with nothing
// raised, for any other record or any value the canonical form refuses: the
// caller then takes canonical_bytes / record_sha256_hex, which word it.
bool canonical_record_bytes(py::handle record, long max_depth, std::string& whole, std::string& body);

// The signed body of a record: a new dict of every (key, value) of
// record.items() in order, except the key equal to "sig". Errors of
// record.items() and of the key comparisons pass.
py::dict signed_body(py::handle record);

// Canonical bytes of the signed message of a record: canonical_bytes of its
// signed body. The check's ValueError is raised as such.
std::string signed_message_bytes(py::handle record, long max_depth);

// record_sha256(record): SHA-256 hex (64 lowercase) of the canonical bytes of
// dict(record). dict()'s TypeError and the check's ValueError pass unchanged.
std::string record_sha256_hex(py::handle record, long max_depth);

// parse_record(text) with the module's `json` (read from the namespace of
// the call): a new dict, or the exact ValueError / TypeError.
// Member names met while reading the records of one call, one text object
// per distinct name (the texts are interned, as the module's own names are).
struct MemberNames {
    std::unordered_map<std::string_view, py::object> by_text;
    std::deque<std::string> texts;   // what the views of `by_text` look at
};

// `own_json` (when given) remembers across calls whether the module's
// `json` is the interpreter's own (-1: not known yet); `names` (when given)
// shares member names across calls.
py::object parse_record(Call& c, py::handle text, int* own_json = nullptr, MemberNames* names = nullptr);

// ---------------------------------------------------------------------------
// Strict base64 and key ids.
// ---------------------------------------------------------------------------

// The strict decoder and the encoder themselves are plain C++ in
// native/strict_b64.h; these are their Python-facing forms.

// _b64d(value, what): the decoded bytes, or ValueError
// what + " がありません" / what + " が標準 base64 ではありません".
std::string b64d(py::handle value, const std::string& what);

// _spki_bytes(spki): bytes / bytearray (or subtypes) as they are, anything
// else through b64d(spki, "公開鍵(SPKI)").
std::string spki_bytes(py::handle spki);

// ---------------------------------------------------------------------------
// Native public keys (plain C++ unless noted).
// ---------------------------------------------------------------------------

// Parsing, the standard SPKI, key ids and the shared KeyCache of parsed keys
// are plain C++ in native/p256.h.

// A native key from a cryptography-library P-256 public key object (GIL
// held; its own errors pass). Null when the object is not a P-256 key.
PublicKey public_key_from_object(py::handle key);

// ---------------------------------------------------------------------------
// r||s signatures (plain C++).
// ---------------------------------------------------------------------------

// Range, low-S, the r||s / DER conversions and the verification itself are
// plain C++ in native/p256.h.

// What verify_record_signature and _sig_is_high_s need of a record's "sig"
// and signed message, gathered with the GIL held so that the signature work
// can then run without it.
struct SignedMessage {
    bool sig_decoded = false;   // "sig" passed _b64d
    bool high_s = false;        // _sig_is_high_s(record) (decoded and not low-S)
    bool usable = false;        // low-S, in range, and the message is canonical
    std::string sig64;          // decoded "sig" (when sig_decoded)
    std::string message;        // canonical bytes without "sig" (when usable)
};

// The signature steps on a record's "sig" value `raw`: strict base64
// decoding, then low-S, then range. Fills sig64, sig_decoded and high_s;
// true when the signature may be verified (the caller then supplies the
// message). A refusal of the decoding is no error.
bool decode_record_sig(py::handle raw, SignedMessage& out);
// The steps after the decoding, which `decoded` tells the outcome of: sig64
// cleared on a refusal; else sig_decoded set, then low-S, then range.
bool check_decoded_sig(bool decoded, SignedMessage& out);

// Reads record.get("sig") and record.items() (their errors pass unchanged,
// as in verify_record_signature), decodes strictly, tests low-S and range,
// and builds the canonical message. ValueErrors of the canonical form make
// the result not usable; no ValueError escapes.
SignedMessage prepare_signed_message(py::handle record, long max_depth);

// verify_record_signature(record, key) for a natively parsed key: false for
// everything the Python function answers false for. The verification itself
// runs with the GIL released.
bool verify_record_native(py::handle record, EVP_PKEY* key, long max_depth);

// ---------------------------------------------------------------------------
// Field checks.
// ---------------------------------------------------------------------------

// Instants (native/iso_time.h) may be negative down to the offset bound;
// differences of two instants never overflow.
constexpr Instant kMicrosPerSecond = 1000000;

// _parse_iso as an instant: nullopt exactly when _parse_iso gives none.
// Plain C++ over the UTF-8 text.
std::optional<Instant> parse_iso_instant(std::string_view utf8);
// The same for any Python value (GIL held): nullopt for non-text values.
std::optional<Instant> parse_iso_instant(py::handle value);
// Instant of an offset-aware datetime (GIL held); TypeError for naive ones.
Instant datetime_instant(py::handle aware_datetime);

// _is_hex64 / _hex64_strict / _strict_captured_at as native predicates over a
// Python value (GIL held); they agree with the module's load-time patterns.
bool is_hex64(py::handle v);
bool hex64_strict(py::handle v);
bool strict_captured_at(py::handle v);
// _real_date over text (the pattern engine's TypeError for other values is
// the Python function's business; this returns false for them).
bool real_date(py::handle v);

}  // namespace vantiro::authenticity
