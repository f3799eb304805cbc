// Windows data protection (DPAPI) for the current user, in plain C++.
//
// Only Windows builds compile dpapi_win.cpp; other systems have no DPAPI and
// never call these functions. The libraries are loaded by name on every call
// and released before it returns, so loading the module needs neither.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vantiro::dpapi {

struct Result {
    bool ok = false;
    std::uint32_t error = 0;   // the Windows last-error code when !ok
    std::string data;          // the output bytes when ok
};

// CryptProtectData / CryptUnprotectData with `entropy` as the optional
// entropy (always passed, even when empty), no description, no prompt and
// `flags` as the only flags. DPAPI's own output buffer is zeroed before it is
// freed (unprotecting hands back the private key); the caller wipes the copy
// in `data` once it is done with it. A refusal (another user, another entropy, bytes
// that are no DPAPI blob) gives ok == false and the captured error code.
Result protect(std::string_view data, std::string_view entropy, std::uint32_t flags);
Result unprotect(std::string_view data, std::string_view entropy, std::uint32_t flags);

// Overwrites the bytes of `bytes` with zeros (SecureZeroMemory, which the
// compiler may not drop as a dead store), for copies of a private key before
// their memory is freed.
void wipe(std::string& bytes);

// Wipes the string it watches when the scope ends, errors included.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& bytes) : bytes_(bytes) {}
    ~WipeOnExit() { wipe(bytes_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& bytes_;
};

}  // namespace vantiro::dpapi
