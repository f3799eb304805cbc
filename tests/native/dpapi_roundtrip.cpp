// Drives the Windows DPAPI binding: run under Windows or Wine, prints one
// line per case and exits 0 when every case behaved.
#include "dpapi_win.h"

#include <cstdio>
#include <string>

using vantiro::dpapi::protect;
using vantiro::dpapi::unprotect;

namespace {

const std::string kEntropy = "vantiro-desktop-key-wrapping";
const std::uint32_t kUiForbidden = 1;
int failures = 0;

void check(bool ok, const char* what, unsigned long code = 0) {
    std::printf("%s %s code=%lu\n", ok ? "ok" : "FAIL", what, code);
    if (!ok) ++failures;
}

}  // namespace

int main() {
    std::string secret("\x30\x81\x87\x02\x01\x00 key bytes \0 with a zero", 32);
    auto wrapped = protect(secret, kEntropy, kUiForbidden);
    check(wrapped.ok && wrapped.data != secret && !wrapped.data.empty(), "protect", wrapped.error);

    auto back = unprotect(wrapped.data, kEntropy, kUiForbidden);
    check(back.ok && back.data == secret, "round-trip", back.error);

    auto other = unprotect(wrapped.data, "another-entropy-of-some-bytes", kUiForbidden);
    check(!other.ok && other.error != 0 && other.data.empty(), "other-entropy-refused", other.error);

    auto junk = unprotect("this is no dpapi blob at all", kEntropy, kUiForbidden);
    check(!junk.ok && junk.error != 0, "junk-refused", junk.error);

    auto empty = protect("", kEntropy, kUiForbidden);
    check(empty.ok && !empty.data.empty(), "protect-empty", empty.error);
    auto empty_back = unprotect(empty.data, kEntropy, kUiForbidden);
    check(empty_back.ok && empty_back.data.empty(), "empty-round-trip", empty_back.error);

    // The key copies are zeroed in place, whatever bytes they held.
    std::string copy = back.data;
    vantiro::dpapi::wipe(copy);
    check(copy.size() == secret.size() && copy.find_first_not_of('\0') == std::string::npos, "wipe");

    return failures == 0 ? 0 : 1;
}
