// The protected step-notes archive as bytes, in plain C++ (OpenSSL, zlib).
//
// File: the 5-byte signature, a 32-byte HMAC-SHA256 tag over the signature
// and the body, then the body: the payload's zlib stream XORed with a
// SHAKE256 keystream. The key is always passed in, never held here, so that
// no function of this file can put it into a message.
//
// Callers run these without the interpreter's lock: the steps that enter
// OpenSSL (keystream, tag) each run inside a fork-gate scope, so a fork made
// meanwhile waits for them; the zlib steps stay outside, so a fork never
// waits for a large inflate.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vantiro::stagenotes {

inline constexpr std::string_view kArchiveMagic{"VTSN\x01", 5};
inline constexpr std::size_t kTagSize = 32;
inline constexpr std::size_t kHeaderSize = kArchiveMagic.size() + kTagSize;
// Second part of the keystream input, after the key.
inline constexpr std::string_view kKeystreamLabel{"VTSN:notes", 10};

// XOR of `data` with the first data.size() bytes of SHAKE256(key || label),
// squeezed in one piece. Applying it twice gives the input back.
void transform_in_place(std::string_view key, std::string& data);

// HMAC-SHA256 keyed with `key` over `head` followed by `body`.
std::string hmac_sha256(std::string_view key, std::string_view head, std::string_view body);

enum class InflateStatus { ok, too_large, unfinished, trailing, damaged };

// Decompresses one zlib stream (zlib format, default window) that must fill
// `in` exactly, keeping at most limit + 1 bytes of output. On `damaged`,
// `zlib_code` and `zlib_message` hold zlib's code and text.
InflateStatus inflate_bounded(std::string_view in, std::size_t limit, std::string& out, int& zlib_code,
                              std::string& zlib_message);

// Level-9 zlib stream of `in` (default window and memory level).
std::string deflate_level9(std::string_view in);

enum class OpenStatus { ok, bad_form, bad_tag, too_large, unfinished, trailing, damaged };

// Steps of reading an archive file's bytes: signature and size, tag check in
// constant time, unscrambling, bounded inflate. Nothing is unscrambled before
// the tag matched. `file` may be longer than `limit` (then bad_form).
OpenStatus open_archive(std::string_view file, std::string_view magic, std::string_view key, std::size_t limit,
                        std::string& payload, int& zlib_code, std::string& zlib_message);

// The whole archive file for `payload`: magic, tag, scrambled level-9 stream.
std::string seal_archive(std::string_view payload, std::string_view magic, std::string_view key);

}  // namespace vantiro::stagenotes
