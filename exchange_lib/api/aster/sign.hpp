#pragma once
// Aster wallet signatures. Ordinary v3 and spot requests carry an EIP-712 signature of
// Message(string msg), msg being the query text exactly as sent, under the domain
// AsterSignTransaction / "1" / chain 1666 (714 on testnet) / zero contract, made with the agent
// key. The builder approval is a management request signed by the main wallet under the same
// domain name on the wallet's own chain (56 for an EVM wallet, on either network), which the
// request names in signatureChainId. Pure functions: the key is parsed per call, never kept.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "exchange_lib/api/binance/sign.hpp"

namespace corvanite::aster {

// Never carries the key.
class AsterSignError {
public:
    enum Kind : std::uint8_t { InvalidPrivateKey, SigningFailed };
    AsterSignError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // "invalid agent private key: …" / "signing failed: …"
    std::string message() const;
    friend bool operator==(const AsterSignError&, const AsterSignError&) = default;

private:
    Kind kind_;
    std::string text_;
};

template <class T>
using SignResult = tl::expected<T, AsterSignError>;

namespace sign {

using Digest = std::array<std::uint8_t, 32>;

inline constexpr std::uint64_t kMainnetChainId = 1666;
inline constexpr std::uint64_t kTestnetChainId = 714;
// Management requests (the builder approval) signed by an EVM main wallet: the venue refuses
// them under 1666 or 714.
inline constexpr std::uint64_t kWalletChainId = 56;

// EIP-712 digest of Message{msg} under AsterSignTransaction/1/chain_id/0x0.
Digest message_digest(std::string_view msg, std::uint64_t chain_id);

// "0x" and 130 hex digits: r ‖ s ‖ v (v 27 or 28).
SignResult<std::string> sign_digest(std::string_view private_key, const Digest& digest);

// The address that made `signature` ("0x…" r‖s‖v) over `digest`; none when it does not recover.
std::optional<std::string> recover(const Digest& digest, std::string_view signature);

// params, then asterChain (Mainnet/Testnet), user, signer and nonce, joined as a query; that
// text is signed and returned with "&signature=0x…" appended.
SignResult<std::string> sign_request(const binance::Params& params, std::string_view user, std::string_view signer,
                                     std::uint64_t nonce, std::string_view private_key, bool testnet);
// The same on a query text already encoded (empty: no parameters), extended in place.
SignResult<void> sign_query(std::string& query, std::string_view user, std::string_view signer, std::uint64_t nonce,
                            std::string_view private_key, bool testnet);

// The builder approval: signed by the account's main wallet.
struct ApproveBuilder {
    std::string builder;
    std::string builder_name;
    std::string max_fee_rate;  // decimal text, e.g. "0.00015"
    std::uint64_t signature_chain_id = kWalletChainId;
    std::string aster_chain;  // "Mainnet" / "Testnet"
    std::string user;
    std::uint64_t nonce = 0;
};

// ApproveBuilder(string Builder,string MaxFeeRate,string BuilderName,string AsterChain,
// string User,uint256 Nonce) under AsterSignTransaction/1/signature_chain_id/0x0. The venue
// checks the fields in this order, whatever order the query lists them in.
Digest approve_builder_digest(const ApproveBuilder& a);
// builder, builderName, maxFeeRate, signatureChainId, asterChain, user, nonce and signature as
// a query text.
SignResult<std::string> sign_approve_builder(std::string_view main_private_key, const ApproveBuilder& a);

}  // namespace sign
}  // namespace corvanite::aster
