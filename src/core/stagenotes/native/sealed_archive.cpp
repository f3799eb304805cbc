/*
 * Builds and reads the sealed archive: a payload is deflated, XORed with a keystream and tagged,
 * and reading undoes these steps in reverse. seal_archive and open_archive tie the parts together
 * and must agree on the order of steps and on what the tag covers. What is wrong with a file's
 * content comes back as a status, while failures of OpenSSL or of memory are thrown. Both zlib
 * directions share PieceFeed, which splits input too long for zlib's counters.
 */
#include "sealed_archive.h"

#include "vantiro/fork_gate.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zlib.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace vantiro::stagenotes {
namespace {

// The message names only the failed step, so callers pass fixed text and no data.
[[noreturn]] void crypto_failure(const char* what) {
    throw std::runtime_error(std::string("OpenSSL failure: ") + what);
}

// These deleters let unique_ptr free the OpenSSL objects on every way out, including the throws.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

}  // namespace

void transform_in_place(std::string_view key, std::string& data) {
    if (data.empty()) return;
    // Declared before the context, so it is destroyed after it and the scope also covers freeing
    // the context.
    NativeWork in_library;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) throw std::bad_alloc();
    // The keystream is as long as the data, so for a moment the call needs twice the data's
    // memory.
    std::string stream(data.size(), '\0');
    // The key goes in before the label; the other order would give a different keystream, and
    // existing archives would no longer open.
    if (EVP_DigestInit_ex(ctx.get(), EVP_shake256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), key.data(), key.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), kKeystreamLabel.data(), kKeystreamLabel.size()) != 1 ||
        EVP_DigestFinalXOF(ctx.get(), reinterpret_cast<unsigned char*>(stream.data()), stream.size()) != 1)
        crypto_failure("SHAKE256");
    // XOR undoes itself: 5A ^ 0F = 55, and 55 ^ 0F = 5A. Sealing and opening can therefore share
    // this function.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ stream[i]);
}

std::string hmac_sha256(std::string_view key, std::string_view head, std::string_view body) {
    NativeWork in_library;
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) crypto_failure("HMAC fetch");
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) throw std::bad_alloc();
    // A writable array because the parameter takes a non-const char*. It must live until
    // EVP_MAC_init has read it; the size 0 below makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    // HMAC accepts an empty key; OpenSSL wants a non-null pointer for it.
    static const unsigned char empty = 0;
    const unsigned char* k = key.empty() ? &empty : reinterpret_cast<const unsigned char*>(key.data());
    std::string tag(kTagSize, '\0');
    std::size_t len = 0;
    // Two updates give the same tag as one over the joined bytes, which saves building a joined
    // copy.
    if (EVP_MAC_init(ctx.get(), k, key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(head.data()), head.size()) != 1 ||
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(body.data()), body.size()) != 1 ||
        EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char*>(tag.data()), &len, tag.size()) != 1 ||
        len != kTagSize)
        crypto_failure("HMAC-SHA256");
    return tag;
}

namespace {

// The input handed to zlib, which counts in uInt: a piece that fits at a time.
struct PieceFeed {
    // `next` and `left` describe only what zlib has not been handed yet. The unread input is
    // therefore `left` plus the stream's avail_in.
    const unsigned char* next;
    std::size_t left;

    explicit PieceFeed(std::string_view in)
        : next(reinterpret_cast<const unsigned char*>(in.data())), left(in.size()) {}

    // Gives zlib the next piece once it has taken in the last one.
    void refill(z_stream& zs) {
        // 1 GiB fits a 32-bit uInt. An input of 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB.
        constexpr std::size_t kPiece = 1u << 30;
        // Setting next_in while avail_in is not 0 would drop bytes that zlib has yet to read.
        if (zs.avail_in != 0 || left == 0) return;
        std::size_t n = left < kPiece ? left : kPiece;
        zs.next_in = const_cast<unsigned char*>(next);
        zs.avail_in = static_cast<uInt>(n);
        next += n;
        left -= n;
    }
};

}  // namespace

// Each round feeds input, grows `out` by some room, inflates into it and trims what was not used.
// Output made before a failure stays in `out`, so its content counts only on `ok`.
InflateStatus inflate_bounded(std::string_view in, std::size_t limit, std::string& out, int& zlib_code,
                              std::string& zlib_message) {
    out.clear();
    z_stream zs{};
    int rc = inflateInit(&zs);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) {
        zlib_code = rc;
        zlib_message = zs.msg ? zs.msg : "inflateInit failed";
        return InflateStatus::damaged;
    }
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    // With a limit of 100 the cap is 101: a stream of exactly 100 bytes ends as ok, and a longer
    // one is caught at byte 101 without being inflated further.
    const std::size_t cap = limit + 1;   // one byte past the limit tells "too large"
    // zlib counts in uInt: feed and drain in pieces that fit.
    PieceFeed input(in);
    // Room starts at 64 KiB and doubles each round up to 16 MiB, so small payloads do not reserve
    // the whole limit and large ones need few rounds.
    std::size_t chunk = 64 * 1024;
    for (;;) {
        input.refill(zs);
        if (out.size() >= cap) return InflateStatus::too_large;
        std::size_t room = cap - out.size();
        if (room > chunk) room = chunk;
        std::size_t before = out.size();
        out.resize(before + room);
        // Taken anew each round, since resize may have moved the buffer.
        zs.next_out = reinterpret_cast<unsigned char*>(out.data() + before);
        zs.avail_out = static_cast<uInt>(room);
        std::size_t in_before = zs.avail_in;
        rc = inflate(&zs, Z_NO_FLUSH);
        std::size_t made = room - zs.avail_out;
        out.resize(before + made);
        if (chunk < (1u << 24)) chunk *= 2;
        if (rc == Z_STREAM_END) {
            if (out.size() > limit) return InflateStatus::too_large;
            // Unread bytes can sit in the piece zlib holds or in the part not handed over, so both
            // are checked.
            return (zs.avail_in != 0 || input.left != 0) ? InflateStatus::trailing : InflateStatus::ok;
        }
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR) {
            // zlib treats a wanted preset dictionary as a separate result; here it is reported as
            // damaged data, with its own text.
            zlib_code = rc == Z_NEED_DICT ? Z_DATA_ERROR : rc;
            zlib_message = zs.msg ? zs.msg : (rc == Z_NEED_DICT ? "need dictionary" : "invalid input data");
            return InflateStatus::damaged;
        }
        if (out.size() > limit) return InflateStatus::too_large;
        // Z_OK or Z_BUF_ERROR: with no input left and room in the output,
        // the stream stopped before its end.
        if (zs.avail_in == 0 && input.left == 0 && zs.avail_out != 0) return InflateStatus::unfinished;
        // A round that neither read nor wrote anything would repeat forever, so it ends the loop.
        if (rc == Z_BUF_ERROR && made == 0 && zs.avail_in == in_before) return InflateStatus::unfinished;
    }
}

// Works for empty input too: nothing is left at the first call, so it finishes at once and yields
// a complete stream without content.
std::string deflate_level9(std::string_view in) {
    z_stream zs{};
    if (deflateInit(&zs, 9) != Z_OK) throw std::bad_alloc();
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, deflateEnd);
    std::string out;
    PieceFeed input(in);
    for (;;) {
        input.refill(zs);
        std::size_t before = out.size();
        std::size_t room = 256 * 1024;
        out.resize(before + room);
        zs.next_out = reinterpret_cast<unsigned char*>(out.data() + before);
        zs.avail_out = static_cast<uInt>(room);
        // `left` reaches 0 when the last piece has been handed over. It never grows again, so once
        // Z_FINISH is given each later call repeats it, as zlib requires.
        int rc = deflate(&zs, input.left == 0 ? Z_FINISH : Z_NO_FLUSH);
        out.resize(before + (room - zs.avail_out));
        if (rc == Z_STREAM_END) return out;
        // Z_BUF_ERROR only means that no progress was possible this time; the next round brings
        // fresh output room.
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("zlib deflate failure");
    }
}

// `limit` bounds both the file's size and the payload's. The payload is usable only on `ok`, and
// the zlib values are set only on `damaged`.
OpenStatus open_archive(std::string_view file, std::string_view magic, std::string_view key, std::size_t limit,
                        std::string& payload, int& zlib_code, std::string& zlib_message) {
    payload.clear();
    if (file.size() > limit || file.size() < magic.size() || file.substr(0, magic.size()) != magic)
        return OpenStatus::bad_form;
    // With the 5-byte signature the tag takes bytes 5 to 36 and the body starts at 37. A 20-byte
    // file with the right signature leaves a 15-byte tag and ends as bad_tag, not bad_form.
    std::size_t tag_end = magic.size() + kTagSize;
    std::string_view tag = file.substr(magic.size(), kTagSize);   // shorter when the file is
    std::string_view body = file.size() > tag_end ? file.substr(tag_end) : std::string_view();
    std::string expected = hmac_sha256(key, magic, body);
    // The length is tested first because CRYPTO_memcmp reads 32 bytes from both sides.
    if (tag.size() != kTagSize || CRYPTO_memcmp(tag.data(), expected.data(), kTagSize) != 0)
        return OpenStatus::bad_tag;
    // `file` is a view of the caller's bytes, so the XOR works on a copy.
    std::string stream(body);
    transform_in_place(key, stream);
    switch (inflate_bounded(stream, limit, payload, zlib_code, zlib_message)) {
        case InflateStatus::ok: return OpenStatus::ok;
        case InflateStatus::too_large: return OpenStatus::too_large;
        case InflateStatus::unfinished: return OpenStatus::unfinished;
        case InflateStatus::trailing: return OpenStatus::trailing;
        case InflateStatus::damaged: return OpenStatus::damaged;
    }
    return OpenStatus::damaged;
}

// The tag is taken over the scrambled body, because open_archive checks it before unscrambling.
// Tagging ahead of the transform would make each file with a payload fail there as bad_tag.
std::string seal_archive(std::string_view payload, std::string_view magic, std::string_view key) {
    std::string body = deflate_level9(payload);
    transform_in_place(key, body);
    std::string file;
    file.reserve(magic.size() + kTagSize + body.size());
    file.append(magic);
    file.append(hmac_sha256(key, magic, body));
    file.append(body);
    return file;
}

}  // namespace vantiro::stagenotes
