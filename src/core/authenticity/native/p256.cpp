// P-256 signature values and keys in plain C++ over OpenSSL.
#include "p256.h"

#include "vantiro/crypto.h"
#include "vantiro/fork_gate.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <unordered_map>

namespace vantiro::authenticity {

// Converts P-256 signatures between 64-byte r||s and DER, verifies them, and parses, re-encodes
// and caches public keys. Both p1363_to_der and der_to_p1363 require r and s to lie between 1 and
// n - 1, and verify_p1363 goes through the former, so OpenSSL gets DER built here from checked
// values. The DER readers share one cursor that moves forward and is checked against the end of
// the input. Scalars are 32 big-endian bytes, which lets memcmp order them as numbers.
const std::uint8_t kP256N[32] = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};
// n is odd, so this is (n - 1) / 2. An s one above it maps to exactly this value under n - s, so
// each pair s and n - s has one low member.
const std::uint8_t kP256HalfN[32] = {
    0x7f, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xde, 0x73, 0x7d, 0x56, 0xd3, 0x8b, 0xcf, 0x42, 0x79, 0xdc, 0xe5, 0x61, 0x7e, 0x31, 0x92, 0xa8};
// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (66 bytes) }
const std::uint8_t kP256SpkiPrefix[26] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                          0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                          0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

namespace {

bool scalar_in_range(const unsigned char* v) {
    static const unsigned char zero[32] = {0};
    return std::memcmp(v, zero, 32) != 0 && std::memcmp(v, kP256N, 32) < 0;
}

// Reads one DER length at `p` (before `end`); minimal forms only.
bool read_length(const unsigned char*& p, const unsigned char* end, std::size_t& len) {
    if (p >= end) return false;
    unsigned char first = *p++;
    if (first < 0x80) {
        len = first;
        return true;
    }
    // The low seven bits count the length bytes that follow. 0x81 0x80 reads as 128, while 0x81
    // 0x46 is refused because 70 fits the short form. A count of 0, the indefinite form, is
    // refused too, and the upper limit keeps the shifts below from overflowing len.
    std::size_t count = first & 0x7f;
    if (count == 0 || count > sizeof(std::size_t) || static_cast<std::size_t>(end - p) < count) return false;
    if (*p == 0) return false;   // leading zero byte: not minimal
    len = 0;
    for (std::size_t i = 0; i < count; ++i) len = (len << 8) | *p++;
    return len >= 0x80;          // shorter lengths must use the short form
}

// On success p stands after the value and magnitude is a view into the input, not a copy.
bool read_integer(const unsigned char*& p, const unsigned char* end, std::string_view& magnitude, bool& negative) {
    if (p >= end || *p++ != 0x02) return false;
    std::size_t len = 0;
    if (!read_length(p, end, len) || len == 0 || static_cast<std::size_t>(end - p) < len) return false;
    const unsigned char* v = p;
    p += len;
    // Minimal two's complement: no redundant 0x00 or 0xff lead byte.
    if (len > 1 && ((v[0] == 0x00 && !(v[1] & 0x80)) || (v[0] == 0xff && (v[1] & 0x80)))) return false;
    // A signature's integers are unsigned: a negative one is malformed.
    negative = (v[0] & 0x80) != 0;
    if (negative) return false;
    // Drops the sign byte, so 00 80 becomes 80; a zero value ends up as an empty view.
    while (len > 0 && *v == 0) {
        ++v;
        --len;
    }
    magnitude = std::string_view(reinterpret_cast<const char*>(v), len);
    return true;
}

// Strips leading zeros but keeps the last byte, so zero becomes 02 01 00. A top bit that is set
// needs a 0x00 in front or the value would read as negative: 80 becomes 02 02 00 80. The length is
// written as one byte, which is enough for the 32-byte scalars passed here.
void append_integer(std::string& out, const unsigned char* v, std::size_t n) {
    while (n > 1 && *v == 0) {
        ++v;
        --n;
    }
    bool pad = (*v & 0x80) != 0;
    out += static_cast<char>(0x02);
    out += static_cast<char>(n + (pad ? 1 : 0));
    if (pad) out += '\0';
    out.append(reinterpret_cast<const char*>(v), n);
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

bool p1363_in_range(std::string_view sig64) {
    if (sig64.size() != 64) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(sig64.data());
    return scalar_in_range(p) && scalar_in_range(p + 32);
}

// Compares s alone: r is not looked at, and a zero s counts as low.
bool is_low_s(std::string_view sig) {
    if (sig.size() != 64) return false;
    return std::memcmp(sig.data() + 32, kP256HalfN, 32) <= 0;
}

// If (r, s) verifies, so does (r, n - s), which is why s can be replaced without the key. Input of
// another size comes back unchanged. The subtraction assumes s is at most n; a larger s would
// wrap.
std::string to_low_s(std::string_view sig64) {
    std::string out(sig64);
    if (out.size() != 64 || is_low_s(out)) return out;
    auto* s = reinterpret_cast<unsigned char*>(&out[32]);
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        // Works from the lowest byte up. In the last byte, 0x51 - 0x60 is -15, so 241 is stored
        // and 1 is borrowed from the next byte.
        int d = static_cast<int>(kP256N[i]) - static_cast<int>(s[i]) - borrow;
        borrow = d < 0 ? 1 : 0;
        s[i] = static_cast<unsigned char>(d + borrow * 256);
    }
    return out;
}

// Reads 64 bytes without checking the size, so the caller must have done that; p1363_to_der does
// it through the range check.
std::string der_from_p1363(std::string_view sig64) {
    const auto* p = reinterpret_cast<const unsigned char*>(sig64.data());
    std::string body;
    append_integer(body, p, 32);
    append_integer(body, p + 32, 32);
    std::string der;
    der += static_cast<char>(0x30);
    der += static_cast<char>(body.size());   // at most 70 bytes: short form
    der += body;
    return der;
}

bool p1363_to_der(std::string_view sig64, std::string& der) {
    if (!p1363_in_range(sig64)) return false;
    der = der_from_p1363(sig64);
    return true;
}

// The views in out point into der and are valid only as long as its buffer is.
bool parse_der_signature(std::string_view der, DerInts& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const auto* end = p + der.size();
    if (p >= end || *p++ != 0x30) return false;
    std::size_t len = 0;
    // The SEQUENCE must fill the input exactly, which refuses trailing bytes; the last check
    // refuses extra content inside it.
    if (!read_length(p, end, len) || static_cast<std::size_t>(end - p) != len) return false;
    if (!read_integer(p, end, out.r, out.r_negative)) return false;
    if (!read_integer(p, end, out.s, out.s_negative)) return false;
    return p == end;
}

// On false, range_error tells well-formed DER with unusable values (true) from malformed DER
// (false). sig64 is written only on success.
bool der_to_p1363(std::string_view der, std::string& sig64, bool& range_error) {
    range_error = false;
    DerInts ints;
    if (!parse_der_signature(der, ints)) return false;
    auto fit = [](std::string_view mag, bool negative, unsigned char* out) {
        if (negative || mag.size() > 32) return false;
        std::memset(out, 0, 32);
        // Aligns the value to the right: a 31-byte magnitude starts at offset 1, behind one zero
        // byte.
        if (!mag.empty()) std::memcpy(out + 32 - mag.size(), mag.data(), mag.size());
        return true;
    };
    std::string out(64, '\0');
    auto* p = reinterpret_cast<unsigned char*>(&out[0]);
    if (!fit(ints.r, ints.r_negative, p) || !fit(ints.s, ints.s_negative, p + 32) || !p1363_in_range(out)) {
        range_error = true;
        return false;
    }
    sig64 = std::move(out);
    return true;
}

bool verify_p1363(EVP_PKEY* key, std::string_view message, std::string_view sig64) {
    NativeWork in_library;
    std::string der;
    if (key == nullptr || !p1363_to_der(sig64, der)) return false;
    Digest32 digest = sha256(message);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (ctx == nullptr) return false;
    bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
              EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest.data(),
                              digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    // Leave nothing on this thread's error queue for the next library call.
    if (!ok) ERR_clear_error();
    return ok;
}

PublicKey parse_p256_spki(std::string_view der, KeyLoad& status) {
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* p = start;
    EVP_PKEY* raw = der.empty() ? nullptr : d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    // d2i_PUBKEY stops after the structure it reads, so p must be compared with the end to refuse
    // trailing bytes.
    if (raw == nullptr || p != start + der.size()) {
        EVP_PKEY_free(raw);
        ERR_clear_error();
        status = KeyLoad::unreadable;
        return nullptr;
    }
    PublicKey key(raw, PkeyDeleter());
    char group[64] = {0};
    std::size_t len = 0;
    // The EC type covers many curves, so the group name has to match as well.
    if (EVP_PKEY_get_base_id(raw) != EVP_PKEY_EC ||
        !EVP_PKEY_get_utf8_string_param(raw, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) ||
        std::string_view(group, len) != "prime256v1") {
        ERR_clear_error();
        status = KeyLoad::not_p256;
        return nullptr;
    }
    status = KeyLoad::ok;
    return key;
}

const char* key_load_message(KeyLoad status) {
    switch (status) {
        case KeyLoad::unreadable: return "公開鍵(SPKI)を読み取れません";
        case KeyLoad::not_p256: return "P-256 の公開鍵ではありません";
        case KeyLoad::ok: break;
    }
    return "";
}

// Rebuilds the encoding from the coordinates, so a compressed and an uncompressed input of one key
// give the same 91 bytes. KeyRing::add compares keys by this. Padding each coordinate to 32 bytes
// keeps the layout fixed; the result is empty if a coordinate cannot be read.
std::string standard_spki(EVP_PKEY* key) {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    std::string out(reinterpret_cast<const char*>(kP256SpkiPrefix), sizeof kP256SpkiPrefix);
    std::string point(65, '\0');
    point[0] = 0x04;
    bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) &&
              EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) &&
              BN_bn2binpad(x, reinterpret_cast<unsigned char*>(&point[1]), 32) == 32 &&
              BN_bn2binpad(y, reinterpret_cast<unsigned char*>(&point[33]), 32) == 32;
    BN_free(x);
    BN_free(y);
    if (!ok) return std::string();
    return out + point;
}

// Hashes the bytes as given, so two encodings of one key get different ids. The 16 hex characters
// cover the first 8 digest bytes.
std::string key_id_of(std::string_view der) { return sha256_hex(der).substr(0, 16); }

struct KeyCache::Impl {
    ForkSafeMutex mutex;
    std::unordered_map<std::string, PublicKey> keys;
    std::unordered_map<std::string, KeyLoad> refused;
};

KeyCache::KeyCache() : impl_(new Impl) {}
KeyCache::~KeyCache() = default;

PublicKey KeyCache::get(std::string_view der, KeyLoad& status) {
    std::string k(der);
    {
        std::lock_guard<ForkSafeMutex> lock(impl_->mutex);
        auto it = impl_->keys.find(k);
        if (it != impl_->keys.end()) {
            status = KeyLoad::ok;
            return it->second;
        }
        auto bad = impl_->refused.find(k);
        if (bad != impl_->refused.end()) {
            status = bad->second;
            return nullptr;
        }
    }
    // Parsed outside the lock so that other lookups need not wait. Two threads may parse the same
    // bytes at once; emplace then keeps the entry stored first, and each caller still gets a
    // usable result.
    PublicKey key = parse_p256_spki(der, status);
    std::lock_guard<ForkSafeMutex> lock(impl_->mutex);
    // Bounded: start afresh rather than grow without limit.
    if (impl_->keys.size() + impl_->refused.size() >= 4096) {
        // Keys already handed out stay valid, because callers hold their own shared_ptr.
        impl_->keys.clear();
        impl_->refused.clear();
    }
    if (key)
        impl_->keys.emplace(std::move(k), key);
    else
        impl_->refused.emplace(std::move(k), status);
    return key;
}

void KeyCache::clear() {
    std::lock_guard<ForkSafeMutex> lock(impl_->mutex);
    impl_->keys.clear();
    impl_->refused.clear();
}

}  // namespace vantiro::authenticity
