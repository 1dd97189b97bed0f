#include "exchange_lib/api/hyperliquid/endpoints.hpp"

#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::hyperliquid::client {

namespace asio = boost::asio;
namespace json = boost::json;
using primitives::ApiError;

namespace {

constexpr std::string_view kLogTarget = "exchange_lib::api::hyperliquid::client";

json::object typed(std::string_view type) {
    json::object o;
    o.emplace("type", type);
    return o;
}

json::object with_user(std::string_view type, const std::string& user) {
    json::object o = typed(type);
    o.emplace("user", user);
    return o;
}

json::object with_dex(json::object o) {
    o.emplace("dex", "");
    return o;
}

json::object funding_body(const std::string& user, std::int64_t start_ms, std::int64_t end_ms) {
    json::object o = with_user("userFunding", user);
    o.emplace("startTime", start_ms);
    o.emplace("endTime", end_ms);
    return o;
}

json::object builder_fee_body(const std::string& user, const std::string& builder) {
    json::object o = with_user("maxBuilderFee", user);
    o.emplace("builder", builder);
    return o;
}

// {"action":{type, hyperliquidChain, signatureChainId, maxFeeRate, builder, nonce}, "nonce", "signature"}
json::object approve_body(bool testnet, const std::string& max_fee_rate, const std::string& builder,
                          std::uint64_t nonce, const HlSignature& sig) {
    json::object action = typed("approveBuilderFee");
    action.emplace("hyperliquidChain", testnet ? "Testnet" : "Mainnet");
    action.emplace("signatureChainId", "0x66eee");
    action.emplace("maxFeeRate", max_fee_rate);
    action.emplace("builder", builder);
    action.emplace("nonce", nonce);
    json::object signature;
    signature.emplace("r", sig.r);
    signature.emplace("s", sig.s);
    signature.emplace("v", static_cast<std::uint64_t>(sig.v));
    json::object request;
    request.emplace("action", std::move(action));
    request.emplace("nonce", nonce);
    request.emplace("signature", std::move(signature));
    return request;
}

asio::awaitable<ApiResult<json::value>> info(const HyperliquidClient& client, json::object request) {
    return post_info(client.http, client.base_url(), json::value(std::move(request)));
}

// The isolated-position NAV gap is a property of the account: said once per account and
// process, not on every five-second refresh.
bool first_isolated_warning(std::string_view user) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> warned;
    std::lock_guard lock(mutex);
    return warned.insert(utils::to_lower(user)).second;
}

}  // namespace

asio::awaitable<ApiResult<HyperliquidMeta>> get_perp_meta(const HyperliquidClient& client) {
    json::object request = with_dex(typed("meta"));
    auto reply = co_await info(client, std::move(request));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parsers::parse_perp_meta(*reply);
}

asio::awaitable<ApiResult<HyperliquidMeta>> get_spot_meta(const HyperliquidClient& client) {
    json::object request = typed("spotMeta");
    auto reply = co_await info(client, std::move(request));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parsers::parse_spot_meta(*reply);
}

asio::awaitable<ApiResult<std::unordered_map<Symbol, double>>> get_all_mids(const HyperliquidClient& client) {
    json::object request = with_dex(typed("allMids"));
    auto reply = co_await info(client, std::move(request));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    const CoinMap coins = client.coin_map->copy();
    co_return parsers::parse_all_mids(*reply, coins);
}

ApiResult<UserRole> parse_user_role(const json::value& reply) {
    const json::object* obj = reply.if_object();
    const json::value* role = obj != nullptr ? obj->if_contains("role") : nullptr;
    if (role == nullptr || !role->is_string()) {
        return tl::unexpected(ApiError::parse("userRole: missing role in " + json_text::compact(reply)));
    }
    UserRole out{std::string(role->get_string()), std::string()};
    const json::value* data = obj->if_contains("data");
    const json::object* d = data != nullptr ? data->if_object() : nullptr;
    // An agent names the account it trades for under "user", a sub-account its owner under "master".
    const json::value* master = d == nullptr ? nullptr : d->if_contains(out.role == "agent" ? "user" : "master");
    if (master != nullptr && master->is_string()) out.master = std::string(master->get_string());
    if (out.role == "agent" && out.master.empty()) {
        return tl::unexpected(ApiError::parse("userRole: agent without its master in " + json_text::compact(reply)));
    }
    return out;
}

std::optional<std::string> agent_key_refusal(const std::string& address, const UserRole& role) {
    if (role.role != "agent") return std::nullopt;
    return "hyperliquid key address " + address + " is an API wallet of " + role.master +
           ": configure the account owner's key";
}

asio::awaitable<ApiResult<UserRole>> get_user_role(const HyperliquidClient& client, std::string user) {
    json::object request = with_user("userRole", user);
    auto reply = co_await info(client, std::move(request));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parse_user_role(*reply);
}

asio::awaitable<ApiResult<std::string>> get_user_abstraction(const HyperliquidClient& client, std::string user) {
    json::object request = with_user("userAbstraction", user);
    auto reply = co_await info(client, std::move(request));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    if (const json::string* s = reply->if_string()) co_return std::string(s->c_str(), s->size());
    co_return tl::unexpected(
        ApiError::parse("userAbstraction: expected a string, got " + json_text::compact(*reply)));
}

namespace {

json::object clearinghouse_body(const std::string& user) {
    return with_dex(with_user("clearinghouseState", user));
}

json::object spot_clearinghouse_body(const std::string& user) {
    return with_user("spotClearinghouseState", user);
}

}  // namespace

asio::awaitable<ApiResult<HyperliquidAccountState>> get_clearinghouse_state(const HyperliquidClient& client,
                                                                            std::string user) {
    json::object request = clearinghouse_body(user);
    auto reply = co_await info(client, std::move(request));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    auto balances = parsers::parse_account_value(*reply);
    if (!balances) co_return tl::unexpected(std::move(balances.error()));
    auto positions = parsers::parse_positions(*reply);
    if (!positions) co_return tl::unexpected(std::move(positions.error()));
    auto margin = parsers::parse_margin_summary(*reply);
    if (!margin) co_return tl::unexpected(std::move(margin.error()));
    co_return HyperliquidAccountState{std::move(*balances), std::move(*positions), *margin};
}

asio::awaitable<ApiResult<HyperliquidAccountState>> get_account_state(const HyperliquidClient& client,
                                                                      std::string user) {
    json::object perp_request = clearinghouse_body(user);
    auto perp = co_await info(client, std::move(perp_request));
    if (!perp) co_return tl::unexpected(std::move(perp.error()));
    json::object spot_request = spot_clearinghouse_body(user);
    auto spot = co_await info(client, std::move(spot_request));
    if (!spot) co_return tl::unexpected(std::move(spot.error()));
    // The spot state names no time: the equity taken from it is untimed, never stamped with the
    // time the answer came in.
    auto spot_balances = parsers::parse_spot_balances(*spot, 0);
    if (!spot_balances) co_return tl::unexpected(std::move(spot_balances.error()));
    const auto usdc = spot_balances->find(primitives::Asset("usdc"));
    const double usdc_total = usdc != spot_balances->end() ? usdc->second.amount : 0.0;
    auto cross = parsers::cross_unrealized_pnl(*perp);
    if (!cross) co_return tl::unexpected(std::move(cross.error()));
    if (cross->second && first_isolated_warning(user)) {
        log::warn(kLogTarget, "hyperliquid unified account " + user +
                                  " holds at least one ISOLATED position; its uPnL is not reflected in the spot USDC "
                                  "total, so the reported NAV omits it (known follow-up gap \xe2\x80\x94 "
                                  "isolated-position NAV is not handled precisely)");
    }
    BalanceMap balances;
    balances.emplace(primitives::Asset("usdc"), primitives::Balance{usdc_total - cross->first, 0});
    auto positions = parsers::parse_positions(*perp);
    if (!positions) co_return tl::unexpected(std::move(positions.error()));
    auto margin = parsers::parse_margin_summary(*perp);
    if (!margin) co_return tl::unexpected(std::move(margin.error()));
    co_return HyperliquidAccountState{std::move(balances), std::move(*positions), *margin};
}

asio::awaitable<ApiResult<HyperliquidSpotAccountState>> get_spot_account_state(const HyperliquidClient& client,
                                                                               std::string user,
                                                                               std::vector<Symbol> symbols) {
    json::object request = spot_clearinghouse_body(user);
    auto reply = co_await info(client, std::move(request));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    // The spot state names no time, and the time it came in is none of the venue's: its rows are
    // untimed, so a holding pushed meanwhile is not overridden by a read taken before it.
    auto balances = parsers::parse_spot_balances(*reply, 0);
    if (!balances) co_return tl::unexpected(std::move(balances.error()));
    auto positions = parsers::spot_positions_from_balances(*balances, symbols);
    co_return HyperliquidSpotAccountState{std::move(*balances), std::move(positions)};
}

asio::awaitable<std::optional<double>> get_spot_total_equity(const HyperliquidClient&) { co_return std::nullopt; }

asio::awaitable<ApiResult<primitives::FeeRate>> get_user_fees(const HyperliquidClient& client, std::string user,
                                                              primitives::InstrumentKind kind) {
    json::object request = with_user("userFees", user);
    auto reply = co_await info(client, std::move(request));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parsers::parse_user_fees(*reply, kind);
}

asio::awaitable<ApiResult<std::vector<primitives::OpenOrder>>> get_open_orders(const HyperliquidClient& client,
                                                                               std::string user) {
    json::object request = with_dex(with_user("frontendOpenOrders", user));
    auto reply = co_await info(client, std::move(request));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    const CoinMap coins = client.coin_map->copy();
    co_return parsers::parse_open_orders(*reply, coins);
}

asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order_status(const HyperliquidClient& client,
                                                                              std::string user, std::string cloid) {
    json::object request = with_user("orderStatus", user);
    request.emplace("oid", cloid);
    auto reply = co_await info(client, std::move(request));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    const CoinMap coins = client.coin_map->copy();
    co_return parsers::parse_order_lookup(*reply, coins);
}

asio::awaitable<ApiResult<std::vector<primitives::FundingFeeRecord>>> get_user_funding(const HyperliquidClient& client,
                                                                                       std::string user,
                                                                                       std::int64_t start_ms,
                                                                                       std::int64_t end_ms) {
    json::object request = funding_body(user, start_ms, end_ms);
    auto reply = co_await info(client, std::move(request));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parsers::parse_funding_history(*reply);
}

asio::awaitable<ApiResult<std::uint32_t>> max_builder_fee(const HyperliquidClient& client, std::string user,
                                                          std::string builder) {
    json::object request = builder_fee_body(user, builder);
    auto reply = co_await info(client, std::move(request));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Saturate rather than wrap: a huge approval must never read as a small one.
    if (reply->is_uint64()) co_return static_cast<std::uint32_t>(std::min(reply->get_uint64(), kMax));
    if (reply->is_int64() && reply->get_int64() >= 0) {
        co_return static_cast<std::uint32_t>(std::min(static_cast<std::uint64_t>(reply->get_int64()), kMax));
    }
    co_return tl::unexpected(ApiError::parse("maxBuilderFee: expected integer, got " + json_text::compact(*reply)));
}

asio::awaitable<ApiResult<void>> approve_builder_fee(const HyperliquidClient& client, std::string max_fee_rate,
                                                     std::string builder) {
    if (!client.credential) {
        co_return tl::unexpected(ApiError::api(0, "hyperliquid credential required to approve a builder fee"));
    }
    const std::uint64_t nonce = next_nonce(client.credential->wallet_address);
    auto sig = sign::sign_approve_builder_fee(client.credential->private_key, max_fee_rate, builder, nonce,
                                              client.testnet);
    if (!sig) co_return tl::unexpected(ApiError::parse("hyperliquid sign: " + sig.error().message()));
    json::object request = approve_body(client.testnet, max_fee_rate, builder, nonce, *sig);
    auto reply = co_await post_exchange(client.http, client.base_url(), json::value(std::move(request)));
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parsers::parse_exchange_status(*reply);
}

}  // namespace corvanite::hyperliquid::client
