// DPAPI through crypt32 and kernel32, bound by name for the length of one
// call: nothing is linked against them and no handle outlives the call.
#include "dpapi_win.h"

#include <windows.h>

#include <cstring>
#include <memory>

namespace vantiro::dpapi {
namespace {

// The DATA_BLOB layout of the platform.
struct Blob {
    DWORD cbData;
    BYTE* pbData;
};

// CryptProtectData and CryptUnprotectData share this shape: input, description
// (a text in, or where one is handed back), entropy, reserved, prompt
// structure, flags, output.
using CryptFn = BOOL(WINAPI*)(Blob*, void*, Blob*, void*, void*, DWORD, Blob*);
using LocalFreeFn = HLOCAL(WINAPI*)(HLOCAL);

struct Library {
    HMODULE handle = nullptr;
    explicit Library(const wchar_t* name) : handle(LoadLibraryW(name)) {}
    ~Library() {
        if (handle != nullptr) FreeLibrary(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// A buffer holding the input's bytes (no terminating zero) described by a
// blob; DPAPI only reads it. Empty input still gets a real buffer: DPAPI
// refuses a null pointer even with a length of 0. Protecting hands in the
// private key, so the buffer is zeroed before it is freed.
struct Input {
    std::unique_ptr<BYTE[]> bytes;
    Blob blob{};
    explicit Input(std::string_view b) : bytes(new BYTE[b.empty() ? 1 : b.size()]) {
        if (!b.empty()) std::memcpy(bytes.get(), b.data(), b.size());
        blob.cbData = static_cast<DWORD>(b.size());
        blob.pbData = bytes.get();
    }
    ~Input() { SecureZeroMemory(bytes.get(), blob.cbData); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
};

// Zeroes DPAPI's output (the private key when unprotecting) and frees it.
void release_output(LocalFreeFn local_free, Blob& out) {
    if (out.pbData == nullptr) return;
    SecureZeroMemory(out.pbData, out.cbData);
    local_free(out.pbData);
    out.pbData = nullptr;
}

// An exported function by name, as a pointer of its real type (through the
// generic function pointer type, which any function pointer may pass).
template <typename Fn>
Fn proc(HMODULE library, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

Result fail(DWORD code) {
    Result r;
    r.error = code;
    return r;
}

Result run(bool protect_data, std::string_view data, std::string_view entropy, std::uint32_t flags) {
    if (data.size() > 0xffffffffu || entropy.size() > 0xffffffffu) return fail(ERROR_INVALID_PARAMETER);
    Library crypt32(L"crypt32");
    if (crypt32.handle == nullptr) return fail(GetLastError());
    Library kernel32(L"kernel32");
    if (kernel32.handle == nullptr) return fail(GetLastError());
    auto fn = proc<CryptFn>(crypt32.handle, protect_data ? "CryptProtectData" : "CryptUnprotectData");
    if (fn == nullptr) return fail(GetLastError());
    auto local_free = proc<LocalFreeFn>(kernel32.handle, "LocalFree");
    if (local_free == nullptr) return fail(GetLastError());

    Input in(data);
    Input extra(entropy);
    Blob out{0, nullptr};
    BOOL ok = fn(&in.blob, nullptr, &extra.blob, nullptr, nullptr, static_cast<DWORD>(flags), &out);
    DWORD code = GetLastError();
    if (!ok) return fail(code);   // DPAPI handed out no buffer

    Result r;
    try {
        r.data.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
        r.ok = true;
    } catch (...) {
        release_output(local_free, out);
        throw;
    }
    release_output(local_free, out);
    return r;
}

}  // namespace

Result protect(std::string_view data, std::string_view entropy, std::uint32_t flags) {
    return run(true, data, entropy, flags);
}

Result unprotect(std::string_view data, std::string_view entropy, std::uint32_t flags) {
    return run(false, data, entropy, flags);
}

void wipe(std::string& bytes) {
    if (!bytes.empty()) SecureZeroMemory(&bytes[0], bytes.size());
}

}  // namespace vantiro::dpapi
