// libFuzzer target over the authenticity module's native routines that read
// untrusted bytes: strict base64, DER signatures and r||s values, DER public
// keys, signature verification, the date-time / hash / date forms, and the
// record reader's JSON scanner.
// Besides "no crash", it checks the round trips that must hold.
#include "iso_time.h"
#include "json_scan.h"
#include "p256.h"
#include "strict_b64.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using namespace vantiro::authenticity;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void fuzz_base64(std::string_view in) {
    std::string out;
    if (b64_decode_strict(in, out)) {
        // One accepted text per byte string: encoding gives the text back.
        check(b64_encode(out) == in);
    }
    std::string again;
    check(b64_decode_strict(b64_encode(in), again) && again == in);
}

void fuzz_der(std::string_view in) {
    std::string sig;
    bool range_error = false;
    if (der_to_p1363(in, sig, range_error)) {
        check(sig.size() == 64 && p1363_in_range(sig));
        std::string der;
        check(p1363_to_der(sig, der) && der == in);   // strict DER is canonical
    }
    DerInts ints;
    (void)parse_der_signature(in, ints);
}

void fuzz_p1363(std::string_view in) {
    if (in.size() < 64) return;
    std::string_view sig = in.substr(0, 64);
    std::string der;
    if (p1363_to_der(sig, der)) {
        std::string back;
        bool range_error = false;
        check(der_to_p1363(der, back, range_error) && back == sig);
        std::string low = to_low_s(sig);
        check(is_low_s(low) && low.compare(0, 32, sig.substr(0, 32)) == 0 && p1363_in_range(low));
    }
    (void)is_low_s(in);
}

void fuzz_key(std::string_view in) {
    KeyLoad status;
    PublicKey key = parse_p256_spki(in, status);
    check((key != nullptr) == (status == KeyLoad::ok));
    (void)key_id_of(in);
    if (key) {
        std::string std_form = standard_spki(key.get());
        check(std_form.size() == 91);
        KeyLoad again;
        check(parse_p256_spki(std_form, again) != nullptr);
    }
}

// A fixed P-256 key (the standard SPKI of a test key) for the verifier.
const unsigned char kTestSpki[91] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
    0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04, 0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8,
    0xbc, 0xe6, 0xe5, 0x63, 0xa4, 0x40, 0xf2, 0x77, 0x03, 0x7d, 0x81, 0x2d, 0xeb, 0x33, 0xa0, 0xf4, 0xa1, 0x39,
    0x45, 0xd8, 0x98, 0xc2, 0x96, 0x4f, 0xe3, 0x42, 0xe2, 0xfe, 0x1a, 0x7f, 0x9b, 0x8e, 0xe7, 0xeb, 0x4a, 0x7c,
    0x0f, 0x9e, 0x16, 0x2b, 0xce, 0x33, 0x57, 0x6b, 0x31, 0x5e, 0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51,
    0xf5};

void fuzz_verify(std::string_view in) {
    static PublicKey key = [] {
        KeyLoad status;
        return parse_p256_spki(std::string_view(reinterpret_cast<const char*>(kTestSpki), sizeof kTestSpki), status);
    }();
    check(key != nullptr);
    if (in.size() < 64) return;
    (void)verify_p1363(key.get(), in.substr(64), in.substr(0, 64));
}

void fuzz_fields(std::string_view in) {
    auto instant = iso_instant(in);
    if (instant) {
        // Within the representable years, whatever the offset.
        check(*instant > -86400LL * 1000000 && *instant < days_from_civil(9999, 12, 31) * 86400LL * 1000000 + 2 * 86400LL * 1000000);
    }
    if (strict_captured_at_text(in)) check(instant.has_value());
    if (hex64_text(in, false)) check(hex64_text(in, true));
    (void)real_date_text(in);
}

// Writes back what the scanner reads, as JSON; a second reading of that
// text must give the same text.
struct EchoBuilder {
    std::string out;
    bool comma = false;
    void item() {
        if (comma) out += ',';
        comma = false;
    }
    void quoted(std::string_view s) {
        out += '"';
        for (char c : s) {
            if (c == '"' || c == '\\') out += '\\';
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[(c >> 4) & 15];
                out += hex[c & 15];
                continue;
            }
            out += c;
        }
        out += '"';
    }
    bool begin_object() { item(); out += '{'; return true; }
    bool begin_array() { item(); out += '['; return true; }
    bool end_object() { out += '}'; comma = true; return true; }
    bool end_array() { out += ']'; comma = true; return true; }
    bool key(std::string_view s) { item(); quoted(s); out += ':'; return true; }
    bool string(std::string_view s) { item(); quoted(s); comma = true; return true; }
    bool integer(long long v) { item(); out += std::to_string(v); comma = true; return true; }
    bool boolean(bool v) { item(); out += v ? "true" : "false"; comma = true; return true; }
    bool null() { item(); out += "null"; comma = true; return true; }
};

void fuzz_json(std::string_view in) {
    EchoBuilder first;
    if (!scan_json_object(in, first)) return;
    EchoBuilder second;
    check(scan_json_object(first.out, second) && second.out == first.out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 7) {
        case 0: fuzz_base64(in); break;
        case 1: fuzz_der(in); break;
        case 2: fuzz_p1363(in); break;
        case 3: fuzz_key(in); break;
        case 4: fuzz_verify(in); break;
        case 5: fuzz_fields(in); break;
        default: fuzz_json(in); break;
    }
    return 0;
}
