/*
 * Trims a group of texts in place until their combined escaped length fits a budget. The texts are
 * measured, then visited from shortest to longest, and each is offered an equal share of what
 * remains, so room a short text leaves goes to the longer ones. Measuring and cutting use the same
 * per-character cost, so the two agree.
 */
#include "header_fit.h"

#include <algorithm>
#include <numeric>

namespace vantiro::gridbook::native {
namespace {

constexpr char32_t kEllipsis = U'\u2026';

std::size_t char_cost(char32_t c) { return (c > 0xFFFF ? 2 : 1) + (c == U'&' ? 1 : 0); }

// The longest prefix whose escaped length with "…" added is within `budget`,
// then "…"; the empty text when not even "…" fits.
std::u32string cut(const std::u32string& text, std::size_t budget) {
    if (budget < 1) return std::u32string();
    std::size_t used = 1;   // the ellipsis
    std::size_t n = 0;
    while (n < text.size() && used + char_cost(text[n]) <= budget) used += char_cost(text[n++]);
    return text.substr(0, n) + kEllipsis;
}

}  // namespace

std::size_t utf16_length(std::u32string_view text) {
    std::size_t n = 0;
    for (char32_t c : text) n += c > 0xFFFF ? 2 : 1;
    return n;
}

std::size_t escaped_length(std::u32string_view text) {
    std::size_t n = 0;
    for (char32_t c : text) n += char_cost(c);
    return n;
}

void fit_texts(const std::vector<std::u32string*>& texts, std::size_t budget) {
    std::vector<std::size_t> lengths;
    for (const std::u32string* t : texts) lengths.push_back(escaped_length(*t));
    if (std::accumulate(lengths.begin(), lengths.end(), std::size_t{0}) <= budget) return;
    std::vector<std::size_t> order(texts.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] < lengths[b]; });
    std::size_t left = budget;
    std::size_t count = order.size();
    for (std::size_t i : order) {
        // With budget 10 and lengths 2, 9, 9 the shares are 3, 4 and 4: the first text stays, the
        // others are cut to 4.
        const std::size_t share = left / count--;
        if (lengths[i] > share) *texts[i] = cut(*texts[i], share);
        // Subtracts the real length, as a cut may end below its share.
        left -= std::min(left, escaped_length(*texts[i]));
    }
}

}  // namespace vantiro::gridbook::native
