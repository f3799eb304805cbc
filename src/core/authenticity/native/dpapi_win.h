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
// `flags` as the only flags. A refusal (another user, another entropy, bytes
// that are no DPAPI blob) gives ok == false and the captured error code.
Result protect(std::string_view data, std::string_view entropy, std::uint32_t flags);
Result unprotect(std::string_view data, std::string_view entropy, std::uint32_t flags);

}  // namespace vantiro::dpapi
