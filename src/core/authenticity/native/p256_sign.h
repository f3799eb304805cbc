// P-256 private keys and record signatures in plain C++ over OpenSSL: no
// Python here, so the signing step can run without the interpreter's lock.
#pragma once
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace vantiro::authenticity {

using PrivateKey = std::shared_ptr<EVP_PKEY>;

// An unencrypted PKCS#8 DER private key, or null unless it is an EC key on
// P-256 (prime256v1).
PrivateKey parse_p256_private_der(std::string_view pkcs8_der);

// SHA-256 of `data` as 64 lowercase hex characters, with the digest fetched
// from the library once per process instead of once per call.
std::string sha256_hex_reused(std::string_view data);

// ECDSA P-256 with SHA-256 over `message` as 64 bytes r||s with s in its low
// half (s := n - s above n / 2). False when the library refuses.
bool sign_p1363_low_s(EVP_PKEY* key, std::string_view message, std::string& sig64);

// Signs many messages with one key, under a lock, so any thread may sign.
// Nonces are drawn in batches while the library's tables for the base point
// are in the CPU cache (see p256_sign.cpp); each is used once and wiped, and
// a forked process never uses its parent's.
class P256Signer {
public:
    explicit P256Signer(PrivateKey key);
    ~P256Signer();
    P256Signer(const P256Signer&) = delete;
    P256Signer& operator=(const P256Signer&) = delete;

    EVP_PKEY* key() const { return key_.get(); }
    // As sign_p1363_low_s.
    bool sign(std::string_view message, std::string& sig64);
    // True when the next signature first draws a new batch of nonces (about
    // a millisecond of work); otherwise signing takes a few microseconds.
    bool long_sign_ahead();

private:
    PrivateKey key_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantiro::authenticity
