// libFuzzer target over the plain C++ cores of the PC keys and import ledger:
// the registry text reader and record signing. Besides "no crash", it checks
// that an accepted registry text is rebuilt exactly from its members, and
// that every signature is low-S and verifies over the bytes it signed.
#include "p256.h"
#include "p256_sign.h"
#include "registry_text.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace vantiro::authenticity;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool plain(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '+' ||
           ch == '/' || ch == '=';
}

void fuzz_registry(std::string_view in) {
    std::vector<std::pair<std::string_view, std::string_view>> members;
    if (!simple_registry_members(in, members)) return;
    std::string rebuilt = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) rebuilt += ", ";
        for (std::string_view part : {members[i].first, members[i].second})
            for (char ch : part) check(plain(ch));
        rebuilt += "\"" + std::string(members[i].first) + "\": \"" + std::string(members[i].second) + "\"";
    }
    rebuilt += "}";
    check(rebuilt == in);
}

struct Fixture {
    std::unique_ptr<P256Signer> signer;
    PublicKey public_key;
    Fixture() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        check(key != nullptr);
        PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
        unsigned char* der = nullptr;
        int len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
        check(len > 0);
        PrivateKey parsed = parse_p256_private_der(std::string_view(reinterpret_cast<char*>(der), len));
        check(parsed != nullptr);
        KeyLoad status;
        public_key = parse_p256_spki(standard_spki(parsed.get()), status);
        check(public_key != nullptr);
        signer = std::make_unique<P256Signer>(parsed);
        OPENSSL_free(der);
        PKCS8_PRIV_KEY_INFO_free(info);
        EVP_PKEY_free(key);
    }
};

void fuzz_sign(std::string_view in) {
    static Fixture f;
    std::string sig;
    check(f.signer->sign(in, sig));
    check(sig.size() == 64 && is_low_s(sig) && p1363_in_range(sig));
    check(verify_p1363(f.public_key.get(), in, sig));
    (void)parse_p256_private_der(in);   // arbitrary bytes as a key: refused or P-256
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        fuzz_registry(in);
    } else {
        fuzz_sign(in);
    }
    return 0;
}
