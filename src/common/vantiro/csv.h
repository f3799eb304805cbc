// CSV output as spreadsheet programs read it: UTF-8 with a byte-order mark,
// comma-separated, CRLF after every row, quotes only where a cell needs them
// (the interpreter's csv writer with QUOTE_MINIMAL), and the formula guard
// for cells that carry stored or received text.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace vantiro::csv {
namespace py = pybind11;

// Characters that make a spreadsheet read a cell as a formula.
inline constexpr char32_t kFormulaStartChars[] = {U'=', U'+', U'-', U'@', U'\t', U'\r',
                                                 U'\uFF1D', U'\uFF0B', U'\uFF0D', U'\uFF20'};
inline constexpr std::u32string_view kFormulaStart{kFormulaStartChars, 10};
// Characters a spreadsheet passes over before it looks for a formula start.
inline constexpr char32_t kSkippableChars[] = {U' ', U'\t', U'\r', U'\n', U'\u3000',
                                              U'\u200B', U'\u200C', U'\u200D', U'\u2060', U'\uFEFF'};
inline constexpr std::u32string_view kSkippable{kSkippableChars, 10};

// True when the str `text` starts with a formula character, or does so after
// its leading run of skippable characters.
bool needs_formula_guard(py::handle text, std::u32string_view start = kFormulaStart,
                         std::u32string_view skippable = kSkippable);
// `text` (a str) with one apostrophe in front when it needs the guard; the
// text itself is never changed.
py::str formula_guard(py::handle text, std::u32string_view start = kFormulaStart,
                      std::u32string_view skippable = kSkippable);

// Builds the bytes of a CSV document in memory.
class Writer {
public:
    explicit Writer(bool byte_order_mark = true);

    // A cell from a Python value: None is empty, a str is written as it is,
    // anything else as its str() form. Text that cannot be encoded as UTF-8
    // (lone surrogates) raises the interpreter's UnicodeEncodeError.
    Writer& cell(py::handle value);
    Writer& cell(std::string_view utf8);
    Writer& cell(long long value);
    // Ends the row with CR LF. A row of no cells is a bare CR LF; a row of one
    // empty cell is written as "" so that it reads back as a cell.
    Writer& end_row();

    const std::string& data() const { return out_; }

private:
    std::string out_;
    std::size_t row_cells_ = 0;
    std::size_t row_start_ = 0;
};

}  // namespace vantiro::csv
