// An ordered set of P-256 public keys, searched for the first one that
// verifies a signature. Plain C++ over OpenSSL: no Python here, so a whole
// ledger's signatures can be checked with the interpreter's lock released.
#pragma once
#include "p256.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantiro::authenticity {

// SHA-256 with the digest fetched once and one context reused: the one-shot
// call fetches the algorithm (under the library's locks) on every use.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;
    void digest(std::string_view data, unsigned char out[32]);
    std::string hex(std::string_view data);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class KeyRing {
public:
    KeyRing();
    ~KeyRing();
    KeyRing(const KeyRing&) = delete;
    KeyRing& operator=(const KeyRing&) = delete;

    // Starts a new group: later keys are searched among themselves only.
    void begin_group();
    // Appends a key to the current group (a null key never verifies).
    void add(PublicKey key);
    std::size_t size() const { return keys_.size(); }

    // One signature to check: the SHA-256 of the signed message and the
    // DER form of the r||s value, computed once for every key tried.
    struct Signed {
        bool usable = false;
        unsigned char digest[32] = {0};
        std::string der;
    };
    // Prepares `out` from the message and the 64-byte r||s value; false
    // (and not usable) when the value is not 64 bytes or out of range.
    static bool prepare(std::string_view message, std::string_view sig64, Signed& out);
    static bool prepare(std::string_view message, std::string_view sig64, Signed& out, Sha256Hasher& hasher);

    // The position of the first key of group `group`, in the order added,
    // that verifies `s`; -1 when none does. `hint` is a position tried first
    // (the key that verified the previous signature): when it verifies, the
    // answer is the first key of the group that holds the same point, which
    // is the key an in-order search stops at.
    long find(std::size_t group, const Signed& s, long& hint);

private:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> keys_;
    std::vector<std::size_t> group_start_;
};

}  // namespace vantiro::authenticity
