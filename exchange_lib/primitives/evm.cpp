#include "exchange_lib/primitives/evm.hpp"

#include <bit>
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

// Lane x + 5y. Its rotation, and the lane it moves to (y, 2x + 3y), both walked from (1, 0).
struct Moves {
    std::array<int, 25> rotation{};
    std::array<int, 25> to{};
};
constexpr Moves kMoves = [] {
    Moves m;
    int x = 1, y = 0;
    for (int t = 0; t < 24; ++t) {
        m.rotation[x + 5 * y] = (t + 1) * (t + 2) / 2 % 64;
        const int nx = y, ny = (2 * x + 3 * y) % 5;
        x = nx;
        y = ny;
    }
    for (int i = 0; i < 25; ++i) m.to[i] = (i / 5) + 5 * ((2 * (i % 5) + 3 * (i / 5)) % 5);
    return m;
}();

// One round over lanes held in locals: every index below is a constant once the loops are
// unrolled, so the lanes stay in registers instead of a walked array.
[[gnu::always_inline]] inline void keccak_round(std::uint64_t (&a)[25], std::uint64_t rc) {
    std::uint64_t c[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    std::uint64_t b[25];
#pragma GCC unroll 25
    for (int i = 0; i < 25; ++i) {
        const int x = i % 5;
        const std::uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
        b[kMoves.to[i]] = std::rotl(a[i] ^ d, kMoves.rotation[i]);
    }
#pragma GCC unroll 25
    for (int i = 0; i < 25; ++i) {
        const int row = i - i % 5;
        a[i] = b[i] ^ (~b[row + (i + 1) % 5] & b[row + (i + 2) % 5]);
    }
    a[0] ^= rc;
}

void keccak_f(std::uint64_t (&s)[25]) {
    std::uint64_t a[25];
    std::memcpy(a, s, sizeof a);
#pragma GCC unroll 2
    for (int r = 0; r < 24; ++r) keccak_round(a, kRoundConstants[static_cast<std::size_t>(r)]);
    std::memcpy(s, a, sizeof a);
}

std::uint64_t load_le(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

std::string_view strip_0x(std::string_view s) {
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    return s;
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
    std::uint64_t s[25] = {};
    auto absorb = [&](const std::uint8_t* block) {
        for (std::size_t i = 0; i < kRate / 8; ++i) s[i] ^= load_le(block + 8 * i);
        keccak_f(s);
    };
    std::size_t off = 0;
    for (; off + kRate <= data.size(); off += kRate) absorb(data.data() + off);
    std::array<std::uint8_t, kRate> last{};
    if (data.size() > off) std::memcpy(last.data(), data.data() + off, data.size() - off);
    last[data.size() - off] ^= 0x01;
    last[kRate - 1] ^= 0x80;
    absorb(last.data());

    Keccak256Digest out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(s[i / 8] >> (8 * (i % 8)));
    return out;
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
