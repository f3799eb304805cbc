// P-256 signature values, DER signatures and public keys in plain C++ over
// OpenSSL: no Python here, so every routine can be fuzzed on its own.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace vantiro::authenticity {

extern const std::uint8_t kP256N[32];
extern const std::uint8_t kP256HalfN[32];
// SubjectPublicKeyInfo header of a P-256 key with an uncompressed point;
// followed by the 65-byte point it makes the standard 91-byte form.
extern const std::uint8_t kP256SpkiPrefix[26];

bool p1363_in_range(std::string_view sig64);
bool is_low_s(std::string_view sig);
std::string to_low_s(std::string_view sig64);
bool p1363_to_der(std::string_view sig64, std::string& der);
bool der_to_p1363(std::string_view der, std::string& sig64, bool& range_error);

// The two INTEGERs of a DER ECDSA signature as sign and magnitude (big-endian,
// without leading zero bytes; empty for zero).
struct DerInts {
    std::string_view r, s;
    bool r_negative = false, s_negative = false;
};
// Strict DER: SEQUENCE { INTEGER, INTEGER } with minimal lengths and integer
// encodings, nothing after the SEQUENCE.
bool parse_der_signature(std::string_view der, DerInts& out);
// DER of r||s (64 bytes) as unsigned integers.
std::string der_from_p1363(std::string_view sig64);

bool verify_p1363(EVP_PKEY* key, std::string_view message, std::string_view sig64);

using PublicKey = std::shared_ptr<EVP_PKEY>;
enum class KeyLoad { ok, unreadable, not_p256 };
PublicKey parse_p256_spki(std::string_view der, KeyLoad& status);
const char* key_load_message(KeyLoad status);
std::string standard_spki(EVP_PKEY* key);
std::string key_id_of(std::string_view der);

class KeyCache {
public:
    PublicKey get(std::string_view der, KeyLoad& status);
    void clear();
    struct Impl;
    KeyCache();
    ~KeyCache();
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantiro::authenticity
