#include "exchange_lib/api/aster/rest.hpp"

#include <cmath>
#include <utility>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/api/binance/parse_order.hpp"
#include "exchange_lib/api/binance/order_lookup.hpp"
#include "exchange_lib/api/binance/trades.hpp"
#include "exchange_lib/api/paging.hpp"
#include "exchange_lib/api/spot_nav.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/valuation.hpp"
#include "exchange_lib/api/aster/sign.hpp"
#include "exchange_lib/primitives/api_parse.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/text.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"

#include <boost/json/serialize.hpp>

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

namespace {
// The balances of the account read, for the valuation.
Call<BalanceMap> get_account_balances(const AsterClientKind& kind) {
    auto account = co_await get_account(kind);
    if (!account) co_return tl::unexpected(std::move(account.error()));
    co_return std::move(account->balances);
}
}  // namespace

asio::awaitable<std::optional<double>> get_spot_account_state(const AsterClientKind& kind) {
    if (!is_spot(kind)) co_return std::nullopt;
    co_return co_await api::spot_nav(kTarget, "aster", "get_account_balances", get_account_balances(kind),
                                     "get_all_book_tickers", get_book_tickers(kind));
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

ApiResult<Params> place_params(const primitives::OrderRequest& request, bool spot) {
    Params params{{"symbol", native(request.symbol)},
                  {"side", binance::side_text(request.side)},
                  {"type", "LIMIT"},
                  {"quantity", binance::number_text(request.size)},
                  {"price", binance::number_text(request.price)},
                  {"timeInForce", binance::time_in_force_text(request.time_in_force)}};
    if (!spot && request.reduce_only) params.push_back({"reduceOnly", "true"});
    params.push_back({"newClientOrderId", request.client_order_id});
    params.push_back({"newOrderRespType", "RESULT"});
    return params;
}

Params cancel_params(const primitives::Symbol& symbol, std::string client_order_id) {
    return Params{{"symbol", native(symbol)}, {"origClientOrderId", std::move(client_order_id)}};
}

ApiResult<std::string> place_query(const primitives::OrderRequest& request, bool spot) {
    std::string out = json_text::frame::take_buffer(256);
    {
        json_text::frame::Out w(out);
        w.lit("symbol=").query_value(native(request.symbol));
        if (request.side == primitives::Side::Sell) {
            w.lit("&side=SELL&type=LIMIT&quantity=");
        } else {
            w.lit("&side=BUY&type=LIMIT&quantity=");
        }
        w.decimal(request.size).lit("&price=").decimal(request.price);
        switch (request.time_in_force.kind()) {
            case primitives::TimeInForce::Gtc: w.lit("&timeInForce=GTC"); break;
            case primitives::TimeInForce::Ioc: w.lit("&timeInForce=IOC"); break;
            case primitives::TimeInForce::Fok: w.lit("&timeInForce=FOK"); break;
            case primitives::TimeInForce::PostOnly: w.lit("&timeInForce=GTX"); break;
            case primitives::TimeInForce::Other:
                w.lit("&timeInForce=").query_value(request.time_in_force.other_text());
                break;
        }
        if (!spot && request.reduce_only) w.lit("&reduceOnly=true");
        w.lit("&newClientOrderId=").query_value(request.client_order_id).lit("&newOrderRespType=RESULT");
    }
    return out;
}

std::string cancel_query(const primitives::Symbol& symbol, std::string_view client_order_id) {
    std::string out = json_text::frame::take_buffer(256);
    json_text::frame::Out(out).lit("symbol=").query_value(native(symbol)).lit("&origClientOrderId=").query_value(
        client_order_id);
    return out;
}

Call<bj::value> order_query_call(const AsterClientKind& kind, std::string method, std::string query,
                                 api::host_backoff::Pass pass) {
    switch (kind.index()) {
        case 0:
            co_return co_await client_v1::signed_query_request(std::get<0>(kind), std::move(method), "/fapi/v1/order",
                                                               std::move(query), pass);
        case 1:
            co_return co_await client::signed_query_request(std::get<1>(kind), std::move(method), "/fapi/v3/order",
                                                            std::move(query), pass);
        default:
            co_return co_await client_spot::signed_query_request(std::get<2>(kind), std::move(method),
                                                                 "/api/v3/order", std::move(query), pass);
    }
}

Call<bj::value> order_call(const AsterClientKind& kind, std::string method, Params params) {
    return signed_call(kind, std::move(method), "/fapi/v1/order", "/fapi/v3/order", "/api/v3/order",
                       std::move(params));
}

Call<primitives::Order> place_order(const AsterClientKind& kind, primitives::OrderRequest request) {
    auto query = place_query(request, is_spot(kind));
    if (!query) co_return tl::unexpected(std::move(query.error()));
    auto body = co_await order_query_call(kind, "POST", std::move(*query));
    co_return read_with<primitives::Order>(std::move(body), [](const bj::value& v) {
        return binance::parsers::parse_order(v, primitives::InfoSource::NewOrderApi, primitives::Exchange::Aster);
    });
}

Call<primitives::Order> cancel_order(const AsterClientKind& kind, primitives::Symbol symbol,
                                     std::string client_order_id) {
    auto body = co_await order_query_call(kind, "DELETE", cancel_query(symbol, client_order_id));
    co_return read_with<primitives::Order>(std::move(body), [](const bj::value& v) {
        return binance::parsers::parse_order(v, primitives::InfoSource::CancelOrderApi, primitives::Exchange::Aster);
    });
}

Call<std::optional<primitives::Order>> query_order(const AsterClientKind& kind, primitives::Symbol symbol,
                                                   std::string client_order_id) {
    auto body = co_await order_call(kind, "GET", cancel_params(symbol, std::move(client_order_id)));
    co_return binance::queried_order_of(std::move(body), primitives::Exchange::Aster, symbol);
}

Call<std::optional<primitives::Order>> query_order_by_id(const AsterClientKind& kind, primitives::Symbol symbol,
                                                         std::string order_id) {
    Params params{{"symbol", native(symbol)}, {"orderId", std::move(order_id)}};
    auto body = co_await order_call(kind, "GET", std::move(params));
    co_return binance::queried_order_of(std::move(body), primitives::Exchange::Aster, symbol);
}

Call<std::vector<primitives::OpenOrder>> get_open_orders(const AsterClientKind& kind) {
    auto body = co_await signed_call(kind, "GET", "/fapi/v1/openOrders", "/fapi/v3/openOrders", "/api/v3/openOrders");
    if (is_spot(kind)) {
        co_return read_with<std::vector<primitives::OpenOrder>>(std::move(body), [](const bj::value& v) {
            return binance::parsers_spot::parse_open_orders_of(v, primitives::Exchange::Aster);
        });
    }
    co_return read_with<std::vector<primitives::OpenOrder>>(std::move(body),
                                                            binance::parsers::parse_futures_open_orders);
}

Call<std::vector<primitives::Order>> get_user_trades(const AsterClientKind& kind, primitives::Symbol symbol,
                                                     std::int64_t since_ms) {
    // Oldest first, as Binance pages them: a full page is followed by the trades from the id
    // after its last, asked without a start time.
    auto fetch = [&](std::int64_t from_id) -> Call<api::paging::Page<primitives::Order, std::int64_t>> {
        Params params{{"symbol", native(symbol)}};
        if (from_id > 0) {
            params.push_back({"fromId", std::to_string(from_id)});
        } else {
            params.push_back({"startTime", std::to_string(since_ms)});
        }
        params.push_back({"limit", std::to_string(binance::kTradePageLimit)});
        auto body = co_await signed_call(kind, "GET", "/fapi/v1/userTrades", "/fapi/v3/userTrades", "/api/v3/userTrades",
                                         std::move(params));
        if (!body) co_return tl::unexpected(std::move(body.error()));
        api::paging::Page<primitives::Order, std::int64_t> page;
        page.next = binance::parsers::next_trade_page(*body);
        auto fills = binance::parsers::parse_account_trades(*body, symbol);
        if (!fills) co_return tl::unexpected(std::move(fills.error()));
        page.items = std::move(*fills);
        co_return page;
    };
    co_return co_await api::paging::read_pages<primitives::Order>("get_user_trades", binance::kTradeMaxPages,
                                                                  std::int64_t{0}, fetch);
}

Call<BalanceMap> get_balances(const AsterClientKind& kind) {
    if (is_spot(kind)) co_return co_await get_spot_balances(std::get<2>(kind));
    auto body = co_await signed_call(kind, "GET", "/fapi/v2/balance", "/fapi/v3/balance", "");
    co_return read_with<BalanceMap>(std::move(body), parsers::parse_balances);
}

Call<std::optional<double>> builder_max_fee_rate(const AsterClient& client, std::string builder) {
    auto body = co_await client::signed_request(client, "GET", "/fapi/v3/builder", {});
    if (!body) co_return tl::unexpected(std::move(body.error()));
    const bj::array* list = body->if_array();
    if (list == nullptr) {
        co_return tl::unexpected(ApiError::parse("aster builder list: expected array, got " + bj::serialize(*body)));
    }
    for (const bj::value& v : *list) {
        const bj::object* o = v.if_object();
        const bj::value* addr = o ? o->if_contains("builderAddress") : nullptr;
        if (addr == nullptr || !addr->is_string()) continue;
        const std::string_view a = addr->get_string();
        if (a.size() != builder.size() || !utils::iequals(a, builder)) continue;
        const bj::value* rate = o->if_contains("maxFeeRate");
        if (rate == nullptr) co_return std::optional<double>{};
        if (rate->is_number()) co_return std::optional<double>(rate->to_number<double>());
        if (rate->is_string()) co_return api::decimal_value(rate->get_string());
        co_return std::optional<double>{};
    }
    co_return std::optional<double>{};
}

Call<bj::value> approve_builder(const AsterClient& client, std::string builder, std::string builder_name,
                                std::string max_fee_rate) {
    if (!client.credential) co_return tl::unexpected(ApiError::api(0, "aster credential required to approve a builder"));
    const auto& cred = *client.credential;
    sign::ApproveBuilder a{std::move(builder), std::move(builder_name), std::move(max_fee_rate),
                           sign::kWalletChainId, client.testnet ? "Testnet" : "Mainnet", cred.user,
                           client::nonce_us()};
    auto query = sign::sign_approve_builder(cred.private_key, a);
    if (!query) co_return tl::unexpected(ApiError::parse("aster sign: " + query.error().message()));
    co_return co_await client::send("POST", client.base_url() + "/fapi/v3/approveBuilder?" + *query, client.http);
}

Call<BalanceMap> get_spot_balances(const AsterSpotClient& client) {
    auto body = co_await client_spot::signed_request(client, "GET", "/api/v3/account", {});
    auto account = read_with<AsterAccount>(std::move(body), parsers_spot::parse_account);
    if (!account) co_return tl::unexpected(std::move(account.error()));
    co_return std::move(account->balances);
}

}  // namespace corvanite::aster::rest
