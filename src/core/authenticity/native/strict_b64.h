// Strict standard base64 in plain C++.
#pragma once
#include <string>
#include <string_view>

namespace vantiro::authenticity {

enum class B64Failure { none, alphabet, padding, after_padding, bits };

B64Failure b64_decode_strict_why(std::string_view text, std::string& out);
bool b64_decode_strict(std::string_view text, std::string& out);
std::string b64_encode(std::string_view bytes);

}  // namespace vantiro::authenticity
