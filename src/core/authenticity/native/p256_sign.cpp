// P-256 signing in plain C++ over OpenSSL.
//
// A P256Signer draws its per-signature nonces in batches: each signature
// still gets its own fresh random k, but the scalar multiplications k*G run
// back to back while the library's precomputed tables for G are in the CPU
// cache. Between two signatures the ledger runs the interpreter and SQLite,
// which evict those tables; computed one at a time, k*G then costs about as
// much again as in a tight loop. A nonce is used once and wiped; a process
// that forks drops the batch it inherited, so parent and child never share one.

// The nonce set-up (ECDSA_sign_setup / ECDSA_do_sign_ex) exists only in the
// EC_KEY interface, which OpenSSL 3 keeps but marks deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "p256_sign.h"

#include "p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#ifdef _WIN32
#include <process.h>
#define vantiro_getpid _getpid
#else
#include <unistd.h>
#define vantiro_getpid getpid
#endif

#include <utility>
#include <vector>

#include <cstring>
#include <mutex>

#include "vantiro/crypto.h"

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

namespace {

// The library's SHA-256, fetched once (OpenSSL 3 looks it up in its provider
// tables on every one-shot call otherwise); never freed.
const EVP_MD* sha256_md() {
    static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md != nullptr ? md : EVP_sha256();
}

bool digest(std::string_view data, Digest32& out) {
    unsigned int len = 0;
    return EVP_Digest(data.data(), data.size(), out.data(), &len, sha256_md(), nullptr) == 1 && len == out.size();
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

namespace {

constexpr std::size_t kNonceBatch = 64;

struct Nonce {
    BIGNUM* kinv = nullptr;
    BIGNUM* r = nullptr;
};

void wipe(Nonce& n) {
    BN_clear_free(n.kinv);
    BN_clear_free(n.r);
    n = Nonce{};
}

bool sig_to_p1363(const ECDSA_SIG* sig, std::string& sig64) {
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    std::string raw(64, '\0');
    if (BN_bn2binpad(r, reinterpret_cast<unsigned char*>(&raw[0]), 32) != 32 ||
        BN_bn2binpad(s, reinterpret_cast<unsigned char*>(&raw[32]), 32) != 32)
        return false;
    sig64 = to_low_s(raw);
    return true;
}

}  // namespace

struct P256Signer::Impl {
    std::mutex mutex;
    EVP_PKEY_CTX* ctx = nullptr;   // sign-initialised once; null when that failed
    EC_KEY* ec = nullptr;          // for the batched nonces; null: one at a time through ctx
    std::vector<Nonce> nonces;
    long pid = 0;                  // the process that drew `nonces`

    ~Impl() {
        for (Nonce& n : nonces) wipe(n);
        EC_KEY_free(ec);
        EVP_PKEY_CTX_free(ctx);
    }

    // Keeps at least one unused nonce ready; false when the library refuses.
    bool ready() {
        long now = static_cast<long>(vantiro_getpid());
        if (now != pid) {
            for (Nonce& n : nonces) wipe(n);
            nonces.clear();
            pid = now;
        }
        if (!nonces.empty()) return true;
        std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bn(BN_CTX_new(), BN_CTX_free);
        if (!bn) return false;
        for (std::size_t i = 0; i < kNonceBatch; ++i) {
            Nonce n;
            if (ECDSA_sign_setup(ec, bn.get(), &n.kinv, &n.r) != 1) {
                wipe(n);
                break;
            }
            nonces.push_back(n);
        }
        return !nonces.empty();
    }

    // One signature with the next nonce of the batch; false leaves the
    // caller to sign without it.
    bool sign_batched(const Digest32& digest, std::string& sig64) {
        if (ec == nullptr || !ready()) return false;
        Nonce n = nonces.back();
        nonces.pop_back();
        ECDSA_SIG* sig = ECDSA_do_sign_ex(digest.data(), static_cast<int>(digest.size()), n.kinv, n.r, ec);
        wipe(n);
        if (sig == nullptr) return false;
        bool ok = sig_to_p1363(sig, sig64);
        ECDSA_SIG_free(sig);
        return ok;
    }
};

P256Signer::P256Signer(PrivateKey key) : key_(std::move(key)), impl_(new Impl) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr);
    if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1) {
        impl_->ctx = ctx;
    } else {
        EVP_PKEY_CTX_free(ctx);
    }
    impl_->ec = EVP_PKEY_get1_EC_KEY(key_.get());
}

P256Signer::~P256Signer() = default;

bool P256Signer::long_sign_ahead() {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    return impl_->ec == nullptr || impl_->nonces.empty() || impl_->pid != static_cast<long>(vantiro_getpid());
}

bool P256Signer::sign(std::string_view message, std::string& sig64) {
    Digest32 hash{};
    if (!digest(message, hash)) hash = sha256(message);
    std::lock_guard<std::mutex> hold(impl_->mutex);
    if (impl_->sign_batched(hash, sig64)) return true;
    if (impl_->ctx == nullptr) return sign_p1363_low_s(key_.get(), message, sig64);
    unsigned char der[80];
    std::size_t der_len = sizeof der;
    if (EVP_PKEY_sign(impl_->ctx, der, &der_len, hash.data(), hash.size()) != 1) return false;
    return low_s_from_der(der, der_len, sig64);
}

}  // namespace vantiro::authenticity
