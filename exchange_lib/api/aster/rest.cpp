#include "exchange_lib/api/aster/rest.hpp"

#include <cmath>
#include <utility>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/api/binance/parse_order.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/valuation.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::aster::rest {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::string_view kTarget = "corvanite::api::aster::rest";

using Json = ApiResult<bj::value>;

template <class T, class F>
ApiResult<T> read_with(Json body, F&& parse) {
    if (!body) return tl::unexpected(std::move(body.error()));
    return parse(*body);
}

// One request per variant: path and signing differ, the reader is shared.
asio::awaitable<Json> public_get(const AsterClientKind& kind, std::string_view v1, std::string_view v3,
                                 std::string_view spot, Params params = {}) {
    switch (kind.index()) {
        case 0: co_return co_await client_v1::public_request(std::get<0>(kind), "GET", std::string(v1), std::move(params));
        case 1: co_return co_await client::public_request(std::get<1>(kind), "GET", std::string(v3), std::move(params));
        default:
            co_return co_await client_spot::public_request(std::get<2>(kind), "GET", std::string(spot), std::move(params));
    }
}

asio::awaitable<Json> signed_call(const AsterClientKind& kind, std::string method, std::string_view v1,
                                  std::string_view v3, std::string_view spot, Params params = {}) {
    switch (kind.index()) {
        case 0:
            co_return co_await client_v1::signed_request(std::get<0>(kind), std::move(method), std::string(v1),
                                                         std::move(params));
        case 1:
            co_return co_await client::signed_request(std::get<1>(kind), std::move(method), std::string(v3),
                                                      std::move(params));
        default:
            co_return co_await client_spot::signed_request(std::get<2>(kind), std::move(method), std::string(spot),
                                                           std::move(params));
    }
}

bool is_spot(const AsterClientKind& kind) { return kind.index() == 2; }

std::string native(const primitives::Symbol& s) { return exchange::binance::symbol_to_native(s); }

}  // namespace

Call<InstrumentInfoMap> get_exchange_info(const AsterClientKind& kind) {
    auto body = co_await public_get(kind, "/fapi/v1/exchangeInfo", "/fapi/v3/exchangeInfo", "/api/v3/exchangeInfo");
    if (is_spot(kind)) co_return read_with<InstrumentInfoMap>(std::move(body), parsers_spot::parse_exchange_info);
    co_return read_with<InstrumentInfoMap>(std::move(body), parsers::parse_exchange_info);
}

Call<BookTickerMap> get_book_tickers(const AsterClientKind& kind) {
    auto body = co_await public_get(kind, "/fapi/v1/ticker/bookTicker", "/fapi/v3/ticker/bookTicker",
                                    "/api/v3/ticker/bookTicker");
    const std::int64_t now = utils::now_ms();
    co_return read_with<BookTickerMap>(std::move(body),
                                       [now](const bj::value& v) { return parsers::parse_book_tickers(v, now); });
}

Call<AsterAccount> get_account(const AsterClientKind& kind) {
    auto body = co_await signed_call(kind, "GET", "/fapi/v4/account", "/fapi/v3/account", "/api/v3/account");
    if (is_spot(kind)) co_return read_with<AsterAccount>(std::move(body), parsers_spot::parse_account);
    co_return read_with<AsterAccount>(std::move(body), parsers::parse_account);
}

Call<bool> get_multi_assets_margin(const AsterClientKind& kind) {
    if (is_spot(kind)) co_return false;
    auto body = co_await signed_call(kind, "GET", "/fapi/v1/multiAssetsMargin", "/fapi/v3/multiAssetsMargin", "");
    co_return read_with<bool>(std::move(body), [](const bj::value& v) { return parsers::parse_multi_assets_margin(v); });
}

Call<bool> get_position_mode(const AsterClientKind& kind) {
    if (is_spot(kind)) co_return false;
    auto body = co_await signed_call(kind, "GET", "/fapi/v1/positionSide/dual", "/fapi/v3/positionSide/dual", "");
    co_return read_with<bool>(std::move(body), [](const bj::value& v) { return parsers::parse_position_mode(v); });
}

Call<PositionMap> get_position_risk(const AsterClientKind& kind) {
    if (is_spot(kind)) co_return PositionMap{};
    auto body = co_await signed_call(kind, "GET", "/fapi/v2/positionRisk", "/fapi/v3/positionRisk", "");
    co_return read_with<PositionMap>(std::move(body), parsers::parse_position_risk);
}

asio::awaitable<std::optional<double>> get_spot_account_state(const AsterClientKind& kind) {
    if (!is_spot(kind)) co_return std::nullopt;
    auto account = co_await get_account(kind);
    if (!account) {
        log::warn(kTarget, "aster get_account_balances failed, NAV will be 0", {{"err", account.error().message()}});
        co_return std::nullopt;
    }
    if (account->balances.empty()) co_return 0.0;
    auto tickers = co_await get_book_tickers(kind);
    if (!tickers) {
        log::warn(kTarget, "aster get_all_book_tickers failed, NAV will be 0", {{"err", tickers.error().message()}});
        co_return std::nullopt;
    }
    co_return utils::spot_nav_usd(account->balances, *tickers);
}

Call<std::vector<primitives::Bar>> get_klines(const AsterClientKind& kind, const primitives::Symbol& symbol,
                                              std::int64_t start_ms, std::int64_t end_ms, int limit) {
    Params params{{"symbol", native(symbol)},
                  {"interval", "1m"},
                  {"startTime", std::to_string(start_ms)},
                  {"endTime", std::to_string(end_ms)},
                  {"limit", std::to_string(limit)}};
    auto body = co_await public_get(kind, "/fapi/v1/klines", "/fapi/v3/klines", "/api/v3/klines", std::move(params));
    co_return read_with<std::vector<primitives::Bar>>(std::move(body), parsers::collect_klines);
}

Call<std::string> create_listen_key(const AsterClientKind& kind) {
    Json body;
    if (kind.index() == 0) {
        const auto& c = std::get<0>(kind);
        if (!c.credential) co_return tl::unexpected(ApiError::api(0, "aster v1 credential required for listenKey"));
        body = co_await client_v1::send(c.credential->api_key, "POST", c.base_url() + "/fapi/v1/listenKey", c.http);
    } else {
        body = co_await signed_call(kind, "POST", "", "/fapi/v3/listenKey", "/api/v3/listenKey");
    }
    co_return read_with<std::string>(std::move(body), parsers::parse_listen_key);
}

Call<void> keepalive_listen_key(const AsterClientKind& kind, std::string listen_key) {
    Json body;
    if (kind.index() == 0) {
        const auto& c = std::get<0>(kind);
        if (!c.credential) co_return tl::unexpected(ApiError::api(0, "aster v1 credential required for listenKey"));
        body = co_await client_v1::send(c.credential->api_key, "PUT", c.base_url() + "/fapi/v1/listenKey", c.http);
    } else {
        // The spot venue extends only the key it is told.
        Params params;
        if (is_spot(kind) && !listen_key.empty()) params.push_back({"listenKey", std::move(listen_key)});
        body = co_await signed_call(kind, "PUT", "", "/fapi/v3/listenKey", "/api/v3/listenKey", std::move(params));
    }
    if (!body) co_return tl::unexpected(std::move(body.error()));
    co_return ApiResult<void>{};
}

Call<primitives::Order> place_order(const AsterClientKind& kind, primitives::OrderRequest request) {
    // Refused before signing: a price or size the venue cannot take as meant.
    if (!std::isfinite(request.price) || !(request.price > 0.0)) {
        co_return tl::unexpected(ApiError::parse("invalid limit price"));
    }
    if (!std::isfinite(request.size) || !(request.size > 0.0)) {
        co_return tl::unexpected(ApiError::parse("invalid order size"));
    }
    Params params{{"symbol", native(request.symbol)},
                  {"side", binance::side_text(request.side)},
                  {"type", "LIMIT"},
                  {"quantity", binance::number_text(request.size)},
                  {"price", binance::number_text(request.price)},
                  {"timeInForce", binance::time_in_force_text(request.time_in_force)}};
    if (!is_spot(kind) && request.reduce_only) params.push_back({"reduceOnly", "true"});
    params.push_back({"newClientOrderId", std::move(request.client_order_id)});
    params.push_back({"newOrderRespType", "RESULT"});
    auto body = co_await signed_call(kind, "POST", "/fapi/v1/order", "/fapi/v3/order", "/api/v3/order",
                                     std::move(params));
    co_return read_with<primitives::Order>(std::move(body), [](const bj::value& v) {
        return binance::parsers::parse_order(v, primitives::InfoSource::NewOrderApi, primitives::Exchange::Aster);
    });
}

Call<primitives::Order> cancel_order(const AsterClientKind& kind, primitives::Symbol symbol,
                                     std::string client_order_id) {
    Params params{{"symbol", native(symbol)}, {"origClientOrderId", std::move(client_order_id)}};
    auto body = co_await signed_call(kind, "DELETE", "/fapi/v1/order", "/fapi/v3/order", "/api/v3/order",
                                     std::move(params));
    co_return read_with<primitives::Order>(std::move(body), [](const bj::value& v) {
        return binance::parsers::parse_order(v, primitives::InfoSource::CancelOrderApi, primitives::Exchange::Aster);
    });
}

Call<std::vector<primitives::OpenOrder>> get_open_orders(const AsterClientKind& kind) {
    auto body = co_await signed_call(kind, "GET", "/fapi/v1/openOrders", "/fapi/v3/openOrders", "/api/v3/openOrders");
    if (is_spot(kind)) {
        co_return read_with<std::vector<primitives::OpenOrder>>(std::move(body),
                                                                binance::parsers_spot::parse_open_orders);
    }
    co_return read_with<std::vector<primitives::OpenOrder>>(std::move(body),
                                                            binance::parsers::parse_futures_open_orders);
}

Call<BalanceMap> get_spot_balances(const AsterSpotClient& client) {
    auto body = co_await client_spot::signed_request(client, "GET", "/api/v3/account", {});
    auto account = read_with<AsterAccount>(std::move(body), parsers_spot::parse_account);
    if (!account) co_return tl::unexpected(std::move(account.error()));
    co_return std::move(account->balances);
}

}  // namespace corvanite::aster::rest
