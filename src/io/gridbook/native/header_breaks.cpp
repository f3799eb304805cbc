#include "header_breaks.h"

#include <utility>

namespace vantiro::gridbook::native {
namespace {

constexpr std::string_view kEscape = "_x000a_";
constexpr std::string_view kReference = "&#10;";
constexpr std::string_view kPrefixes[] = {"odd", "even", "first"};
constexpr std::string_view kKinds[] = {"Header", "Footer"};

// Length of the tag "<name>" (or "</name>" when `closing`) of one of the six
// elements starting at `at`, 0 when there is none there.
std::size_t tag_at(std::string_view xml, std::size_t at, bool closing) {
    std::string_view rest = xml.substr(at);
    std::size_t n = closing ? 2 : 1;
    if (rest.substr(0, n) != (closing ? "</" : "<")) return 0;
    for (std::string_view prefix : kPrefixes) {
        if (rest.substr(n, prefix.size()) != prefix) continue;
        for (std::string_view kind : kKinds) {
            std::size_t end = n + prefix.size();
            if (rest.substr(end, kind.size()) == kind && rest.substr(end + kind.size(), 1) == ">")
                return end + kind.size() + 1;
        }
    }
    return 0;
}

// Start of the nearest closing tag of the six at or after `from`, npos if none.
std::size_t next_closing(std::string_view xml, std::size_t from, std::size_t& length) {
    for (std::size_t at = xml.find("</", from); at != std::string_view::npos; at = xml.find("</", at + 2)) {
        length = tag_at(xml, at, true);
        if (length) return at;
    }
    return std::string_view::npos;
}

void append_repaired(std::string_view text, std::string& out) {
    std::size_t start = 0;
    for (std::size_t at = text.find(kEscape); at != std::string_view::npos; at = text.find(kEscape, start)) {
        out.append(text.substr(start, at - start));
        out.append(kReference);
        start = at + kEscape.size();
    }
    out.append(text.substr(start));
}

}  // namespace

bool literal_header_newlines(std::string_view xml, std::string& out) {
    if (xml.find(kEscape) == std::string_view::npos) return false;
    std::string result;
    result.reserve(xml.size());
    std::size_t copied = 0;
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at)) {
        std::size_t open = tag_at(xml, at, false);
        if (!open) {
            ++at;
            continue;
        }
        std::size_t close_len = 0;
        std::size_t close = next_closing(xml, at + open, close_len);
        // Without a closing tag further on, no later opening tag can have one either.
        if (close == std::string_view::npos) break;
        result.append(xml.substr(copied, at + open - copied));
        append_repaired(xml.substr(at + open, close - at - open), result);
        copied = close;
        at = close + close_len;
    }
    result.append(xml.substr(copied));
    if (result.size() == xml.size()) return false;   // every replacement shortens the text
    out = std::move(result);
    return true;
}

}  // namespace vantiro::gridbook::native
