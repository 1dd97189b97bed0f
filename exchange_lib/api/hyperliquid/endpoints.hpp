#pragma once
// Hyperliquid "/info" queries and the builder-fee operations of the account check. Each query
// posts one compact JSON body and hands the reply to its parser; nothing is cached or retried.
//
//     auto meta = co_await hyperliquid::client::get_perp_meta(client);
//     hyperliquid::client::set_coin_map(client, meta->symbols_by_coin);
//     auto mids = co_await hyperliquid::client::get_all_mids(client);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/hyperliquid/parsers.hpp"
#include "exchange_lib/api/hyperliquid/rest.hpp"

namespace corvanite::hyperliquid {

struct HyperliquidAccountState {
    BalanceMap balances;
    PositionMap positions;
    primitives::MarginInfo margin;
};

// The role the venue gives an address ("user", "agent", "vault", "subAccount", "missing") and,
// for an API (agent) wallet, the account it trades for.
struct UserRole {
    std::string role;
    std::string master;  // empty unless the venue names one
    friend bool operator==(const UserRole&, const UserRole&) = default;
};

struct HyperliquidSpotAccountState {
    BalanceMap balances;
    PositionMap positions;
};

namespace client {

using primitives::ApiResult;
using primitives::Symbol;

boost::asio::awaitable<ApiResult<HyperliquidMeta>> get_perp_meta(const HyperliquidClient& client);
boost::asio::awaitable<ApiResult<HyperliquidMeta>> get_spot_meta(const HyperliquidClient& client);
// Names each coin through the client's coin map (copied once the reply is in).
boost::asio::awaitable<ApiResult<std::unordered_map<Symbol, double>>> get_all_mids(const HyperliquidClient& client);
// {"role":"agent","data":{"user":"0x..."}}, {"role":"subAccount","data":{"master":"0x..."}},
// {"role":"user"}, ...: Parse when the role, or an agent's master, cannot be read.
ApiResult<UserRole> parse_user_role(const boost::json::value& reply);

// An API wallet's key trades its master's account while every query would read its own: the
// refusal "hyperliquid key address <address> is an API wallet of <master>: configure the account
// owner's key", or none for any other role.
std::optional<std::string> agent_key_refusal(const std::string& address, const UserRole& role);

// POST /info {"type":"userRole","user":...}.
boost::asio::awaitable<ApiResult<UserRole>> get_user_role(const HyperliquidClient& client, std::string user);
// The text as the venue sent it; judging it is the caller's business.
boost::asio::awaitable<ApiResult<std::string>> get_user_abstraction(const HyperliquidClient& client,
                                                                    std::string user);
boost::asio::awaitable<ApiResult<HyperliquidAccountState>> get_clearinghouse_state(const HyperliquidClient& client,
                                                                                   std::string user);
// A unified account: positions and margin from the perpetual state, the one "usdc" balance from
// the spot clearinghouse's usdc total less the cross positions' unrealized PnL.
boost::asio::awaitable<ApiResult<HyperliquidAccountState>> get_account_state(const HyperliquidClient& client,
                                                                             std::string user);
boost::asio::awaitable<ApiResult<HyperliquidSpotAccountState>> get_spot_account_state(
    const HyperliquidClient& client, std::string user, std::vector<Symbol> symbols);
// The venue offers no spot equity figure: always none, nothing sent.
boost::asio::awaitable<std::optional<double>> get_spot_total_equity(const HyperliquidClient& client);

boost::asio::awaitable<ApiResult<primitives::FeeRate>> get_user_fees(const HyperliquidClient& client, std::string user,
                                                                     primitives::InstrumentKind kind);
boost::asio::awaitable<ApiResult<std::vector<primitives::OpenOrder>>> get_open_orders(const HyperliquidClient& client,
                                                                                      std::string user);
// POST /info {"type":"orderStatus","user":...,"oid":<cloid>}: the order of that client order id,
// or none when the venue answers "unknownOid".
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order_status(const HyperliquidClient& client,
                                                                                   std::string user,
                                                                                   std::string cloid);
boost::asio::awaitable<ApiResult<std::vector<primitives::FundingFeeRecord>>> get_user_funding(
    const HyperliquidClient& client, std::string user, std::int64_t start_ms, std::int64_t end_ms);

// The approved maximum builder fee in tenths of a basis point; a value beyond 32 bits saturates.
boost::asio::awaitable<ApiResult<std::uint32_t>> max_builder_fee(const HyperliquidClient& client, std::string user,
                                                                 std::string builder);
// Signs approveBuilderFee with the client's key (it must be the account owner's) and sends it.
boost::asio::awaitable<ApiResult<void>> approve_builder_fee(const HyperliquidClient& client, std::string max_fee_rate,
                                                            std::string builder);

}  // namespace client
}  // namespace corvanite::hyperliquid
