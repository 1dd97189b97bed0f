#include "exchange_lib/api/binance/trades.hpp"

#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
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

Params trade_params(const primitives::Symbol& symbol, std::int64_t start_ms) {
    return {{"symbol", exchange::binance::symbol_to_native(symbol)},
            {"startTime", std::to_string(start_ms)},
            {"limit", std::to_string(kTradePageLimit)},
            {"timestamp", timestamp_now()}};
}

ApiResult<std::vector<Order>> read_answer(ApiResult<bj::value> answer, const primitives::Symbol& symbol) {
    if (!answer) return tl::unexpected(std::move(answer.error()));
    return parsers::parse_account_trades(*answer, symbol);
}

}  // namespace

namespace parsers {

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
    Params params = trade_params(symbol, start_ms);
    auto answer = co_await request_json(client, "GET", "/fapi/v1/userTrades", std::move(params), Auth::Signed);
    co_return read_answer(std::move(answer), symbol);
}
}  // namespace futures

namespace spot {
boost::asio::awaitable<ApiResult<std::vector<Order>>> get_my_trades(BinanceSpotClient client, primitives::Symbol symbol,
                                                                    std::int64_t start_ms) {
    Params params = trade_params(symbol, start_ms);
    auto answer = co_await request_json(client, "GET", "/api/v3/myTrades", std::move(params), Auth::Signed);
    co_return read_answer(std::move(answer), symbol);
}
}  // namespace spot

namespace portfolio {
boost::asio::awaitable<ApiResult<std::vector<Order>>> get_um_user_trades(BinancePortfolioClient client,
                                                                         primitives::Symbol symbol,
                                                                         std::int64_t start_ms) {
    Params params = trade_params(symbol, start_ms);
    auto answer = co_await request_json(client, "GET", "/papi/v1/um/userTrades", std::move(params), Auth::Signed);
    co_return read_answer(std::move(answer), symbol);
}
}  // namespace portfolio

}  // namespace corvanite::binance
