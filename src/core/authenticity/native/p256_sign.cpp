// P-256 signing in plain C++ over OpenSSL.
//
// Every signature goes through EVP_PKEY_sign with the digest, so OpenSSL
// picks its nonce for that signature alone (see p256_sign.h). Nothing is
// precomputed: a k or k^-1 kept between signatures is exactly what a copy of
// the process would use a second time, and two signatures with one k give
// the private key away.
#include "p256_sign.h"

#include "p256.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "vantiro/crypto.h"
#include "vantiro/fork_gate.h"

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
    unsigned char der[80];
    std::size_t der_len = sizeof der;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), der, &der_len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        ERR_clear_error();
        return false;
    }
    std::string raw;
    bool range_error = false;
    if (!der_to_p1363(std::string_view(reinterpret_cast<const char*>(der), der_len), raw, range_error))
        return false;
    sig64 = to_low_s(raw);
    return true;
}

namespace {

// The library's SHA-256, fetched once (OpenSSL 3 looks it up in its provider
// tables on every one-shot call otherwise); never freed.
const EVP_MD* sha256_md() {
    static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md != nullptr ? md : EVP_sha256();
}

// One digest context per thread, set up again for every digest: the one-shot
// call would allocate, set up and free a context each time. It only ever
// holds the hash state of public data (a message, a stored event), never key
// material or anything of a signature, so keeping it between calls leaves
// nothing a copy of the process could use.
struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

bool digest(std::string_view data, Digest32& out) {
    thread_local DigestContext local;
    EVP_MD_CTX* ctx = local.ctx;
    unsigned int len = 0;
    bool ok = ctx != nullptr && EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 && EVP_DigestFinal_ex(ctx, out.data(), &len) == 1 &&
              len == out.size();
    if (!ok) ERR_clear_error();
    return ok;
}

bool low_s_from_der(const unsigned char* der, std::size_t der_len, std::string& sig64) {
    std::string raw;
    bool range_error = false;
    if (!der_to_p1363(std::string_view(reinterpret_cast<const char*>(der), der_len), raw, range_error)) return false;
    sig64 = to_low_s(raw);
    return true;
}

}  // namespace

std::string sha256_hex_reused(std::string_view data) {
    Digest32 d{};
    if (!digest(data, d)) d = sha256(data);
    return to_hex(d);
}

// Signing contexts ready for use: a thread takes one out of a slot and puts
// it back when done, so threads never share one and none waits for another
// (no lock that a fork could leave held). More threads than slots at once
// make a context for the occasion and free it after.
struct P256Signer::Impl {
    static constexpr int kSlots = 8;
    std::atomic<EVP_PKEY_CTX*> idle[kSlots] = {};

    ~Impl() {
        for (auto& slot : idle) EVP_PKEY_CTX_free(slot.load());
    }

    EVP_PKEY_CTX* take(EVP_PKEY* key) {
        for (auto& slot : idle)
            if (EVP_PKEY_CTX* ctx = slot.exchange(nullptr)) return ctx;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1) return ctx;
        EVP_PKEY_CTX_free(ctx);
        ERR_clear_error();
        return nullptr;
    }

    void give_back(EVP_PKEY_CTX* ctx) {
        for (auto& slot : idle) {
            EVP_PKEY_CTX* empty = nullptr;
            if (slot.compare_exchange_strong(empty, ctx)) return;
        }
        EVP_PKEY_CTX_free(ctx);
    }
};

P256Signer::P256Signer(PrivateKey key) : key_(std::move(key)), impl_(new Impl) {}

P256Signer::~P256Signer() = default;

bool P256Signer::sign(std::string_view message, std::string& sig64) {
    NativeWork in_library;
    Digest32 hash{};
    if (!digest(message, hash)) hash = sha256(message);
    EVP_PKEY_CTX* ctx = impl_->take(key_.get());
    if (ctx == nullptr) return sign_p1363_low_s(key_.get(), message, sig64);
    unsigned char der[80];
    std::size_t der_len = sizeof der;
    bool ok = EVP_PKEY_sign(ctx, der, &der_len, hash.data(), hash.size()) == 1;
    impl_->give_back(ctx);
    if (!ok) {
        // Leave nothing on this thread's error queue for the next library call.
        ERR_clear_error();
        return false;
    }
    return low_s_from_der(der, der_len, sig64);
}

}  // namespace vantiro::authenticity
