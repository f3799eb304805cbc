// The PC key registry's stored text in the one form registration writes it,
// read in plain C++ (no Python): the common case of every import needs only
// to know whether a key id is listed.
#pragma once
#include <string_view>
#include <utility>
#include <vector>

namespace vantiro::authenticity {

// `{"name": "value", ...}` (also `{}`) with exactly ", " between members and
// ": " after each name, and only the characters of key ids and base64
// (A-Z a-z 0-9 + / =) between the quotes. For such text the JSON reader gives
// exactly these members (a repeated name: its last value); for any other text
// this answers false and the JSON reader must decide.
bool simple_registry_members(std::string_view text, std::vector<std::pair<std::string_view, std::string_view>>& out);

}  // namespace vantiro::authenticity
