// Strict standard base64 in plain C++: ASCII alphabet only, no white space,
// exactly the "=" characters the length needs and nothing after them, and no
// stray bits after the data, so every byte string has one accepted text.
#include "strict_b64.h"

namespace vantiro::authenticity {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

B64Failure b64_decode_strict_why(std::string_view t, std::string& out) {
    static signed char table[256];
    // C++ runs the initialiser of a local static once and makes concurrent callers wait, so no
    // thread reads the table half filled.
    static bool ready = [] {
        for (int i = 0; i < 256; ++i) table[i] = -1;
        for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
        return true;
    }();
    (void)ready;
    // A refusal for stray bits leaves the groups decoded so far in `out`, so its content counts
    // only when the result is none.
    out.clear();
    const std::size_t n = t.size();
    // Where the data ends: "=" may stand only in the last two places.
    std::size_t pad = 0;
    if (n >= 1 && t[n - 1] == '=') pad = (n >= 2 && t[n - 2] == '=') ? 2 : 1;
    // `pad` is at most n, so the subtraction cannot wrap. An empty text passes every check and
    // decodes to no bytes.
    for (std::size_t i = 0; i < n - pad; ++i) {
        if (table[static_cast<unsigned char>(t[i])] < 0)
            return t[i] == '=' ? B64Failure::after_padding : B64Failure::alphabet;
    }
    if (n % 4 != 0) return B64Failure::padding;
    if (pad > 0 && (n - pad) % 4 < 2) return B64Failure::padding;   // "=" where a group begins, or "A==="
    out.reserve(n / 4 * 3);
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        const bool last = i + 4 == n;
        int a = table[static_cast<unsigned char>(t[i])];
        int b = table[static_cast<unsigned char>(t[i + 1])];
        if (last && pad == 2) {
            // Two characters carry 12 bits for one byte, so the low 4 bits of the second must be
            // zero: "QQ==" gives 0x41, while "QR==" is refused.
            if (b & 0x0f) return B64Failure::bits;
            out += static_cast<char>((a << 2) | (b >> 4));
            break;
        }
        int c = table[static_cast<unsigned char>(t[i + 2])];
        if (last && pad == 1) {
            // Three characters carry 18 bits for two bytes, so the low 2 bits must be zero: "QUI="
            // gives "AB", while "QUJ=" is refused.
            if (c & 0x03) return B64Failure::bits;
            out += static_cast<char>((a << 2) | (b >> 4));
            out += static_cast<char>(((b & 0x0f) << 4) | (c >> 2));
            break;
        }
        int d = table[static_cast<unsigned char>(t[i + 3])];
        out += static_cast<char>((a << 2) | (b >> 4));
        out += static_cast<char>(((b & 0x0f) << 4) | (c >> 2));
        out += static_cast<char>(((c & 0x03) << 6) | d);
    }
    return B64Failure::none;
}

bool b64_decode_strict(std::string_view text, std::string& out) {
    return b64_decode_strict_why(text, out) == B64Failure::none;
}

std::string b64_encode(std::string_view bytes) {
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The cast keeps a byte of 0x80 or above from sign-extending over the other bits of `v`.
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = at(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace vantiro::authenticity
