// Structure checks of the three capture-record profiles. Every rule runs and
// words its finding; nothing in the record's content makes a check raise.
// Profile 1 warns about unlisted keys, profiles 2 and 3 refuse them and
// require exact text forms throughout.
#include "capture.h"

#include "vantiro/errors.h"
#include "vantiro/function.h"
#include "vantiro/imports.h"
#include "vantiro/interpreter.h"

namespace vantiro::authenticity::capture {
namespace {

// Checks a capture record's members and collects findings in two lists, problems and warnings.
// structure and structure_into choose the rules by the record's profile value, with profile 1
// taking whatever is not 2 or 3. rules_1 and rules_2 lead one Rules object through the fields,
// while structure_3 runs profile 2 on a reduced copy and appends its own findings to that result.
// Constants, patterns and helpers come through Names, so a replacement in the module's namespace
// is honoured. bind_capture_fields must run before bind_capture_fields_2, which extends its tuple.
constexpr long long kMaxSafeInteger = 9007199254740991LL;   // 2**53 - 1
// Counted in Python characters (code points), not in UTF-8 bytes.
constexpr Py_ssize_t kHumanIdMax = 32;

bool contains_nul(py::handle s) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(s.ptr());
    // The result is an index, so a NUL at position 0 counts as found, while the -1 for no match
    // does not.
    return n > 0 && PyUnicode_FindChar(s.ptr(), 0, 0, n, 1) >= 0;
}

// The field checks, natively when the module's own functions stand under
// their names, else through whatever the namespace holds now.
bool parse_iso_ok(Names& n, py::handle v) {
    if (n.own(N_parse_iso)) return parse_iso_instant(v).has_value();
    return !call(n.get(N_parse_iso), {v}).is_none();
}

// `native` must apply the same rule as the module function called `name`, since either may decide.
// A replacement's result is read by truthiness, so it need not be a bool.
bool predicate(Names& n, Name name, bool (*native)(py::handle), py::handle v) {
    if (n.own(name)) return native(v);
    return truthy(call(n.get(name), {v}));
}

// The type test comes first, so a text or null never reaches the comparison with 1, which Python
// would refuse with a TypeError. Comparing Python objects also handles a seq too large for a C
// integer.
bool is_one_or_more(py::handle seq) { return is_exact_int(seq) && compare(seq, py::int_(1), Py_GE); }

// The rules that profile 1 and profiles 2 and 3 share, each written once.
// A lenient set (profile 1) matches its patterns from the start of the text
// and checks hashes with `_is_hex64`; a strict set (profiles 2 and 3) needs
// whole-text matches and `_hex64_strict`. Every rule only appends findings.
class Rules {
public:
    Rules(Names& n, py::handle record, bool strict) : n_(n), r_(record), strict_(strict) {}
    // Copying a py::list shares the underlying Python list, so findings land directly in the lists
    // the caller passed.
    Rules(Names& n, py::handle record, bool strict, py::list into_problems, py::list into_warnings)
        : problems(std::move(into_problems)), warnings(std::move(into_warnings)), n_(n), r_(record), strict_(strict) {}

    py::list problems, warnings;

    py::tuple result() { return py::make_tuple(problems, warnings); }
    void problem(const char* t) { problems.append(text(t)); }

    // "必須項目「{key}」がありません" for each listed key that is missing.
    void required(Name fields) { missing_in(r_, n_.get(fields), "必須項目「", "」がありません"); }

    // A key whose value is null counts as there; whether null is allowed is for the rule of that
    // field. Findings follow the order of `fields`.
    void missing_in(py::handle d, py::handle fields, const char* before, const char* after) {
        for (py::handle k : fields)
            if (!has(d, k)) problems.append(concat({text(before), to_str(k), text(after)}));
    }

    // Keys of `d` beyond `allowed`, as one finding in `into`.
    void unlisted(py::list& into, py::handle d, Name allowed, const char* head) {
        // unlisted_keys gives a null object when there is nothing to report, which ends the rule
        // here. Two extra keys "b" and "a" give one finding that ends in "a, b".
        if (py::object extra = unlisted_keys(d, n_.lookup(allowed))) into.append(concat({text(head), extra}));
    }

    // "{member} が {expected} ではありません" when present and different.
    void equals(py::handle member_key, Name expected, const char* before) {
        Member m = member(r_, member_key);
        py::object want = n_.get(expected);
        // A missing member is skipped because `required` has already reported it; the other field
        // rules do the same, so one gap is not reported twice by them.
        if (m.present && compare(m.value, want, Py_NE))
            problems.append(concat({text(before), to_str(want), text(" ではありません")}));
    }

    void device_key_id() {
        Member m = member(r_, K("device_key_id"));
        // The text test must come before the pattern, because a regular expression raises
        // TypeError on anything but text. In the lenient set, 16 hex digits followed by one line
        // feed still pass; the strict set refuses those 17 characters.
        if (m.present && (!is_text(m.value) || !n_.pattern_accepts(N_HEX16, m.value, strict_)))
            problem("device_key_id が16桁の16進小文字ではありません");
    }

    void device_pubkey() {
        Member m = member(r_, K("device_pubkey_spki"));
        // Only the type is judged here; whether the text decodes to a key is not tested.
        if (m.present && !is_text(m.value)) problem("device_pubkey_spki が文字列（base64）ではありません");
    }

    // The record's seq (None when missing), after its own rule.
    py::object seq() {
        Member m = member(r_, K("seq"));
        if (m.present && !is_one_or_more(m.value)) problem("seq が1以上の整数ではありません");
        // Returned even when it broke the rule, so prev_link has to test the type again.
        return m.value;
    }

    bool hash_form(py::handle v) {
        return strict_ ? predicate(n_, N_hex64_strict, hex64_strict, v) : predicate(n_, N_is_hex64, is_hex64, v);
    }

    void original_hash() {
        Member m = member(r_, K("original_sha256"));
        if (m.present && !hash_form(m.value)) problem("original_sha256 が64桁の16進小文字ではありません");
    }

    void composite_hash() {
        Member m = member(r_, K("composite_sha256"));
        // Null is a valid value here, unlike in original_hash, where it goes to the hash test like
        // any other value.
        if (m.present && !m.value.is_none() && !hash_form(m.value))
            problem("composite_sha256 が64桁の16進小文字でも null でもありません");
    }

    // The blackboard object, or nothing (with its finding when present but
    // not an object).
    py::object blackboard() {
        Member m = member(r_, K("blackboard"));
        // The empty py::object is a null pointer, not None, so callers can skip the blackboard
        // rules with a plain `if`.
        if (!m.present) return py::object();
        if (!is_dict(m.value)) {
            problem("blackboard がオブジェクトではありません");
            return py::object();
        }
        return m.value;
    }

    // The gps member when present and not null.
    py::object gps() {
        Member m = member(r_, K("gps"));
        if (!m.present || m.value.is_none()) return py::object();
        // The value may still be something other than an object; gps_1 and gps_2 report that
        // themselves, each with its own wording.
        return m.value;
    }

    // The link to the previous record, tested only for an integer seq.
    void prev_link(py::handle seq) {
        Member m = member(r_, K("prev_record_sha256"));
        if (!m.present || !is_exact_int(seq)) return;
        // With seq 1 the link must be null; with seq 2 or more it must pass the hash test, and
        // null is sent to that test too. A seq of 0 or below gets no finding here, because seq()
        // has already reported it.
        if (compare(seq, py::int_(1), Py_EQ)) {
            if (!m.value.is_none()) problem("seq=1 なのに prev_record_sha256 が null ではありません");
        } else if (compare(seq, py::int_(1), Py_GT) && !hash_form(m.value)) {
            problem("prev_record_sha256 が64桁の16進小文字ではありません（seq>1 は必須）");
        }
    }

    void sig() {
        Member m = member(r_, K("sig"));
        if (m.present && !is_text(m.value)) problem("sig が文字列（base64）ではありません");
    }

    Names& names() { return n_; }
    py::handle record() { return r_; }

private:
    // Both are borrowed: the Names object and the record must outlive the Rules object.
    Names& n_;
    py::handle r_;
    bool strict_;
};

// Profile 1's blackboard: its eight members, texts or null, and the sketch
// hash matched from the start of the text.
void blackboard_1(Rules& rules, py::handle bb) {
    Names& n = rules.names();
    for (py::handle k : n.get(N_BLACKBOARD_FIELDS)) {
        Member m = member(bb, k);
        if (!m.present) {
            rules.problems.append(concat({text("blackboard に「"), to_str(k), text("」がありません")}));
        } else if (!m.value.is_none() && !is_text(m.value)) {
            rules.problems.append(concat({text("blackboard."), to_str(k), text(" が文字列でも null でもありません")}));
        }
    }
    // get gives None for a missing member, and the loop above has reported a wrong type, so only a
    // text needs the pattern.
    py::object sketch = get(bb, K("sketch_sha256"));
    // The whole-text flag is fixed to false, since this function serves only the lenient profile:
    // 64 hex digits plus a final line feed pass.
    if (is_text(sketch) && !n.pattern_accepts(N_HEX64, sketch, false))
        rules.problem("blackboard.sketch_sha256 が64桁の16進小文字ではありません");
    rules.unlisted(rules.warnings, bb, N_BLACKBOARD_FIELDS, "blackboard に仕様外の項目があります: ");
}

// Profile 1's gps object: its three members are texts.
void gps_1(Rules& rules, py::handle gps) {
    if (!is_dict(gps)) {
        rules.problem("gps がオブジェクトでも null でもありません");
        return;
    }
    // A missing member reads as None, which is not a text, so absence and a wrong type share one
    // finding.
    for (py::handle k : rules.names().get(N_GPS_FIELDS))
        if (!is_text(get(gps, k))) rules.problems.append(concat({text("gps."), to_str(k), text(" が文字列ではありません")}));
    rules.unlisted(rules.warnings, gps, N_GPS_FIELDS, "gps に仕様外の項目があります: ");
}

// One blackboard member of profiles 2 and 3 (not board_type): null, or a
// non-empty text without NUL of at most _BB2_STR_MAX characters.
void bb2_member(Rules& rules, py::handle k, py::handle v, py::handle str_max) {
    // A missing member arrives here as None as well and stays silent, because missing_in has
    // reported it.
    if (v.is_none()) return;
    if (!is_text(v)) {
        rules.problems.append(concat({text("blackboard."), to_str(k), text(" が文字列でも null でもありません")}));
    } else if (PyUnicode_GET_LENGTH(v.ptr()) == 0 || contains_nul(v)) {
        rules.problems.append(concat({text("blackboard."), to_str(k), text(" が空文字、または NUL を含みます（空は null）")}));
    } else {
        // The limit itself is allowed: with a maximum of 300, a text of 300 characters passes and
        // one of 301 is reported with both numbers.
        py::int_ length(PyUnicode_GET_LENGTH(v.ptr()));
        if (compare(length, str_max, Py_GT))
            rules.problems.append(concat({text("blackboard."), to_str(k), text(" が "), to_str(str_max),
                                          text(" 文字を超えています（"), to_str(length), text(" 文字）")}));
    }
}

// The blackboard of profiles 2 and 3: exactly its fifteen members, a known
// board type, member forms, no sketch, a real date, and the members that
// the board type requires to be null.
void blackboard_2(Rules& rules, py::handle bb) {
    Names& n = rules.names();
    py::object bb_fields = n.get(N_BLACKBOARD_FIELDS_2);
    py::object null_when = n.get(N_BB2_NULL_WHEN);
    rules.missing_in(bb, bb_fields, "blackboard に「", "」がありません");
    rules.unlisted(rules.problems, bb, N_BLACKBOARD_FIELDS_2, "blackboard に仕様外の項目があります: ");

    Member board = member(bb, K("board_type"));
    // The text test guards the dict lookup: an unhashable value such as a list would raise
    // TypeError there, and record content must not make a check raise.
    bool recognised = is_text(board.value) && has(null_when, board.value);
    if (board.present && !recognised)
        rules.problem("blackboard.board_type が standard・material のどちらでもありません");

    py::object str_max = n.get(N_BB2_STR_MAX);
    for (py::handle k : bb_fields) {
        // board_type has its own rule above, so the general text rule would only repeat its
        // finding.
        if (compare(k, K("board_type"), Py_EQ)) continue;
        bb2_member(rules, k, get(bb, k), str_max);
    }
    // This comes on top of the form rule in the loop, so a sketch_sha256 of 5 yields two findings:
    // neither text nor null, and not null.
    if (!get(bb, K("sketch_sha256")).is_none())
        rules.problem("blackboard.sketch_sha256 は null でなければなりません（略図は範囲外）");
    py::object date = get(bb, K("date"));
    // A null date passes, and a date of another type was reported in the loop.
    if (is_text(date) && !predicate(n, N_real_date, real_date, date))
        rules.problem("blackboard.date が YYYY-MM-DD（実在する日付）ではありません");
    // Without a known board type there is no entry in null_when to look up, and indexing it would
    // raise KeyError.
    if (!recognised) return;
    // The temporary py::object owns the tuple for the length of the loop. On a "material" board a
    // station of "A" is reported here although its form is fine; on a "standard" board it is
    // allowed.
    for (py::handle k : py::object(null_when[board.value]))
        if (!get(bb, k).is_none())
            rules.problems.append(concat({text("blackboard."), to_str(k), text(" は "), board.value,
                                          text(" の黒板では null でなければなりません")}));
}

// The gps object of profiles 2 and 3: exactly lat, lon and acc_m, each a
// decimal text.
void gps_2(Rules& rules, py::handle gps) {
    Names& n = rules.names();
    py::object gps_fields = n.get(N_GPS_FIELDS);
    bool exact = false;
    if (is_dict(gps)) {
        // A set built from a dict holds its keys, so comparing the two sets finds both missing and
        // extra members, whatever their order. A value that is not a dict leaves `exact` false.
        py::object own_keys = steal(PySet_New(gps.ptr()));
        py::object wanted = steal(PySet_New(gps_fields.ptr()));
        exact = compare(own_keys, wanted, Py_EQ);
    }
    if (!exact) {
        rules.problem("gps が {lat, lon, acc_m} ちょうどのオブジェクトでも null でもありません");
        // Stops here so that an object with the wrong members gives one finding instead of one
        // more for each member.
        return;
    }
    for (py::handle k : gps_fields) {
        py::object v = get(gps, k);
        // The whole text must match: "-0.5" and "35" pass, while "35.", "1e3" and "35\n" are
        // refused. A JSON number fails too, as the member must be text.
        if (!is_text(v) || !n.pattern_accepts(N_DECIMAL, v, true))
            rules.problems.append(concat({text("gps."), to_str(k), text(" が10進の文字列ではありません")}));
    }
}

// A copy of a profile-3 record without its three own members, as profile 2
// (the caller's record is not changed).
py::dict profile_2_part(Names& n, py::handle r) {
    py::tuple own3 = py::make_tuple(K("point_uuid"), K("human_id_written"), K("step_id"));
    py::dict copy;
    auto keep = [&](py::handle k, py::handle v) {
        // Contains answers -1 when a key comparison raises, so that case is turned into an
        // exception before `in` is read as yes or no.
        int in = PySequence_Contains(own3.ptr(), k.ptr());
        if (in < 0) throw_current();
        if (!in && PyDict_SetItem(copy.ptr(), k.ptr(), v.ptr()) < 0) throw_current();
    };
    // An exact dict is walked directly; a dict subclass or other mapping goes through its own
    // items(), which it may override.
    if (PyDict_CheckExact(r.ptr())) {
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(r.ptr(), &pos, &k, &v)) {
            // A key's __eq__ may change the record: hold the pair meanwhile.
            py::object key_ref = py::reinterpret_borrow<py::object>(k);
            py::object value_ref = py::reinterpret_borrow<py::object>(v);
            keep(key_ref, value_ref);
        }
    } else {
        for (py::handle item : py::reinterpret_borrow<py::object>(r).attr("items")()) {
            py::list kv = unpack_exact(item, 2);
            keep(kv[0], kv[1]);
        }
    }
    // rules_2 does not test the profile, but a replacement called in its place receives this copy
    // and sees a profile 2 record. Without this line it would still see the value for profile 3.
    copy[K("profile")] = n.get(N_CAPTURE_PROFILE_2);
    return copy;
}

// The order of the calls is the order of the findings, so moving a rule changes the lists callers
// receive.
void rules_1(Rules& rules) {
    Names& n = rules.names();
    py::handle r = rules.record();
    rules.required(N_CAPTURE_FIELDS);
    rules.unlisted(rules.warnings, r, N_CAPTURE_FIELDS, "仕様外の項目があります: ");
    rules.equals(K("profile"), N_CAPTURE_PROFILE, "profile が ");
    rules.equals(K("alg"), N_ALG, "alg が ");
    rules.device_key_id();
    rules.device_pubkey();
    // Kept for prev_link further down, which needs the number to decide what the link must be.
    py::object seq = rules.seq();
    Member captured = member(r, K("captured_at"));
    if (captured.present && !parse_iso_ok(n, captured.value))
        rules.problem("captured_at が時差付きの ISO-8601 ではありません");
    rules.original_hash();
    rules.composite_hash();
    if (py::object bb = rules.blackboard()) blackboard_1(rules, bb);
    if (py::object gps = rules.gps()) gps_1(rules, gps);
    rules.prev_link(seq);
    rules.sig();
}

// Differs from rules_1 in more than strictness: unlisted keys go to problems, project_id is
// required and checked, and the profile value is left to whoever chose this rule set.
void rules_2(Rules& rules) {
    Names& n = rules.names();
    py::handle r = rules.record();
    rules.required(N_CAPTURE_FIELDS_2);
    rules.unlisted(rules.problems, r, N_CAPTURE_FIELDS_2, "仕様外の項目があります: ");
    rules.equals(K("alg"), N_ALG, "alg が ");
    rules.device_key_id();
    rules.device_pubkey();
    py::object seq = rules.seq();
    Member captured = member(r, K("captured_at"));
    if (captured.present && !predicate(n, N_strict_captured_at, strict_captured_at, captured.value))
        rules.problem("captured_at が YYYY-MM-DDTHH:MM:SS±HH:MM（実在する日時）ではありません");
    rules.original_hash();
    rules.composite_hash();
    Member project = member(r, K("project_id"));
    // The pattern admits only lower-case hex digits, so an upper-case UUID is refused.
    if (project.present && (!is_text(project.value) || !n.pattern_accepts(N_PROJECT_ID, project.value, true)))
        rules.problem("project_id が工事ID（小文字の UUID）ではありません");
    if (py::object bb = rules.blackboard()) blackboard_2(rules, bb);
    if (py::object gps = rules.gps()) gps_2(rules, gps);
    rules.prev_link(seq);
    rules.sig();
}

}  // namespace

py::object structure_1(Names& n, py::handle r) {
    Rules rules(n, r, false);
    rules_1(rules);
    return rules.result();
}

py::object structure_2(Names& n, py::handle r) {
    Rules rules(n, r, true);
    rules_2(rules);
    return rules.result();
}

// The returned pair is the one profile 2 produced, with further problems appended in place. Its
// warnings are handed on untouched.
py::object structure_3(Names& n, py::handle r) {
    py::dict copy = profile_2_part(n, r);
    py::object base = n.own(N_capture_structure_2) ? structure_2(n, copy) : call(n.get(N_capture_structure_2), {copy});
    py::list parts = unpack_exact(base, 2);
    // The same list object that `base` holds, so what `add` appends shows up in the returned
    // result. The append goes through the Python method because a replaced profile 2 function may
    // return another kind of list.
    py::object problems = parts[0];
    auto add = [&](const char* t) { problems.attr("append")(text(t)); };

    // Tests presence rather than value, as null is allowed for point_uuid and step_id. However
    // many of the three are missing, there is one finding.
    if (!has(r, K("point_uuid")) || !has(r, K("human_id_written")) || !has(r, K("step_id")))
        add("撮影地点・表示ID・工程の必須項目がありません");
    // From here a missing member reads as None. A record with a valid point_uuid but no
    // human_id_written therefore gets three findings: the missing member, the wrong form, and the
    // point without a display id.
    py::object point = get(r, K("point_uuid"));
    py::object human_id = get(r, K("human_id_written"));
    py::object step = get(r, K("step_id"));

    if (!point.is_none() && (!is_text(point) || !n.pattern_accepts(N_PROJECT_ID, point, true)))
        add("point_uuid が小文字UUIDでも null でもありません");
    // An empty text passes this test; whether it may be empty depends on the point and is settled
    // by the next two rules.
    if (!is_text(human_id) || PyUnicode_GET_LENGTH(human_id.ptr()) > kHumanIdMax || contains_nul(human_id))
        add("human_id_written が32文字以内の文字列ではありません");
    // The two rules tie the fields together: no point means an empty display id, and a point means
    // a display id that is not empty.
    if (point.is_none() && truthy(human_id)) add("地点なしの表示IDは空文字です");
    if (!point.is_none() && !truthy(human_id)) add("撮影地点には表示IDが必要です");
    if (!step.is_none()) {
        bool ok = false;
        if (is_exact_int(step)) {
            int overflow = 0;
            // A number beyond 64 bits sets `overflow` instead of raising, so 2**70 ends as an
            // ordinary finding. Of the values that fit, 9007199254740991 is the last one accepted.
            long long s = PyLong_AsLongLongAndOverflow(step.ptr(), &overflow);
            ok = overflow == 0 && s >= 1 && s <= kMaxSafeInteger;
        }
        if (!ok) add("step_id が正の安全な整数でも null でもありません");
    }
    return base;
}

// Does the same choice as `structure` but adds the findings to lists the caller already has.
// Profile 1 writes into them directly; the pair from profile 2 or 3 is unpacked and copied over
// item by item.
bool structure_into(Names& n, py::handle r, py::list& problems, py::list& warnings) {
    // A record without a profile gives None here, matches neither constant and is judged as
    // profile 1, whose required-fields rule reports the gap.
    py::object profile = get(r, K("profile"));
    py::object found;
    if (compare(profile, n.get(N_CAPTURE_PROFILE_3), Py_EQ)) {
        found = n.own(N_capture_structure_3) ? structure_3(n, r) : call(n.get(N_capture_structure_3), {r});
    } else if (compare(profile, n.get(N_CAPTURE_PROFILE_2), Py_EQ)) {
        found = n.own(N_capture_structure_2) ? structure_2(n, r) : call(n.get(N_capture_structure_2), {r});
    } else {
        Rules rules(n, r, false, problems, warnings);
        rules_1(rules);
        return PyList_GET_SIZE(problems.ptr()) > 0;
    }
    py::list parts = unpack_exact(found, 2);
    bool any = false;
    // Holding the list in its own py::object keeps it alive while the loop runs over it.
    for (py::handle p : py::object(parts[0])) {
        problems.append(p);
        any = true;
    }
    for (py::handle w : py::object(parts[1])) warnings.append(w);
    return any;
}

// Returns the pair as the chosen function made it, so a replacement's result reaches the caller
// without being unpacked or checked here.
py::object structure(Names& n, py::handle r) {
    py::object profile = get(r, K("profile"));
    if (compare(profile, n.get(N_CAPTURE_PROFILE_3), Py_EQ))
        return n.own(N_capture_structure_3) ? structure_3(n, r) : call(n.get(N_capture_structure_3), {r});
    if (compare(profile, n.get(N_CAPTURE_PROFILE_2), Py_EQ))
        return n.own(N_capture_structure_2) ? structure_2(n, r) : call(n.get(N_capture_structure_2), {r});
    return structure_1(n, r);
}

}  // namespace vantiro::authenticity::capture

namespace vantiro::authenticity {
namespace {

py::tuple texts(std::initializer_list<const char*> items) {
    py::tuple t(items.size());
    std::size_t i = 0;
    for (const char* s : items) t[i++] = py::str(s);
    return t;
}

}  // namespace

void bind_capture_fields(py::module_ m) {
    // The order of the names is also the order in which missing members are reported.
    m.attr("_CAPTURE_FIELDS") =
        texts({"profile", "alg", "device_key_id", "device_pubkey_spki", "seq", "captured_at", "original_sha256",
               "composite_sha256", "blackboard", "gps", "prev_record_sha256", "sig"});
    m.attr("_BLACKBOARD_FIELDS") = texts({"project_name", "work_type", "station", "design_dim", "measured_dim",
                                          "sketch_sha256", "remarks", "date"});
}

void bind_capture_fields_2(py::module_ m) {
    py::object fields = m.attr("_CAPTURE_FIELDS");
    // Adding tuples makes a new one with project_id last, so the profile 1 tuple is left as it
    // was.
    m.attr("_CAPTURE_FIELDS_2") = fields + texts({"project_id"});
    m.attr("_BLACKBOARD_FIELDS_2") =
        texts({"board_type", "project_name", "work_type", "station", "remarks", "design_dim", "measured_dim",
               "contractor", "inspector", "material_name", "material_spec", "material_quantity", "material_supplier",
               "sketch_sha256", "date"});
    // The keys double as the list of known board types: blackboard_2 accepts a board_type only if
    // it is found here. Each value names the members that must be null on that board.
    py::dict null_when;
    null_when["standard"] = texts({"material_name", "material_spec", "material_quantity", "material_supplier"});
    null_when["material"] = texts({"station", "remarks", "design_dim", "measured_dim", "contractor"});
    m.attr("_BB2_NULL_WHEN") = null_when;
    m.attr("_BB2_STR_MAX") = py::int_(300);
}

void bind_capture_structure(py::module_ m) {
    Def(m, "_capture_structure", [](Call& c) -> py::object {
        // A new Names for each call, so a global replaced between two calls is noticed by the
        // second.
        capture::Names n(c);
        return capture::structure(n, c[0]);
    })
        .arg("record", "dict")
        .returns("tuple[list[str], list[str]]")
        .bind();
}

void bind_capture_structure_2_3(py::module_ m) {
    Def(m, "_capture_structure_2", [](Call& c) -> py::object {
        capture::Names n(c);
        return capture::structure_2(n, c[0]);
    })
        .arg("record", "dict")
        .returns("tuple[list[str], list[str]]")
        .bind();
    Def(m, "_capture_structure_3", [](Call& c) -> py::object {
        capture::Names n(c);
        return capture::structure_3(n, c[0]);
    })
        .arg("record", "dict")
        .returns("tuple[list[str], list[str]]")
        .bind();
}

}  // namespace vantiro::authenticity
