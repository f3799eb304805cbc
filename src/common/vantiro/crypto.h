// Hashing on OpenSSL's libcrypto.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantiro {

using Digest32 = std::array<std::uint8_t, 32>;

Digest32 sha256(const void* data, std::size_t size);
inline Digest32 sha256(std::string_view s) { return sha256(s.data(), s.size()); }
std::string to_hex(const std::uint8_t* data, std::size_t size);   // lowercase
inline std::string to_hex(const Digest32& d) { return to_hex(d.data(), d.size()); }
inline std::string sha256_hex(std::string_view s) { return to_hex(sha256(s)); }

// SHA-256 of a file's bytes as 64 lowercase hex characters. Plain C++: call it
// with the GIL released. Returns false with `err` (errno) when the file cannot
// be opened or read.
bool sha256_file_hex(const std::string& path, std::string& hex, int& err);

}  // namespace vantiro
