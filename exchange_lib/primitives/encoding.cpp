#include "exchange_lib/primitives/encoding.hpp"

#include <array>

namespace corvanite::encoding {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kB64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<std::int8_t, 256>;

constexpr DecodeTable make_table(const char* alphabet) {
    DecodeTable t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr DecodeTable kB64StdTable = make_table(kB64Std);
constexpr DecodeTable kB64UrlTable = make_table(kB64Url);

constexpr char kB58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr std::array<std::int8_t, 256> make_b58_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 58; ++i) t[static_cast<unsigned char>(kB58[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr auto kB58Table = make_b58_table();

std::string at(std::string_view what, std::size_t offset) {
    return std::string(what) + " at offset " + std::to_string(offset);
}

}  // namespace

std::string hex_encode(Bytes data) {
    std::string out;
    hex_encode_into(data, out);
    return out;
}

void hex_encode_into(Bytes data, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + data.size() * 2);
    char* p = out.data() + start;
    for (std::uint8_t b : data) {
        *p++ = kHexDigits[b >> 4];
        *p++ = kHexDigits[b & 0x0f];
    }
}

tl::expected<ByteVec, std::string> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return tl::unexpected(std::string("odd number of hex digits"));
    ByteVec out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(text[2 * i]);
        if (hi < 0) return tl::unexpected(at("invalid hex digit", 2 * i));
        const int lo = hex_value(text[2 * i + 1]);
        if (lo < 0) return tl::unexpected(at("invalid hex digit", 2 * i + 1));
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

std::size_t base64_encode_to(Bytes data, char* out, Base64Alphabet alphabet, bool pad) {
    const char* a = alphabet == Base64Alphabet::Standard ? kB64Std : kB64Url;
    char* o = out;
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        *o++ = a[(v >> 18) & 63];
        *o++ = a[(v >> 12) & 63];
        *o++ = a[(v >> 6) & 63];
        *o++ = a[v & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        *o++ = a[(v >> 18) & 63];
        *o++ = a[(v >> 12) & 63];
        if (pad) {
            *o++ = '=';
            *o++ = '=';
        }
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        *o++ = a[(v >> 18) & 63];
        *o++ = a[(v >> 12) & 63];
        *o++ = a[(v >> 6) & 63];
        if (pad) *o++ = '=';
    }
    return static_cast<std::size_t>(o - out);
}

std::string base64_encode(Bytes data, Base64Alphabet alphabet, bool pad) {
    std::string out(base64_encoded_size(data.size(), pad), '\0');
    out.resize(base64_encode_to(data, out.data(), alphabet, pad));
    return out;
}

tl::expected<ByteVec, std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, bool pad) {
    const DecodeTable& table = alphabet == Base64Alphabet::Standard ? kB64StdTable : kB64UrlTable;

    // Length of the data part (without padding) and checks of the padding itself.
    std::size_t n = text.size();
    if (pad) {
        if (n % 4 != 0) return tl::unexpected(std::string("invalid length"));
        std::size_t pads = 0;
        while (pads < 2 && n > 0 && text[n - 1] == '=') {
            --n;
            ++pads;
        }
        if (pads > 0 && n % 4 + pads != 4) return tl::unexpected(at("invalid padding", n));
    }
    if (n % 4 == 1) return tl::unexpected(std::string("invalid length"));

    ByteVec out;
    out.reserve(n / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int8_t v = table[static_cast<unsigned char>(text[i])];
        if (v < 0) {
            if (text[i] == '=') return tl::unexpected(at("invalid padding", i));
            return tl::unexpected(at("invalid symbol", i));
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    // Leftover bits of the last symbol must be zero for the text to be the canonical encoding.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return tl::unexpected(at("invalid last symbol", n - 1));
    return out;
}

std::string base58_encode(Bytes data) {
    std::size_t zeros = 0;
    while (zeros < data.size() && data[zeros] == 0) ++zeros;

    // Base-58 digits, least significant first; log(256)/log(58) < 1.366.
    std::vector<std::uint8_t> digits;
    digits.reserve((data.size() - zeros) * 138 / 100 + 1);
    for (std::size_t i = zeros; i < data.size(); ++i) {
        std::uint32_t carry = data[i];
        for (auto& d : digits) {
            carry += std::uint32_t{d} << 8;
            d = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry > 0) {
            digits.push_back(static_cast<std::uint8_t>(carry % 58));
            carry /= 58;
        }
    }
    std::string out(zeros, '1');
    out.reserve(zeros + digits.size());
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kB58[*it]);
    return out;
}

tl::expected<ByteVec, std::string> base58_decode(std::string_view text) {
    std::size_t ones = 0;
    while (ones < text.size() && text[ones] == '1') ++ones;

    // Base-256 bytes, least significant first.
    std::vector<std::uint8_t> bytes;
    bytes.reserve((text.size() - ones) * 733 / 1000 + 1);
    for (std::size_t i = ones; i < text.size(); ++i) {
        const std::int8_t v = kB58Table[static_cast<unsigned char>(text[i])];
        if (v < 0) return tl::unexpected("invalid base58 character at index " + std::to_string(i));
        std::uint32_t carry = static_cast<std::uint32_t>(v);
        for (auto& b : bytes) {
            carry += std::uint32_t{b} * 58;
            b = static_cast<std::uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        while (carry > 0) {
            bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
            carry >>= 8;
        }
    }
    ByteVec out(ones, 0);
    out.insert(out.end(), bytes.rbegin(), bytes.rend());
    return out;
}

}  // namespace corvanite::encoding
