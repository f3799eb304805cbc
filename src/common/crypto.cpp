/*
 * Hashes a byte range with OpenSSL's one-shot SHA-256 and writes bytes as lowercase hex; neither
 * function keeps state between calls.
 */
#include "vantiro/crypto.h"

#include <openssl/evp.h>
#include <openssl/sha.h>


namespace vantiro {

Digest32 sha256(const void* data, std::size_t size) {
    Digest32 out{};
    SHA256(static_cast<const unsigned char*>(data), size, out.data());
    return out;
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first, so 0x4f becomes "4f".
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

}  // namespace vantiro
