#include "exchange_lib/api/binance/endpoints.hpp"

#include <utility>

#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/json_text/venue_decimal.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/api_parse.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/round.hpp"

namespace corvanite::binance {

namespace asio = boost::asio;
using primitives::InfoSource;

namespace {

constexpr std::string_view kSpotTarget = "corvanite::api::binance::spot";

// A call's JSON answer handed to its reader.
template <class Reader>
auto read_with(ApiResult<boost::json::value> answer, Reader&& reader) -> decltype(reader(*answer)) {
    if (!answer) return tl::unexpected(std::move(answer.error()));
    return reader(*answer);
}

Param ts() { return {"timestamp", timestamp_now()}; }

// Parameter lists are built outside the coroutines: a braced list inside a co_await
// expression trips the compiler.
Params ts_only() { return {ts()}; }
Params ts_recv_window(const char* window) { return {ts(), {"recvWindow", window}}; }
Params symbol_ts(const char* symbol) { return {{"symbol", symbol}, ts()}; }
Params omit_zero_ts() { return {{"omitZeroBalances", "true"}, ts()}; }
Params symbol_only(const char* symbol) { return {{"symbol", symbol}}; }

// A listen-key answer that is not JSON may still hold the key: its body stays out of the error.
asio::awaitable<ApiResult<boost::json::value>> listen_key_call(RestClient client, std::string method,
                                                                std::string path) {
    auto body = co_await send_request(client, std::move(method), std::move(path), {}, Auth::Signed);
    if (!body) co_return tl::unexpected(std::move(body.error()));
    auto parsed = json_text::parse(*body);
    if (!parsed) co_return tl::unexpected(ApiError::parse(std::move(parsed.error()) + ": ***"));
    co_return std::move(*parsed);
}

}  // namespace

std::string side_text(primitives::Side side) { return side == primitives::Side::Buy ? "BUY" : "SELL"; }

std::string time_in_force_text(const primitives::TimeInForce& tif) {
    switch (tif.kind()) {
        case primitives::TimeInForce::Gtc: return "GTC";
        case primitives::TimeInForce::Ioc: return "IOC";
        case primitives::TimeInForce::Fok: return "FOK";
        case primitives::TimeInForce::PostOnly: return "GTX";
        case primitives::TimeInForce::Other: break;
    }
    return tif.other_text();
}

std::string number_text(double value) { return json_text::venue_decimal_text(value); }

// ---------------------------------------------------------------------------------------------
// USD-M futures

namespace futures {

Call<InstrumentInfoMap> get_exchange_info(BinanceFuturesClient client) {
    co_return read_with(co_await request_json(client, "GET", "/fapi/v1/exchangeInfo", {}, Auth::Unsigned),
                        parsers::parse_futures_exchange_info);
}

Call<BookTickerMap> get_book_ticker(BinanceFuturesClient client) {
    co_return read_with(co_await request_json(client, "GET", "/fapi/v1/ticker/bookTicker", {}, Auth::Unsigned),
                        [](const boost::json::value& v) { return parsers::parse_book_ticker(v); });
}

Call<BalanceMap> get_balance(BinanceFuturesClient client) {
    co_return read_with(co_await request_json(client, "GET", "/fapi/v3/balance", ts_only(), Auth::Signed),
                        parsers::parse_futures_balances);
}

Call<PositionMap> get_position_risk(BinanceFuturesClient client) {
    co_return read_with(co_await request_json(client, "GET", "/fapi/v3/positionRisk", ts_only(), Auth::Signed),
                        parsers::parse_position_risk);
}

Call<BinanceFuturesAccount> get_account(BinanceFuturesClient client) {
    co_return read_with(co_await request_json(client, "GET", "/fapi/v3/account", ts_only(), Auth::Signed),
                        parsers::parse_futures_account);
}

Call<std::vector<primitives::OpenOrder>> get_open_orders(BinanceFuturesClient client) {
    co_return read_with(co_await request_json(client, "GET", "/fapi/v1/openOrders",
                                              ts_recv_window("3000"), Auth::Signed),
                        parsers::parse_futures_open_orders);
}

Call<primitives::FeeRate> get_commission_rate(BinanceFuturesClient client) {
    co_return read_with(co_await request_json(client, "GET", "/fapi/v1/commissionRate",
                                              symbol_ts("BTCUSDT"), Auth::Signed),
                        parsers::parse_commission_rate);
}

Call<std::vector<primitives::FundingFeeRecord>> get_funding_income(BinanceFuturesClient client, std::int64_t start_ms,
                                                                   std::int64_t end_ms) {
    Params params{{"incomeType", "FUNDING_FEE"},
                  {"startTime", std::to_string(start_ms)},
                  {"endTime", std::to_string(end_ms)},
                  {"limit", "1000"},
                  ts()};
    co_return read_with(co_await request_json(client, "GET", "/fapi/v1/income", std::move(params), Auth::Signed),
                        parsers::parse_income);
}

Call<std::string> create_listen_key(BinanceFuturesClient client) {
    co_return read_with(co_await listen_key_call(std::move(client), "POST", "/fapi/v1/listenKey"),
                        parsers::parse_listen_key);
}

Call<boost::json::value> keepalive_listen_key(BinanceFuturesClient client) {
    co_return co_await listen_key_call(std::move(client), "PUT", "/fapi/v1/listenKey");
}

Call<bool> get_position_side_dual(BinanceFuturesClient client) {
    co_return read_with(co_await request_json(client, "GET", "/fapi/v1/positionSide/dual", ts_only(), Auth::Signed),
                        parsers::parse_dual_side_position);
}

Call<std::string> sign_tradfi_agreement(BinanceFuturesClient client) {
    co_return co_await send_request(client, "POST", "/fapi/v1/stock/contract", ts_only(), Auth::Signed);
}

Call<std::vector<primitives::Bar>> get_continuous_klines(BinanceFuturesClient client, const primitives::Symbol& symbol,
                                                         primitives::InstrumentKind kind, std::int64_t start_ms,
                                                         std::int64_t end_ms, int limit) {
    Params params{{"pair", exchange::binance::symbol_to_native(symbol)},
                  {"contractType",
                   kind == primitives::InstrumentKind::TradFiPerpetual ? "TRADIFI_PERPETUAL" : "PERPETUAL"},
                  {"interval", "1m"},
                  {"startTime", std::to_string(start_ms)},
                  {"endTime", std::to_string(end_ms)},
                  {"limit", std::to_string(limit)}};
    co_return read_with(
        co_await request_json(client, "GET", "/fapi/v1/continuousKlines", std::move(params), Auth::Unsigned),
        parsers::parse_klines);
}

}  // namespace futures

// ---------------------------------------------------------------------------------------------
// Spot

namespace spot {

namespace {

Call<boost::json::value> get_account(const BinanceSpotClient& client) {
    return request_json(client, "GET", "/api/v3/account", omit_zero_ts(), Auth::Signed);
}

// Step one of the account value: the sum of the assets' BTC valuations.
ApiResult<double> btc_valuation(ApiResult<boost::json::value> answer) {
    if (!answer) return tl::unexpected(std::move(answer.error()));
    const auto* assets = answer->if_array();
    if (assets == nullptr) return tl::unexpected(ApiError::parse("getUserAsset: expected array"));
    double sum = 0.0;
    for (const auto& entry : *assets) {
        const auto* obj = entry.if_object();
        if (obj == nullptr) continue;
        const auto* v = obj->if_contains("btcValuation");
        if (v == nullptr || !v->is_string()) continue;
        if (auto value = api::parse_decimal_text("btcValuation", v->get_string())) sum += *value;
    }
    return sum;
}

ApiResult<double> btcusdt_price(ApiResult<boost::json::value> answer) {
    if (!answer) return tl::unexpected(std::move(answer.error()));
    if (const auto* obj = answer->if_object()) {
        if (const auto* p = obj->if_contains("price"); p != nullptr && p->is_string()) {
            if (auto price = api::parse_decimal_text("price", p->get_string())) return *price;
        }
    }
    return tl::unexpected(ApiError::parse("missing price in BTCUSDT ticker"));
}

std::string error_text(const ApiError& e) { return primitives::debug_text(e); }

}  // namespace

Call<InstrumentInfoMap> get_exchange_info(BinanceSpotClient client) {
    co_return read_with(co_await request_json(client, "GET", "/api/v3/exchangeInfo", {}, Auth::Unsigned),
                        parsers_spot::parse_exchange_info);
}

Call<BookTickerMap> get_book_ticker(BinanceSpotClient client) {
    auto answer = co_await request_json(client, "GET", "/api/v3/ticker/bookTicker", {}, Auth::Unsigned);
    const std::int64_t received_ms = utils::now_ms();
    co_return read_with(std::move(answer), [received_ms](const boost::json::value& v) {
        return parsers_spot::parse_book_ticker(v, received_ms);
    });
}

Call<SpotAccount> get_account_balances(BinanceSpotClient client, std::vector<primitives::Symbol> symbols) {
    auto balances = read_with(co_await get_account(client), parsers_spot::parse_account_balances);
    if (!balances) co_return tl::unexpected(std::move(balances.error()));
    SpotAccount account;
    account.positions = api::positions_from_spot_balances(*balances, symbols);
    account.balances = std::move(*balances);
    co_return account;
}

Call<void> check_can_trade(BinanceSpotClient client) {
    auto answer = co_await get_account(client);
    if (!answer) co_return tl::unexpected(std::move(answer.error()));
    if (const auto* obj = answer->if_object()) {
        if (const auto* can = obj->if_contains("canTrade"); can != nullptr && can->is_bool() && can->get_bool()) {
            co_return ApiResult<void>{};
        }
    }
    co_return tl::unexpected(ApiError::api(0, std::string(kCannotTradeMessage)));
}

Call<std::vector<primitives::OpenOrder>> get_open_orders(BinanceSpotClient client) {
    co_return read_with(co_await request_json(client, "GET", "/api/v3/openOrders",
                                              ts_recv_window("5000"), Auth::Signed),
                        parsers_spot::parse_open_orders);
}

asio::awaitable<std::optional<double>> get_nav_usdt(BinanceSpotClient client) {
    if (client.is_testnet()) co_return std::nullopt;
    // Valuations exist only on the live host, whichever host the client trades on.
    const std::string live = spot_base_url();
    auto sum = btc_valuation(
        co_await request_json(client.http, live, "POST", "/sapi/v1/asset/getUserAsset", ts_only(), client.signer));
    if (!sum) {
        log::warn(kSpotTarget, "getUserAsset failed, NAV will be 0", {{"err", error_text(sum.error())}});
        co_return std::nullopt;
    }
    if (*sum == 0.0) co_return 0.0;
    auto price = btcusdt_price(co_await request_json(client.http, live, "GET", "/api/v3/ticker/price",
                                                     symbol_only("BTCUSDT"), std::nullopt));
    if (!price) {
        log::warn(kSpotTarget, "BTCUSDT price fetch failed, NAV will be 0", {{"err", error_text(price.error())}});
        co_return std::nullopt;
    }
    co_return *sum * *price;
}

}  // namespace spot

// ---------------------------------------------------------------------------------------------
// Portfolio margin

namespace portfolio {

Call<primitives::Order> place_um_order(BinancePortfolioClient client, primitives::OrderRequest request) {
    Params params{{"symbol", exchange::binance::symbol_to_native(request.symbol)},
                  {"side", side_text(request.side)},
                  {"type", "LIMIT"},
                  {"quantity", number_text(request.size)},
                  {"price", number_text(request.price)},
                  {"timeInForce", time_in_force_text(request.time_in_force)},
                  {"reduceOnly", request.reduce_only ? "true" : "false"},
                  {"newClientOrderId", std::move(request.client_order_id)},
                  {"newOrderRespType", "RESULT"},
                  ts(),
                  {"recvWindow", "3000"}};
    co_return read_with(co_await request_json(client, "POST", "/papi/v1/um/order", std::move(params), Auth::Signed),
                        [](const boost::json::value& v) {
                            return parsers::parse_order_response(v, InfoSource::NewOrderApi);
                        });
}

Call<primitives::Order> cancel_um_order(BinancePortfolioClient client, primitives::Symbol symbol,
                                        std::string client_order_id) {
    Params params{{"symbol", exchange::binance::symbol_to_native(symbol)},
                  {"origClientOrderId", std::move(client_order_id)},
                  ts(),
                  {"recvWindow", "3000"}};
    co_return read_with(
        co_await request_json(client, "DELETE", "/papi/v1/um/order", std::move(params), Auth::Signed),
        [](const boost::json::value& v) { return parsers::parse_order_response(v, InfoSource::CancelOrderApi); });
}

Call<primitives::Order> modify_um_order(BinancePortfolioClient client, primitives::Symbol symbol,
                                        std::string client_order_id, primitives::Side side, double new_price,
                                        double new_size) {
    Params params{{"symbol", exchange::binance::symbol_to_native(symbol)},
                  {"origClientOrderId", std::move(client_order_id)},
                  {"side", side_text(side)},
                  {"quantity", number_text(new_size)},
                  {"price", number_text(new_price)},
                  ts(),
                  {"recvWindow", "3000"}};
    co_return read_with(
        co_await request_json(client, "PUT", "/papi/v1/um/order", std::move(params), Auth::Signed),
        [](const boost::json::value& v) { return parsers::parse_order_response(v, InfoSource::ModifyOrderApi); });
}

Call<BinancePortfolioBalances> get_balance(BinancePortfolioClient client) {
    co_return read_with(co_await request_json(client, "GET", "/papi/v1/balance", ts_only(), Auth::Signed),
                        parsers::parse_pm_balances);
}

Call<PositionMap> get_um_position_risk(BinancePortfolioClient client) {
    co_return read_with(co_await request_json(client, "GET", "/papi/v1/um/positionRisk", ts_only(), Auth::Signed),
                        parsers::parse_position_risk);
}

Call<std::vector<primitives::OpenOrder>> get_um_open_orders(BinancePortfolioClient client) {
    co_return read_with(co_await request_json(client, "GET", "/papi/v1/um/openOrders",
                                              ts_recv_window("3000"), Auth::Signed),
                        parsers::parse_futures_open_orders);
}

Call<std::string> create_listen_key(BinancePortfolioClient client) {
    co_return read_with(co_await listen_key_call(std::move(client), "POST", "/papi/v1/listenKey"),
                        parsers::parse_listen_key);
}

Call<boost::json::value> keepalive_listen_key(BinancePortfolioClient client) {
    co_return co_await listen_key_call(std::move(client), "PUT", "/papi/v1/listenKey");
}

Call<PortfolioAccountType> get_account_type(BinancePortfolioClient client) {
    auto answer = co_await request_json(client.http, spot_base_url(), "GET", "/sapi/v1/portfolio/account", ts_only(),
                                        client.signer);
    if (!answer) co_return tl::unexpected(std::move(answer.error()));
    const auto* obj = answer->if_object();
    const auto* type = obj == nullptr ? nullptr : obj->if_contains("accountType");
    if (type == nullptr || !type->is_string()) co_return tl::unexpected(ApiError::parse("missing accountType"));
    const std::string_view text = type->get_string();
    if (text == "PM_1") co_return PortfolioAccountType::Pm1;
    if (text == "PM_2") co_return PortfolioAccountType::Pm2;
    if (text == "PM_3") co_return PortfolioAccountType::Pm3;
    co_return tl::unexpected(ApiError::parse("unknown accountType: " + std::string(text)));
}

}  // namespace portfolio

}  // namespace corvanite::binance
