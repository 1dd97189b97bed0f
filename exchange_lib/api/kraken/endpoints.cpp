#include "exchange_lib/api/kraken/endpoints.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/order_validity.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/json_text/venue_decimal.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/valuation.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/round.hpp"

namespace corvanite::kraken {

namespace asio = boost::asio;
namespace json = boost::json;
namespace jr = api::json_read;

namespace {

constexpr std::string_view kLogTarget = "corvanite::kraken";
constexpr std::array<std::string_view, 6> kValuationQuotes = {"usdt", "usdc", "usd1", "fdusd", "dai", "usd"};

}  // namespace

namespace kraken_order_text {
namespace {

// Order texts are written in place into a buffer of this thread's written frames.
constexpr std::size_t kOrderTextReserve = 256;

std::string_view futures_order_type(const TimeInForce& tif) {
    switch (tif.kind()) {
        case TimeInForce::Ioc: return "ioc";
        case TimeInForce::Fok: return "fok";
        case TimeInForce::PostOnly: return "post";
        case TimeInForce::Gtc:
        case TimeInForce::Other: break;
    }
    return "lmt";
}

// Kraken spot documents GTC, IOC and GTD only: an order it would not take as meant is refused
// here rather than rested as a plain limit order.
std::optional<ApiError> check_spot_tif(const TimeInForce& tif) {
    if (tif.kind() != TimeInForce::Fok && tif.kind() != TimeInForce::Other) return std::nullopt;
    std::string name = tif.kind() == TimeInForce::Fok ? std::string("Fok") : tif.other_text();
    return ApiError::parse("AddOrder: time in force " + name + " is not supported by kraken spot");
}

}  // namespace
}  // namespace kraken_order_text

std::string number_text(double v) {
    std::string out;
    json_text::append_venue_decimal(out, v);
    return out;
}

// ---- futures ----

namespace client {

using namespace kraken_order_text;

ApiResult<api::QueryParams> send_order_params(const Symbol& symbol, Side side, double size, double price,
                                              const TimeInForce& tif, std::string_view client_order_id,
                                              bool reduce_only) {
    return api::QueryParams{{"orderType", std::string(futures_order_type(tif))},
                            {"symbol", exchange::kraken::futures_symbol_to_native(symbol)},
                            {"side", side == Side::Sell ? "sell" : "buy"},
                            {"size", number_text(size)},
                            {"limitPrice", number_text(price)},
                            {"cliOrdId", std::string(client_order_id)},
                            {"reduceOnly", reduce_only ? "true" : "false"}};
}

ApiResult<api::QueryParams> edit_order_params(std::string_view client_order_id, double new_size, double new_price) {
    return api::QueryParams{{"cliOrdId", std::string(client_order_id)},
                            {"size", number_text(new_size)},
                            {"limitPrice", number_text(new_price)}};
}

ApiResult<std::string> send_order_query(const Symbol& symbol, Side side, double size, double price,
                                        const TimeInForce& tif, std::string_view client_order_id, bool reduce_only) {
    std::string out = json_text::frame::take_buffer(kOrderTextReserve);
    {
        json_text::frame::Out w(out);
        w.lit("orderType=").raw(futures_order_type(tif));
        w.lit("&symbol=").query_value(exchange::kraken::futures_symbol_to_native(symbol));
        if (side == Side::Sell) {
            w.lit("&side=sell&size=");
        } else {
            w.lit("&side=buy&size=");
        }
        w.decimal(size).lit("&limitPrice=").decimal(price);
        w.lit("&cliOrdId=").query_value(client_order_id);
        if (reduce_only) {
            w.lit("&reduceOnly=true");
        } else {
            w.lit("&reduceOnly=false");
        }
    }
    return out;
}

ApiResult<std::string> edit_order_query(std::string_view client_order_id, double new_size, double new_price) {
    std::string out = json_text::frame::take_buffer(kOrderTextReserve);
    {
        json_text::frame::Out w(out);
        w.lit("cliOrdId=").query_value(client_order_id);
        w.lit("&size=").decimal(new_size).lit("&limitPrice=").decimal(new_price);
    }
    return out;
}

std::string cancel_order_query(std::string_view client_order_id) {
    std::string out = json_text::frame::take_buffer(kOrderTextReserve);
    json_text::frame::Out(out).lit("cliOrdId=").query_value(client_order_id);
    return out;
}

asio::awaitable<ApiResult<events::InstrumentMap>> get_instruments(const KrakenFuturesClient& client) {
    api::QueryParams none;
    auto doc = co_await send_request(client, "GET", "/api/v3/instruments", std::move(none), false);
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers::parse_instruments(*doc);
}

asio::awaitable<ApiResult<std::unordered_map<Symbol, primitives::BookTicker>>> get_tickers(
    const KrakenFuturesClient& client) {
    api::QueryParams none;
    auto doc = co_await send_request(client, "GET", "/api/v3/tickers", std::move(none), false);
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers::parse_tickers(*doc, utils::now_ms());
}

asio::awaitable<ApiResult<events::BalanceMap>> get_accounts(const KrakenFuturesClient& client) {
    api::QueryParams none;
    auto doc = co_await send_request(client, "GET", "/api/v3/accounts", std::move(none), true);
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers::parse_accounts(*doc);
}

asio::awaitable<ApiResult<events::PositionMap>> get_open_positions(const KrakenFuturesClient& client) {
    api::QueryParams none;
    auto doc = co_await send_request(client, "GET", "/api/v3/openpositions", std::move(none), true);
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers::parse_open_positions(*doc);
}

asio::awaitable<ApiResult<primitives::FeeRate>> get_fee_rates(const KrakenFuturesClient& client,
                                                               std::vector<primitives::Symbol> own) {
    api::QueryParams none;
    auto instruments = co_await send_request(client, "GET", "/api/v3/instruments", std::move(none), false);
    if (!instruments) co_return tl::unexpected(std::move(instruments.error()));
    api::QueryParams no_query;
    auto schedules = co_await send_request(client, "GET", "/api/v3/feeschedules", std::move(no_query), false);
    if (!schedules) co_return tl::unexpected(std::move(schedules.error()));
    api::QueryParams no_params;
    auto volumes = co_await send_request(client, "GET", "/api/v3/feeschedules/volumes", std::move(no_params), true);
    if (!volumes) co_return tl::unexpected(std::move(volumes.error()));
    auto rates = parsers::parse_fee_rates(*instruments, *schedules, *volumes);
    if (!rates) co_return tl::unexpected(std::move(rates.error()));
    co_return *parsers::rate_for(*rates, own);
}

asio::awaitable<ApiResult<std::vector<primitives::Bar>>> get_candles(const KrakenFuturesClient& client,
                                                                     std::string native_symbol,
                                                                     std::string resolution, std::int64_t from_ms,
                                                                     std::int64_t to_ms) {
    std::string url = client.base_url;
    url.append("/api/charts/v1/trade/").append(native_symbol).append("/").append(resolution);
    url.append("?from=").append(std::to_string(from_ms / 1000)).append("&to=").append(std::to_string(to_ms / 1000));
    auto doc = co_await send_public_request(client.http, std::move(url));
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    auto interval = interval_ms(resolution);
    if (!interval) co_return tl::unexpected(std::move(interval.error()));
    co_return parsers::parse_candles(*doc, *interval);
}

asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(const KrakenFuturesClient& client) {
    api::QueryParams none;
    auto doc = co_await send_request(client, "GET", "/api/v3/openorders", std::move(none), true);
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers::parse_open_orders(*doc);
}

asio::awaitable<ApiResult<AccountSnapshot>> get_account_snapshot(const KrakenFuturesClient& client) {
    api::QueryParams none;
    auto doc = co_await send_request(client, "GET", "/api/v3/accounts", std::move(none), true);
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    auto balances = parsers::parse_accounts(*doc);
    if (!balances) co_return tl::unexpected(std::move(balances.error()));
    co_return AccountSnapshot{std::move(*balances), parsers::parse_margin_accounts(*doc)};
}

asio::awaitable<ApiResult<OpenOrder>> send_order(const KrakenFuturesClient& client, Symbol symbol, Side side,
                                                 double size, double price, TimeInForce tif,
                                                 std::string client_order_id, bool reduce_only) {
    auto query = send_order_query(symbol, side, size, price, tif, client_order_id, reduce_only);
    if (!query) co_return tl::unexpected(std::move(query.error()));
    auto doc = co_await send_query_request(client, "POST", "/api/v3/sendorder", std::move(*query), true);
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers::parse_send_status(*doc, symbol, side, client_order_id, size, price);
}

asio::awaitable<ApiResult<OpenOrder>> cancel_order(const KrakenFuturesClient& client, Symbol symbol,
                                                   std::string client_order_id) {
    auto doc = co_await send_query_request(client, "POST", "/api/v3/cancelorder", cancel_order_query(client_order_id),
                                           true);
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers::parse_cancel_status(*doc, symbol, client_order_id);
}

asio::awaitable<ApiResult<OpenOrder>> edit_order(const KrakenFuturesClient& client, Symbol symbol, Side side,
                                                 std::string client_order_id, double new_size, double new_price) {
    auto query = edit_order_query(client_order_id, new_size, new_price);
    if (!query) co_return tl::unexpected(std::move(query.error()));
    auto doc = co_await send_query_request(client, "POST", "/api/v3/editorder", std::move(*query), true);
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers::parse_edit_status(*doc, symbol, side, client_order_id, new_size, new_price);
}

}  // namespace client

// ---- spot ----

namespace client_spot {

using namespace kraken_order_text;

namespace {

// Pairs Kraken answered as unknown: the valuation does not ask for them again.
struct UnknownPairs {
    std::mutex mutex;
    std::set<std::string> pairs;
};
UnknownPairs& unknown_pairs() {
    static UnknownPairs u;
    return u;
}
bool is_unknown_pair(const std::string& pair) {
    auto& u = unknown_pairs();
    std::lock_guard lock(u.mutex);
    return u.pairs.count(pair) != 0;
}
void note_unknown_pair(const std::string& pair) {
    auto& u = unknown_pairs();
    std::lock_guard lock(u.mutex);
    u.pairs.insert(pair);
}

}  // namespace

void clear_unknown_pairs() {
    auto& u = unknown_pairs();
    std::lock_guard lock(u.mutex);
    u.pairs.clear();
}

Rfc3339::Rfc3339(std::int64_t ms) {
    const std::int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const auto sub = static_cast<int>(ms - secs * 1000);
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    len_ = static_cast<std::size_t>(std::snprintf(text_, sizeof text_, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                                                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                                  tm.tm_sec, sub));
}

ApiResult<api::QueryParams> add_order_params(const Symbol& symbol, Side side, double size, double price,
                                             const TimeInForce& tif, std::string_view client_order_id,
                                             bool reduce_only, std::int64_t deadline_ms) {
    if (auto bad = check_spot_tif(tif)) return tl::unexpected(std::move(*bad));
    api::QueryParams params{{"pair", exchange::kraken::spot_pair(symbol)},
                            {"type", side == Side::Sell ? "sell" : "buy"},
                            {"ordertype", "limit"},
                            {"price", number_text(price)},
                            {"volume", number_text(size)},
                            {"cl_ord_id", std::string(client_order_id)}};
    // The fee is asked for in the quote currency, so a sell's base holding moves by the size traded.
    params.emplace_back("oflags", tif.kind() == TimeInForce::PostOnly ? "post,fciq" : "fciq");
    if (tif.kind() == TimeInForce::Ioc) params.emplace_back("timeinforce", "IOC");
    if (reduce_only) params.emplace_back("reduce_only", "true");
    params.emplace_back("deadline", std::string(Rfc3339(deadline_ms).view()));
    return params;
}

ApiResult<api::QueryParams> amend_order_params(std::string_view client_order_id, double new_size, double new_price,
                                               std::int64_t deadline_ms) {
    return api::QueryParams{{"cl_ord_id", std::string(client_order_id)},
                            {"order_qty", number_text(new_size)},
                            {"limit_price", number_text(new_price)},
                            {"deadline", std::string(Rfc3339(deadline_ms).view())}};
}

ApiResult<std::string> add_order_form(const Symbol& symbol, Side side, double size, double price,
                                      const TimeInForce& tif, std::string_view client_order_id, bool reduce_only,
                                      std::int64_t deadline_ms) {
    if (auto bad = check_spot_tif(tif)) return tl::unexpected(std::move(*bad));
    std::string out = json_text::frame::take_buffer(kOrderTextReserve);
    {
        json_text::frame::Out w(out);
        w.lit("pair=");
        w.form_value(exchange::kraken::spot_pair(symbol));
        if (side == Side::Sell) {
            w.lit("&type=sell&ordertype=limit&price=");
        } else {
            w.lit("&type=buy&ordertype=limit&price=");
        }
        w.decimal(price).lit("&volume=").decimal(size).lit("&cl_ord_id=");
        w.form_value(client_order_id);
        if (tif.kind() == TimeInForce::PostOnly) {
            w.lit("&oflags=post%2Cfciq");
        } else {
            w.lit("&oflags=fciq");
        }
        if (tif.kind() == TimeInForce::Ioc) w.lit("&timeinforce=IOC");
        if (reduce_only) w.lit("&reduce_only=true");
        w.lit("&deadline=");
        w.form_value(Rfc3339(deadline_ms).view());
    }
    return out;
}

ApiResult<std::string> amend_order_form(std::string_view client_order_id, double new_size, double new_price,
                                        std::int64_t deadline_ms) {
    std::string out = json_text::frame::take_buffer(kOrderTextReserve);
    {
        json_text::frame::Out w(out);
        w.lit("cl_ord_id=");
        w.form_value(client_order_id);
        w.lit("&order_qty=").decimal(new_size).lit("&limit_price=").decimal(new_price);
        w.lit("&deadline=");
        w.form_value(Rfc3339(deadline_ms).view());
    }
    return out;
}

std::string cancel_order_form(std::string_view client_order_id) {
    std::string out = json_text::frame::take_buffer(kOrderTextReserve);
    {
        json_text::frame::Out w(out);
        w.lit("cl_ord_id=");
        w.form_value(client_order_id);
    }
    return out;
}

asio::awaitable<ApiResult<AssetMap>> get_assets(const KrakenSpotClient& client) {
    api::QueryParams none;
    auto doc = co_await public_request(client, "Assets", std::move(none));
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers_spot::parse_assets(*doc);
}

asio::awaitable<ApiResult<events::InstrumentMap>> get_asset_pairs(const KrakenSpotClient& client) {
    api::QueryParams none;
    auto doc = co_await public_request(client, "AssetPairs", std::move(none));
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers_spot::parse_asset_pairs(*doc);
}

asio::awaitable<ApiResult<events::BalanceMap>> get_balance_map(const KrakenSpotClient& client, const AssetMap& assets) {
    api::QueryParams none;
    auto doc = co_await private_request(client, "Balance", std::move(none));
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers_spot::parse_balance(*doc, assets);
}

events::PositionMap positions_from_balances(const events::BalanceMap& balances, const std::vector<Symbol>& symbols) {
    events::PositionMap out;
    for (const Symbol& s : symbols) {
        auto it = balances.find(s.base);
        if (it == balances.end() || it->second.amount == 0.0) continue;  // NaN counts as held
        out.insert_or_assign(s, primitives::Position{it->second.amount, 0.0, it->second.update_ts_ms});
    }
    return out;
}

asio::awaitable<ApiResult<Balances>> get_balances(const KrakenSpotClient& client, const AssetMap& assets,
                                                  std::vector<Symbol> symbols) {
    auto balances = co_await get_balance_map(client, assets);
    if (!balances) co_return tl::unexpected(std::move(balances.error()));
    auto positions = positions_from_balances(*balances, symbols);
    co_return Balances{std::move(*balances), std::move(positions)};
}

asio::awaitable<ApiResult<std::vector<primitives::Bar>>> get_ohlc(const KrakenSpotClient& client, std::string pair,
                                                                  std::uint32_t interval_min, std::int64_t since) {
    api::QueryParams params{{"pair", std::move(pair)}, {"interval", std::to_string(interval_min)}};
    if (since > 0) params.emplace_back("since", std::to_string(since));
    auto doc = co_await public_request(client, "OHLC", std::move(params));
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers_spot::parse_ohlc(*doc, static_cast<std::int64_t>(interval_min) * 60000);
}

asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(const KrakenSpotClient& client) {
    api::QueryParams none;
    auto doc = co_await private_request(client, "OpenOrders", std::move(none));
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers_spot::parse_open_orders(*doc);
}

asio::awaitable<std::optional<double>> get_spot_account_state(const KrakenSpotClient& client) {
    auto assets = co_await get_assets(client);
    if (!assets) {
        log::warn(kLogTarget, "kraken get_assets failed, NAV will be 0", {{"err", assets.error().message()}});
        co_return std::nullopt;
    }
    auto balances = co_await get_balance_map(client, *assets);
    if (!balances) {
        log::warn(kLogTarget, "kraken get_balances failed, NAV will be 0", {{"err", balances.error().message()}});
        co_return std::nullopt;
    }
    if (balances->empty()) co_return 0.0;
    utils::BookTickerMap prices;
    for (const auto& [asset, balance] : *balances) {
        // Stablecoins count at face value; an empty balance adds nothing whatever its price.
        if (asset.is_stablecoin() || balance.amount == 0.0) continue;
        for (std::string_view quote : kValuationQuotes) {
            Symbol symbol{asset, primitives::Asset(quote)};
            std::string pair = exchange::kraken::spot_pair(symbol);
            if (is_unknown_pair(pair)) continue;
            api::QueryParams params;
            params.emplace_back("pair", pair);
            auto doc = co_await public_request(client, "Ticker", std::move(params));
            if (!doc) {
                // The venue's own refusal means it does not list the pair; anything else may pass.
                if (doc.error().kind() == ApiError::Api) note_unknown_pair(pair);
                continue;
            }
            auto ticker = parsers_spot::parse_ticker(*doc, utils::now_ms());
            if (!ticker || !market_state::admit_quote(prices, symbol, *ticker)) continue;
            break;
        }
    }
    co_return utils::spot_nav_usd(*balances, prices);
}

asio::awaitable<ApiResult<std::string>> get_websockets_token(const KrakenSpotClient& client) {
    api::QueryParams none;
    auto doc = co_await private_request(client, "GetWebSocketsToken", std::move(none));
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    const auto* top = jr::as_object(*doc);
    const json::value* result = top ? jr::field(*top, "result") : nullptr;
    const auto* r = result ? jr::as_object(*result) : nullptr;
    auto token = r ? jr::text_field(*r, "token") : std::nullopt;
    if (!token) co_return tl::unexpected(ApiError::parse("GetWebSocketsToken: missing result.token"));
    co_return std::string(*token);
}

asio::awaitable<ApiResult<OpenOrder>> add_order(const KrakenSpotClient& client, Symbol symbol, Side side, double size,
                                                double price, TimeInForce tif, std::string client_order_id,
                                                bool reduce_only) {
    auto form = add_order_form(symbol, side, size, price, tif, client_order_id, reduce_only,
                               utils::now_ms() + api::order_validity::kKrakenSpotMs);
    if (!form) co_return tl::unexpected(std::move(form.error()));
    auto doc = co_await private_form_request(client, "AddOrder", std::move(*form));
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers_spot::parse_add_order(*doc, symbol, side, client_order_id, size, price);
}

asio::awaitable<ApiResult<OpenOrder>> amend_order(const KrakenSpotClient& client, Symbol symbol, Side side,
                                                  std::string client_order_id, double new_size, double new_price) {
    auto form = amend_order_form(client_order_id, new_size, new_price,
                                 utils::now_ms() + api::order_validity::kKrakenSpotMs);
    if (!form) co_return tl::unexpected(std::move(form.error()));
    auto doc = co_await private_form_request(client, "AmendOrder", std::move(*form));
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers_spot::parse_amend_order(*doc, symbol, side, client_order_id, new_size, new_price);
}

asio::awaitable<ApiResult<OpenOrder>> cancel_order(const KrakenSpotClient& client, Symbol symbol,
                                                   std::string client_order_id) {
    auto doc = co_await private_form_request(client, "CancelOrder", cancel_order_form(client_order_id));
    if (!doc) co_return tl::unexpected(std::move(doc.error()));
    co_return parsers_spot::parse_cancel_order(*doc, symbol, client_order_id);
}

}  // namespace client_spot

}  // namespace corvanite::kraken
