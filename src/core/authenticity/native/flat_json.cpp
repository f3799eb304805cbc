// Flat JSON objects for the import-ledger fast path.
#include "flat_json.h"

namespace vantiro::authenticity {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One cursor, `i_`, moves forward only. The views put in the members point into the text handed
// in, so they must not outlive it. A refused text can leave the members read so far in `out`.
class Reader {
public:
    explicit Reader(std::string_view t) : t_(t) {}

    bool object(std::vector<FlatMember>& out, bool& canonical) {
        out.clear();
        canonical = true;
        skip(canonical);
        if (!eat('{')) return false;
        skip(canonical);
        if (eat('}')) return finish(canonical);
        for (;;) {
            FlatMember m;
            m.begin = i_;
            if (!string(m.key)) return false;
            skip(canonical);
            if (!eat(':')) return false;
            skip(canonical);
            if (!value(m)) return false;
            // Taken before the white space after the value is skipped, so the span excludes it: in
            // {"a":1} the member runs from 1 to 6.
            m.end = i_;
            for (const FlatMember& other : out)
                if (other.key == m.key) return false;   // the full reader refuses it
            // Looking at the previous key alone is enough, since `canonical` never turns true
            // again: with a, c, b the flag falls at b.
            if (!out.empty() && !(out.back().key < m.key)) canonical = false;
            out.push_back(m);
            skip(canonical);
            if (eat('}')) return finish(canonical);
            if (!eat(',')) return false;
            // The next round must start with a key, so a comma right before the closing brace is
            // refused.
            skip(canonical);
        }
    }

private:
    bool finish(bool& canonical) {
        skip(canonical);
        return i_ == t_.size();
    }
    void skip(bool& canonical) {
        while (i_ < t_.size() && is_space(t_[i_])) {
            ++i_;
            canonical = false;
        }
    }
    bool eat(char c) {
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool string(std::string_view& s) {
        if (!eat('"')) return false;
        std::size_t start = i_;
        while (i_ < t_.size()) {
            // Unsigned, because with a signed `char` the bytes of non-ASCII UTF-8 would be
            // negative and fail the control character test below.
            unsigned char c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                s = t_.substr(start, i_ - start);
                ++i_;
                return true;
            }
            if (c == '\\' || c < 0x20) return false;
            ++i_;
        }
        return false;
    }
    bool word(const char* w) {
        std::string_view v(w);
        // `substr` cuts at the end of the text, so a truncated word compares unequal instead of
        // being read past the end.
        if (t_.substr(i_, v.size()) != v) return false;
        i_ += v.size();
        return true;
    }
    bool value(FlatMember& m) {
        if (i_ >= t_.size()) return false;
        char c = t_[i_];
        if (c == '"') {
            m.kind = FlatMember::text;
            return string(m.value);
        }
        if (c == 'n') { m.kind = FlatMember::null; return word("null"); }
        if (c == 't') { m.kind = FlatMember::yes; return word("true"); }
        if (c == 'f') { m.kind = FlatMember::no; return word("false"); }
        bool negative = eat('-');
        std::size_t start = i_;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        std::size_t digits = i_ - start;
        // Eighteen nines stay below the `long long` limit of about 9.22e18, so the sum below
        // cannot overflow.
        if (digits == 0 || digits > 18) return false;
        // Refuses 007 and -0 but lets a plain 0 through.
        if (t_[start] == '0' && (digits > 1 || negative)) return false;
        if (i_ < t_.size() && (t_[i_] == '.' || t_[i_] == 'e' || t_[i_] == 'E')) return false;
        long long v = 0;
        for (std::size_t k = start; k < i_; ++k) v = v * 10 + (t_[k] - '0');
        m.kind = FlatMember::integer;
        m.number = negative ? -v : v;
        return true;
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

}  // namespace

bool parse_flat_object(std::string_view text, std::vector<FlatMember>& out, bool& canonical) {
    return Reader(text).object(out, canonical);
}

}  // namespace vantiro::authenticity
