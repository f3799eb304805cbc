// A JSON reader in plain C++ that accepts exactly what the interpreter's
// `json.loads` accepts on a text (NaN, Infinity and -Infinity, integers of
// any length, escaped lone surrogates, a repeated member name), and words its
// failures the same way, so that a document reads alike through either.
//
// The result is a flat tape of tokens rather than a tree: a 32 MiB payload
// of tiny values stays at 24 bytes a value before it becomes Python objects.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantiro::stagenotes::json {

enum class Kind : std::uint8_t { null, false_, true_, integer, real, nan, pos_inf, neg_inf, string, array, object };

struct Token {
    Kind kind;
    bool in_arena;         // string: its decoded text lies in Tape::arena, not in the input
    std::uint32_t count;   // array: items; object: members (a member is a string token then its value)
    std::size_t offset;    // string / number: start of its text
    std::size_t size;      // string / number: length of its text in bytes
};

struct Tape {
    std::vector<Token> tokens;
    std::string arena;     // decoded texts of strings that held escapes
    std::string_view input;

    // The text of a string or number token as UTF-8 (escaped surrogates in
    // their 3-byte form, to be decoded with "surrogatepass").
    std::string_view text(const Token& t) const {
        return t.in_arena ? std::string_view(arena).substr(t.offset, t.size) : input.substr(t.offset, t.size);
    }
};

// Containers nested deeper than this are refused as too deep.
inline constexpr int kMaxDepth = 512;

struct Error {
    enum class Kind { syntax, too_deep } kind = Kind::syntax;
    const char* message = "";   // the interpreter's wording, e.g. "Expecting value"
    std::size_t byte_pos = 0;   // where, in bytes of the input
};

// Parses one JSON value with optional white space around it. `input` must be
// valid UTF-8 (see first_invalid_utf8). The tape refers to `input`.
bool parse(std::string_view input, Tape& tape, Error& error);

// Offset of the first byte that strict UTF-8 decoding refuses (overlong
// forms, surrogates, values above U+10FFFF, cut sequences), or npos.
std::size_t first_invalid_utf8(std::string_view s);

// Number of code points in the first `byte_pos` bytes of valid UTF-8.
std::size_t code_points_before(std::string_view s, std::size_t byte_pos);

}  // namespace vantiro::stagenotes::json
