// Hashing on OpenSSL's libcrypto.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantiro {

using Digest32 = std::array<std::uint8_t, 32>;

Digest32 sha256(const void* data, std::size_t size);
// The view's length decides what is hashed, so embedded zero bytes count and no terminator is
// needed.
inline Digest32 sha256(std::string_view s) { return sha256(s.data(), s.size()); }
std::string to_hex(const std::uint8_t* data, std::size_t size);   // lowercase
inline std::string to_hex(const Digest32& d) { return to_hex(d.data(), d.size()); }
// The 32 digest bytes become 64 hex characters, two for each.
inline std::string sha256_hex(std::string_view s) { return to_hex(sha256(s)); }


}  // namespace vantiro
