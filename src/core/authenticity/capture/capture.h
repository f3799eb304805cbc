// Internal interface of the capture-record files: profiles, single-record
// verification, the device chain, the tables and the capture store.
#pragma once
#include "authenticity.h"
#include "native/signature_checks.h"
#include "py_boundary.h"

#include <memory>
#include <string_view>

#include <array>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>

namespace vantiro::authenticity::capture {

// An interned text for a fixed ASCII or UTF-8 literal (kept for the life of
// the process; the literals are few and fixed).
PyObject* key(const char* literal);
// The same for a string literal, looked up once per place of use.
#define K(literal)                                                                   \
    py::handle([]() -> PyObject* {                                                   \
        static PyObject* const interned = ::vantiro::authenticity::capture::key(literal); \
        return interned;                                                             \
    }())
// A new text from a UTF-8 literal.
py::str text(const char* utf8_literal);
// The concatenation of texts (each part is a str).
py::str concat(std::initializer_list<py::handle> parts);

// Membership and look-up in a capture record or one of its objects: the dict
// protocol of the object itself (a dict subclass's own __contains__ / get).
bool has(py::handle d, py::handle k);
py::object get(py::handle d, py::handle k);   // None when missing
// Both at once: whether the key is present, and its value (None when
// missing). One look-up for a plain dict; a subclass's own __contains__ and
// get otherwise, in that order.
struct Member {
    bool present = false;
    py::object value;
};
Member member(py::handle d, py::handle k);

inline bool is_text(py::handle v) { return PyUnicode_Check(v.ptr()); }
inline bool is_dict(py::handle v) { return PyDict_Check(v.ptr()); }
inline bool is_text_or_bytes(py::handle v) {
    return PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()) || PyByteArray_Check(v.ptr());
}
// `isinstance(v, collections.abc.Mapping)`.
bool is_mapping(py::handle v);

// The keys of `d` not in `allowed` (a container, see Names::lookup), as texts
// (a key that is not a text is shown by its repr), sorted by code point and
// joined by ", "; a null object when there are none.
py::object unlisted_keys(py::handle d, py::handle allowed);

// `pattern.match(v)` / `pattern.fullmatch(v)` is not None.
bool matches(py::handle pattern, py::handle v);
bool fullmatches(py::handle pattern, py::handle v);

// True when `pattern` is a compiled text pattern of `source` without flags:
// it then behaves exactly as the module's own load-time pattern.
bool is_compiled_pattern(py::handle pattern, const char* source);

// Module names read through the namespace of the running call, each looked
// up once per call of the outer function (a test may replace any of them).
enum Name : int {
    N_CAPTURE_PROFILE, N_CAPTURE_PROFILE_2, N_CAPTURE_PROFILE_3, N_ALG,
    N_KEY_PINNED_MATCH, N_KEY_PINNED_MISMATCH, N_KEY_UNPINNED,
    N_GPS_FIELDS, N_HEX16, N_HEX64, N_DECIMAL, N_PROJECT_ID,
    N_CAPTURE_FIELDS, N_BLACKBOARD_FIELDS, N_CAPTURE_FIELDS_2, N_BLACKBOARD_FIELDS_2,
    N_BB2_NULL_WHEN, N_BB2_STR_MAX,
    N_parse_iso, N_is_hex64, N_strict_captured_at, N_hex64_strict, N_real_date,
    N_capture_structure, N_capture_structure_2, N_capture_structure_3,
    N_record_sha256, N_spki_bytes, N_load_public_key, N_key_id, N_spki_der,
    N_verify_record_signature, N_sig_is_high_s, N_lookup_pinned,
    N_verify_capture, N_parse_record, N_CaptureVerification, N_MAX_CANONICAL_DEPTH,
    N_COUNT
};

class Names {
public:
    explicit Names(Call& c) : c_(c) {}
    Call& call() { return c_; }
    const py::object& get(Name n);
    // The names of a tuple constant as a set for membership tests (the tuple
    // itself when its items cannot form a set).
    const py::object& lookup(Name n);
    // True when the name is still the function this module bound under it.
    bool own(Name n);
    // `_HEX16`, `_HEX64`, `_DECIMAL` or `_PROJECT_ID` applied to `v` (a
    // match from the start, or over the whole text when `whole`): natively
    // while the name holds the pattern the module compiled, else through the
    // pattern engine.
    bool pattern_accepts(Name n, py::handle v, bool whole);
    long max_depth();

private:
    Call& c_;
    std::array<py::object, N_COUNT> values_{};
    std::array<py::object, N_COUNT> sets_{};
    std::array<signed char, N_COUNT> own_{};   // 0 unknown, 1 own, -1 replaced
    std::array<signed char, N_COUNT> own_pattern_{};
    long max_depth_ = 0;
    bool have_depth_ = false;
};

// `db.conn.execute(sql)`, or `db.conn.execute(sql, params)` when there are
// parameters.
py::object execute(py::handle db, const char* sql, py::tuple params = py::tuple());
// Runs `body`, a write of the store's own tables. When it fails and `db.conn`
// had no transaction open when it began, what it left pending is rolled back
// before the error passes on, so that a retry writes and commits afresh; a
// transaction the caller opened stays the caller's.
py::object rolled_back_on_failure(py::handle db, const std::function<py::object()>& body);

// ---------------------------------------------------------------------------
// Structure checks (profiles 1, 2 and 3).
// ---------------------------------------------------------------------------

// The tuple (problems, warnings) of `_capture_structure(record)` (which
// hands profiles 2 and 3 to whatever the namespace holds under their names),
// and of each profile's own rules.
py::object structure(Names& n, py::handle record);
py::object structure_1(Names& n, py::handle record);
py::object structure_2(Names& n, py::handle record);
py::object structure_3(Names& n, py::handle record);
// The findings of the record's structure check appended to two exact lists,
// as `_capture_structure(record)` would give them; true when it found a
// problem.
bool structure_into(Names& n, py::handle record, py::list& problems, py::list& warnings);

// ---------------------------------------------------------------------------
// Single capture-record verification.
// ---------------------------------------------------------------------------

// The fields of a CaptureVerification as the verification fills them. An
// empty (null) object is a field the verification left at its default.
struct Verification {
    py::object problems, warnings;   // lists supplied by the caller
    py::object sig_ok, key_status, original_ok, composite_ok, structure_ok;
    py::object device_key_id, seq, record_sha256, profile, project_id;
    // Native views of what the chain reads.
    bool sig_ok_b = false, structure_ok_b = false;
};

struct VerifyInput {
    py::handle record;
    py::handle original_sha256;    // None: not checked
    py::handle composite_sha256;
    bool composite_given = false;
    py::handle pinned;             // None: no pinned keys
};

// Device keys met during one call, each parsed and judged once: the loaded
// key (or why it did not load), its key id and whether its encoding is the
// standard one.
struct KeyInfo {
    PublicKey key;
    KeyLoad status = KeyLoad::ok;
    py::object kid;   // text
    bool standard = false;
};

// What a record's "device_pubkey_spki" value gives: its DER bytes (empty
// when the value did not decode), the parsed key, or the finding's text
// after "端末公開鍵: ".
struct DeviceKey {
    std::string der;
    KeyInfo* info = nullptr;   // set when the key loaded
    py::object failure;        // set when it did not
};

class KeyMemo {
public:
    KeyInfo& get(const std::string& der);
    // The device key of a "device_pubkey_spki" value (a text of the exact
    // type is looked up by its characters, before anything is decoded).
    const DeviceKey& device_key(py::handle spki_value);
    // Verification contexts of the calling thread.
    VerifyContexts& contexts() { return contexts_; }

private:
    DeviceKey decode(py::handle spki_value);

    std::unordered_map<std::string, KeyInfo> keys_;
    // Keyed by views of the texts kept in `texts_`.
    std::unordered_map<std::string_view, DeviceKey> by_text_;
    std::deque<std::string> texts_;
    DeviceKey scratch_;
    VerifyContexts contexts_;
};

// The signature check of one record, handed back by `verify` for the
// caller to run (on any thread) before `finish_deferred` words its outcome.
struct Deferred {
    bool pending = false;     // `verify` stopped before its signature step ended
    bool signature = false;   // the key loaded: the signature has an outcome to word
    bool high_s = false;      // the finding when the check fails
    SignatureCheck check;
};

// `_verify_capture` on the lists of `out` (which the caller provides).
// `keys` carries parsed keys across the records of one call. With
// `deferred`, a record checked with the module's own functions, without
// pinned keys or file hashes, stops before its signature is checked and
// leaves the check in `deferred` (nothing after it adds a finding then).
void verify(Names& n, const VerifyInput& in, Verification& out, KeyMemo& keys, Deferred* deferred = nullptr);
// The signature outcome and the record hash of a deferred check that ran.
void finish_deferred(Verification& out, const Deferred& deferred);

// `_verify_capture` as the module's function does it: a new
// CaptureVerification (the class in the namespace, built with no arguments)
// filled by `verify`.
py::object verify_to_record(Names& n, const VerifyInput& in);

}  // namespace vantiro::authenticity::capture
