#pragma once
// SHA-256 digests through OpenSSL.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nb {

using Sha256Digest = std::array<unsigned char, 32>;

// None only when OpenSSL fails.
std::optional<Sha256Digest> sha256_of_bytes(std::string_view bytes);

// Streamed in fixed chunks: the file is never held whole. None when the file
// is not a regular file or cannot be read.
std::optional<Sha256Digest> sha256_of_file(const std::string& path);

// Two lower-case hexadecimal digits a byte.
std::string hex_lower(std::string_view bytes);

// Lower-case hexadecimal of the digest of `bytes`; empty only when OpenSSL fails.
std::string sha256_hex(std::string_view bytes);

}  // namespace nb
