#include "exchange_lib/ws_api/hyperliquid/msg.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "exchange_lib/utils/round.hpp"
#include "exchange_lib/utils/text.hpp"
#include "exchange_lib/ws_api/frame_writer.hpp"

namespace corvanite::ws_api::hyperliquid::msg {

namespace hl = corvanite::hyperliquid;

namespace {

double five_significant(double v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific, 4);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

template <class Action>
void append_envelope(std::string& out, std::uint64_t id, const Action& action, std::uint64_t nonce,
                     const hl::HlSignature& sig, const std::optional<std::string>& vault) {
    out += R"({"method":"post","id":)";
    out += std::to_string(id);
    out += R"(,"request":{"type":"action","payload":{"action":)";
    hl::append_json(out, action);
    out += R"(,"nonce":)";
    out += std::to_string(nonce);
    out += R"(,"signature":)";
    hl::append_json(out, sig);
    out += R"(,"vaultAddress":)";
    if (vault) {
        json_text::append_string(out, *vault);
    } else {
        out += "null";
    }
    out += "}}}";
}

template <class Action>
std::string envelope(std::uint64_t id, const Action& action, std::uint64_t nonce, const hl::HlSignature& sig,
                     const std::optional<std::string>& vault) {
    std::string out = frame::take_buffer(512);
    append_envelope(out, id, action, nonce, sig, vault);
    return out;
}

}  // namespace

std::string price_wire(double price) {
    double v = utils::venue_decimal(price);
    if (std::isfinite(v) && v != std::floor(v)) v = five_significant(v);
    return hl::sign::float_to_wire(v);
}

std::string size_wire(double size) { return hl::sign::float_to_wire(utils::venue_decimal(size)); }

OrderWire order_wire(const OrderRequest& order, std::uint32_t asset) {
    OrderWire w;
    w.a = asset;
    w.b = order.side == primitives::Side::Buy;
    w.p = price_wire(order.price);
    w.s = size_wire(order.size);
    w.r = order.reduce_only;
    w.t.limit.tif = std::string(hl::sign::tif_wire(order.time_in_force));
    w.c = order.client_order_id;
    return w;
}

FrameResult<std::string> place_order_frame(std::uint64_t id, std::uint64_t nonce, const OrderRequest& order,
                                           std::uint32_t asset, const std::optional<BuilderInfo>& builder,
                                           const HyperliquidCredential& credential, bool is_testnet) {
    const auto action = hl::sign::order_action(order_wire(order, asset), builder);
    auto sig = hl::sign::sign_order_action(credential.private_key, action, credential.vault_address, nonce,
                                           std::nullopt, is_testnet);
    if (!sig) return tl::unexpected(std::move(sig.error()));
    return envelope(id, action, nonce, *sig, credential.vault_address);
}

FrameResult<std::string> cancel_order_frame(std::uint64_t id, std::uint64_t nonce, std::uint32_t asset,
                                            std::string_view client_order_id,
                                            const HyperliquidCredential& credential, bool is_testnet) {
    const auto action = hl::sign::cancel_by_cloid_action(asset, std::string(client_order_id));
    auto sig = hl::sign::sign_cancel_by_cloid_action(credential.private_key, action, credential.vault_address, nonce,
                                                     std::nullopt, is_testnet);
    if (!sig) return tl::unexpected(std::move(sig.error()));
    return envelope(id, action, nonce, *sig, credential.vault_address);
}

FrameResult<std::string> modify_order_frame(std::uint64_t id, std::uint64_t nonce, const OrderRequest& order,
                                            std::uint32_t asset, const HyperliquidCredential& credential,
                                            bool is_testnet) {
    const auto action = hl::sign::batch_modify_action(hl::OidOrCloid(order.client_order_id), order_wire(order, asset));
    auto sig = hl::sign::sign_batch_modify_action(credential.private_key, action, credential.vault_address, nonce,
                                                  std::nullopt, is_testnet);
    if (!sig) return tl::unexpected(std::move(sig.error()));
    return envelope(id, action, nonce, *sig, credential.vault_address);
}

std::optional<BuilderInfo> default_builder(const HyperliquidCredential& credential, bool is_testnet,
                                           std::string_view builder_address) {
    if (is_testnet || builder_address.empty()) return std::nullopt;
    const std::string& account = credential.vault_address ? *credential.vault_address : credential.wallet_address;
    if (account.size() == 42 && utils::iequals(account, builder_address)) return std::nullopt;
    std::string lower(builder_address);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return BuilderInfo{std::move(lower), kBuilderFee};
}

std::string redact(std::string_view frame) {
    constexpr std::string_view kKey = R"("signature":{)";
    const auto at = frame.find(kKey);
    if (at == std::string_view::npos) return std::string(frame);
    const auto end = frame.find('}', at + kKey.size());
    if (end == std::string_view::npos) return std::string(frame.substr(0, at)) + R"("signature":"***")";
    std::string out(frame.substr(0, at));
    out += R"("signature":"***")";
    out.append(frame.substr(end + 1));
    return out;
}

}  // namespace corvanite::ws_api::hyperliquid::msg
