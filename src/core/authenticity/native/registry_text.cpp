// The PC key registry's stored text, read in plain C++.
#include "registry_text.h"

namespace vantiro::authenticity {

// Reads a flat JSON object of plain strings in one pass from left to right, with the lambdas
// sharing the cursor i. A literal that does not match leaves i in place, so the next alternative
// can be tried there. Names and values are views into text, which must outlive out.
bool simple_registry_members(std::string_view text, std::vector<std::pair<std::string_view, std::string_view>>& out) {
    auto plain = [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '+' ||
               ch == '/' || ch == '=';
    };
    std::size_t i = 0;
    auto quoted = [&](std::string_view& s) {
        if (i >= text.size() || text[i] != '"') return false;
        std::size_t start = ++i;
        while (i < text.size() && plain(text[i])) ++i;
        if (i >= text.size() || text[i] != '"') return false;
        s = text.substr(start, i - start);
        ++i;
        return true;
    };
    auto literal = [&](std::string_view lit) {
        if (text.substr(i, lit.size()) != lit) return false;
        i += lit.size();
        return true;
    };
    out.clear();
    if (!literal("{")) return false;
    if (literal("}")) return i == text.size();
    while (true) {
        std::string_view name, value;
        if (!quoted(name) || !literal(": ") || !quoted(value)) return false;
        // Repeated names are all kept, in order. If a later part fails, out still holds these
        // members, so use it only after true.
        out.emplace_back(name, value);
        if (literal("}")) return i == text.size();
        if (!literal(", ")) return false;
    }
}

}  // namespace vantiro::authenticity
