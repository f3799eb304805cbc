// libFuzzer target over the import-ledger event reader (flat_json.h): the
// event texts it reads come back from a store that anyone with the file may
// have altered. Besides "no crash", it holds the reader to the full strict
// scanner (json_scan.h), whose answer the fast path must never change:
// - an accepted text is one the full scanner reads to the same members, in
//   the same order, with no repeated key;
// - each member's span is its own text, key first, and the spans follow one
//   another inside the object;
// - "canonical" is said exactly when the text is the canonical form written
//   from its members, and then the members without "sig", joined, are the
//   canonical form of the signed message;
// - a text of the flat shape that the full scanner reads is not refused.
#include "flat_json.h"
#include "json_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace vantiro::authenticity;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Member {
    std::string key;
    FlatMember::Kind kind;
    std::string value;
    long long number;
};

// The top-level members as the full scanner reads them; `nested` when any
// value is an object or an array (outside the flat shape).
struct Collect {
    std::vector<Member> members;
    std::string key_;
    int depth = 0;
    bool nested = false;

    bool add(FlatMember::Kind kind, std::string_view value = {}, long long number = 0) {
        if (depth == 1) members.push_back({key_, kind, std::string(value), number});
        return true;
    }
    bool begin_object() { nested |= ++depth > 1; return true; }
    bool begin_array() { nested = true; ++depth; return true; }
    bool end_object() { --depth; return true; }
    bool end_array() { --depth; return true; }
    bool key(std::string_view k) { if (depth == 1) key_ = k; return true; }
    bool string(std::string_view s) { return add(FlatMember::text, s); }
    bool integer(long long v) { return add(FlatMember::integer, {}, v); }
    bool boolean(bool v) { return add(v ? FlatMember::yes : FlatMember::no); }
    bool null() { return add(FlatMember::null); }
};

std::string value_text(const FlatMember& m) {
    switch (m.kind) {
        case FlatMember::text: return "\"" + std::string(m.value) + "\"";
        case FlatMember::integer: return std::to_string(m.number);
        case FlatMember::null: return "null";
        case FlatMember::yes: return "true";
        case FlatMember::no: return "false";
    }
    return {};
}

// The canonical form of the members (keys in ascending order, no white
// space), leaving out the member named `skip`.
std::string canonical_text(std::vector<FlatMember> members, std::string_view skip = {}) {
    std::sort(members.begin(), members.end(), [](const FlatMember& a, const FlatMember& b) { return a.key < b.key; });
    std::string out = "{";
    for (const FlatMember& m : members) {
        if (!skip.empty() && m.key == skip) continue;
        if (out.size() > 1) out += ',';
        out += "\"" + std::string(m.key) + "\":" + value_text(m);
    }
    return out + "}";
}

bool same(const FlatMember& flat, const Member& full) {
    if (flat.key != full.key || flat.kind != full.kind) return false;
    if (flat.kind == FlatMember::text) return flat.value == full.value;
    return flat.kind != FlatMember::integer || flat.number == full.number;
}

void check_spans(std::string_view in, const std::vector<FlatMember>& members) {
    std::size_t last_end = 1;   // after the opening brace at the least
    for (const FlatMember& m : members) {
        check(m.begin >= last_end && m.begin < m.end && m.end <= in.size());
        check(in[m.begin] == '"' && m.key.data() == in.data() + m.begin + 1);
        std::string_view span = in.substr(m.begin, m.end - m.begin);
        check(span.size() >= value_text(m).size() + m.key.size() + 3);
        check(span.substr(span.size() - value_text(m).size()) == value_text(m));
        if (m.kind == FlatMember::text) check(m.value.data() + m.value.size() + 1 == in.data() + m.end);
        last_end = m.end;
    }
}

void check_canonical(std::string_view in, const std::vector<FlatMember>& members, bool canonical) {
    check(canonical == (canonical_text(members) == in));
    if (!canonical) return;
    std::string message = "{";
    for (const FlatMember& m : members) {
        if (m.key == "sig") continue;
        if (message.size() > 1) message += ',';
        message.append(in.substr(m.begin, m.end - m.begin));
    }
    check(message + "}" == canonical_text(members, "sig"));
}

bool unique_keys(const std::vector<Member>& members) {
    std::vector<std::string> keys;
    for (const Member& m : members) keys.push_back(m.key);
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<FlatMember> flat;
    bool canonical = false;
    bool accepted = parse_flat_object(in, flat, canonical);
    Collect full;
    bool scanned = scan_json_object(in, full);
    if (accepted) {
        check(scanned && !full.nested && full.members.size() == flat.size() && unique_keys(full.members));
        for (std::size_t i = 0; i < flat.size(); ++i) check(same(flat[i], full.members[i]));
        check_spans(in, flat);
        check_canonical(in, flat, canonical);
    } else if (scanned && !full.nested && unique_keys(full.members)) {
        // The flat reader leaves escapes and "-0" to the full reader.
        check(in.find('\\') != std::string_view::npos || in.find("-0") != std::string_view::npos);
    }
    return 0;
}
