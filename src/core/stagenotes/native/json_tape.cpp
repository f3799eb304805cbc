/*
 * Turns JSON text into a flat tape of tokens by recursive descent, with helpers that check UTF-8
 * and turn byte offsets into code point counts. parse resets the tape and hands it to a Parser,
 * whose value methods take a start offset, append tokens in text order and report through `end`
 * where they stopped. A string without escapes stays a range of the input; one with escapes is
 * decoded into the arena that the whole tape shares. The first failure fills the Error and unwinds
 * as false, leaving a partly filled tape.
 */
#include "json_tape.h"

#include <limits>

namespace vantiro::stagenotes::json {
namespace {

// Only these four characters count as white space in JSON; isspace would also let through vertical
// tab and form feed.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything that is not a hex digit, which hex4 turns into a failure. For 'b' the
// result is 98 - 97 + 10 = 11.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Code point as UTF-8; surrogates get the 3-byte form that "surrogatepass" reads.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+3042, for example: 0x3042 >> 12 is 3, giving E3, and the two lower groups of six bits,
        // 1 and 2, give 81 and 82.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Keeps references to the caller's tape and error, so both must outlive it. Positions passed
// between methods are byte offsets into the input, and `end` is set only on success.
class Parser {
public:
    Parser(std::string_view s, Tape& tape, Error& error) : s_(s), n_(s.size()), tape_(tape), error_(error) {}

    // The value must reach the end of the input apart from white space: "1 2" parses the 1, then
    // fails with "Extra data" at byte 2.
    bool document() {
        std::size_t i = skip_ws(0);
        std::size_t end = 0;
        if (!value(i, 0, end)) return false;
        end = skip_ws(end);
        if (end != n_) return fail("Extra data", end);
        return true;
    }

private:
    std::string_view s_;
    std::size_t n_;
    Tape& tape_;
    Error& error_;

    // Keeps the pointer, not a copy, so `message` must be a string literal. The false result lets
    // callers write `return fail(...)`.
    bool fail(const char* message, std::size_t pos) {
        error_.kind = Error::Kind::syntax;
        error_.message = message;
        error_.byte_pos = pos;
        return false;
    }

    std::size_t skip_ws(std::size_t i) const {
        while (i < n_ && is_ws(s_[i])) ++i;
        return i;
    }

    // substr throws when i lies past the end, so callers check i first. Near the end it yields a
    // shorter piece, which simply compares unequal.
    bool word(std::size_t i, std::string_view w) const { return s_.substr(i, w.size()) == w; }

    void push(Kind kind, std::size_t offset = 0, std::size_t size = 0, bool in_arena = false) {
        tape_.tokens.push_back(Token{kind, in_arena, 0, offset, size});
    }

    // `depth` is the number of containers already open around this value, 0 at the top. The first
    // character picks the branch; a word that does not match in full falls through to number,
    // which reports "Expecting value".
    bool value(std::size_t i, int depth, std::size_t& end) {
        if (i >= n_) return fail("Expecting value", i);
        switch (s_[i]) {
            case '"': return string(i, end);
            case '{': return object(i, depth + 1, end);
            case '[': return array(i, depth + 1, end);
            case 'n':
                if (word(i, "null")) { push(Kind::null); end = i + 4; return true; }
                break;
            case 't':
                if (word(i, "true")) { push(Kind::true_); end = i + 4; return true; }
                break;
            case 'f':
                if (word(i, "false")) { push(Kind::false_); end = i + 5; return true; }
                break;
            case 'N':
                if (word(i, "NaN")) { push(Kind::nan); end = i + 3; return true; }
                break;
            case 'I':
                if (word(i, "Infinity")) { push(Kind::pos_inf); end = i + 8; return true; }
                break;
            // Any other text with a leading minus, such as -5, leaves the switch and is read by
            // number.
            case '-':
                if (word(i, "-Infinity")) { push(Kind::neg_inf); end = i + 9; return true; }
                break;
            default:
                break;
        }
        return number(i, end);
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
    bool number(std::size_t start, std::size_t& end) {
        // Takes the longest prefix that is a number and leaves the rest to the caller. "01" gives
        // the integer 0 and stops at the 1, which the caller then refuses.
        std::size_t i = start;
        if (i < n_ && s_[i] == '-') ++i;
        if (i >= n_) return fail("Expecting value", start);
        if (s_[i] >= '1' && s_[i] <= '9') {
            while (i < n_ && is_digit(s_[i])) ++i;
        } else if (s_[i] == '0') {
            ++i;
        } else {
            return fail("Expecting value", start);
        }
        bool real = false;
        // The dot belongs to the number only when a digit follows, so "1.x" ends before the dot as
        // the integer 1.
        if (i + 1 < n_ && s_[i] == '.' && is_digit(s_[i + 1])) {
            real = true;
            i += 2;
            while (i < n_ && is_digit(s_[i])) ++i;
        }
        if (i < n_ && (s_[i] == 'e' || s_[i] == 'E')) {
            // Remembers where the 'e' stood, because "2e+" has no exponent digits and must end
            // after the 2.
            std::size_t e = i++;
            if (i < n_ && (s_[i] == '-' || s_[i] == '+')) ++i;
            std::size_t digits = i;
            while (i < n_ && is_digit(s_[i])) ++i;
            if (i > digits) real = true;
            else i = e;   // not an exponent: the number ends before the 'e'
        }
        // The token points at the number's own text and nothing is converted here, so length and
        // precision are kept in full.
        push(real ? Kind::real : Kind::integer, start, i - start);
        end = i;
        return true;
    }

    // Reads both member names and string values, starting at the opening quote. A string such as
    // "ab" at byte 0 becomes offset 1, size 2, and `end` is 4.
    bool string(std::size_t quote, std::size_t& end) {
        std::size_t i = quote + 1;
        std::size_t run = i;   // start of the current stretch without escapes
        bool escaped = false;
        std::size_t arena_start = tape_.arena.size();
        for (;;) {
            while (i < n_) {
                // Unsigned matters here: where char is signed, bytes of multi-byte characters
                // would be negative and pass for control characters.
                unsigned char c = static_cast<unsigned char>(s_[i]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++i;
            }
            if (i >= n_) return fail("Unterminated string starting at", quote);
            unsigned char c = static_cast<unsigned char>(s_[i]);
            if (c < 0x20) return fail("Invalid control character at", i);
            if (c == '"') break;
            // A backslash: the text so far goes to the arena, then the escape.
            if (!escaped) escaped = true;
            tape_.arena.append(s_.substr(run, i - run));
            if (i + 1 >= n_) return fail("Unterminated string starting at", quote);
            char e = s_[i + 1];
            if (e != 'u') {
                char out;
                switch (e) {
                    case '"': out = '"'; break;
                    case '\\': out = '\\'; break;
                    case '/': out = '/'; break;
                    case 'b': out = '\b'; break;
                    case 'f': out = '\f'; break;
                    case 'n': out = '\n'; break;
                    case 'r': out = '\r'; break;
                    case 't': out = '\t'; break;
                    default: return fail("Invalid \\escape", i);
                }
                tape_.arena += out;
                i += 2;
            } else {
                std::uint32_t cp = 0;
                // The position reported is that of the 'u', while an unknown escape above is
                // reported at its backslash.
                if (!hex4(i + 2, cp)) return fail("Invalid \\uXXXX escape", i + 1);
                i += 6;
                // A high surrogate followed by an escaped low one is one code point.
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < n_ && s_[i] == '\\' && s_[i + 1] == 'u') {
                    std::uint32_t low = 0;
                    if (!hex4(i + 2, low)) return fail("Invalid \\uXXXX escape", i + 1);
                    // If the second escape is not a low surrogate, i stays in front of it. The
                    // first is then written alone and the next round decodes the second by itself.
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    }
                }
                append_utf8(tape_.arena, cp);
            }
            // The next plain stretch starts after the escape; without this the escape's source
            // text would be copied into the arena too.
            run = i;
        }
        if (escaped) {
            tape_.arena.append(s_.substr(run, i - run));
            push(Kind::string, arena_start, tape_.arena.size() - arena_start, true);
        } else {
            push(Kind::string, quote + 1, i - quote - 1);
        }
        end = i + 1;
        return true;
    }

    // Checks that four characters remain before reading them. On failure `cp` may hold a partial
    // value, so it counts only after true.
    bool hex4(std::size_t i, std::uint32_t& cp) const {
        if (i + 4 > n_) return false;
        cp = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int h = hex_value(s_[i + k]);
            if (h < 0) return false;
            cp = cp * 16 + static_cast<std::uint32_t>(h);
        }
        return true;
    }

    // Uses its own error kind so that the caller can tell excessive nesting from malformed text.
    bool too_deep(std::size_t pos) {
        error_.kind = Error::Kind::too_deep;
        error_.message = "maximum recursion depth exceeded while decoding a JSON document";
        error_.byte_pos = pos;
        return false;
    }

    // Writes the object's token first, then a name token and the value's tokens for each member.
    // {"a":1,"b":[2]} gives object, "a", 1, "b", array, 2, with an object count of 2.
    bool object(std::size_t open, int depth, std::size_t& end) {
        // The outermost container has depth 1, so 512 levels pass and the 513th is refused. This
        // bounds the recursion and with it the use of the stack.
        if (depth > kMaxDepth) return too_deep(open);
        // An index, not a reference: pushing the members' tokens may move the vector's storage.
        std::size_t at = tape_.tokens.size();
        push(Kind::object);
        std::uint32_t count = 0;
        std::size_t i = skip_ws(open + 1);
        if (i < n_ && s_[i] == '}') {
            end = i + 1;
            return true;
        }
        for (;;) {
            // Also reached after a comma, so a trailing comma as in {"a":1,} fails here at the
            // closing brace.
            if (i >= n_ || s_[i] != '"')
                return fail("Expecting property name enclosed in double quotes", i);
            std::size_t next = 0;
            if (!string(i, next)) return false;
            i = skip_ws(next);
            if (i >= n_ || s_[i] != ':') return fail("Expecting ':' delimiter", i);
            i = skip_ws(i + 1);
            if (!value(i, depth, next)) return false;
            ++count;
            i = skip_ws(next);
            if (i < n_ && s_[i] == '}') break;
            if (i >= n_ || s_[i] != ',') return fail("Expecting ',' delimiter", i);
            i = skip_ws(i + 1);
        }
        // Counts direct members only. A reader of the tape must step through nested tokens to find
        // where the object ends.
        tape_.tokens[at].count = count;
        end = i + 1;
        return true;
    }

    bool array(std::size_t open, int depth, std::size_t& end) {
        if (depth > kMaxDepth) return too_deep(open);
        std::size_t at = tape_.tokens.size();
        push(Kind::array);
        std::uint32_t count = 0;
        std::size_t i = skip_ws(open + 1);
        if (i < n_ && s_[i] == ']') {
            end = i + 1;
            return true;
        }
        for (;;) {
            std::size_t next = 0;
            // After a trailing comma, value meets the ']' and fails there with "Expecting value".
            if (!value(i, depth, next)) return false;
            ++count;
            i = skip_ws(next);
            if (i < n_ && s_[i] == ']') break;
            if (i >= n_ || s_[i] != ',') return fail("Expecting ',' delimiter", i);
            i = skip_ws(i + 1);
        }
        tape_.tokens[at].count = count;
        end = i + 1;
        return true;
    }
};

}  // namespace

// The tape may be reused, as its old contents are dropped first. `error` is written only on
// failure, so after true it still holds whatever it held before.
bool parse(std::string_view input, Tape& tape, Error& error) {
    tape.tokens.clear();
    tape.arena.clear();
    tape.input = input;
    Parser parser(input, tape, error);
    return parser.document();
}

// Returns the offset of the sequence's first byte even when a later byte is at fault: for 41 E3 81
// the result is 1.
std::size_t first_invalid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // Only the second byte's range depends on the lead byte. Narrowing it for four lead bytes
        // is enough, since later bytes may be anything from 80 to BF.
        unsigned char lo = 0x80, hi = 0xBF;   // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;          // no overlong forms
            if (c == 0xED) hi = 0x9F;          // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;          // nothing above U+10FFFF
        } else {
            // Stray continuation bytes, C0 and C1 (which could only start overlong forms) and F5
            // upwards end here.
            return i;
        }
        if (i + 1 >= n || p[i + 1] < lo || p[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k)
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return i;
        i += len;
    }
    return std::string_view::npos;
}

// Counts the bytes that are not continuation bytes, one for each code point. For C3 A9 31 and
// byte_pos 2 the result is 1.
std::size_t code_points_before(std::string_view s, std::size_t byte_pos) {
    if (byte_pos > s.size()) byte_pos = s.size();
    std::size_t count = 0;
    for (std::size_t i = 0; i < byte_pos; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace vantiro::stagenotes::json
