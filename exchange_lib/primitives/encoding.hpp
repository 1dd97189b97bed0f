#pragma once
// Byte-to-text encodings: hexadecimal, Base64 (standard and URL-safe, RFC 4648) and Base58
// with the Bitcoin alphabet. Decoder error texts name the position of a fault, never the
// input's content, so they are safe to show for secret inputs.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace corvanite::encoding {

using Bytes = std::span<const std::uint8_t>;
using ByteVec = std::vector<std::uint8_t>;

inline Bytes as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Lower-case hex.
std::string hex_encode(Bytes data);
// Appends to `out` (no allocation when it has room).
void hex_encode_into(Bytes data, std::string& out);
// Either case; an odd length or a non-hex digit fails.
tl::expected<ByteVec, std::string> hex_decode(std::string_view text);

enum class Base64Alphabet : std::uint8_t { Standard, UrlSafe };

std::string base64_encode(Bytes data, Base64Alphabet alphabet = Base64Alphabet::Standard, bool pad = true);
// Characters the Base64 of `n` bytes takes (the most without padding).
constexpr std::size_t base64_encoded_size(std::size_t n, bool pad = true) {
    return pad ? (n + 2) / 3 * 4 : (n * 4 + 2) / 3;
}
// Writes the Base64 of `data` to `out`, which has room for base64_encoded_size(data.size(), pad)
// characters; returns the count written. Nothing is allocated.
std::size_t base64_encode_to(Bytes data, char* out, Base64Alphabet alphabet = Base64Alphabet::Standard,
                             bool pad = true);
inline std::string base64_encode_urlsafe_nopad(Bytes data) {
    return base64_encode(data, Base64Alphabet::UrlSafe, false);
}
// Strict decoder: with `pad`, the length must be a multiple of 4 and the padding exact;
// without, no '=' may appear. Unused trailing bits must be zero.
tl::expected<ByteVec, std::string> base64_decode(std::string_view text,
                                                  Base64Alphabet alphabet = Base64Alphabet::Standard,
                                                  bool pad = true);

// Bitcoin alphabet; each leading zero byte is one leading '1'.
std::string base58_encode(Bytes data);
tl::expected<ByteVec, std::string> base58_decode(std::string_view text);

}  // namespace corvanite::encoding
