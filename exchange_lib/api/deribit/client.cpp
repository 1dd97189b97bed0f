#include "exchange_lib/api/deribit/client.hpp"

#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/paging.hpp"
#include "exchange_lib/api/spot_nav.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/valuation.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::deribit::client {

namespace asio = boost::asio;
namespace jr = api::json_read;
using primitives::InstrumentKind;

std::string_view kind_text(InstrumentKind kind) { return kind == InstrumentKind::Spot ? "spot" : "future"; }

asio::awaitable<ApiResult<Instruments>> get_instruments(DeribitClient client, InstrumentKind kind) {
    api::QueryParams params{{"currency", "any"}, {"kind", std::string(kind_text(kind))}, {"expired", "false"}};
    auto result = co_await call(client.http, client.base_url, "public/get_instruments", std::move(params), std::nullopt);
    if (!result) co_return tl::unexpected(std::move(result.error()));
    Instruments out;
    if (auto parsed = parsers::parse_instruments(*result, out.infos, out.names); !parsed)
        co_return tl::unexpected(std::move(parsed.error()));
    co_return out;
}

asio::awaitable<ApiResult<parsers::BookTickerMap>> get_book_summary_by_currency(DeribitClient client,
                                                                               InstrumentKind kind) {
    std::vector<std::string> currencies{"USDC"};
    if (kind == InstrumentKind::Spot) currencies.push_back("USDT");
    parsers::BookTickerMap tickers;
    for (const std::string& currency : currencies) {
        api::QueryParams params{{"currency", currency}, {"kind", std::string(kind_text(kind))}};
        auto result = co_await call(client.http, client.base_url, "public/get_book_summary_by_currency",
                                    std::move(params), std::nullopt);
        if (!result) co_return tl::unexpected(std::move(result.error()));
        parsers::parse_book_summary(*result, tickers);
    }
    co_return tickers;
}

asio::awaitable<ApiResult<parsers::BalanceMap>> get_account_summaries(DeribitClient client) {
    auto result = co_await call_private(client, "private/get_account_summaries", api::QueryParams());
    if (!result) co_return tl::unexpected(std::move(result.error()));
    co_return parsers::parse_account_summaries(*result);
}

asio::awaitable<ApiResult<void>> get_usdc_cash(DeribitClient client) {
    auto result = co_await call_private(client, "private/get_account_summaries", api::QueryParams());
    if (!result) co_return tl::unexpected(std::move(result.error()));
    if (parsers::cross_collateral_enabled(*result)) co_return tl::unexpected(ApiError::api(0, std::string(kCrossCollateralText)));
    co_return ApiResult<void>{};
}

asio::awaitable<ApiResult<parsers::PositionMap>> get_positions(DeribitClient client) {
    api::QueryParams params{{"currency", "USDC"}, {"kind", "future"}};
    auto result = co_await call_private(client, "private/get_positions", std::move(params));
    if (!result) co_return tl::unexpected(std::move(result.error()));
    co_return parsers::parse_positions(*result);
}

asio::awaitable<ApiResult<std::vector<primitives::OpenOrder>>> get_open_orders(DeribitClient client,
                                                                             InstrumentKind kind) {
    api::QueryParams params{{"kind", std::string(kind_text(kind))}};
    auto result = co_await call_private(client, "private/get_open_orders", std::move(params));
    if (!result) co_return tl::unexpected(std::move(result.error()));
    co_return parsers::parse_open_orders(*result);
}

asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order_by_label(DeribitClient client,
                                                                              primitives::Symbol symbol,
                                                                              InstrumentKind kind, std::string label) {
    std::vector<std::string> currencies{utils::to_upper(symbol.quote.text())};
    if (kind == InstrumentKind::Spot) currencies.push_back(utils::to_upper(symbol.base.text()));
    for (const std::string& currency : currencies) {
        api::QueryParams params{{"currency", currency}, {"label", label}};
        auto result = co_await call_private(client, "private/get_order_state_by_label", std::move(params));
        if (!result) co_return tl::unexpected(std::move(result.error()));
        auto orders = parsers::parse_open_orders(*result);
        if (!orders) co_return tl::unexpected(std::move(orders.error()));
        for (primitives::OpenOrder& o : *orders) {
            if (o.client_order_id != label || o.symbol != symbol) continue;
            // A refused order ended without trading, as a cancelled one.
            if (o.status == primitives::OrderStatus::other("rejected")) o.status = primitives::OrderStatus::Canceled;
            co_return std::optional<primitives::Order>(
                primitives::Order::from_open_order(std::move(o), primitives::InfoSource::QueryOrderApi));
        }
    }
    co_return std::optional<primitives::Order>();
}

asio::awaitable<std::optional<double>> get_account_state(DeribitClient client) {
    co_return co_await api::spot_nav(kLogTarget, "deribit", "get_account_summaries", get_account_summaries(client),
                                     "get_book_summary", get_book_summary_by_currency(client, InstrumentKind::Spot));
}

asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_user_trades(DeribitClient client,
                                                                         primitives::Symbol symbol,
                                                                         InstrumentKind kind, std::int64_t since_ms) {
    const std::string instrument = exchange::deribit::symbol_to_native(symbol, kind);
    // Oldest first; while the answer says it has more, the next page starts at the last time
    // read (a trade met twice is dropped by its id).
    auto fetch = [&](std::int64_t from) -> asio::awaitable<ApiResult<api::paging::Page<primitives::Order, std::int64_t>>> {
        api::QueryParams params{{"instrument_name", instrument},
                                {"start_timestamp", std::to_string(from)},
                                {"end_timestamp", std::to_string(utils::now_ms())},
                                {"count", std::to_string(kTradePageCount)},
                                {"sorting", "asc"}};
        auto result = co_await call_private(client, "private/get_user_trades_by_instrument_and_time", std::move(params));
        if (!result) co_return tl::unexpected(std::move(result.error()));
        const boost::json::object* obj = result->if_object();
        const boost::json::array* trades = obj != nullptr ? jr::array_field(*obj, "trades") : nullptr;
        if (trades == nullptr) co_return tl::unexpected(ApiError::parse("get_user_trades: missing trades"));
        api::paging::Page<primitives::Order, std::int64_t> page;
        std::int64_t last = from;
        for (const boost::json::value& t : *trades) {
            const boost::json::object* o = t.if_object();
            if (o == nullptr) continue;
            if (auto f = parsers::parse_fill(*o, primitives::InfoSource::QueryOrderApi)) {
                last = std::max(last, f->last_update_ts_ms);
                page.items.push_back(std::move(*f));
            }
        }
        if (jr::boolean_field(*obj, "has_more").value_or(false) && !trades->empty()) page.next = last == from ? last + 1 : last;
        co_return page;
    };
    co_return co_await api::paging::read_pages<primitives::Order>("get_user_trades", kTradeMaxPages, since_ms, fetch);
}

}  // namespace corvanite::deribit::client
