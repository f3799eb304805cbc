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

// Signs many messages with one key; any thread may sign at any time. Each
// signature takes the library's own fresh nonce, which OpenSSL 3 derives
// from the private key, the digest and new random bytes: nothing drawn ahead
// stays in memory between signatures, so a forked, restored or cloned
// process has no nonce of ours to use again, and even a random state that
// it shares with another process never gives two messages one nonce. The
// signer keeps only the parsed key and a few signing contexts (no secret
// beyond the key), handed between threads without a lock.
class P256Signer {
public:
    explicit P256Signer(PrivateKey key);
    ~P256Signer();
    P256Signer(const P256Signer&) = delete;
    P256Signer& operator=(const P256Signer&) = delete;

    EVP_PKEY* key() const { return key_.get(); }
    // As sign_p1363_low_s.
    bool sign(std::string_view message, std::string& sig64);

private:
    PrivateKey key_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantiro::authenticity
