// A strict reader of the JSON that capture records are made of, in plain
// C++. It reads one object of objects, arrays, strings, integers, true, false
// and null (RFC 8259 white space between tokens, nothing after the object)
// and hands each value to a builder. It gives up, without a word, on
// everything else and on every corner where the interpreter's JSON reader
// has its own rules: numbers with a fraction or an exponent, integers of
// more than 18 digits, escaped surrogates, NaN and the infinities, a control
// character in a string, nesting deeper than kJsonScanDepth, any malformed
// text. The caller then reads the text with the interpreter's reader, which
// words the refusal or gives the value.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vantiro::authenticity {

constexpr int kJsonScanDepth = 200;

// The one-letter escapes of JSON strings: the letter after the backslash and
// the character it stands for. "\/" is read but never written.
struct JsonShortEscape {
    char letter;
    char stands_for;
};
inline constexpr JsonShortEscape kJsonShortEscapes[] = {{'"', '"'},  {'\\', '\\'}, {'b', '\b'}, {'f', '\f'},
                                                        {'n', '\n'}, {'r', '\r'},   {'t', '\t'}, {'/', '/'}};
// The character the escape letter stands for; 0 for no one-letter escape.
inline char json_unescaped(char letter) {
    for (const auto& e : kJsonShortEscapes)
        if (e.letter == letter) return e.stands_for;
    return 0;
}
// The letter that escapes `ch` when written; 0 when it has none.
inline char json_escape_letter(char ch) {
    for (const auto& e : kJsonShortEscapes)
        if (e.stands_for == ch && e.letter != '/') return e.letter;
    return 0;
}

// Builder interface (each returns false to give up):
//   bool begin_object(); bool key(std::string_view utf8); bool end_object();
//   bool begin_array();  bool end_array();
//   bool string(std::string_view utf8); bool integer(long long v);
//   bool boolean(bool v); bool null();
// `key` and `string` receive the characters with escapes resolved, as UTF-8
// (the text itself must be valid UTF-8).
template <class Builder>
class JsonScan {
public:
    JsonScan(std::string_view text, Builder& b) : p_(text.data()), end_(text.data() + text.size()), b_(b) {}

    bool object_text() {
        space();
        if (p_ == end_ || *p_ != '{') return false;
        if (!value(0)) return false;
        space();
        return p_ == end_;
    }

private:
    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    bool value(int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"': {
                if (!text()) return false;
                return b_.string(scratch_);
            }
            case 't': return literal("true") && b_.boolean(true);
            case 'f': return literal("false") && b_.boolean(false);
            case 'n': return literal("null") && b_.null();
            default: return number();
        }
    }

    // The members of an object or array from its opening bracket to `close`:
    // `member()` reads one (an object's key and value, an array's value).
    template <class Member>
    bool members(char close, Member&& member) {
        ++p_;
        space();
        if (p_ < end_ && *p_ == close) {
            ++p_;
            return true;
        }
        for (;;) {
            space();
            if (!member()) return false;
            space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != close) return false;
            ++p_;
            return true;
        }
    }

    bool object(int depth) {
        if (depth > kJsonScanDepth || !b_.begin_object()) return false;
        return members('}', [&] {
            if (p_ == end_ || *p_ != '"' || !text() || !b_.key(scratch_)) return false;
            space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            space();
            return value(depth);
        }) && b_.end_object();
    }

    bool array(int depth) {
        if (depth > kJsonScanDepth || !b_.begin_array()) return false;
        return members(']', [&] { return value(depth); }) && b_.end_array();
    }

    // -?(0|[1-9][0-9]*) of at most 18 digits, not followed by a fraction or
    // an exponent.
    bool number() {
        bool negative = false;
        if (*p_ == '-') {
            negative = true;
            ++p_;
        }
        const char* digits = p_;
        long long v = 0;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            if (p_ - digits >= 18) return false;   // 19 digits may not fit
            v = v * 10 + (*p_ - '0');
            ++p_;
        }
        std::ptrdiff_t n = p_ - digits;
        if (n == 0 || (n > 1 && *digits == '0')) return false;
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        return b_.integer(negative ? -v : v);
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    void put_utf8(unsigned cp) {
        if (cp < 0x80) {
            scratch_ += static_cast<char>(cp);
        } else if (cp < 0x800) {
            scratch_ += static_cast<char>(0xc0 | (cp >> 6));
            scratch_ += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            scratch_ += static_cast<char>(0xe0 | (cp >> 12));
            scratch_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            scratch_ += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    // A string at p_ (its opening quotation mark) into scratch_.
    bool text() {
        scratch_.clear();
        ++p_;
        const char* run = p_;
        for (;;) {
            if (p_ == end_) return false;
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                scratch_.append(run, static_cast<std::size_t>(p_ - run));
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                ++p_;
                continue;
            }
            scratch_.append(run, static_cast<std::size_t>(p_ - run));
            if (end_ - p_ < 2) return false;
            char e = p_[1];
            p_ += 2;
            if (char plain = json_unescaped(e)) {
                scratch_ += plain;
                run = p_;
                continue;
            }
            switch (e) {
                case 'u': {
                    if (end_ - p_ < 4) return false;
                    unsigned cp = 0;
                    for (int i = 0; i < 4; ++i) {
                        int d = hex_digit(p_[i]);
                        if (d < 0) return false;
                        cp = cp * 16 + static_cast<unsigned>(d);
                    }
                    if (cp >= 0xd800 && cp <= 0xdfff) return false;   // surrogates: the interpreter's rules
                    p_ += 4;
                    put_utf8(cp);
                    break;
                }
                default: return false;
            }
            run = p_;
        }
    }

    const char* p_;
    const char* end_;
    Builder& b_;
    std::string scratch_;
};

// Reads `text` (valid UTF-8) as one JSON object into `b`; false when the
// reader gave up.
template <class Builder>
bool scan_json_object(std::string_view text, Builder& b) {
    return JsonScan<Builder>(text, b).object_text();
}

}  // namespace vantiro::authenticity
