#pragma once
// Orderly accounts and onboarding: the entry name and account id of a wallet under a broker,
// the texts of an Ed25519 access key, and the two EIP-712 messages a wallet signs to register
// an account and to delegate an access key to it.
//
//     auto id = orderly::account::account_id("0xabc…", "woofi_pro");
//     auto sig = orderly::onboarding::registration_signature(key, "woofi_pro", 42161, ts, nonce);
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "exchange_lib/primitives/keys.hpp"

namespace corvanite::orderly {

using Uint128 = unsigned __int128;

namespace account {

// "orderly-" and the broker id.
std::string config_entry_name(std::string_view broker_id);

// "0x" and 64 lower-case hex digits: Keccak-256(address left-padded to 32 bytes ‖
// Keccak-256(broker id)).
tl::expected<std::string, credential::OrderlyKeyError> account_id(std::string_view wallet_address,
                                                                  std::string_view broker_id);

struct KeyTexts {
    std::string secret;      // Base58 of the 32 seed bytes, no prefix
    std::string public_key;  // "ed25519:" and Base58 of the public key
};
KeyTexts public_key_string(const std::array<std::uint8_t, 32>& seed);

}  // namespace account

namespace onboarding {

// The off-chain domain Orderly publishes for registration and key delegation.
inline constexpr std::string_view kVerifyingContract = "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC";

using Digest = std::array<std::uint8_t, 32>;

// Decimal digits of a 128-bit value.
std::string uint128_text(Uint128 v);

// The digests the wallet signs (exposed for tests and the simulator's checks).
Digest registration_digest(std::string_view broker_id, std::uint64_t chain_id, std::uint64_t timestamp_ms,
                           Uint128 registration_nonce);
Digest add_orderly_key_digest(std::string_view broker_id, std::uint64_t chain_id, std::string_view orderly_key,
                              std::string_view scope, std::uint64_t timestamp_ms, std::uint64_t expiration_ms);

// "0x", r and s (128 lower-case hex digits) and v (27 + recovery id, two hex digits). The key
// is hex with an optional "0x"; errors never carry it.
tl::expected<std::string, credential::SignerError> registration_signature(std::string_view private_key,
                                                                          std::string_view broker_id,
                                                                          std::uint64_t chain_id,
                                                                          std::uint64_t timestamp_ms,
                                                                          Uint128 registration_nonce);
tl::expected<std::string, credential::SignerError> add_orderly_key_signature(
    std::string_view private_key, std::string_view broker_id, std::uint64_t chain_id, std::string_view orderly_key,
    std::string_view scope, std::uint64_t timestamp_ms, std::uint64_t expiration_ms);

}  // namespace onboarding
}  // namespace corvanite::orderly
