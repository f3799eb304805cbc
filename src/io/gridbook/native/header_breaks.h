// The line-break repair of page headers and footers in a worksheet's XML,
// on raw bytes: the workbook library writes a line feed of a header text as
// the escape "_x000a_", which spreadsheet programs print literally inside
// header and footer elements; the XML character reference "&#10;" prints as
// a line break.
#pragma once

#include <string>
#include <string_view>

namespace vantiro::gridbook::native {

// Inside every element <oddHeader>, <evenHeader>, <firstHeader>, <oddFooter>,
// <evenFooter> and <firstFooter> written without attributes (from its opening
// tag to the nearest closing tag of any of the six), each "_x000a_" becomes
// "&#10;". Every other byte stays as it is. Returns false, leaving `out`
// untouched, when nothing needs to change.
bool literal_header_newlines(std::string_view xml, std::string& out);

}  // namespace vantiro::gridbook::native
