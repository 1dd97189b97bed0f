#include "exchange_lib/api/binance/trades.hpp"

#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/paging.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::binance {

namespace {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
using primitives::Order;

ApiResult<Order> read_trade(const bj::value& v, const primitives::Symbol& symbol) {
    const bj::object* o = jr::as_object(v);
    if (o == nullptr) return tl::unexpected(jr::parse_error("trade is not an object"));
    auto id = jr::require_integer(*o, "id");
    if (!id) return tl::unexpected(std::move(id.error()));
    auto order_id = jr::require_integer(*o, "orderId");
    if (!order_id) return tl::unexpected(std::move(order_id.error()));
    auto time = jr::require_integer(*o, "time");
    if (!time) return tl::unexpected(std::move(time.error()));
    const auto qty = jr::decimal_text_field(*o, "qty");
    if (!qty) return tl::unexpected(jr::missing("qty"));
    const auto price = jr::decimal_text_field(*o, "price");
    if (!price) return tl::unexpected(jr::missing("price"));
    const auto commission = jr::decimal_text_field(*o, "commission");
    if (!commission) return tl::unexpected(jr::missing("commission"));

    Order fill;
    fill.symbol = symbol;
    fill.order_id = jr::integer_text(*order_id);
    fill.trade_id = jr::integer_text(*id);
    // Futures say "side"; spot says whether the account bought.
    if (const auto side = jr::text_field(*o, "side")) {
        if (*side != "BUY" && *side != "SELL") return tl::unexpected(jr::parse_error("unknown side: ", *side));
        fill.side = *side == "BUY" ? primitives::Side::Buy : primitives::Side::Sell;
    } else if (const auto buyer = jr::boolean_field(*o, "isBuyer")) {
        fill.side = *buyer ? primitives::Side::Buy : primitives::Side::Sell;
    } else {
        return tl::unexpected(jr::missing("side"));
    }
    auto maker = jr::boolean_field(*o, "maker");
    if (!maker) maker = jr::boolean_field(*o, "isMaker");
    if (!maker) return tl::unexpected(jr::missing("maker"));
    fill.trade_is_maker_side = *maker;
    fill.last_executed_size = *qty;
    fill.last_executed_price = *price;
    fill.commission_size = *commission;
    if (const auto asset = jr::text_field(*o, "commissionAsset")) fill.commission_asset = primitives::Asset::lowercased(*asset);
    fill.realized_profit = jr::decimal_text_field(*o, "realizedPnl").value_or(0.0);
    fill.status = primitives::OrderStatus::other("Fill");
    fill.last_update_ts_ms = *time;
    fill.info_source = primitives::InfoSource::QueryOrderApi;
    return fill;
}

// The first page starts at the gap's start; the next ones at a trade id, which Binance takes
// only without a start time.
Params trade_params(const primitives::Symbol& symbol, std::int64_t start_ms, std::int64_t from_id) {
    Params p{{"symbol", exchange::binance::symbol_to_native(symbol)}};
    if (from_id > 0) {
        p.emplace_back("fromId", std::to_string(from_id));
    } else {
        p.emplace_back("startTime", std::to_string(start_ms));
    }
    p.emplace_back("limit", std::to_string(kTradePageLimit));
    p.emplace_back("timestamp", timestamp_now());
    return p;
}

template <class Client>
boost::asio::awaitable<ApiResult<std::vector<Order>>> read_trades(Client client, std::string path,
                                                                  primitives::Symbol symbol, std::int64_t start_ms) {
    auto fetch = [&](std::int64_t from_id) -> boost::asio::awaitable<ApiResult<api::paging::Page<Order, std::int64_t>>> {
        auto answer = co_await request_json(client, "GET", path, trade_params(symbol, start_ms, from_id), Auth::Signed);
        if (!answer) co_return tl::unexpected(std::move(answer.error()));
        api::paging::Page<Order, std::int64_t> page;
        page.next = parsers::next_trade_page(*answer);
        auto fills = parsers::parse_account_trades(*answer, symbol);
        if (!fills) co_return tl::unexpected(std::move(fills.error()));
        page.items = std::move(*fills);
        co_return page;
    };
    co_return co_await api::paging::read_pages<Order>("get_user_trades", kTradeMaxPages, std::int64_t{0}, fetch);
}

}  // namespace

namespace parsers {

std::optional<std::int64_t> next_trade_page(const bj::value& answer) {
    const bj::array* list = jr::as_array(answer);
    if (list == nullptr || list->size() < static_cast<std::size_t>(kTradePageLimit)) return std::nullopt;
    const bj::object* last = jr::as_object(list->back());
    if (last == nullptr) return std::nullopt;
    const auto id = jr::require_integer(*last, "id");
    if (!id) return std::nullopt;
    return *id + 1;
}

ApiResult<std::vector<Order>> parse_account_trades(const bj::value& answer, const primitives::Symbol& symbol) {
    const bj::array* list = jr::as_array(answer);
    if (list == nullptr) return tl::unexpected(jr::parse_error("trade list is not an array"));
    std::vector<Order> out;
    out.reserve(list->size());
    for (const bj::value& v : *list) {
        auto fill = read_trade(v, symbol);
        if (!fill) return tl::unexpected(std::move(fill.error()));
        out.push_back(std::move(*fill));
    }
    return out;
}

}  // namespace parsers

namespace futures {
boost::asio::awaitable<ApiResult<std::vector<Order>>> get_user_trades(BinanceFuturesClient client,
                                                                      primitives::Symbol symbol,
                                                                      std::int64_t start_ms) {
    co_return co_await read_trades(std::move(client), "/fapi/v1/userTrades", std::move(symbol), start_ms);
}
}  // namespace futures

namespace spot {
boost::asio::awaitable<ApiResult<std::vector<Order>>> get_my_trades(BinanceSpotClient client, primitives::Symbol symbol,
                                                                    std::int64_t start_ms) {
    co_return co_await read_trades(std::move(client), "/api/v3/myTrades", std::move(symbol), start_ms);
}
}  // namespace spot

namespace portfolio {
boost::asio::awaitable<ApiResult<std::vector<Order>>> get_um_user_trades(BinancePortfolioClient client,
                                                                         primitives::Symbol symbol,
                                                                         std::int64_t start_ms) {
    co_return co_await read_trades(std::move(client), "/papi/v1/um/userTrades", std::move(symbol), start_ms);
}
}  // namespace portfolio

}  // namespace corvanite::binance
