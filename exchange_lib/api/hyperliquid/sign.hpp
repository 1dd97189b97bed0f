#pragma once
// Hyperliquid signing: L1 actions (MessagePack of the action, nonce, vault and expiry hashed
// into a connection id, wrapped in the EIP-712 "Agent" message of the "Exchange" domain),
// user-signed builder-fee approvals, and the address of a wallet key. Pure functions: the key
// is parsed on every call and nothing is cached.
//
//     auto sig = hyperliquid::sign::sign_cancel_action(key, hyperliquid::sign::cancel_action(0, 1),
//                                                      std::nullopt, nonce, std::nullopt, false);
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "exchange_lib/api/hyperliquid/actions.hpp"

namespace corvanite::hyperliquid {

struct HlSignature {
    std::string r;  // "0x" and 64 lower-case hex digits
    std::string s;
    std::uint8_t v = 27;  // 27 + recovery id
    friend bool operator==(const HlSignature&, const HlSignature&) = default;
};

// {"r":"0x…","s":"0x…","v":27}
void append_json(std::string& out, const HlSignature& sig);

// One wallet signature text: "0x", r and s (128 lower-case hex digits) and v (two hex digits).
std::string rsv_text(const HlSignature& sig);

// Never carries the key: a bad key is named by the decoder's reason alone.
class HyperliquidSignError {
public:
    enum Kind : std::uint8_t { InvalidPrivateKey, InvalidAddress, MsgpackEncode, SigningFailed };

    HyperliquidSignError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // "invalid agent private key: …", "invalid address: …", "msgpack encode failed: …",
    // "signing failed: …".
    std::string message() const;

    friend bool operator==(const HyperliquidSignError&, const HyperliquidSignError&) = default;

private:
    Kind kind_;
    std::string text_;
};

template <class T>
using SignResult = tl::expected<T, HyperliquidSignError>;

using Digest = std::array<std::uint8_t, 32>;
using Address = std::array<std::uint8_t, 20>;

namespace sign {

// Keccak-256 of MessagePack(action) ‖ nonce (8 bytes BE) ‖ 00 or 01 ‖ vault (20 bytes) ‖
// [00 ‖ expiry (8 bytes BE)]. Exposed for tests and the benchmark.
SignResult<Digest> connection_id(const std::vector<std::uint8_t>& packed_action,
                                 const std::optional<std::string>& vault_address, std::uint64_t nonce,
                                 std::optional<std::uint64_t> expires_after);

// EIP-712 pieces: the domain separator of (name, version, chain id, verifying contract) and
// the final digest Keccak-256(19 01 ‖ domain separator ‖ struct hash).
Digest eip712_domain_separator(std::string_view name, std::string_view version, std::uint64_t chain_id,
                               const Address& verifying_contract);
Digest eip712_digest(const Digest& domain_separator, const Digest& struct_hash);

// EIP-712 digest of Agent{source, connectionId} under the domain "Exchange", version "1",
// chain id 1337 and the zero verifying contract. Source "a" mainnet, "b" testnet.
Digest l1_action_digest(std::string_view source, const Digest& connection_id);

// ECDSA over secp256k1 (RFC 6979 nonce, low s) of a prehashed digest.
SignResult<HlSignature> sign_digest(std::string_view private_key, const Digest& digest);

// The same signature as r ‖ s bytes and v, made without allocating (the order path).
struct CompactSignature {
    std::array<std::uint8_t, 64> rs{};
    std::uint8_t v = 27;
};
SignResult<CompactSignature> sign_digest_compact(std::string_view private_key, const Digest& digest);

// "0x" optional (lower-case x only); exactly 20 bytes.
SignResult<Address> parse_address(std::string_view address);

HyperliquidSignError map_msgpack_error(std::string_view encoder_text);

SignResult<HlSignature> sign_order_action(std::string_view private_key, const OrderAction& action,
                                          const std::optional<std::string>& vault_address, std::uint64_t nonce,
                                          std::optional<std::uint64_t> expires_after, bool is_testnet);
SignResult<HlSignature> sign_cancel_action(std::string_view private_key, const CancelAction& action,
                                           const std::optional<std::string>& vault_address, std::uint64_t nonce,
                                           std::optional<std::uint64_t> expires_after, bool is_testnet);
SignResult<HlSignature> sign_cancel_by_cloid_action(std::string_view private_key, const CancelByCloidAction& action,
                                                    const std::optional<std::string>& vault_address,
                                                    std::uint64_t nonce, std::optional<std::uint64_t> expires_after,
                                                    bool is_testnet);
SignResult<HlSignature> sign_batch_modify_action(std::string_view private_key, const BatchModifyAction& action,
                                                 const std::optional<std::string>& vault_address, std::uint64_t nonce,
                                                 std::optional<std::uint64_t> expires_after, bool is_testnet);
SignResult<HlSignature> sign_update_leverage_action(std::string_view private_key, const UpdateLeverageAction& action,
                                                    const std::optional<std::string>& vault_address,
                                                    std::uint64_t nonce, std::optional<std::uint64_t> expires_after,
                                                    bool is_testnet);

// The EVM address the key controls: "0x" and 40 lower-case hex digits.
SignResult<std::string> private_key_to_address(std::string_view private_key);

// The user-signed approveBuilderFee action (domain "HyperliquidSignTransaction", chain id
// 0x66eee on both networks); must be signed with the account owner's key.
SignResult<HlSignature> sign_approve_builder_fee(std::string_view private_key, std::string_view max_fee_rate,
                                                 std::string_view builder, std::uint64_t nonce, bool is_testnet);

// The address whose key made `sig` over `digest` ("0x" and 40 lower-case hex digits); none when
// the signature does not recover. For tests and the simulator's own checks.
std::optional<std::string> recover_address(const Digest& digest, const HlSignature& sig);

// The digest that sign_approve_builder_fee signs.
SignResult<Digest> approve_builder_fee_digest(std::string_view max_fee_rate, std::string_view builder,
                                              std::uint64_t nonce, bool is_testnet);

}  // namespace sign
}  // namespace corvanite::hyperliquid
