#include "executor/pub_cli/check/hyperliquid.hpp"

#include <cstdio>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>

#include "exchange_lib/api/builder.hpp"
#include "exchange_lib/api/hyperliquid/endpoints.hpp"
#include "exchange_lib/utils/text.hpp"
#include "executor/pub_cli/check/clients.hpp"

namespace corvanite::pub_cli::check {

namespace asio = boost::asio;
namespace json = boost::json;
using primitives::ApiError;
using primitives::ApiResult;

std::string builder_address() { return api::builder::address(); }

std::string tenths_bps_to_percent(std::uint32_t tenths_bps) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(tenths_bps) / 1000.0);
    return buf;
}

namespace {

json::object balance_request(bool spot, const std::string& user) {
    json::object body;
    body.emplace("type", spot ? "spotClearinghouseState" : "clearinghouseState");
    body.emplace("user", user);
    if (!spot) body.emplace("dex", "");
    return body;
}

// The cancel of an order that does not exist: the venue checks the signature first, so an
// "ok" status proves the key without touching the account.
asio::awaitable<ApiResult<void>> agent_signature(const hyperliquid::HyperliquidClient& client) {
    const auto& cred = *client.credential;
    const auto action = hyperliquid::sign::cancel_action(0, 1);
    const std::uint64_t nonce = hyperliquid::client::next_nonce(cred.wallet_address);
    auto sig = hyperliquid::sign::sign_cancel_action(cred.private_key, action, cred.vault_address, nonce,
                                                     std::nullopt, client.testnet);
    if (!sig) co_return tl::unexpected(ApiError::parse("hyperliquid sign: " + sig.error().message()));
    hyperliquid::ExchangeRequest request{hyperliquid::to_json(action), nonce, std::move(*sig), cred.vault_address,
                                         std::nullopt};
    auto reply = co_await hyperliquid::post_exchange(client.http, client.base_url(), request);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return hyperliquid::parsers::parse_exchange_status(*reply);
}

asio::awaitable<ApiResult<std::size_t>> balance_count(const hyperliquid::HyperliquidClient& client,
                                                      const std::string& user, bool spot) {
    json::object body = balance_request(spot, user);
    auto reply = co_await hyperliquid::post_info(client.http, client.base_url(), json::value(std::move(body)));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    if (spot) {
        auto balances = hyperliquid::parsers::parse_spot_balances(*reply, static_cast<std::int64_t>(hyperliquid::client::now_ms()));
        if (!balances) co_return tl::unexpected(std::move(balances.error()));
        co_return balances->size();
    }
    auto balances = hyperliquid::parsers::parse_account_value(*reply);
    if (!balances) co_return tl::unexpected(std::move(balances.error()));
    // Read only to prove the reply complete.
    if (auto positions = hyperliquid::parsers::parse_positions(*reply); !positions) {
        co_return tl::unexpected(std::move(positions.error()));
    }
    if (auto margin = hyperliquid::parsers::parse_margin_summary(*reply); !margin) {
        co_return tl::unexpected(std::move(margin.error()));
    }
    co_return balances->size();
}

std::string unknown_text(const std::string& why) { return "unknown (" + why + ")"; }

}  // namespace

asio::awaitable<AccountResult> check_account_hyperliquid(std::string name, public_config::ExchangeCredentials entry,
                                                         bool spot) {
    const auto ex = co_await asio::this_coro::executor;
    auto account = hyperliquid_client(ex, name, entry);
    if (!account) co_return tl::unexpected(std::move(account.error()));
    auto role = co_await hyperliquid::client::get_user_role(account->client, account->address);
    if (!role) co_return tl::unexpected("account role check failed: " + role.error().message());
    if (auto refusal = hyperliquid::client::agent_key_refusal(account->address, *role)) {
        co_return tl::unexpected(std::move(*refusal));
    }
    auto accepted = co_await agent_signature(account->client);
    if (!accepted) co_return tl::unexpected("agent signing check failed: " + accepted.error().message());
    auto n = co_await balance_count(account->client, account->address, spot);
    if (!n) co_return tl::unexpected(n.error().message());
    co_return "agent signature accepted; " + std::to_string(*n) + " asset balances";
}

asio::awaitable<BuilderFee> check_builder_fee_hyperliquid(std::string name, public_config::ExchangeCredentials entry) {
    const std::string builder = builder_address();
    if (builder.empty()) co_return BuilderFee{false, "n/a (no builder address in this build)"};
    auto wallet = wallet_address(name, entry);
    if (!wallet) co_return BuilderFee{false, unknown_text(wallet.error())};
    if (wallet->address.size() == 42 && utils::iequals(wallet->address, builder)) {
        co_return BuilderFee{false, "n/a (self-builder \xe2\x80\x94 no fee is charged)"};
    }
    const auto ex = co_await asio::this_coro::executor;
    auto account = hyperliquid_client(ex, name, entry);
    if (!account) co_return BuilderFee{false, unknown_text(account.error())};

    const std::string rate = tenths_bps_to_percent(REQUIRED_FEE_TENTHS_BPS) + "%";
    const std::string need = std::to_string(REQUIRED_FEE_TENTHS_BPS);
    auto approved = co_await hyperliquid::client::max_builder_fee(account->client, wallet->address, builder);
    if (!approved) co_return BuilderFee{false, unknown_text(approved.error().message())};
    const std::string had = std::to_string(*approved);
    if (*approved >= REQUIRED_FEE_TENTHS_BPS) {
        co_return BuilderFee{false, "approved (" + had + " tenths bp >= " + need + " required)"};
    }
    auto approval = co_await hyperliquid::client::approve_builder_fee(account->client, rate, builder);
    if (approval) co_return BuilderFee{false, "approved just now at " + rate + " (was " + had + " tenths bp)"};
    co_return BuilderFee{true, "builder fee not approved (had " + had + " tenths bp, need " + need +
                                   ") and approving it failed: " + approval.error().message() +
                                   ". Every order would be rejected with \"Builder fee has not been approved\". "
                                   "Approve builder " + builder + " at max fee rate " + rate +
                                   " from the account owner's wallet \xe2\x80\x94 an agent (API) wallet key cannot "
                                   "sign this action."};
}

}  // namespace corvanite::pub_cli::check
