// A reader for the one shape that import-ledger events take: a flat JSON
// object of texts without escapes, integers, true, false and null. Plain C++:
// it only says where each member lies; anything outside that shape is left
// to the full strict reader, which then gives its exact answer.
#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace vantiro::authenticity {

struct FlatMember {
    enum Kind { text, integer, null, yes, no };
    std::string_view key;      // the key's characters (UTF-8, no quotes)
    Kind kind = null;
    std::string_view value;    // a text's characters (no quotes)
    long long number = 0;      // an integer's value
    std::size_t begin = 0;     // the member's span in the object text, from
    std::size_t end = 0;       // its key's opening quote to its value's end
};

// True when `text` is a JSON object whose members are all of the flat kinds,
// with no repeated key: texts holding no backslash and no character below
// U+0020, integers of at most 18 digits written as JSON writes them (no
// fraction, no exponent, no "-0"). `canonical` is true when the text is also
// byte for byte its canonical form: no white space anywhere and the keys in
// strictly ascending order.
bool parse_flat_object(std::string_view text, std::vector<FlatMember>& out, bool& canonical);

}  // namespace vantiro::authenticity
