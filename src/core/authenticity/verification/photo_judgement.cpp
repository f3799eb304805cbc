// The judgement of one photo: its original file hashed now, weighed against
// its import-ledger events, its capture record (signature, pinned key, file
// hashes, clock, project), the notes its device chain left, and its refused
// records. Every observation is a finding of one of three severities; the
// severities give the verdict, and the findings, most severe first, its
// reasons.
#include "verification.h"

#include <utility>
#include <vector>

namespace vantiro::authenticity::verification {
namespace {

// One observation about the photo. Findings are kept in the order they were added, and that order
// decides which comes first among those of equal severity.
struct Finding {
    py::object severity;
    py::object text;
};

// Tag of a device-chain note kind in the chain column.
py::object chain_tag(py::handle kind) {
    // A "gap" note becomes 欠番あり in the chain column. A kind outside this table is handed back
    // unchanged, so it still shows up there.
    static const std::pair<const char*, const char*> kTags[] = {
        {"gap", "欠番あり"}, {"fork", "分岐"}, {"break", "連結断"}, {"order", "時刻逆行"}};
    // The type test has to come first, because PyUnicode_CompareWithASCIIString may only be given
    // a str.
    for (const auto& [k, tag] : kTags)
        if (PyUnicode_Check(kind.ptr()) && PyUnicode_CompareWithASCIIString(kind.ptr(), k) == 0) return text(tag);
    return py::reinterpret_borrow<py::object>(kind);
}

// Counts characters, not bytes, and a shorter string comes back whole: "abc" cut to 8 stays "abc".
py::object prefix(py::handle s, Py_ssize_t n) { return steal(PySequence_GetSlice(to_str(s).ptr(), 0, n)); }

// A dict-like look-up that answers None for a missing key.
py::object lookup(py::handle mapping, py::handle k) {
    // A mapping that is itself None also answers None, so callers need not test for it first.
    if (mapping.is_none()) return py::none();
    return get(mapping, k);
}

// Holds the state of a single judgement. Each step of run() leaves results in the fields, adds
// findings to one shared list and writes columns straight into the verdict object; only verdict()
// and reasons() turn the list into an outcome.
class Judge {
public:
    explicit Judge(Call& c)
        : c_(c), p_(c[1]), ledger_(c[2]), cap_(c[3]), suspect_(c.global("_SUSPECT")),
          unverifiable_(c.global("_UNVERIFIABLE")), note_(c.global("_NOTE")) {}

    // The order matters: new_verdict() creates the object the later steps write to, read_events()
    // fills the event fields, and first_event() settles the anchoring and the ledger's composite
    // hash that the capture and composite steps read.
    py::object run() {
        refused_records();
        new_verdict();
        current_hash();
        read_events();
        later_event_problems();
        first_event();
        // Three shapes are possible: no capture at all, a pair whose record is None because it
        // could not be read, and a pair with a record. Only the last one sets cv_ and the device
        // half of the chain text.
        if (cap_.is_none())
            no_capture_record();
        else if (record_.is_none())
            unreadable_capture_record();
        else
            cv_ = capture_record(p_, record_, received_, cur_, c_[4], c_[5], c_[6], c_[8], chain_text_);
        unrecorded_composite();
        // The device text is empty unless a capture record was read, and then the ledger text
        // stands alone. With both, the column reads like 端末12番 正常／台帳5番 正常.
        v_.attr("chain") =
            truthy(chain_text_) ? py::object(concat({chain_text_, text("／"), ledger_text_})) : ledger_text_;
        // Must follow every checking step, since one late suspect finding changes the outcome. It
        // also adds findings of its own, so reasons() has to come after it.
        verdict(cv_, anchored_, event_, basis_backfill_, at_);
        reasons();
        return v_;
    }

private:
    void refused_records() {
        // Each refusal is a suspect finding by itself, even when another capture record for the
        // photo was accepted.
        for (py::handle r : py::iter(py::reinterpret_borrow<py::object>(c_[7])))
            add(suspect_, concat({text("撮影記録を受け付けられませんでした（"), to_str(r), text("）")}));
    }

    void new_verdict() {
        py::dict kw;
        kw["no"] = c_[0];
        pid_ = p_.attr("id");
        kw["photo_id"] = pid_;
        kw["file_name"] = p_.attr("label");
        kw["file_rel"] = call(c_.global("_norm_rel"), {p_.attr("file_path")});
        kw["taken_at"] = or_else(p_.attr("taken_at"), text(""));
        v_ = c_.global("PhotoVerdict")(**kw);
    }

    // The original file's hash now; "" when the file is missing.
    void current_hash() {
        py::object path = c_.global("integrity").attr("_abs")(p_);
        // The empty string marks a missing file. Later comparisons test for it first, so a missing
        // original is reported once as unverifiable and not a second time as altered.
        cur_ = text("");
        if (truthy(path) && is_file(path)) cur_ = sha256_of_file(path);
        v_.attr("sha256") = cur_;
        if (!truthy(cur_)) add(unverifiable_, text("原本ファイルが見つかりません"));
    }

    // The photo's ledger events, its first event, and the capture record
    // with its receive time.
    void read_events() {
        py::object seqs = lookup(ledger_.attr("by_photo"), pid_);
        if (seqs.is_none()) seqs = py::list();
        seq_list_ = py::list(seqs);
        // The first number in the list is the event the photo is judged by; the others are only
        // checked for faults and for agreement with it.
        first_ = length(seq_list_) > 0 ? py::object(seq_list_[0]) : py::object(py::none());
        events_ = ledger_.attr("events");
        bad_ = ledger_.attr("bad");
        // Can be None even though a number exists, when the ledger holds no event under it.
        // first_event() then handles it like a faulty one.
        event_ = first_.is_none() ? py::object(py::none()) : lookup(events_, first_);
        if (!cap_.is_none()) {
            py::list pair = unpack_exact(cap_, 2);
            record_ = pair[0];
            received_ = pair[1];
        }
        // When this is true, the ledger's own composite hash is not compared, because the capture
        // record's composite is checked instead.
        capture_composite_ = !cap_.is_none() && !record_.is_none() && !get(record_, K("composite_sha256")).is_none();
        basis_backfill_ = c_.global("BASIS_BACKFILL");
    }

    void later_event_problems() {
        // Starts at 1 because first_event() reports the faults of entry 0.
        for (std::size_t i = 1; i < length(seq_list_); ++i) {
            py::object s = seq_list_[i];
            py::object b = lookup(bad_, s);
            if (truthy(b))
                add(suspect_, concat({text("取込台帳の同じ写真の記録（"), to_str(s), text("番）に不整合があります（"), join("・", b),
                                      text("）")}));
        }
    }

    void first_event() {
        // Only a first event that is present and free of listed faults reaches
        // sound_first_event(). In the other two cases anchored_ stays false, so the import verdict
        // cannot be given.
        if (first_.is_none()) {
            ledger_text_ = text("台帳記録なし");
        } else if (truthy(lookup(bad_, first_)) || event_.is_none()) {
            ledger_text_ = concat({text("台帳"), to_str(first_), text("番 異常")});
            py::object b = lookup(bad_, first_);
            py::object listed = truthy(b) ? py::object(join("・", b)) : py::object(text("読み取れません"));
            add(suspect_, concat({text("取込台帳の記録に不整合があります（"), listed, text("）")}));
        } else {
            sound_first_event();
        }
    }

    // A first event that reads: its key, the hashes it recorded, and the
    // photo's other events against it.
    void sound_first_event() {
        py::object unanchored = ledger_.attr("unanchored");
        // An event listed as unanchored is still compared below. Its key costs the photo an
        // unverifiable finding, but a hash mismatch against it is still suspect.
        anchored_ = !has(unanchored, first_);
        ledger_text_ = concat({text("台帳"), to_str(first_), text(anchored_ ? "番 正常" : "番 鍵未確認")});
        if (!anchored_) {
            // The listed value is the signing key's id; an empty one means there is no key to
            // name, so the text says that no usable key exists.
            py::object kid = get(unanchored, first_);
            py::object tail = truthy(kid) ? py::object(concat({text("（署名の鍵 "), to_str(kid), text("）")}))
                                          : py::object(text("（照合に使える鍵がありません）"));
            add(unverifiable_, concat({text("取込台帳の記録の署名を、この PC の鍵で裏付けられません"), tail}));
        }
        at_ = fmt_ts(text_or_empty(get(event_, K("imported_at"))));
        // Has to be set before the messages below, which put this word in front of 時点 to say which
        // moment the photo is compared with.
        if (py_equal(get(event_, K("basis")), basis_backfill_)) when_ = text("遡及登録");
        py::object ev_sha = get(event_, K("sha256"));
        if (truthy(cur_) && !py_equal(ev_sha, cur_))
            add(suspect_, concat({text("原本が"), when_, text("時点（"), at_, text("）から変更されています")}));
        // Independent of the file check above: the original may still match the ledger while the
        // database row does not.
        py::object p_sha = p_.attr("sha256");
        if (truthy(p_sha) && !py_equal(p_sha, ev_sha))
            add(suspect_, text("写真データベースの SHA-256 が取込台帳と一致しません（取込後・遡及登録前の変更、"
                               "またはデータベースの書き換えの可能性）"));
        // Later events are compared with the first one, not with each other. Hashes A, B, B give
        // two findings, one for each B. A number without an event is passed over.
        for (std::size_t i = 1; i < length(seq_list_); ++i) {
            py::object s = seq_list_[i];
            py::object other = lookup(events_, s);
            if (truthy(other) && !py_equal(get(other, K("sha256")), ev_sha))
                add(suspect_, concat({text("取込台帳に同じ写真の記録が複数あり内容が異なります（"), to_str(s), text("番）")}));
        }
        py::object comp = get(event_, K("composite_sha256"));
        // Anything but a str counts as no recorded composite, which leaves ledger_composite_ at
        // None for unrecorded_composite() to see.
        if (PyUnicode_Check(comp.ptr())) {
            ledger_composite_ = comp;
            if (!capture_composite_) ledger_composite_check(comp);
        }
    }

    // The camera composite the first event recorded, where no capture
    // record carries one.
    void ledger_composite_check(const py::object& comp) {
        // The event recorded a composite, so a photo no longer flagged as having one contradicts
        // the ledger and is suspect, without any hashing.
        if (truthy(p_.attr("bb_is_camera"))) {
            py::object cam = call(c_.global("_camera_composite_sha256"), {p_});
            // A composite that cannot be found is unverifiable, while one that is found with
            // another hash is suspect.
            if (cam.is_none())
                add(unverifiable_, text("撮影時の黒板合成画像が見つかりません"));
            else if (!py_equal(cam, comp))
                add(suspect_, concat({text("撮影時の黒板合成画像が"), when_, text("時点（"), at_, text("）から変更されています")}));
        } else {
            add(suspect_, concat({when_, text("時点にあった撮影時の黒板合成画像が、撮影時合成として登録されていません"
                                              "（データベースの書き換えの可能性）")}));
        }
    }

    void unreadable_capture_record() {
        v_.attr("source") = text("端末署名");
        v_.attr("signature") = text("読取不可");
        // This finding alone settles the verdict as suspect. cv_ stays None and no recorded hash
        // is filled in.
        add(suspect_, text("撮影記録を読み取れません（書き換えまたは破損の可能性）"));
    }

    // No capture record: the source and recorded hash come from the ledger.
    void no_capture_record() {
        // Tells a photo whose capture records were all refused from one that never had any.
        v_.attr("signature") = text(truthy(c_[7]) ? "受付拒否" : "なし");
        py::object p_sha = or_else(p_.attr("sha256"), text(""));
        // The cases run from strongest to weakest: an anchored event, a sound event with an
        // unconfirmed key, a number whose event is faulty or absent, and no number at all. The
        // first two show the ledger's hash, the last two the database's.
        if (anchored_ && !event_.is_none()) {
            v_.attr("source") = text(py_equal(get(event_, K("basis")), basis_backfill_) ? "遡及登録" : "PC取込");
            v_.attr("recorded_sha256") = text_or_empty(get(event_, K("sha256")));
        } else if (!event_.is_none() && !truthy(lookup(bad_, first_))) {
            v_.attr("source") = text("PC取込（鍵未確認）");
            v_.attr("recorded_sha256") = text_or_empty(get(event_, K("sha256")));
        } else if (!first_.is_none()) {
            v_.attr("source") = text("PC取込（台帳異常）");
            v_.attr("recorded_sha256") = p_sha;
        } else {
            v_.attr("source") = text("記録なし");
            v_.attr("recorded_sha256") = p_sha;
            // With neither a capture record nor a ledger event, the database hash is the one value
            // left to compare the file with. In the sound-event cases sound_first_event() has
            // already compared it with the ledger.
            if (truthy(cur_) && truthy(p_sha) && !py_equal(p_sha, cur_))
                add(suspect_, text("原本が写真データベースの SHA-256 と一致しません"));
            add(unverifiable_, text("取込台帳に記録がありません（台帳導入前の取込、または台帳記録の欠落）"));
        }
    }

    // A camera composite that nothing recorded.
    void unrecorded_composite() {
        // Applies only when the photo is flagged as a camera composite, there is no capture at
        // all, and the first event gave no composite hash.
        if (!truthy(p_.attr("bb_is_camera")) || !cap_.is_none() || !ledger_composite_.is_none()) return;
        py::object cam = call(c_.global("_camera_composite_sha256"), {p_});
        py::object bb_sha = p_.attr("bb_sha256");
        // A weaker check against the database alone, skipped when either hash is absent. The note
        // below is added whatever the result.
        if (!cam.is_none() && truthy(bb_sha) && !py_equal(cam, bb_sha))
            add(suspect_, text("撮影時の黒板合成画像が写真データベースの記録（受信時の SHA-256）と一致しません"));
        add(note_, text("撮影時の黒板合成画像は、撮影記録・取込台帳のどちらにも記録が無いため照合していません"
                        "（照合したのは原本だけです）"));
    }

    void add(py::handle severity, py::handle t) {
        // Borrowing takes a new reference to both objects, so a finding outlives the temporaries
        // it was built from.
        findings_.push_back(Finding{py::reinterpret_borrow<py::object>(severity), py::reinterpret_borrow<py::object>(t)});
    }

    bool is_file(py::handle path) { return truthy(c_.global("os").attr("path").attr("isfile")(path)); }
    py::object sha256_of_file(py::handle path) { return c_.global("hashing").attr("sha256_of_file")(path); }

    // A readable capture record.
    py::object capture_record(py::handle p, py::handle record, py::handle received, py::handle cur, py::handle chain,
                              py::handle devices, py::handle labels, py::handle project_uid, py::object& chain_text) {
        py::object kid = text_or_empty(get(record, K("device_key_id")));
        py::object label = lookup(labels, kid);
        // Without a label the device is shown by the first 8 characters of its key id:
        // "a1b2c3d4e5f6" becomes 端末 a1b2c3d4.
        py::object shown = truthy(label) ? py::object(label) : py::object(concat({text("端末 "), prefix(kid, 8)}));
        v_.attr("source") = concat({text("端末署名（"), to_str(shown), text("）")});

        py::object comp = get(record, K("composite_sha256"));
        py::object bb = call(c_.global("_abs_attr"), {p, text("blackboard_path")});
        bool bb_exists = truthy(bb) && is_file(bb);
        py::object bb_hash = py::none();
        // The file is hashed only when the record names a composite. A named but missing file is
        // passed on as None with a false flag, and is reported further down as unverifiable.
        if (!comp.is_none() && bb_exists) bb_hash = sha256_of_file(bb);
        py::object cur_arg = truthy(cur) ? py::reinterpret_borrow<py::object>(cur) : py::object(py::none());
        py::object cv = call(c_.global("_verify_capture"),
                             {record, cur_arg, bb_hash, py::bool_(!comp.is_none() && bb_exists), devices});

        v_.attr("recorded_sha256") = text_or_empty(get(record, K("original_sha256")));
        py::object captured = get(record, K("captured_at"));
        // Replaces the database's capture time, set by new_verdict(), with the one in the record.
        if (PyUnicode_Check(captured.ptr())) v_.attr("taken_at") = fmt_ts(captured);

        py::object status = cv.attr("key_status");
        py::object unpinned = c_.global("KEY_UNPINNED");
        // The first match wins: a key mismatch hides a failed signature, and a failed signature
        // hides an unregistered device. An unregistered device whose signature fails shows 無効, yet
        // still gets the unverifiable finding below.
        const char* signature = "有効";
        if (py_equal(status, c_.global("KEY_PINNED_MISMATCH"))) signature = "鍵不一致";
        else if (!truthy(cv.attr("sig_ok"))) signature = "無効";
        else if (py_equal(status, unpinned)) signature = "未登録端末";
        v_.attr("signature") = text(signature);

        // Tested by identity so that None does not count as a failed comparison.
        bool original_false = cv.attr("original_ok").ptr() == Py_False;
        bool composite_false = cv.attr("composite_ok").ptr() == Py_False;
        for (py::handle t : cv.attr("problems")) {
            py::object s = to_str(t);
            // A problem about the original or the composite is shown as it is when that very
            // comparison failed; any other gets the 撮影記録 prefix to say where it came from.
            bool direct = (original_false && starts_with(s, "原本が")) || (composite_false && starts_with(s, "黒板合成画像"));
            add(suspect_, direct ? s : py::object(concat({text("撮影記録: "), s})));
        }
        if (py_equal(status, unpinned)) add(unverifiable_, text("端末の公開鍵が登録されていません（検証の基点がありません）"));
        if (!comp.is_none() && !bb_exists) add(unverifiable_, text("撮影時の黒板合成画像が見つかりません"));
        if (comp.is_none() && bb_exists) add(note_, text("黒板合成画像は撮影記録に含まれておらず、端末署名の対象外です"));
        py::object p_sha = p.attr("sha256");
        // Compares two recorded hashes with each other, not with the file, so a difference is only
        // a note and does not affect the verdict.
        if (truthy(cur) && truthy(p_sha) && !py_equal(p_sha, get(record, K("original_sha256"))))
            add(note_, text("（参考）写真データベースの SHA-256 が撮影記録と異なります"));
        clock_check(captured, received);

        py::list tags;
        py::object profile = cv.attr("profile");
        py::object project_id = cv.attr("project_id");
        // The record's project ID is used only under the two listed profiles and with a good
        // signature. A difference is a note, but its tag keeps the chain column from reading 正常.
        if (!project_uid.is_none() &&
            (py_equal(profile, c_.global("CAPTURE_PROFILE_2")) || py_equal(profile, c_.global("CAPTURE_PROFILE_3"))) &&
            truthy(cv.attr("sig_ok")) && truthy(project_id) && !py_equal(project_id, project_uid)) {
            add(note_, concat({text("撮影端末が記録した工事ID（"), prefix(project_id, 8),
                               text("…）が、この工事の工事ID と異なります（端末の接続先・受信先の工事の取り違えの可能性。"
                                    "写真と撮影記録は保存しています）")}));
            append(tags, text("工事ID違い"));
        }
        py::object notes = lookup(chain.attr("notes"), cv.attr("record_sha256"));
        if (!notes.is_none()) {
            for (py::handle n : notes) {
                // Each note is a severity, a kind and a text. The severity goes in as given, so a
                // device-chain note can decide the verdict.
                py::list triple = unpack_exact(n, 3);
                add(triple[0], triple[2]);
                py::object tag = chain_tag(triple[1]);
                // Every note stays a finding, but a tag is listed once: two gaps give two reasons
                // and one 欠番あり. A negative result is a Python error that must be raised.
                int in = PySequence_Contains(tags.ptr(), tag.ptr());
                if (in < 0) throw_current();
                if (!in) append(tags, tag);
            }
        }
        py::object seq = cv.attr("seq");
        py::object head = seq.is_none() ? py::object(text("端末")) : py::object(concat({text("端末"), to_str(seq), text("番")}));
        py::object state = length(tags) > 0 ? py::object(join("・", tags)) : py::object(text("正常"));
        // Written through the reference parameter into chain_text_, which run() reads after this
        // call.
        chain_text = concat({head, text(" "), state});
        return cv;
    }

    static bool starts_with(const py::object& s, const char* prefix_utf8) {
        py::str pre(prefix_utf8);
        // A direction of -1 matches at the start of the string. The call returns 1 for a match, 0
        // for none and -1 with a Python error set.
        Py_ssize_t r = PyUnicode_Tailmatch(s.ptr(), pre.ptr(), 0, PY_SSIZE_T_MAX, -1);
        if (r < 0) throw_current();
        return r == 1;
    }

    // A capture time later than the receive time plus the tolerance; both
    // read as integer instants so that no date can overflow.
    void clock_check(py::handle captured, py::handle received) {
        py::object parse = c_.global("_parse_iso");
        std::optional<Instant> shot, got;
        // The direct route reads both times as integers. With any other parser in that place, its
        // results are used and converted, and None leaves the instant unset.
        if (is_own(parse, "_parse_iso")) {
            shot = parse_iso_instant(captured);
            got = parse_iso_instant(received);
        } else {
            py::object a = call(parse, {captured}), b = call(parse, {received});
            if (!a.is_none()) shot = datetime_instant(a);
            if (!b.is_none()) got = datetime_instant(b);
        }
        // If either time cannot be read there is nothing to compare, and no finding is made.
        if (!shot || !got) return;
        __int128 limit = static_cast<__int128>(*got) + timedelta_micros(c_.global("CLOCK_TOLERANCE"));
        // A time exactly at the limit passes: received at 1000 with a tolerance of 300, a shot at
        // 1300 is accepted and one at 1301 is suspect.
        if (static_cast<__int128>(*shot) > limit)
            add(suspect_, text("撮影日時が取込先PCの受信日時より後です（端末またはPCの時計のずれの可能性）"));
    }

    bool any(const py::object& severity) const {
        for (const Finding& f : findings_)
            if (py_equal(f.severity, severity)) return true;
        return false;
    }

    void verdict(const py::object& cv, bool anchored, const py::object& event, const py::object& basis_backfill,
                 const py::object& at) {
        // One suspect finding outweighs everything, then one unverifiable finding. Notes alone
        // never block a good verdict.
        if (any(suspect_)) {
            v_.attr("verdict") = c_.global("V_SUSPECT");
        } else if (any(unverifiable_)) {
            v_.attr("verdict") = c_.global("V_UNVERIFIABLE");
        } else if (!cv.is_none() && truthy(cv.attr("record_ok")) && cv.attr("original_ok").ptr() == Py_True) {
            v_.attr("verdict") = c_.global("V_SIGNED_OK");
            bool with_bb = cv.attr("composite_ok").ptr() == Py_True;
            front(concat({text("撮影端末の署名記録と原本"), text(with_bb ? "・黒板合成画像" : ""), text("の SHA-256 が一致")}));
        } else if (anchored && !event.is_none()) {
            // Reached only without suspect or unverifiable findings, so the original exists and
            // equals the first event's hash; otherwise current_hash() or sound_first_event() would
            // have added one.
            v_.attr("verdict") = c_.global("V_IMPORT_OK");
            if (py_equal(get(event, K("basis")), basis_backfill))
                front(concat({text("遡及登録（"), at, text("）以後の変更は検出されず。それより前の変更は照合の対象外")}));
            else
                front(concat({text("取込（"), at, text("）以後の変更は検出されず。取込前の変更は照合の対象外")}));
        } else {
            v_.attr("verdict") = c_.global("V_UNVERIFIABLE");
            bool only_notes = true;
            // An empty list also counts as only notes, so an unverifiable verdict never goes out
            // without a reason.
            for (const Finding& f : findings_)
                if (!py_equal(f.severity, note_)) only_notes = false;
            if (only_notes) add(unverifiable_, text("判定に必要な記録がありません"));
        }
    }

    // Added as a note but placed first, so it leads the other notes. Where it is used no graver
    // finding exists, which makes it the opening reason.
    void front(py::object t) { findings_.insert(findings_.begin(), Finding{note_, std::move(t)}); }

    int rank(const py::object& severity) const {
        if (py_equal(severity, suspect_)) return 0;
        if (py_equal(severity, unverifiable_)) return 1;
        if (py_equal(severity, note_)) return 2;
        // A severity outside the three known ones sorts last instead of being dropped.
        return 3;
    }

    void reasons() {
        // The verdict must already hold a list here: a list is extended in place, while another
        // sequence would be converted to a new one and the appended reasons lost.
        py::list out = v_.attr("reasons");
        // One pass per rank keeps insertion order within it: note A, suspect B, note C comes out
        // as B, A, C.
        for (int r = 0; r <= 3; ++r)
            for (const Finding& f : findings_)
                if (rank(f.severity) == r) append(out, f.text);
    }

    Call& c_;
    // Plain handles own no reference, so they stay valid only as long as the Call behind them
    // keeps its arguments.
    py::handle p_, ledger_, cap_;
    py::object suspect_, unverifiable_, note_, basis_backfill_;
    py::object v_;
    std::vector<Finding> findings_;
    // What the steps leave for the later ones.
    py::object pid_;                                   // the photo's id
    py::object cur_;                                   // the original's hash now, "" when missing
    py::list seq_list_;                                // the photo's event numbers
    py::object first_, events_, bad_, event_;          // the first of them, the ledger's events, its first event
    py::object record_ = py::none(), received_ = text("");
    bool capture_composite_ = false;                   // the capture record carries a composite hash
    bool anchored_ = false;                            // the first event's key is anchored
    py::object ledger_composite_ = py::none();         // the composite hash the first event recorded
    py::object ledger_text_, at_ = text(""), when_ = text("取込");
    py::object cv_ = py::none(), chain_text_ = text("");
};

py::object judge_photo(Call& c) { return Judge(c).run(); }

}  // namespace

void bind_photo_judgement(py::module_ m) {
    // Judge reads these arguments by position, from c_[0] for no to c_[8] for project_uid, so
    // reordering them means changing those indices too. A project_uid left at None switches off
    // the project comparison.
    Def(m, "_judge_photo", judge_photo)
        .arg("no", "int")
        .arg("p", "Photo")
        .arg("ledger", "LedgerVerification")
        .arg("cap", "Optional[tuple[Optional[dict], str]]")
        .arg("chain", "ChainVerification")
        .arg("devices", "Mapping[str, str]")
        .arg("labels", "Mapping[str, str]")
        .arg("rejected", "Sequence[str]", py::tuple())
        .arg("project_uid", "Optional[str]", py::none())
        .returns("PhotoVerdict")
        .doc("Judge one photo from its files, ledger events, capture record, chain notes and refusals.")
        .bind();
}

}  // namespace vantiro::authenticity::verification
