// Fitting stored texts into a page header: spreadsheet programs accept at most
// 255 characters for the whole header text with its codes and ask to repair a
// file whose header is longer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantiro::gridbook::native {

constexpr std::size_t kHeaderLimit = 255;

// Characters as spreadsheet programs count them (UTF-16 code units).
std::size_t utf16_length(std::u32string_view text);

// Length of a text once its ampersands are doubled for the header format.
std::size_t escaped_length(std::u32string_view text);

// Shortens the texts, each cut one ending in "…", so that the sum of their
// escaped lengths is at most `budget`. Nothing changes when they already fit.
// Short texts are kept whole; the budget left over is shared evenly among the
// long ones.
void fit_texts(const std::vector<std::u32string*>& texts, std::size_t budget);

}  // namespace vantiro::gridbook::native
