#pragma once
// Hyperliquid order entry over the WebSocket: one "post" frame per request, carrying the
// signed action, its nonce, the signature, the vault address (null without one) and, where
// given, "expiresAfter": the time (ms) after which the venue refuses the action. The expiry is
// part of what the signature covers.
//
//     auto frame = msg::place_order_frame(1, nonce, order, 0, builder, credential, false);
//     // {"method":"post","id":1,"request":{"type":"action","payload":{"action":{...},"nonce":...,
//     //  "signature":{"r":"0x…","s":"0x…","v":27},"vaultAddress":null}}}
//
// Pure functions: the same inputs give the same frame text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange_lib/api/hyperliquid/actions.hpp"
#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::ws_api::hyperliquid::msg {

using corvanite::hyperliquid::BuilderInfo;
using corvanite::hyperliquid::HyperliquidSignError;
using corvanite::hyperliquid::OrderWire;
using credential::HyperliquidCredential;
using primitives::OrderRequest;

template <class T>
using FrameResult = tl::expected<T, HyperliquidSignError>;

inline constexpr std::uint32_t kBuilderFee = 15;  // tenths of a basis point

// A price as the venue takes it: at most 5 significant figures unless it is an integer,
// after the 15-digit clean-up every price gets.
std::string price_wire(double price);
std::string size_wire(double size);

// The order record of a place or amend: "c" always carries the client order id.
OrderWire order_wire(const OrderRequest& order, std::uint32_t asset);

// An order's price and size texts as the venue takes them (price_wire, size_wire), written
// once per frame without allocating.
class WireNumbers {
public:
    explicit WireNumbers(const OrderRequest& order);
    std::string_view price() const { return {price_, price_len_}; }
    std::string_view size() const { return {size_, size_len_}; }

private:
    static constexpr std::size_t kRoom = 352;  // any double in fixed notation with 8 decimals
    char price_[kRoom];
    char size_[kRoom];
    std::size_t price_len_ = 0;
    std::size_t size_len_ = 0;
};

// The two halves of place_order_frame, for callers that time them apart: the digest the
// signature covers, and the frame around a signature of it. Neither allocates once this
// thread has handed written frames back.
FrameResult<corvanite::hyperliquid::Digest> place_order_digest(const WireNumbers& numbers, std::uint64_t nonce,
                                                               const OrderRequest& order, std::uint32_t asset,
                                                               const std::optional<BuilderInfo>& builder,
                                                               const std::optional<std::string>& vault_address,
                                                               bool is_testnet,
                                                               std::optional<std::uint64_t> expires_after = std::nullopt);
std::string place_order_text(const WireNumbers& numbers, std::uint64_t id, std::uint64_t nonce,
                             const OrderRequest& order, std::uint32_t asset, const std::optional<BuilderInfo>& builder,
                             const std::optional<std::string>& vault_address,
                             const corvanite::hyperliquid::sign::CompactSignature& signature,
                             std::optional<std::uint64_t> expires_after = std::nullopt);

FrameResult<std::string> place_order_frame(std::uint64_t id, std::uint64_t nonce, const OrderRequest& order,
                                           std::uint32_t asset, const std::optional<BuilderInfo>& builder,
                                           const HyperliquidCredential& credential, bool is_testnet,
                                           std::optional<std::uint64_t> expires_after = std::nullopt);
FrameResult<std::string> cancel_order_frame(std::uint64_t id, std::uint64_t nonce, std::uint32_t asset,
                                            std::string_view client_order_id,
                                            const HyperliquidCredential& credential, bool is_testnet);
// The same cancel as the body of a POST to "/exchange": {"action":…,"nonce":…,"signature":…,
// "vaultAddress":…}, the payload the post frame carries.
FrameResult<std::string> cancel_order_body(std::uint64_t nonce, std::uint32_t asset, std::string_view client_order_id,
                                           const HyperliquidCredential& credential, bool is_testnet);
// An amendment names the order by its client order id and carries no builder.
FrameResult<std::string> modify_order_frame(std::uint64_t id, std::uint64_t nonce, const OrderRequest& order,
                                            std::uint32_t asset, const HyperliquidCredential& credential,
                                            bool is_testnet, std::optional<std::uint64_t> expires_after = std::nullopt);

// The builder attribution of a placed order: none on testnet, none without a builder address
// in this build, none when the account (vault, else wallet) is the builder itself.
std::optional<BuilderInfo> default_builder(const HyperliquidCredential& credential, bool is_testnet,
                                           std::string_view builder_address);

// The frame with its signature replaced by "***", for TRACE lines.
std::string redact(std::string_view frame);

}  // namespace corvanite::ws_api::hyperliquid::msg
