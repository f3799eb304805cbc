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

// ECDSA P-256 with SHA-256 over `message` as 64 bytes r||s with s in its low
// half (s := n - s above n / 2). False when the library refuses.
bool sign_p1363_low_s(EVP_PKEY* key, std::string_view message, std::string& sig64);

}  // namespace vantiro::authenticity
