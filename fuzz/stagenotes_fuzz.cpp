// libFuzzer target over the step-notes archive reader: signature and tag
// check, unscrambling, bounded inflate and the JSON reader. The first byte
// picks the routine:
//   0: the bytes are a whole archive file (seeds: real archives);
//   1: the bytes after a 2-byte output limit are a zlib stream, sealed here
//      with the right tag so that inflate and JSON are reached;
//   2: the bytes are JSON text for the reader;
//   3: the bytes are a payload: sealing then opening gives it back.
// Besides "no crash", it checks what must hold of each result.
#include "json_tape.h"
#include "sealed_archive.h"
#include "stagenotes_archive_key.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace vantiro::stagenotes;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const std::string& key() {
    static const std::string k = [] {
        std::string hex = VANTIRO_STAGENOTES_ARCHIVE_KEY_HEX, out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }();
    return k;
}

constexpr std::size_t kLimit = 1u << 20;

// Walks one value of the tape; false when the counts do not add up.
bool walk(const json::Tape& tape, std::size_t& i, int depth) {
    if (i >= tape.tokens.size() || depth > json::kMaxDepth + 1) return false;
    const json::Token& t = tape.tokens[i++];
    if (t.kind == json::Kind::string || t.kind == json::Kind::integer || t.kind == json::Kind::real) {
        std::string_view s = tape.text(t);
        if (t.kind != json::Kind::string) return !s.empty();
        return true;
    }
    if (t.kind == json::Kind::array) {
        for (std::uint32_t k = 0; k < t.count; ++k)
            if (!walk(tape, i, depth + 1)) return false;
    } else if (t.kind == json::Kind::object) {
        for (std::uint32_t k = 0; k < t.count; ++k) {
            if (i >= tape.tokens.size() || tape.tokens[i].kind != json::Kind::string) return false;
            ++i;
            if (!walk(tape, i, depth + 1)) return false;
        }
    }
    return true;
}

void fuzz_json(std::string_view text) {
    if (json::first_invalid_utf8(text) != std::string_view::npos) return;
    json::Tape tape;
    json::Error error;
    if (json::parse(text, tape, error)) {
        std::size_t i = 0;
        check(walk(tape, i, 0) && i == tape.tokens.size());
    } else {
        check(error.byte_pos <= text.size());
        check(json::code_points_before(text, error.byte_pos) <= text.size());
    }
}

void fuzz_archive_file(std::string_view file) {
    std::string payload, message;
    int code = 0;
    OpenStatus status = open_archive(file, kArchiveMagic, key(), kLimit, payload, code, message);
    if (status == OpenStatus::ok) {
        check(payload.size() <= kLimit);
        fuzz_json(payload);
    }
}

void fuzz_stream(std::string_view in) {
    if (in.size() < 2) return;
    std::size_t limit = (static_cast<unsigned char>(in[0]) << 8 | static_cast<unsigned char>(in[1])) * 16;
    std::string body(in.substr(2));
    transform_in_place(key(), body);
    std::string file(kArchiveMagic);
    file += hmac_sha256(key(), kArchiveMagic, body);
    file += body;
    std::string payload, message;
    int code = 0;
    OpenStatus status = open_archive(file, kArchiveMagic, key(), limit + kHeaderSize + in.size(), payload, code, message);
    check(status != OpenStatus::bad_form && status != OpenStatus::bad_tag);
    // The same stream under the small limit: never more than limit + 1 bytes kept.
    std::string small;
    InflateStatus s = inflate_bounded(in.substr(2), limit, small, code, message);
    check(small.size() <= limit + 1);
    if (s == InflateStatus::ok) {
        check(small.size() <= limit);
        if (status == OpenStatus::ok) check(small == payload);
        fuzz_json(small);
    }
    if (s == InflateStatus::too_large) check(small.size() == limit + 1);
}

void fuzz_round_trip(std::string_view payload) {
    std::string file = seal_archive(payload, kArchiveMagic, key());
    std::string back, message;
    int code = 0;
    check(open_archive(file, kArchiveMagic, key(), kLimit, back, code, message) == OpenStatus::ok);
    check(back == payload);
    // Any changed byte after the signature fails the tag.
    if (file.size() > kArchiveMagic.size()) {
        std::size_t at = kArchiveMagic.size() + payload.size() % (file.size() - kArchiveMagic.size());
        file[at] = static_cast<char>(file[at] ^ 0x5a);
        check(open_archive(file, kArchiveMagic, key(), kLimit, back, code, message) == OpenStatus::bad_tag);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: fuzz_archive_file(in); break;
        case 1: fuzz_stream(in); break;
        case 2: fuzz_json(in); break;
        case 3: fuzz_round_trip(in); break;
    }
    return 0;
}
