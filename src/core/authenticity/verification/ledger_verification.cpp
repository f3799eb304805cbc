// Re-examination of the whole import ledger: every row read strictly, its
// hash recomputed, its structure, photo-id column, signature and hash link
// checked, then the gaps, the tail against the ledger head kept in meta, the
// keys used and the photos deleted after import.
//
// The work runs in three passes over the rows, all on the calling thread:
// reading (strict parse, record hash, structure, the signed message), the
// signature search (native, with the interpreter's lock released), and the
// findings in row order. Each public key is parsed once per call, and the key
// that verified the previous event is tried first.
#include "verification.h"

#include "native/flat_json.h"
#include "native/key_ring.h"
#include "vantiro/crypto.h"
#include "vantiro/imports.h"
#include "vantiro/record.h"

#include <optional>
#include <unordered_map>
#include <vector>

namespace vantiro::authenticity::verification {

// None and other false values give an empty text; the rest goes through str first.
// "2024-01-02T03:04:05" becomes "2024-01-02 03:04:05".
py::str fmt_ts(py::handle value) {
    if (value.is_none() || !truthy(value)) return text("");
    py::object s = to_str(value);
    PyObject* r = PyUnicode_Replace(s.ptr(), text("T").ptr(), text(" ").ptr(), -1);
    if (r == nullptr) throw_current();
    return py::reinterpret_steal<py::str>(r);
}

namespace {



// The limit counts over all gaps of one run together, not for each gap.
constexpr std::size_t kMaxListedDeleted = 1000000;

// The single finding of a row that could not be parsed or hashed; findings() adds no hash,
// structure, signature or link finding to it.
const char* const kUnreadable = "記録を読み取れません（書き換えまたは破損の可能性）";

// ---------------------------------------------------------------------------
// LedgerVerification
// ---------------------------------------------------------------------------

py::object ledger_ok(Call& c) {
    // Warnings do not count against the ledger. Unanchored events do, though they are not in
    // `bad`, because unanchored_text() adds a problem whenever there is one.
    return py::bool_(length(c[0].attr("problems")) == 0 && length(c[0].attr("bad")) == 0);
}

py::object ledger_summary(Call& c) {
    py::handle self = c[0];
    // An event counts once however many findings it has, since `bad` holds one entry per seq: 2
    // problems and 3 bad events give 5.
    std::size_t n = length(self.attr("problems")) + length(self.attr("bad"));
    py::object state = n == 0 ? py::object(text("正常")) : py::object(concat({text("異常 "), dec(static_cast<long long>(n)), text(" 件")}));
    py::object head_seq = self.attr("head_seq");
    py::object latest = text("");
    // An empty ledger has head_seq 0, which is false, so the part about the newest record is left
    // out.
    if (truthy(head_seq)) {
        py::object h = steal(PySequence_GetSlice(to_str(self.attr("head_sha256")).ptr(), 0, 16));
        latest = concat({text("・最新 "), to_str(head_seq), text(" 番 "), h});
    }
    return concat({text("記録 "), to_str(self.attr("count")), text(" 件・"), state, latest});
}

void bind_ledger_record(py::module_ m) {
    // The properties have to be in `options` before make_record is called with it.
    RecordOptions options = module_record_options(m);
    add_property(options, m, "LedgerVerification", "ok", ledger_ok, "bool",
                 "True when there are no problems and no bad events.");
    add_property(options, m, "LedgerVerification", "summary", ledger_summary, "str",
                 "One line: record count, state and the newest record.");
    // List and dict fields get a type to call instead of a default value, so that results do not
    // share containers; LedgerRun fills them in place.
    py::object list_t = list_type();
    py::object dict_t = dict_type();
    py::str empty("");
    m.attr("LedgerVerification") =
        make_record(m, "LedgerVerification",
                    {{"count", "int", py::int_(0), {}},
                     {"head_seq", "int", py::int_(0), {}},
                     {"head_sha256", "str", empty, {}},
                     {"problems", "list[str]", std::nullopt, list_t},
                     {"bad", "dict[int, list[str]]", std::nullopt, dict_t},
                     {"breaks", "list[int]", std::nullopt, list_t},
                     {"deleted_seqs", "list[int]", std::nullopt, list_t},
                     {"events", "dict[int, dict]", std::nullopt, dict_t},
                     {"by_photo", "dict[int, list[int]]", std::nullopt, dict_t},
                     {"orphans", "list[tuple[int, str]]", std::nullopt, list_t},
                     {"key_usage", "dict[str, int]", std::nullopt, dict_t},
                     {"unanchored", "dict[int, str]", std::nullopt, dict_t},
                     {"endorsed_since", "dict[str, str]", std::nullopt, dict_t},
                     {"current_key_id", "str", empty, {}},
                     {"warnings", "list[str]", std::nullopt, list_t}},
                    options);
}

// ---------------------------------------------------------------------------
// Structure of one event
// ---------------------------------------------------------------------------

// The names the structure check reads, looked up once per call.
struct StructureNames {
    py::object fields, optional, profile, basis_import, basis_backfill, is_hex64, parse_iso;
    // True while the module's names still lead to the native functions; hex64() and iso() then
    // skip the Python call.
    bool own_hex = false, own_iso = false;

    explicit StructureNames(Call& c)
        : fields(c.global("_IMPORT_FIELDS")),
          optional(c.global("_IMPORT_OPTIONAL")),
          profile(c.global("IMPORT_PROFILE")),
          basis_import(c.global("BASIS_IMPORT")),
          basis_backfill(c.global("BASIS_BACKFILL")),
          is_hex64(c.global("_is_hex64")),
          parse_iso(c.global("_parse_iso")) {
        own_hex = is_own(is_hex64, "_is_hex64");
        own_iso = is_own(parse_iso, "_parse_iso");
    }
    bool hex64(py::handle v) const { return own_hex ? authenticity::is_hex64(v) : truthy(call(is_hex64, {v})); }
    // A replacement counts as having parsed the value unless it returns None, so other false
    // results still pass.
    bool iso(py::handle v) const {
        return own_iso ? parse_iso_instant(v).has_value() : !call(parse_iso, {v}).is_none();
    }
};

// An error during the comparison is thrown and not taken for "absent".
bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw_current();
    return r == 1;
}

// Collects findings in a fixed order without stopping at the first, so one event can give several.
// The values of prev_event_sha256 and sig are not judged here, only their presence; the link and
// signature checks use them later.
py::list import_structure(const StructureNames& n, py::handle ev, py::handle row_seq) {
    py::list out;
    auto add = [&](py::handle t) { append(out, t); };
    // 1. Required keys.
    for (py::handle k : n.fields)
        if (!has(ev, k)) add(concat({text("必須項目「"), to_str(k), text("」がありません")}));
    // 2. Keys outside the format.
    py::list extra;
    for (py::handle k : py::iter(py::reinterpret_borrow<py::object>(ev))) {
        if (!contains(n.fields, k) && !contains(n.optional, k)) append(extra, k);
    }
    if (length(extra) > 0) {
        // Sorted, so the message does not depend on the order of the keys in the event.
        if (PyList_Sort(extra.ptr()) < 0) throw_current();
        add(concat({text("仕様外の項目があります: "), join(", ", extra)}));
    }
    // 3 .. 10.
    if (has(ev, K("composite_sha256")) && !n.hex64(get(ev, K("composite_sha256")))) add(text(kCompositeNotHex));
    if (!py_equal(get(ev, K("profile")), n.profile))
        add(concat({text("profile が "), to_str(n.profile), text(" ではありません")}));
    py::object seq = get(ev, K("seq"));
    // The exact-integer test is needed beside the comparison because Python holds 1, 1.0 and True
    // equal.
    if (!is_exact_int(seq) || !py_equal(seq, row_seq)) add(text("記録内の連番が行の連番と一致しません"));
    if (!is_exact_int(get(ev, K("photo_id")))) add(text("photo_id が整数ではありません"));
    if (!PyUnicode_Check(get(ev, K("file_rel")).ptr())) add(text(kFileRelNotText));
    if (!n.hex64(get(ev, K("sha256")))) add(text(kShaNotHex));
    if (!n.iso(get(ev, K("imported_at")))) add(text("imported_at が時差付きの ISO-8601 ではありません"));
    py::object basis = get(ev, K("basis"));
    if (!py_equal(basis, n.basis_import) && !py_equal(basis, n.basis_backfill)) add(text(kBasisOther));
    return out;
}

// Looks the names up on every call, whereas read_rows() shares one StructureNames over all rows.
py::object import_structure_fn(Call& c) {
    StructureNames n(c);
    return import_structure(n, c[0], c[1]);
}

py::object fmt_ts_fn(Call& c) { return fmt_ts(c[0]); }

// ---------------------------------------------------------------------------
// verify_ledger
// ---------------------------------------------------------------------------

// One row as the reading pass leaves it.
struct Row {
    py::object seq;          // int(row["seq"])
    py::object photo_col;    // row["photo_id"]
    py::str stored;          // event_sha256 as text, "" when null or empty
    py::object ev;           // null when unreadable
    // Made in the reading pass; findings() compares it with `stored` and then uses it as the hash
    // the next row must link to.
    py::str recomputed;
    py::list structure;
    // The signature: its message and r||s value, prepared once.
    KeyRing::Signed sig;
    // At most one of the two is set, since the weak keys are tried only when no trusted key
    // verifies. After check_signatures() they index trusted_ids_ and weak_ids_.
    long trusted = -1, weak = -1;   // positions in the key ring, -1 none
    bool checked_in_python = false;
};

bool is_os_error(py::error_already_set& e) { return e.matches(PyExc_OSError); }

// A row's seq is int() of its column, a Python integer of any size: a REAL
// seq in a table rebuilt without its key converts to one far beyond 64 bits,
// which is a finding like any other. Seqs are compared and counted natively
// while they fit in 64 bits, and as Python integers beyond.
class Seq {
public:
    explicit Seq(py::object value) : value_(std::move(value)) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(value_.ptr(), &overflow);
        // An overflow also returns -1 but sets no error, so it passes here and is noted in fits_;
        // n_ then has no meaning.
        if (n == -1 && PyErr_Occurred()) throw_current();
        fits_ = overflow == 0;
        n_ = n;
    }
    explicit Seq(long long n) : value_(py::int_(n)), n_(n), fits_(true) {}

    const py::object& value() const { return value_; }
    // The builtin reports overflow where plain addition would be undefined: 9223372036854775807
    // plus 1 goes on as a Python integer. A large value that comes back into range is counted
    // natively again.
    Seq plus(long long d) const {
        long long r = 0;
        if (fits_ && !__builtin_add_overflow(n_, d, &r)) return Seq(r);
        return Seq(steal(PyNumber_Add(value_.ptr(), py::int_(d).ptr())));
    }
    // -1, 0 or 1 as this seq is below, equal to or above `o`.
    int cmp(const Seq& o) const {
        // The difference of two comparisons gives the sign without the overflow that n_ - o.n_
        // could run into.
        if (fits_ && o.fits_) return (n_ > o.n_) - (n_ < o.n_);
        if (compare(value_, o.value_, Py_LT)) return -1;
        return compare(value_, o.value_, Py_EQ) ? 0 : 1;
    }
    py::str text() const { return fits_ ? dec(n_) : to_str(value_); }

private:
    py::object value_;
    long long n_ = 0;
    bool fits_ = false;
};

// The fast path of the reading pass for an event stored as a flat canonical
// object (the form the import ledger writes): the dict the strict reader
// would give, built from one scan of the text; and, when the text is its own
// canonical form, its hash and signed message taken from the text itself.
class FastEvents {
public:
    // Builds the event; false when the text is of another shape (the caller
    // then uses the strict reader, which gives its own answer).
    bool read(py::handle source, py::object& ev) {
        Py_ssize_t n = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(source.ptr(), &n);
        if (utf8 == nullptr) {
            // A str with lone surrogates has no UTF-8 form; the error is dropped because the
            // strict reader is to judge such a text.
            PyErr_Clear();
            return false;
        }
        // The view borrows the UTF-8 buffer kept inside `source`, so hash() and signature() must
        // be called while that object lives and before the next read().
        text_ = std::string_view(utf8, static_cast<std::size_t>(n));
        if (!parse_flat_object(text_, members_, canonical_)) return false;
        py::dict d;
        for (const FlatMember& m : members_) {
            py::object k = key_of(m.key);
            py::object v;
            switch (m.kind) {
                case FlatMember::text: v = steal(PyUnicode_DecodeUTF8(m.value.data(), static_cast<Py_ssize_t>(m.value.size()), "strict")); break;
                case FlatMember::integer: v = steal(PyLong_FromLongLong(m.number)); break;
                case FlatMember::null: v = py::none(); break;
                case FlatMember::yes: v = py::bool_(true); break;
                case FlatMember::no: v = py::bool_(false); break;
            }
            if (PyDict_SetItem(d.ptr(), k.ptr(), v.ptr()) < 0) throw_current();
        }
        ev = std::move(d);
        return true;
    }
    bool canonical() const { return canonical_; }
    // Gives the record hash only when canonical() is true, because it hashes the stored text and
    // not a rebuilt form.
    std::string hash() { return hasher_.hex(text_); }
    // The signed message (the text without its "sig" member) and the
    // signature, prepared as verify_record_signature reads them.
    void signature(KeyRing::Signed& out) {
        // The members are copied as they stand in the text: {"a":1,"sig":"x","z":2} gives
        // {"a":1,"z":2}. Testing the message size, not the member's position, keeps the commas
        // right when "sig" comes first.
        std::string message = "{";
        const FlatMember* sig = nullptr;
        for (const FlatMember& m : members_) {
            if (m.key == "sig") {
                sig = &m;
                continue;
            }
            if (message.size() > 1) message += ',';
            message.append(text_.substr(m.begin, m.end - m.begin));
        }
        message += '}';
        // A missing or non-text signature leaves `out` untouched, as do the refusals below.
        if (sig == nullptr || sig->kind != FlatMember::text) return;
        std::string raw;
        // The length is tested before the two checks that take r and s out of `raw`.
        if (!b64_decode_strict(sig->value, raw) || raw.size() != 64 || !is_low_s(raw) || !p1363_in_range(raw)) return;
        KeyRing::prepare(message, raw, out, hasher_);
    }

private:
    // Keeps one Python str per member name for the life of the reader, so names repeated from
    // event to event are decoded once.
    py::object key_of(std::string_view k) {
        auto it = keys_.find(std::string(k));
        if (it != keys_.end()) return it->second;
        py::object s = steal(PyUnicode_DecodeUTF8(k.data(), static_cast<Py_ssize_t>(k.size()), "strict"));
        keys_.emplace(std::string(k), s);
        return s;
    }

    std::string_view text_;
    std::vector<FlatMember> members_;
    bool canonical_ = false;
    std::unordered_map<std::string, py::object> keys_;
    Sha256Hasher hasher_;
};

// The state of one verify_ledger call. run() settles the keys first, then reads the rows, finds
// the key of each signature and turns the outcome into findings; the later steps use what the
// earlier ones left in the members and in the result. The members accumulate, so an object serves
// for one run() only.
class LedgerRun {
public:
    explicit LedgerRun(Call& c) : c_(c) {}

    py::object run() {
        py::handle db = c_[0];
        call(c_.global("ensure_schema"), {db});
        result_ = call(c_.global("LedgerVerification"), {});
        // These are the result's own lists, so appending to them fills the result directly.
        problems_ = result_.attr("problems");
        warnings_ = result_.attr("warnings");
        registered_keys(db);
        // Has to come before _anchored_keys, which takes cur_; that is None when no PC key could
        // be opened.
        desktop_key();
        py::list pair = unpack_exact(call(c_.global("_anchored_keys"), {db, cur_}), 2);
        trusted_ = pair[0];
        result_.attr("endorsed_since") = pair[1];
        // Without a PC key current_key_id_ stays empty, and key_usage_warning() takes that as
        // unknown.
        if (!cur_.is_none()) {
            py::object spki = call(c_.global("spki_der"), {cur_.attr("public_key")()});
            current_key_id_ = call(c_.global("key_id"), {spki});
            result_.attr("current_key_id") = current_key_id_;
        }

        // Ascending order is what lets findings() detect gaps and test links with a single running
        // expectation, and tail() take the last row as the newest.
        py::object rows = capture::execute(db, "SELECT seq, photo_id, event_json, event_sha256 FROM import_ledger ORDER BY seq")
                              .attr("fetchall")();
        read_rows(rows);
        check_signatures();
        findings();
        tail(db);
        // This step and orphans() read key_usage, by_photo and events, which findings() has filled
        // by now.
        key_usage_warning();
        orphans(db);
        return result_;
    }

private:
    // Step 3: the registered keys that load.
    void registered_keys(py::handle db) {
        py::object load = c_.global("load_public_key");
        py::object registry = call(c_.global("_desktop_keys"), {db});
        for (py::handle item : registry.attr("items")()) {
            py::list kv = unpack_exact(item, 2);
            try {
                // A key that raises ValueError becomes a warning and stays out of known_, while
                // the others are still used. Any other error ends the run.
                known_[kv[0]] = call(load, {kv[1]});
            } catch (py::error_already_set& e) {
                if (!catch_value_error(e)) throw;
                append(warnings_, concat({text("控えの公開鍵 "), to_str(kv[0]), text(" を読み取れません")}));
            }
        }
    }

    // Step 4: the PC key, never created here.
    void desktop_key() {
        cur_ = py::none();
        try {
            cur_ = c_.global("load_desktop_key")(py::arg("create") = false);
        } catch (py::error_already_set& e) {
            // The name is looked up while an error is being handled, which works because `e`
            // already holds that error and the indicator is clear.
            py::object unsupported = c_.global("UnsupportedAlgorithm");
            // A PC key that fails in one of these ways costs a warning, and the rows are still
            // examined; other errors pass on.
            if (!(e.matches(PyExc_ValueError) || is_os_error(e) || e.matches(PyExc_TypeError) ||
                  e.matches(unsupported.ptr())))
                throw;
            cur_ = py::none();
            append(warnings_, text("PC 鍵を読み取れません（取込台帳への新しい記録ができません）"));
            return;
        }
        // No key and no key files give no warning, since there was nothing to open.
        if (cur_.is_none() && truthy(call(c_.global("desktop_key_files"), {})))
            append(warnings_, text("この PC・利用者では PC 鍵を開けません（別の PC・利用者から移したデータの可能性。"
                                   "次の取込で新しい鍵を作り、そのとき控えの公開鍵を引き継ぎます）"));
    }

    // Pass 1: every row read, hashed and checked for structure; the signed
    // message prepared for the signature pass.
    void read_rows(py::handle rows) {
        // Each function is taken from the module once for the whole pass. Where it is still the
        // native one, the loop calls the C++ code directly; a replacement is called through
        // Python.
        py::object parse = c_.global("parse_record");
        py::object hash = c_.global("record_sha256");
        py::object structure = c_.global("_import_structure");
        py::object verify = c_.global("verify_record_signature");
        bool own_parse = is_own(parse, "parse_record"), own_hash = is_own(hash, "record_sha256");
        bool own_structure = is_own(structure, "_import_structure");
        // When this is false no signature is prepared below, and check_signatures() calls the
        // bound function for each event.
        native_sig_ = is_own(verify, "verify_record_signature");
        long max_depth = max_canonical_depth(c_);
        std::optional<StructureNames> names;
        if (own_structure) names.emplace(c_);
        // The fast reader stands in for the module's own reader, hash and
        // signature check only, and only while a flat object is canonical JSON.
        bool fast = own_parse && own_hash && is_own(c_.global("_check_canonical"), "_check_canonical") && max_depth >= 1;
        // One reader serves the whole pass, so its cache of member names carries over from row to
        // row.
        FastEvents fast_events;

        for (py::handle r : rows) {
            Row row;
            row.seq = to_int(r[K("seq")]);
            row.photo_col = r[K("photo_id")];
            row.stored = text_or_empty(r[K("event_sha256")]);
            // Held for the whole iteration because the fast reader keeps a view into this str
            // until its hash and signature are taken.
            py::object source = to_str(r[K("event_json")]);
            if (fast && fast_events.read(source, row.ev)) {
                row.structure = own_structure ? import_structure(*names, row.ev, row.seq)
                                              : py::list(call(structure, {row.ev, row.seq}));
                if (fast_events.canonical()) {
                    row.recomputed = py::str(fast_events.hash());
                    if (native_sig_) fast_events.signature(row.sig);
                } else {
                    // The text is not its own canonical form here, so hash and signed message are
                    // made from the event.
                    row.recomputed = py::str(record_sha256_hex(row.ev, max_depth));
                    if (native_sig_) {
                        SignedMessage sm = prepare_signed_message(row.ev, max_depth);
                        if (sm.usable) KeyRing::prepare(sm.message, sm.sig64, row.sig);
                    }
                }
                rows_.push_back(std::move(row));
                continue;
            }
            try {
                // Reading and hashing share one try: a ValueError from either makes the row
                // unreadable.
                row.ev = own_parse ? parse_record(c_, source) : call(parse, {source});
                row.recomputed = own_hash ? py::str(record_sha256_hex(row.ev, max_depth))
                                          : py::reinterpret_borrow<py::str>(to_str(call(hash, {row.ev})));
            } catch (py::error_already_set& e) {
                if (!catch_value_error(e)) throw;
                // ev may already be set when the hash fails; resetting it to null is what marks
                // the row as unreadable for the later passes.
                row.ev = py::object();
                rows_.push_back(std::move(row));
                continue;
            }
            row.structure = own_structure ? import_structure(*names, row.ev, row.seq)
                                          : py::list(call(structure, {row.ev, row.seq}));
            if (native_sig_) {
                SignedMessage sm = prepare_signed_message(row.ev, max_depth);
                if (sm.usable) KeyRing::prepare(sm.message, sm.sig64, row.sig);
            }
            rows_.push_back(std::move(row));
        }
        // Unreadable rows are included, as each path through the loop stores its row.
        result_.attr("count") = py::int_(rows_.size());
    }

    // Pass 2: the first anchored key that verifies each event, else the first
    // registered key that is not anchored.
    void check_signatures() {
        // The order of the ids fixes what the positions in Row mean, so neither list may change
        // once the search has started.
        for (py::handle kid : trusted_) trusted_ids_.push_back(py::reinterpret_borrow<py::object>(kid));
        // Leaving out the anchored ids keeps the two groups apart, so a weak hit names a key id
        // that is not anchored.
        for (py::handle kid : py::object(known_)) {
            if (!contains(trusted_, kid)) weak_ids_.push_back(py::reinterpret_borrow<py::object>(kid));
        }
        if (native_sig_) {
            for (auto& kid : trusted_ids_) {
                PublicKey k = key_of(trusted_[kid]);
                // One key without a native form sends the whole pass to the Python loop below; the
                // ring is then not searched.
                if (!k) native_sig_ = false;
                ring_.add(std::move(k));
            }
            // The keys added so far form group 0, those added from here on group 1; find() is
            // given the group number.
            ring_.begin_group();
            for (auto& kid : weak_ids_) {
                PublicKey k = key_of(known_[kid]);
                if (!k) native_sig_ = false;
                ring_.add(std::move(k));
            }
        }
        if (native_sig_) {
            // With the lock released the loop must not create, copy or drop Python objects. It
            // only tests row.ev for null and otherwise works on native values.
            py::gil_scoped_release unlocked;
            // Each group has its own hint, kept across the rows, because neighbouring events are
            // often signed with the same key.
            long hint_trusted = -1, hint_weak = -1;
            for (Row& row : rows_) {
                if (!row.ev || !row.sig.usable) continue;
                row.trusted = ring_.find(0, row.sig, hint_trusted);
                if (row.trusted < 0) row.weak = ring_.find(1, row.sig, hint_weak);
            }
            // Positions of the second group count from its start.
            long offset = static_cast<long>(trusted_ids_.size());
            // With 2 anchored keys a hit at ring position 3 becomes 1, the index into weak_ids_.
            for (Row& row : rows_)
                if (row.weak >= 0) row.weak -= offset;
            return;
        }
        // The same choice through the bound function: anchored keys first, then the others,
        // stopping at the first that verifies. Each event starts again from the first key, without
        // a hint.
        py::object verify = c_.global("verify_record_signature");
        for (Row& row : rows_) {
            if (!row.ev) continue;
            for (std::size_t i = 0; i < trusted_ids_.size() && row.trusted < 0; ++i)
                if (truthy(call(verify, {row.ev, trusted_[trusted_ids_[i]]}))) row.trusted = static_cast<long>(i);
            if (row.trusted >= 0) continue;
            for (std::size_t i = 0; i < weak_ids_.size() && row.weak < 0; ++i)
                if (truthy(call(verify, {row.ev, known_[weak_ids_[i]]}))) row.weak = static_cast<long>(i);
        }
    }

    // A native key for a cryptography key object; null when it is not one.
    static PublicKey key_of(py::handle obj) {
        // Any Python error counts as "no native form", which leaves the key object to the bound
        // function.
        try {
            return public_key_from_object(obj);
        } catch (py::error_already_set&) {
            return nullptr;
        }
    }

    // Pass 3: the findings, row by row.
    void findings() {
        py::object bad = result_.attr("bad"), breaks = result_.attr("breaks");
        py::object deleted = result_.attr("deleted_seqs"), events = result_.attr("events");
        py::object by_photo = result_.attr("by_photo"), usage = result_.attr("key_usage");
        py::object unanchored = result_.attr("unanchored");
        // Separates a wrong signature from one that cannot be checked: with no key at all an event
        // is listed as unanchored and not as bad.
        bool any_key = length(trusted_) > 0 || length(known_) > 0;
        // Holds the seq that should follow the previous row. Starting at 1 makes rows missing from
        // the beginning a gap as well.
        Seq expected(1);
        const Seq first_seq(1);
        std::size_t listed = 0;
        py::object prev_hash = py::none();
        py::int_ one(1);
        for (Row& row : rows_) {
            Seq seq(row.seq);
            // With rows 1, 2 and 6, `expected` is 3 at the last row: the message names 3〜5 and
            // deleted_seqs gets 3, 4 and 5. A seq at or below the expected one is no gap.
            if (seq.cmp(expected) > 0) {
                Seq last = seq.plus(-1);
                py::object range = last.cmp(expected) == 0
                                       ? py::object(expected.text())
                                       : py::object(concat({expected.text(), text("〜"), last.text()}));
                append(problems_, concat({text("取込台帳の記録 "), range, text(" 番が欠番です（削除の可能性）")}));
                // A forged seq far beyond the others must not exhaust memory:
                // the list names at most kMaxListedDeleted missing seqs (the
                // messages still give every range whole).
                for (Seq s = expected; s.cmp(seq) < 0 && listed < kMaxListedDeleted; s = s.plus(1), ++listed)
                    append(deleted, s.value());
            }
            if (!row.ev) {
                py::list only;
                append(only, text(kUnreadable));
                bad[row.seq] = only;
                // The event cannot give its photo id, so the column stands in for it.
                file_photo(by_photo, row.photo_col, row.seq, true);
                expected = seq.plus(1);
                // There is no usable recomputed hash here; the stored one lets the link of the
                // next row still be tested.
                prev_hash = row.stored;
                continue;
            }
            events[row.seq] = row.ev;
            py::list probs;
            // A null hash column was read as empty text, so a missing hash is reported as a
            // mismatch too.
            if (!py_equal(row.recomputed, row.stored))
                append(probs, text("記録ハッシュが一致しません（書き換えまたは破損の可能性）"));
            for (py::handle t : row.structure) append(probs, t);
            // The column lies outside the hashed and signed text, so a change to it shows only in
            // this comparison.
            if (!py_equal(get(row.ev, K("photo_id")), row.photo_col))
                append(probs, text("写真IDの列が記録と一致しません（書き換えまたは破損の可能性）"));
            if (row.trusted >= 0) {
                py::object kid = trusted_ids_[static_cast<std::size_t>(row.trusted)];
                // A null result means either a missing key or an error, and only the indicator
                // tells which. The reference is borrowed.
                PyObject* now = PyDict_GetItemWithError(usage.ptr(), kid.ptr());
                if (now == nullptr && PyErr_Occurred()) throw_current();
                usage[kid] = now == nullptr ? py::object(one) : steal(PyNumber_Add(now, one.ptr()));
            } else if (row.weak >= 0) {
                // The signature does verify, so this is no finding against the event itself;
                // unanchored_text() reports these events together.
                unanchored[row.seq] = weak_ids_[static_cast<std::size_t>(row.weak)];
            } else if (any_key) {
                append(probs, text("署名が一致しません（書き換えまたは破損の可能性）"));
            } else {
                // The empty id records that no key was there to try.
                unanchored[row.seq] = text("");
            }
            // The link is tested only when the row directly follows the one before. With rows 1, 2
            // and 6 the gap is the finding for 6, and row 7 is tested against 6 again.
            py::object prev_claim = get(row.ev, K("prev_event_sha256"));
            if (seq.cmp(first_seq) == 0) {
                if (!prev_claim.is_none()) append(probs, text("先頭の記録なのに直前記録ハッシュがあります"));
            } else if (seq.cmp(expected) == 0 && !py_equal(prev_claim, prev_hash)) {
                append(breaks, row.seq);
                append(probs, text("直前の記録と連結しません（差し替えの可能性）"));
            }
            if (length(probs) > 0) bad[row.seq] = probs;
            py::object pid = get(row.ev, K("photo_id"));
            // The id comes from the event and not from the column, so a changed column does not
            // move the event to another photo. Only exact integers become keys.
            if (is_exact_int(pid)) file_photo(by_photo, pid, row.seq, false);
            expected = seq.plus(1);
            // The recomputed hash is used, not the stored one: if a row and its stored hash are
            // changed together, the next row's claim still fails to match.
            prev_hash = row.recomputed;
        }
        breaks_text(breaks);
        unanchored_text(unanchored);
    }

    // Appends `seq` to by_photo[photo id]; for an unreadable row the column
    // is converted, and one that does not convert is passed over.
    static void file_photo(py::handle by_photo, py::handle id, py::handle seq, bool convert) {
        py::object pid;
        if (convert) {
            // A null column names no photo, so the row is filed under none.
            if (id.is_none()) return;
            try {
                pid = to_int(id);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
                return;
            }
        } else {
            pid = py::reinterpret_borrow<py::object>(id);
        }
        PyObject* list = PyDict_GetItemWithError(by_photo.ptr(), pid.ptr());
        if (list == nullptr) {
            if (PyErr_Occurred()) throw_current();
            py::list fresh;
            PyDict_SetItem(by_photo.ptr(), pid.ptr(), fresh.ptr());
            list = fresh.ptr();
        }
        append(list, seq);
    }

    void breaks_text(py::handle breaks) {
        std::size_t n = length(breaks);
        if (n == 0) return;
        py::list items;
        std::size_t i = 0;
        for (py::handle s : breaks) {
            // At most ten seqs are named: 12 breaks give ten numbers followed by "…".
            if (i++ == 10) break;
            append(items, concat({to_str(s), text("番")}));
        }
        append(problems_, concat({text("取込台帳の連結が切れています（"), join("・", items), text(n > 10 ? "…" : ""),
                                  text("）")}));
    }

    void unanchored_text(py::handle unanchored) {
        std::size_t n = length(unanchored);
        if (n == 0) return;
        py::set distinct;
        // Empty ids, left by events for which no key was known, are not listed as keys.
        for (py::handle v : py::reinterpret_borrow<py::dict>(unanchored).attr("values")())
            if (truthy(v)) distinct.add(v);
        py::list kids(distinct);
        // A set has no fixed order; sorting keeps the message the same from run to run.
        if (PyList_Sort(kids.ptr()) < 0) throw_current();
        bool trusted_empty = length(trusted_) == 0;
        py::str count = dec(static_cast<long long>(n));
        // The three messages tell apart: no key to check with at all, anchored keys present but
        // other keys used, and known keys that verify while nothing anchors them.
        if (trusted_empty && length(kids) == 0) {
            append(problems_, text("取込台帳の署名を確かめられる鍵がありません（記録 {} 件を照合できません）")
                                  .attr("format")(py::int_(n)));
        } else if (!trusted_empty) {
            py::object ids = length(kids) > 0 ? py::object(join(", ", kids)) : py::object(text("不明"));
            append(problems_, concat({text("取込台帳の記録 "), count, text(" 件が、この PC の鍵から引き継いでいない鍵（"), ids,
                                      text("）で署名されています（鍵の差し替えの可能性）。別の PC で取り込んだ写真は、"
                                           "元の PC へ戻すと検証不能になります。")}));
        } else {
            append(problems_, concat({text("この PC で開ける PC 鍵が無いため、取込台帳の記録 "), count, text(" 件の署名の鍵（"),
                                      join(", ", kids), text("）を裏付けられません（別の PC から移した直後の可能性）")}));
        }
    }

    // Steps 23 to 25: the last row against the ledger head kept in meta.
    void tail(py::handle db) {
        py::object head_seq = py::int_(0);
        py::object head_sha = text("");
        if (!rows_.empty()) {
            // The stored hash is kept as the head, so a last row whose text alone was changed
            // shows up as a hash mismatch in findings() and not here.
            head_seq = rows_.back().seq;
            head_sha = rows_.back().stored;
        }
        result_.attr("head_seq") = head_seq;
        result_.attr("head_sha256") = head_sha;
        py::object raw = db.attr("get_meta")(c_.global("_META_LEDGER_HEAD"));
        // A head that does not read (not JSON, or nested too deep) is no head.
        py::object anchor = py::dict();
        if (truthy(raw)) {
            anchor = loads_or_null(c_, raw);
            if (!anchor) anchor = py::dict();
        }
        py::object a_seq = py::none(), a_sha = py::none();
        // Valid JSON need not be an object. For a list or a number both values stay None, which is
        // reported below as a missing head.
        if (PyDict_Check(anchor.ptr())) {
            a_seq = get(anchor, K("seq"));
            a_sha = get(anchor, K("sha256"));
        }
        // No rows and no head is an unused ledger and gives no finding. With a head of 3 and no
        // rows the check goes on from head_seq 0 and reports 1〜3 as missing.
        if (rows_.empty() && !truthy(raw)) return;
        // The types are settled before the comparisons below, which need an integer seq; those
        // work on Python integers of any size.
        if (!is_exact_int(a_seq) || !PyUnicode_Check(a_sha.ptr())) {
            append(problems_, text("取込台帳の末尾の控えがありません（記録または控えの削除の可能性）"));
        } else if (compare(a_seq, head_seq, Py_GT)) {
            py::object first = steal(PyNumber_Add(head_seq.ptr(), py::int_(1).ptr()));
            py::object range = py_equal(a_seq, first) ? py::object(to_str(first))
                                                      : py::object(concat({to_str(first), text("〜"), to_str(a_seq)}));
            append(problems_, concat({text("取込台帳の末尾の記録 "), range, text(" 番がありません（削除の可能性）")}));
        } else if (compare(a_seq, head_seq, Py_LT)) {
            // Rows reach beyond the head, so they were added without the head being moved along.
            append(problems_, text("取込台帳の末尾が控えと一致しません（正規の手順を経ない追記の可能性）"));
        } else if (!py_equal(a_sha, head_sha)) {
            append(problems_, text("取込台帳の最新記録が控えと一致しません（差し替えの可能性）"));
        }
    }

    // Step 26: events signed by a key other than the current one.
    void key_usage_warning() {
        py::dict usage = result_.attr("key_usage");
        std::size_t n = length(usage);
        // With two or more keys in use, at least one of them is not the current key.
        bool other = n > 1;
        // A single key is compared with the current one. If the current id is unknown there is
        // nothing to compare with, and no warning follows.
        if (n == 1 && truthy(current_key_id_)) {
            for (py::handle kid : py::object(usage)) other = !py_equal(kid, current_key_id_);
        }
        if (!other) return;
        py::list items(usage.attr("items")());
        // The items are (key id, count) pairs; the ids are distinct dict keys, so the order is
        // settled by id and the counts are not compared.
        if (PyList_Sort(items.ptr()) < 0) throw_current();
        py::object since = result_.attr("endorsed_since");
        py::list parts;
        for (py::handle item : py::object(items)) {
            // Both handles borrow from the pair, which `items` keeps alive.
            py::handle kid = item[py::int_(0)], count = item[py::int_(1)];
            py::object part = concat({to_str(kid), text("="), to_str(count), text("件")});
            if (has(since, kid))
                part = concat({part, text("（"), fmt_ts(since[kid]), text(" に引き継ぎ）")});
            append(parts, part);
        }
        append(warnings_, concat({text("取込台帳に現在と異なる署名鍵で署名された記録があります（鍵の作り直し・移行）: "),
                                  join(", ", parts)}));
    }

    // Step 27: photos with events that the photo table no longer holds.
    void orphans(py::handle db) {
        py::set existing;
        // Converted to int so that the ids compare equal to the integer keys of by_photo.
        for (py::handle r : capture::execute(db, "SELECT id FROM photos").attr("fetchall")())
            existing.add(to_int(r[K("id")]));
        py::list out = result_.attr("orphans");
        py::object events = result_.attr("events");
        py::dict by_photo = result_.attr("by_photo");
        for (py::handle item : by_photo.attr("items")()) {
            py::handle pid = item[py::int_(0)];
            if (existing.contains(pid)) continue;
            // Rows were filed in seq order, so this is the photo's earliest event. If that row was
            // unreadable, `events` has no entry for it and the path stays empty.
            py::object first = item[py::int_(1)][py::int_(0)];
            py::object rel = text("");
            PyObject* found = PyDict_GetItemWithError(events.ptr(), first.ptr());
            if (found == nullptr && PyErr_Occurred()) throw_current();
            // Held: reading its member may run code that empties `events`.
            py::object ev = py::reinterpret_borrow<py::object>(found);
            if (ev) rel = text_or_empty(get(ev, K("file_rel")));
            append(out, py::make_tuple(pid, rel));
        }
        // The photo ids are distinct, so this orders the list by photo id.
        if (PyList_Sort(out.ptr()) < 0) throw_current();
    }

    Call& c_;
    py::object result_, problems_, warnings_;
    // Key id to loaded public key, for the registered keys that could be read.
    py::dict known_;
    py::object cur_ = py::none();
    // The anchored keys by id, as _anchored_keys returns them; an empty one changes which message
    // unanchored_text() gives.
    py::object trusted_ = py::dict();
    py::object current_key_id_ = py::str("");
    std::vector<Row> rows_;
    std::vector<py::object> trusted_ids_, weak_ids_;
    // Holds the keys of trusted_ids_ followed by those of weak_ids_, in the same order; the
    // positions in Row rest on that.
    KeyRing ring_;
    // Set by read_rows() and cleared by check_signatures() if a key has no native form; it is not
    // turned on again afterwards.
    bool native_sig_ = true;
};

py::object verify_ledger(Call& c) { return LedgerRun(c).run(); }

}  // namespace

void bind_ledger_verification(py::module_ m) {
    bind_ledger_record(m);
    // import_structure() reads both tuples through the module on each lookup of the names. The
    // order here is the order in which missing members are reported.
    m.attr("_IMPORT_FIELDS") = py::make_tuple("profile", "seq", "photo_id", "file_rel", "sha256", "imported_at", "basis",
                                              "prev_event_sha256", "sig");
    // This member may be absent; when it is present, import_structure() still tests its form.
    m.attr("_IMPORT_OPTIONAL") = py::make_tuple("composite_sha256");
    // The name given here is the one is_own() compares with, so it must stay the same as in
    // read_rows() for the native path to be taken.
    Def(m, "_import_structure", import_structure_fn)
        .arg("ev", "dict")
        .arg("row_seq", "int")
        .returns("list[str]")
        .doc("Findings about the format of one import-ledger event (empty when sound).")
        .bind();
    Def(m, "_fmt_ts", fmt_ts_fn).arg("value", "Optional[str]").returns("str")
        .doc("A stored timestamp for display: every \"T\" shown as a space.")
        .bind();
    Def(m, "verify_ledger", verify_ledger)
        .arg("db", "Database")
        .returns("LedgerVerification")
        .doc("Re-examine the whole import ledger: gaps, hashes, structure, signatures, links, tail, keys, orphans.")
        .bind();
}

}  // namespace vantiro::authenticity::verification
