// P-256 signing in plain C++ over OpenSSL.
#include "p256_sign.h"

#include "p256.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

namespace vantiro::authenticity {

PrivateKey parse_p256_private_der(std::string_view pkcs8_der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pkcs8_der.data());
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8_der.size()));
    if (info == nullptr) return nullptr;
    EVP_PKEY* key = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (key == nullptr) return nullptr;
    PrivateKey owned(key, EVP_PKEY_free);
    if (!EVP_PKEY_is_a(key, "EC")) return nullptr;
    char group[64] = {0};
    std::size_t len = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len)) return nullptr;
    if (std::strcmp(group, "prime256v1") != 0) return nullptr;
    return owned;
}

bool sign_p1363_low_s(EVP_PKEY* key, std::string_view message, std::string& sig64) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
    unsigned char der[80];
    std::size_t der_len = sizeof der;
    if (EVP_DigestSign(ctx.get(), der, &der_len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        return false;
    std::string raw;
    bool range_error = false;
    if (!der_to_p1363(std::string_view(reinterpret_cast<const char*>(der), der_len), raw, range_error))
        return false;
    sig64 = to_low_s(raw);
    return true;
}

}  // namespace vantiro::authenticity
