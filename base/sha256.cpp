/*
 * Computes SHA-256 digests of memory or of a file's content, and writes bytes as hexadecimal. Both
 * digest functions take an OpenSSL context through the same order: started, updated with the
 * bytes, finished. A failure travels up as a null context or an empty optional, and the unique_ptr
 * frees the context on every return.
 */
#include "base/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/files.h"

namespace nb {

namespace {

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

MdCtx sha256_start() {
    MdCtx ctx(EVP_MD_CTX_new());
    // A context that fails to initialise is dropped, so callers need only test for null.
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
    return ctx;
}

std::optional<Sha256Digest> sha256_finish(EVP_MD_CTX* ctx) {
    Sha256Digest d{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, d.data(), &len) != 1 || len != d.size()) return std::nullopt;
    return d;
}

}  // namespace

std::optional<Sha256Digest> sha256_of_bytes(std::string_view bytes) {
    MdCtx ctx = sha256_start();
    if (!ctx || EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) return std::nullopt;
    return sha256_finish(ctx.get());
}

std::optional<Sha256Digest> sha256_of_file(const std::string& path) {
    auto fd = open_regular_file(path);
    if (!fd) return std::nullopt;
    MdCtx ctx = sha256_start();
    if (!ctx) return std::nullopt;
    char buf[kFileChunk];
    for (;;) {
        ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n < 0) {
            // An interrupted read took nothing and is repeated; any other failure gives no digest
            // rather than one of part of the file.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n)) != 1) return std::nullopt;
    }
    return sha256_finish(ctx.get());
}

std::string hex_lower(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that b >> 4 stays within 0 to 15 for bytes from 0x80 up: 0xAF gives 10 and 15,
    // "af".
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    auto digest = sha256_of_bytes(bytes);
    if (!digest) return "";
    return hex_lower(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
}

}  // namespace nb
