#include "exchange_lib/api/gateio/endpoints.hpp"

#include <cmath>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "exchange_lib/api/gateio/parse_common.hpp"
#include "exchange_lib/api/gateio/user_events.hpp"
#include "exchange_lib/api/paging.hpp"
#include "exchange_lib/api/spot_nav.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/valuation.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::gateio {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace detail;
using primitives::ApiError;
using primitives::Order;

namespace {

constexpr std::string_view kSpotTarget = "corvanite::gateio::client_spot";

template <class T, class Parse>
asio::awaitable<ApiResult<T>> get_parsed(const GateioClient& client, std::string path, bool signed_call, Parse parse) {
    api::QueryParams none;
    auto v = co_await get(client, std::move(path), std::move(none), signed_call);
    if (!v) co_return tl::unexpected(std::move(v.error()));
    co_return parse(*v);
}

ApiError truncated(int pages) {
    return ApiError::parse("get_open_orders: truncated at " + std::to_string(pages) + " pages");
}

// A fill record as the private stream gives it.
Order fill_record(const primitives::Symbol& symbol, std::string order_id, std::string trade_id, std::string text,
                  primitives::Side side, double size, double price, double fee, std::optional<primitives::Asset> fee_asset,
                  bool maker, std::int64_t ts) {
    Order f;
    f.symbol = symbol;
    f.order_id = std::move(order_id);
    f.client_order_id = std::move(text);
    f.trade_id = std::move(trade_id);
    f.side = side;
    f.size = size;
    f.filled_size = size;
    f.last_executed_size = size;
    f.price = price;
    f.last_executed_price = price;
    f.avg_price = price;
    f.status = primitives::OrderStatus::PartiallyFilled;
    f.order_type = primitives::OrderType::Limit;
    f.original_order_type = primitives::OrderType::Limit;
    f.commission_size = fee;
    f.commission_asset = std::move(fee_asset);
    f.trade_is_maker_side = maker;
    f.create_ts_ms = ts;
    f.last_update_ts_ms = ts;
    f.info_source = primitives::InfoSource::QueryOrderApi;
    return f;
}

using TradePage = api::paging::Page<Order, std::int64_t>;
using ReadTrades = ApiResult<std::vector<Order>> (*)(const bj::value&, const primitives::Symbol&);

// One page of a trade list; a full page is followed by the one at `next`.
asio::awaitable<ApiResult<TradePage>> trade_page(GateioClient client, std::string path, api::QueryParams params,
                                                 std::int64_t next, primitives::Symbol symbol, std::int64_t since_ms,
                                                 ReadTrades read) {
    auto v = co_await get(client, std::move(path), std::move(params), true);
    if (!v) co_return tl::unexpected(std::move(v.error()));
    TradePage page;
    const bj::array* raw = v->if_array();
    if (raw != nullptr && raw->size() >= static_cast<std::size_t>(kTradePageLimit)) page.next = next;
    auto fills = read(*v, symbol);
    if (!fills) co_return tl::unexpected(std::move(fills.error()));
    for (auto& f : *fills) {
        if (f.last_update_ts_ms >= since_ms) page.items.push_back(std::move(f));
    }
    co_return page;
}

std::int64_t trade_time_ms(const bj::object& o) {
    if (auto ms = whole(o, "create_time_ms")) return *ms;
    return time_ms(o, "create_time");
}

}  // namespace

std::string general_base_url(std::string_view futures_base_url) {
    std::string out(futures_base_url);
    constexpr std::string_view kFutures = "://fx-api.";
    if (const auto at = out.find(kFutures); at != std::string::npos) out.replace(at, kFutures.size(), "://api.");
    return out;
}

namespace parsers {

ApiResult<std::vector<Order>> parse_futures_trades(const bj::value& v, const primitives::Symbol& symbol) {
    const bj::array* arr = v.if_array();
    if (arr == nullptr) return tl::unexpected(ApiError::parse("my_trades: expected JSON array"));
    std::vector<Order> out;
    for (const bj::value& e : *arr) {
        const bj::object* o = e.if_object();
        if (o == nullptr) continue;
        const auto size = number(*o, "size");
        const auto price = number(*o, "price");
        // The time-range list names its trade "trade_id"; the plain trade list says "id".
        auto id = order_id(*o, "trade_id");
        if (!id) id = order_id(*o, "id");
        if (!size || !price || !id) continue;
        out.push_back(fill_record(symbol, order_id(*o, "order_id").value_or(""), *id,
                                  std::string(text(*o, "text").value_or("")),
                                  *size < 0 ? primitives::Side::Sell : primitives::Side::Buy, std::fabs(*size), *price,
                                  number(*o, "fee").value_or(0.0), primitives::Asset::lowercased("usdt"),
                                  text(*o, "role") == std::optional<std::string_view>("maker"), trade_time_ms(*o)));
    }
    return out;
}

ApiResult<std::vector<Order>> parse_spot_trades(const bj::value& v, const primitives::Symbol& symbol) {
    const bj::array* arr = v.if_array();
    if (arr == nullptr) return tl::unexpected(ApiError::parse("my_trades: expected JSON array"));
    std::vector<Order> out;
    for (const bj::value& e : *arr) {
        const bj::object* o = e.if_object();
        if (o == nullptr) continue;
        const auto side = text(*o, "side");
        const auto amount = number(*o, "amount");
        const auto price = number(*o, "price");
        const auto id = order_id(*o, "id");
        if (!amount || !price || !id) continue;
        if (side != std::optional<std::string_view>("buy") && side != std::optional<std::string_view>("sell")) continue;
        std::optional<primitives::Asset> fee_asset;
        if (auto c = text(*o, "fee_currency")) fee_asset = primitives::Asset::lowercased(*c);
        out.push_back(fill_record(symbol, order_id(*o, "order_id").value_or(""), *id,
                                  std::string(text(*o, "text").value_or("")),
                                  *side == "buy" ? primitives::Side::Buy : primitives::Side::Sell, *amount, *price,
                                  number(*o, "fee").value_or(0.0), std::move(fee_asset),
                                  text(*o, "role") == std::optional<std::string_view>("maker"), trade_time_ms(*o)));
        // Asked of the spot account: a row naming no account is one of its trades.
        const events::Product product = user::account_product(e);
        out.back().product = product == events::Product::Any ? events::Product::Spot : product;
    }
    return out;
}

}  // namespace parsers

namespace client {

asio::awaitable<ApiResult<std::int64_t>> get_position_mode(const GateioClient& client) {
    co_return co_await get_parsed<std::int64_t>(client, "/api/v4/futures/usdt/accounts", true,
                                                parsers::parse_position_mode);
}

asio::awaitable<ApiResult<std::string>> get_user_id(const GateioClient& client) {
    co_return co_await get_parsed<std::string>(client, "/api/v4/futures/usdt/accounts", true, parsers::parse_user_id);
}

asio::awaitable<ApiResult<BalanceMap>> get_account(const GateioClient& client) {
    co_return co_await get_parsed<BalanceMap>(client, "/api/v4/futures/usdt/accounts", true, parsers::parse_account);
}

asio::awaitable<ApiResult<InstrumentMap>> get_contracts(const GateioClient& client) {
    co_return co_await get_parsed<InstrumentMap>(client, "/api/v4/futures/usdt/contracts", false,
                                                 parsers::parse_contracts);
}

asio::awaitable<ApiResult<TickerMap>> get_tickers(const GateioClient& client) {
    api::QueryParams none;
    auto v = co_await get(client, "/api/v4/futures/usdt/tickers", std::move(none), false);
    if (!v) co_return tl::unexpected(std::move(v.error()));
    co_return parsers::parse_tickers(*v, utils::now_ms());
}

asio::awaitable<ApiResult<PositionMap>> get_positions(const GateioClient& client) {
    co_return co_await get_parsed<PositionMap>(client, "/api/v4/futures/usdt/positions", true,
                                               parsers::parse_positions);
}

asio::awaitable<ApiResult<std::vector<primitives::OpenOrder>>> get_open_orders(const GateioClient& client) {
    std::vector<primitives::OpenOrder> out;
    for (int page = 0; page < kOpenOrderMaxPages; ++page) {
        api::QueryParams params{{"status", "open"},
                                {"limit", std::to_string(kOpenOrderPageLimit)},
                                {"offset", std::to_string(page * kOpenOrderPageLimit)}};
        auto v = co_await get(client, "/api/v4/futures/usdt/orders", std::move(params), true);
        if (!v) co_return tl::unexpected(std::move(v.error()));
        // Decided on the raw page, before any element is dropped.
        const bj::array* raw = v->if_array();
        const bool full = raw != nullptr && raw->size() >= static_cast<std::size_t>(kOpenOrderPageLimit);
        auto orders = parsers::parse_open_orders(*v);
        if (!orders) co_return tl::unexpected(std::move(orders.error()));
        for (auto& o : *orders) out.push_back(std::move(o));
        if (!full) co_return out;
    }
    co_return tl::unexpected(truncated(kOpenOrderMaxPages));
}

asio::awaitable<ApiResult<primitives::FeeRate>> get_fee(const GateioClient& client) {
    GateioClient general = client;
    general.base_url = general_base_url(client.base_url);
    api::QueryParams params{{"settle", "usdt"}};
    auto v = co_await get(general, "/api/v4/wallet/fee", std::move(params), true);
    if (!v) co_return tl::unexpected(std::move(v.error()));
    co_return parsers::parse_fee(*v);
}

asio::awaitable<ApiResult<std::vector<Order>>> get_my_trades(GateioClient client, primitives::Symbol symbol,
                                                             std::int64_t since_ms) {
    // Pages by offset: a full page is followed by the rows after it.
    auto fetch = [&](std::int64_t offset) {
        api::QueryParams params{{"contract", exchange::gateio::symbol_to_native(symbol)},
                                {"from", std::to_string(since_ms / 1000)},
                                {"limit", std::to_string(kTradePageLimit)},
                                {"offset", std::to_string(offset)}};
        return trade_page(client, "/api/v4/futures/usdt/my_trades_timerange", std::move(params), offset + kTradePageLimit,
                          symbol, since_ms, parsers::parse_futures_trades);
    };
    co_return co_await api::paging::read_pages<Order>("get_user_trades", kTradeMaxPages, std::int64_t{0}, fetch);
}

}  // namespace client

namespace client_spot {

asio::awaitable<ApiResult<void>> get_unified_mode(const GateioClient& client) {
    api::QueryParams none;
    auto v = co_await get(client, "/api/v4/unified/unified_mode", std::move(none), true);
    if (!v) {
        if (v.error().kind() == ApiError::Api && v.error().code() == 403) {
            // Keys without the unified scope are refused here; the spot warm-up goes on.
            log::warn(kSpotTarget, "unified mode could not be verified", {{"err", v.error().message()}});
            co_return ApiResult<void>();
        }
        co_return tl::unexpected(std::move(v.error()));
    }
    if (auto mode = parsers_spot::parse_unified_mode(*v)) {
        co_return tl::unexpected(ApiError::parse(
            "gateio account is in Unified mode " + *mode +
            " — corvanite spot supports the classic spot account only (a Unified account's spot funds live in the "
            "pooled unified wallet, so /spot/accounts under-reports NAV); switch the account out of Unified, or use a "
            "classic spot account"));
    }
    co_return ApiResult<void>();
}

asio::awaitable<ApiResult<InstrumentMap>> get_currency_pairs(const GateioClient& client) {
    co_return co_await get_parsed<InstrumentMap>(client, "/api/v4/spot/currency_pairs", false,
                                                 parsers_spot::parse_currency_pairs);
}

asio::awaitable<ApiResult<TickerMap>> get_tickers(const GateioClient& client) {
    api::QueryParams none;
    auto v = co_await get(client, "/api/v4/spot/tickers", std::move(none), false);
    if (!v) co_return tl::unexpected(std::move(v.error()));
    co_return parsers_spot::parse_tickers(*v, utils::now_ms());
}

asio::awaitable<ApiResult<BalanceMap>> get_accounts(const GateioClient& client) {
    co_return co_await get_parsed<BalanceMap>(client, "/api/v4/spot/accounts", true, parsers_spot::parse_accounts);
}

asio::awaitable<ApiResult<Balances>> get_balances(const GateioClient& client, std::vector<primitives::Symbol> symbols) {
    auto balances = co_await get_accounts(client);
    if (!balances) co_return tl::unexpected(std::move(balances.error()));
    auto positions = parsers_spot::positions_from_balances(*balances, symbols);
    co_return Balances{std::move(*balances), std::move(positions)};
}

asio::awaitable<std::optional<double>> get_spot_account_state(const GateioClient& client) {
    co_return co_await api::spot_nav(kSpotTarget, "gateio", "get_account_balances", get_accounts(client),
                                     "get_all_tickers", get_tickers(client));
}

asio::awaitable<ApiResult<std::vector<primitives::OpenOrder>>> get_open_orders(const GateioClient& client) {
    std::vector<primitives::OpenOrder> out;
    for (int page = 1; page <= kOpenOrderMaxPages; ++page) {
        api::QueryParams params{{"page", std::to_string(page)}, {"limit", std::to_string(kOpenOrderPageLimit)}};
        auto v = co_await get(client, "/api/v4/spot/open_orders", std::move(params), true);
        if (!v) co_return tl::unexpected(std::move(v.error()));
        // The limit counts orders per pair: another page exists while some pair filled its page.
        bool full = false;
        if (const bj::array* groups = v->if_array()) {
            for (const bj::value& g : *groups) {
                const bj::object* go = g.if_object();
                const bj::array* orders = go != nullptr ? jr::array_field(*go, "orders") : nullptr;
                if (orders != nullptr && orders->size() >= static_cast<std::size_t>(kOpenOrderPageLimit)) full = true;
            }
        }
        auto orders = parsers_spot::parse_open_orders(*v);
        if (!orders) co_return tl::unexpected(std::move(orders.error()));
        for (auto& o : *orders) out.push_back(std::move(o));
        if (!full) co_return out;
    }
    co_return tl::unexpected(truncated(kOpenOrderMaxPages));
}

asio::awaitable<ApiResult<std::vector<Order>>> get_my_trades(GateioClient client, primitives::Symbol symbol,
                                                             std::int64_t since_ms) {
    // Pages by number, from 1. Without an account named, the list holds the margin account's
    // trades too, and its rows do not say which account they are of.
    auto fetch = [&](std::int64_t page) {
        api::QueryParams params{{"currency_pair", exchange::gateio::symbol_to_native(symbol)},
                                {"account", "spot"},
                                {"from", std::to_string(since_ms / 1000)},
                                {"limit", std::to_string(kTradePageLimit)},
                                {"page", std::to_string(page)}};
        return trade_page(client, "/api/v4/spot/my_trades", std::move(params), page + 1, symbol, since_ms,
                          parsers::parse_spot_trades);
    };
    co_return co_await api::paging::read_pages<Order>("get_user_trades", kTradeMaxPages, std::int64_t{1}, fetch);
}

}  // namespace client_spot

}  // namespace corvanite::gateio
