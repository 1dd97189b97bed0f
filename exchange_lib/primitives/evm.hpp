#pragma once
// EVM key material: Keccak-256 (the original padding, not SHA3-256), the address of a
// secp256k1 wallet key, and the Orderly account id that hangs off a wallet address.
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

// "0x" and 40 lower-case hex digits: the last 20 bytes of Keccak-256 of the uncompressed public
// key. The key is hex with an optional "0x"/"0X"; an error text names why it is refused and
// never holds the key.
tl::expected<std::string, std::string> evm_address_from_private_key(std::string_view private_key_hex);

// Orderly's account id of a wallet under a broker: "0x" and 64 lower-case hex digits of
// Keccak-256(address left-padded to 32 bytes || Keccak-256(broker id)). The address is trimmed
// and may carry "0x"/"0X".
tl::expected<std::string, OrderlyKeyError> orderly_account_id(std::string_view wallet_address,
                                                              std::string_view broker_id);

}  // namespace corvanite::credential
