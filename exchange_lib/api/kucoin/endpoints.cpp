#include "exchange_lib/api/kucoin/endpoints.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/spot_nav.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/valuation.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::kucoin {

namespace asio = boost::asio;
namespace bj = boost::json;
using primitives::ApiError;
using primitives::OpenOrder;
using primitives::OrderType;

namespace {

constexpr std::string_view kLogTarget = "exchange_lib::api::kucoin";

using PageReader = std::function<ApiResult<OrderPage>(const bj::value&)>;

// Pages until the reply's own currentPage reaches totalPage. Pages left beyond the cap fail
// the call: a short list must never pass for the whole one.
asio::awaitable<ApiResult<std::vector<OpenOrder>>> page_orders(const KucoinClient& c, api::QueryParams base,
                                                                PageReader read) {
    std::vector<OpenOrder> all;
    for (std::int64_t page = 1;; ++page) {
        api::QueryParams query = base;
        query.insert(query.end() - 1, {"currentPage", std::to_string(page)});
        auto op = send_request(c, "GET", "/api/v1/orders", std::move(query), std::nullopt, true);
        auto reply = co_await std::move(op);
        if (!reply) co_return tl::unexpected(std::move(reply.error()));
        auto parsed = read(*reply);
        if (!parsed) co_return tl::unexpected(std::move(parsed.error()));
        for (auto& o : parsed->orders) all.push_back(std::move(o));
        const std::int64_t current = parsed->current_page.value_or(page);
        const std::int64_t total = parsed->total_page.value_or(current);
        if (current >= total) co_return all;
        if (page >= kMaxOrderPages) {
            co_return tl::unexpected(
                ApiError::parse("get_open_orders: truncated at " + std::to_string(kMaxOrderPages) + " pages"));
        }
    }
}

template <class T, class F>
asio::awaitable<ApiResult<T>> get_read(const KucoinClient& c, std::string path, api::QueryParams query,
                                       bool signed_call, F read) {
    auto op = send_request(c, "GET", std::move(path), std::move(query), std::nullopt, signed_call);
    auto reply = co_await std::move(op);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return read(*reply);
}

}  // namespace

std::optional<ApiError> cancel_id_refusal(std::string_view id) {
    const bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '_' || c == '.' || c == ':' || c == '-';
    });
    if (ok) return std::nullopt;
    return ApiError::parse("invalid client order id for a cancel: " + std::string(id));
}

namespace client {

std::string account_mode_rejection(std::string_view mode) {
    return "kucoin selfAccountMode=" + std::string(mode) +
           " is unsupported — corvanite requires a CLASSIC (isolated-futures) account; switch this "
           "account/sub-account out of unified/UTA mode";
}

std::string position_mode_rejection(std::int64_t mode) {
    return "kucoin positionMode=" + std::to_string(mode) +
           " is unsupported — corvanite supports one-way (positionMode=0) only; set the account to one-way mode";
}

std::string account_mode_base_url(std::string_view futures_base_url) {
    std::string out;
    constexpr std::string_view from = "api-futures";
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = futures_base_url.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(futures_base_url.substr(pos, hit - pos)).append("api");
        pos = hit + from.size();
    }
    out.append(futures_base_url.substr(pos));
    return out;
}

std::string cancel_path(std::string_view client_order_id) {
    return "/api/v1/orders/client-order/" + std::string(client_order_id);
}

asio::awaitable<ApiResult<Instruments>> get_contracts(const KucoinClient& client) {
    co_return co_await get_read<Instruments>(client, "/api/v1/contracts/active", {}, false, [](const bj::value& d) {
        return parsers::parse_contracts(d, primitives::InstrumentKind::Perpetual);
    });
}

asio::awaitable<ApiResult<PositionMap>> get_positions(const KucoinClient& client) {
    co_return co_await get_read<PositionMap>(client, "/api/v1/positions", {}, true,
                                             [](const bj::value& d) { return parsers::parse_positions(d); });
}

asio::awaitable<ApiResult<primitives::FeeRate>> get_trade_fees(const KucoinClient& client, bool spot,
                                                               Symbol symbol) {
    api::QueryParams query;
    if (spot) {
        query.emplace_back("symbols", exchange::kucoin::spot_symbol_to_native(symbol));
    } else {
        query.emplace_back("symbol", exchange::kucoin::symbol_to_native(symbol));
    }
    co_return co_await get_read<primitives::FeeRate>(client, "/api/v1/trade-fees", std::move(query), true,
                                                     [](const bj::value& d) { return parsers::parse_trade_fees(d); });
}

asio::awaitable<ApiResult<BalanceMap>> get_account_overview(const KucoinClient& client) {
    BalanceMap out;
    for (std::string_view currency : {std::string_view("USDT"), std::string_view("USDC")}) {
        api::QueryParams query{{"currency", std::string(currency)}};
        auto one = co_await get_read<BalanceMap>(client, "/api/v1/account-overview", std::move(query), true,
                                                 [currency](const bj::value& d) {
                                                     return parsers::parse_account_overview(d, currency);
                                                 });
        if (!one) co_return tl::unexpected(std::move(one.error()));
        for (auto& [asset, balance] : *one) out.insert_or_assign(asset, balance);
    }
    co_return out;
}

asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(const KucoinClient& client) {
    api::QueryParams base{{"status", "active"}, {"pageSize", "100"}};
    co_return co_await page_orders(client, std::move(base),
                                   [](const bj::value& d) { return parsers::parse_open_orders(d); });
}

asio::awaitable<ApiResult<void>> check_account_mode(const KucoinClient& client) {
    auto op = send_request(client.http, account_mode_base_url(client.base_url), "GET", "/api/ua/v1/account/mode", {},
                           std::nullopt, client.credential_ptr());
    auto reply = co_await std::move(op);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    auto mode = parsers::parse_account_mode(*reply);
    if (!mode) co_return tl::unexpected(std::move(mode.error()));
    if (*mode != "CLASSIC") co_return tl::unexpected(ApiError::api(0, account_mode_rejection(*mode)));
    co_return ApiResult<void>();
}

asio::awaitable<ApiResult<void>> get_position_mode(const KucoinClient& client) {
    auto mode = co_await get_read<std::int64_t>(client, "/api/v2/position/getPositionMode", {}, true,
                                                [](const bj::value& d) { return parsers::parse_position_mode(d); });
    if (!mode) co_return tl::unexpected(std::move(mode.error()));
    if (*mode != 0) co_return tl::unexpected(ApiError::api(0, position_mode_rejection(*mode)));
    co_return ApiResult<void>();
}

asio::awaitable<ApiResult<OpenOrder>> place_order(const KucoinClient& client,
                                                  std::optional<std::string> client_order_id, Symbol symbol,
                                                  Side side, double price, double size, TimeInForce tif,
                                                  bool reduce_only) {
    std::string cid = client_order_id ? std::move(*client_order_id) : std::to_string(utils::now_ms());
    auto body = order_body(cid, symbol, side, price, size, tif, reduce_only);
    if (!body) co_return tl::unexpected(std::move(body.error()));
    auto op = send_request(client, "POST", "/api/v1/orders", {}, std::move(*body), true);
    auto reply = co_await std::move(op);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parse_order_response(*reply, symbol, side, OrderType::Limit, tif, price, size, reduce_only, cid);
}

asio::awaitable<ApiResult<void>> cancel_order(const KucoinClient& client, std::string client_order_id,
                                              Symbol symbol) {
    if (auto refused = cancel_id_refusal(client_order_id)) co_return tl::unexpected(std::move(*refused));
    api::QueryParams query{{"symbol", exchange::kucoin::symbol_to_native(symbol)}};
    auto op = send_request(client, "DELETE", cancel_path(client_order_id), std::move(query), std::nullopt, true);
    auto reply = co_await std::move(op);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return ApiResult<void>();
}

}  // namespace client

namespace client_spot {

std::string account_mode_rejection(std::string_view mode) {
    return "kucoin selfAccountMode=" + std::string(mode) +
           " is unsupported for spot — corvanite spot trades the CLASSIC account (the `trade` sub-account on " +
           endpoints::host("kucoin.spot.rest") +
           "); switch this account/sub-account out of unified/UTA mode, or use a classic account";
}

std::string cancel_path(std::string_view client_order_id) {
    return "/api/v1/order/client-order/" + std::string(client_order_id);
}

asio::awaitable<ApiResult<Instruments>> get_symbols(const KucoinClient& client) {
    co_return co_await get_read<Instruments>(client, "/api/v2/symbols", {}, false,
                                             [](const bj::value& d) { return parsers_spot::parse_symbols(d); });
}

asio::awaitable<ApiResult<BookTickers>> get_all_tickers(const KucoinClient& client) {
    co_return co_await get_read<BookTickers>(client, "/api/v1/market/allTickers", {}, false, [](const bj::value& d) {
        return parsers_spot::parse_all_tickers(d, utils::now_ms());
    });
}

asio::awaitable<ApiResult<BalanceMap>> get_accounts(const KucoinClient& client) {
    api::QueryParams query{{"type", "trade"}};
    co_return co_await get_read<BalanceMap>(client, "/api/v1/accounts", std::move(query), true,
                                            [](const bj::value& d) { return parsers_spot::parse_accounts(d); });
}

asio::awaitable<ApiResult<Balances>> get_balances(const KucoinClient& client, std::vector<Symbol> symbols) {
    auto balances = co_await get_accounts(client);
    if (!balances) co_return tl::unexpected(std::move(balances.error()));
    Balances out;
    for (const Symbol& s : symbols) {
        auto it = balances->find(s.base);
        if (it == balances->end() || it->second.amount == 0.0) continue;
        out.positions.insert_or_assign(s, primitives::Position{it->second.amount, 0.0, it->second.update_ts_ms});
    }
    out.balances = std::move(*balances);
    co_return out;
}

asio::awaitable<std::optional<double>> get_spot_account_state(const KucoinClient& client) {
    co_return co_await api::spot_nav(kLogTarget, "kucoin", "get_account_balances", get_accounts(client),
                                     "get_all_tickers", get_all_tickers(client));
}

asio::awaitable<ApiResult<void>> check_account_mode(const KucoinClient& client) {
    auto mode = co_await get_read<std::string>(client, "/api/ua/v1/account/mode", {}, true,
                                               [](const bj::value& d) { return parsers::parse_account_mode(d); });
    if (!mode) co_return tl::unexpected(std::move(mode.error()));
    if (*mode != "CLASSIC") co_return tl::unexpected(ApiError::api(0, account_mode_rejection(*mode)));
    co_return ApiResult<void>();
}

asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(const KucoinClient& client) {
    api::QueryParams base{{"status", "active"}, {"tradeType", "TRADE"}, {"pageSize", "100"}};
    co_return co_await page_orders(client, std::move(base),
                                   [](const bj::value& d) { return parsers_spot::parse_open_orders(d); });
}

asio::awaitable<ApiResult<OpenOrder>> place_order(const KucoinClient& client, std::string client_order_id,
                                                  Symbol symbol, Side side, TimeInForce tif, double price,
                                                  double size) {
    std::string body = order_body(client_order_id, symbol, side, tif, price, size);
    auto op = send_request(client, "POST", "/api/v1/orders", {}, std::move(body), true);
    auto reply = co_await std::move(op);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return parse_order_response(*reply, symbol, side, tif, client_order_id, price, size);
}

asio::awaitable<ApiResult<void>> cancel_order(const KucoinClient& client, std::string client_order_id) {
    if (auto refused = cancel_id_refusal(client_order_id)) co_return tl::unexpected(std::move(*refused));
    auto op = send_request(client, "DELETE", cancel_path(client_order_id), {}, std::nullopt, true);
    auto reply = co_await std::move(op);
    if (!reply) co_return tl::unexpected(std::move(reply.error()));
    co_return ApiResult<void>();
}

}  // namespace client_spot

}  // namespace corvanite::kucoin
