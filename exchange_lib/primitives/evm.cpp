#include "exchange_lib/primitives/evm.hpp"

#include <openssl/crypto.h>
#include <secp256k1.h>

#include <cstring>

#include "exchange_lib/utils/text.hpp"

namespace corvanite::credential {

namespace {

constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL, 0x000000000000808bULL,
    0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008aULL, 0x0000000000000088ULL,
    0x0000000080008009ULL, 0x000000008000000aULL, 0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};
constexpr std::array<int, 24> kRotations = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                            27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr std::array<int, 24> kLanes = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                        15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

constexpr std::uint64_t rotl(std::uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

void keccak_f(std::array<std::uint64_t, 25>& s) {
    for (std::uint64_t rc : kRoundConstants) {
        std::uint64_t c[5];
        for (int x = 0; x < 5; ++x) c[x] = s[x] ^ s[x + 5] ^ s[x + 10] ^ s[x + 15] ^ s[x + 20];
        for (int x = 0; x < 5; ++x) {
            const std::uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5) s[y + x] ^= d;
        }
        std::uint64_t carry = s[1];
        for (int i = 0; i < 24; ++i) {
            const std::uint64_t next = s[kLanes[i]];
            s[kLanes[i]] = rotl(carry, kRotations[i]);
            carry = next;
        }
        for (int y = 0; y < 25; y += 5) {
            std::uint64_t row[5];
            for (int x = 0; x < 5; ++x) row[x] = s[y + x];
            for (int x = 0; x < 5; ++x) s[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
        }
        s[0] ^= rc;
    }
}

std::string_view strip_0x(std::string_view s) {
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    return s;
}

const secp256k1_context* secp_context() {
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    return ctx;
}

bool all_hex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace

Keccak256Digest keccak256(encoding::Bytes data) {
    constexpr std::size_t kRate = 136;
    std::array<std::uint64_t, 25> s{};
    auto absorb = [&](const std::uint8_t* block) {
        for (std::size_t i = 0; i < kRate / 8; ++i) {
            std::uint64_t lane = 0;
            for (int b = 7; b >= 0; --b) lane = (lane << 8) | block[i * 8 + static_cast<std::size_t>(b)];
            s[i] ^= lane;
        }
        keccak_f(s);
    };
    std::size_t off = 0;
    for (; off + kRate <= data.size(); off += kRate) absorb(data.data() + off);
    std::array<std::uint8_t, kRate> last{};
    std::memcpy(last.data(), data.data() + off, data.size() - off);
    last[data.size() - off] ^= 0x01;
    last[kRate - 1] ^= 0x80;
    absorb(last.data());

    Keccak256Digest out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(s[i / 8] >> (8 * (i % 8)));
    return out;
}

tl::expected<std::string, std::string> evm_address_from_private_key(std::string_view private_key_hex) {
    const std::string_view digits = strip_0x(private_key_hex);
    if (!all_hex(digits)) return tl::unexpected(std::string("key is not hex"));
    if (digits.size() != 64)
        return tl::unexpected("key must be 32 bytes (64 hex chars), got " + std::to_string(digits.size()) +
                              " hex chars");
    auto raw = encoding::hex_decode(digits);
    if (!raw) return tl::unexpected(std::string("key is not hex"));
    std::array<std::uint8_t, 32> seckey{};
    std::memcpy(seckey.data(), raw->data(), seckey.size());
    OPENSSL_cleanse(raw->data(), raw->size());

    secp256k1_pubkey pub;
    const bool ok = secp256k1_ec_seckey_verify(secp_context(), seckey.data()) == 1 &&
                    secp256k1_ec_pubkey_create(secp_context(), &pub, seckey.data()) == 1;
    OPENSSL_cleanse(seckey.data(), seckey.size());
    if (!ok) return tl::unexpected(std::string("not a valid secp256k1 secret key"));

    std::array<std::uint8_t, 65> serialized{};
    std::size_t len = serialized.size();
    secp256k1_ec_pubkey_serialize(secp_context(), serialized.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    const auto hash = keccak256(encoding::Bytes(serialized.data() + 1, 64));
    return "0x" + encoding::hex_encode(encoding::Bytes(hash.data() + 12, 20));
}

tl::expected<std::string, OrderlyKeyError> orderly_account_id(std::string_view wallet_address,
                                                              std::string_view broker_id) {
    const std::string_view given = utils::trim(wallet_address);
    const std::string_view digits = strip_0x(given);
    if (!all_hex(digits)) return tl::unexpected(OrderlyKeyError::wallet_address_not_hex(std::string(wallet_address)));
    if (digits.size() != 40) return tl::unexpected(OrderlyKeyError::wallet_address_length(digits.size()));
    if (broker_id.empty()) return tl::unexpected(OrderlyKeyError::empty_broker_id());

    auto address = encoding::hex_decode(digits);
    if (!address) return tl::unexpected(OrderlyKeyError::wallet_address_not_hex(std::string(wallet_address)));
    std::array<std::uint8_t, 64> preimage{};
    std::memcpy(preimage.data() + 12, address->data(), 20);
    const auto broker_hash = keccak256(broker_id);
    std::memcpy(preimage.data() + 32, broker_hash.data(), 32);
    const auto id = keccak256(encoding::Bytes(preimage.data(), preimage.size()));
    return "0x" + encoding::hex_encode(encoding::Bytes(id.data(), id.size()));
}

}  // namespace corvanite::credential
