// Ordered P-256 key search with one verification context per key.
#include "key_ring.h"

#include "vantiro/crypto.h"
#include "vantiro/fork_gate.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace vantiro::authenticity {

// Holds public keys in one vector in the order added and finds the one that verifies a signature
// within a chosen group. A caller runs prepare once per signature, then find tries the result on
// that group's keys, the hinted position first. Verify contexts and the hasher's digest context
// are kept and reused between calls; they change during use and no lock guards them here, so two
// threads must not use one ring or hasher at once.
struct KeyRing::Entry {
    PublicKey key;
    EVP_PKEY_CTX* ctx = nullptr;   // verify-initialised once
    std::string point;             // standard SPKI: equal for the same public point
    std::size_t group = 0;
    std::size_t first_same = 0;    // first position of the group with the same point

    ~Entry() { EVP_PKEY_CTX_free(ctx); }

    bool verify(const Signed& s) {
        if (!key || !s.usable) return false;
        NativeWork in_library;
        // Built on the first check, so untried keys cost no context; after a failed build the next
        // call tries again.
        if (ctx == nullptr) {
            ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
            if (ctx == nullptr || EVP_PKEY_verify_init(ctx) != 1) {
                EVP_PKEY_CTX_free(ctx);
                ctx = nullptr;
                ERR_clear_error();
                return false;
            }
        }
        bool ok = EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(s.der.data()), s.der.size(), s.digest,
                                  sizeof s.digest) == 1;
        // Leave nothing on this thread's error queue for the next library call.
        if (!ok) ERR_clear_error();
        return ok;
    }
};

struct Sha256Hasher::Impl {
    EVP_MD* md = nullptr;
    EVP_MD_CTX* ctx = nullptr;
};

Sha256Hasher::Sha256Hasher() : impl_(std::make_unique<Impl>()) {
    impl_->md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    impl_->ctx = EVP_MD_CTX_new();
    ERR_clear_error();
}

Sha256Hasher::~Sha256Hasher() {
    EVP_MD_CTX_free(impl_->ctx);
    EVP_MD_free(impl_->md);
}

void Sha256Hasher::digest(std::string_view data, unsigned char out[32]) {
    NativeWork in_library;
    unsigned int len = 0;
    if (impl_->md != nullptr && impl_->ctx != nullptr && EVP_DigestInit_ex2(impl_->ctx, impl_->md, nullptr) == 1 &&
        EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) == 1 && EVP_DigestFinal_ex(impl_->ctx, out, &len) == 1 &&
        len == 32)
        return;
    // A failed fetch, allocation or digest step ends up here, and the one-shot hash overwrites all
    // 32 bytes of out.
    ERR_clear_error();
    Digest32 d = sha256(data);
    std::copy(d.begin(), d.end(), out);
}

std::string Sha256Hasher::hex(std::string_view data) {
    unsigned char d[32];
    digest(data, d);
    return to_hex(d, 32);
}

// The initial 0 opens group 0 for keys added before begin_group; the first begin_group call
// therefore opens group 1.
KeyRing::KeyRing() { group_start_.push_back(0); }
KeyRing::~KeyRing() = default;

void KeyRing::begin_group() { group_start_.push_back(keys_.size()); }

void KeyRing::add(PublicKey key) {
    auto e = std::make_unique<Entry>();
    e->group = group_start_.size() - 1;
    e->first_same = keys_.size();
    if (key) e->point = standard_spki(key.get());
    // Equal points in earlier groups do not count. In a group starting at 3, a key at 6 with the
    // point of key 4 gets first_same 4.
    for (std::size_t i = group_start_.back(); i < keys_.size(); ++i) {
        if (!e->point.empty() && keys_[i]->point == e->point) {
            e->first_same = i;
            break;
        }
    }
    e->key = std::move(key);
    keys_.push_back(std::move(e));
}

bool KeyRing::prepare(std::string_view message, std::string_view sig64, Signed& out) {
    out.usable = false;
    if (!p1363_to_der(sig64, out.der)) return false;
    Digest32 d = sha256(message);
    std::copy(d.begin(), d.end(), out.digest);
    out.usable = true;
    return true;
}

bool KeyRing::prepare(std::string_view message, std::string_view sig64, Signed& out, Sha256Hasher& hasher) {
    out.usable = false;
    if (!p1363_to_der(sig64, out.der)) return false;
    hasher.digest(message, out.digest);
    out.usable = true;
    return true;
}

long KeyRing::find(std::size_t group, const Signed& s, long& hint) {
    if (!s.usable || group >= group_start_.size()) return -1;
    std::size_t begin = group_start_[group];
    // The last group ends with keys_. With starts 0, 3, 3 and five keys, group 1 is empty and
    // group 2 covers positions 3 and 4.
    std::size_t end = group + 1 < group_start_.size() ? group_start_[group + 1] : keys_.size();
    // A hint outside the group, such as -1, is skipped; when no key verifies, hint keeps its
    // value.
    if (hint >= static_cast<long>(begin) && hint < static_cast<long>(end)) {
        Entry& h = *keys_[static_cast<std::size_t>(hint)];
        if (h.verify(s)) return static_cast<long>(h.first_same);
    }
    for (std::size_t i = begin; i < end; ++i) {
        if (static_cast<long>(i) == hint) continue;
        if (keys_[i]->verify(s)) {
            hint = static_cast<long>(i);
            return static_cast<long>(keys_[i]->first_same);
        }
    }
    return -1;
}

}  // namespace vantiro::authenticity
