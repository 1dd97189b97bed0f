#pragma once
// EVM key material: Keccak-256 (the original padding, not SHA3-256) and the Orderly account id
// that hangs off a wallet address. The address of a wallet key is the Hyperliquid connector's
// (hyperliquid::sign::private_key_to_address), the one reader every wallet entry goes through.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/keys.hpp"

namespace corvanite::credential {

using Keccak256Digest = std::array<std::uint8_t, 32>;

Keccak256Digest keccak256(encoding::Bytes data);
inline Keccak256Digest keccak256(std::string_view s) { return keccak256(encoding::as_bytes(s)); }

// Orderly's account id of a wallet under a broker: "0x" and 64 lower-case hex digits of
// Keccak-256(address left-padded to 32 bytes || Keccak-256(broker id)). The address is trimmed
// and may carry "0x"/"0X".
tl::expected<std::string, OrderlyKeyError> orderly_account_id(std::string_view wallet_address,
                                                              std::string_view broker_id);

}  // namespace corvanite::credential
