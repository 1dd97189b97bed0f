#pragma once
// The account's own trades on one symbol, read back over REST after a gap in the user-data
// stream. Each trade comes out as the fill record a pushed trade gives: an Order whose
// last_executed_size / last_executed_price carry the trade, with trade_id, order_id, side,
// commission and maker flag set, info source QueryOrderApi. Binance lists no client order
// id with a trade: the caller matches orders by order_id.
//
//     auto fills = co_await binance::futures::get_user_trades(client, symbol, since_ms);
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/binance/rest.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::binance {

// At most this many trades per request (Binance's largest page); a full page is followed by
// the next, from the trade after its last, up to the page cap (more is an error).
inline constexpr int kTradePageLimit = 1000;
inline constexpr int kTradeMaxPages = 50;

namespace parsers {
// A userTrades (futures, portfolio margin) or myTrades (spot) answer: an array of trades,
// all of `symbol`, in the venue's order. Futures name the side "side" ("BUY"/"SELL") and the
// maker flag "maker"; spot gives "isBuyer" and "isMaker".
ApiResult<std::vector<primitives::Order>> parse_account_trades(const boost::json::value& answer,
                                                               const primitives::Symbol& symbol);
// After a full page of such an answer: the trade id the next page starts at ("fromId").
std::optional<std::int64_t> next_trade_page(const boost::json::value& answer);
}  // namespace parsers

namespace futures {
// GET /fapi/v1/userTrades: trades of `symbol` from start_ms on, oldest first.
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_user_trades(BinanceFuturesClient client,
                                                                                  primitives::Symbol symbol,
                                                                                  std::int64_t start_ms);
}  // namespace futures

namespace spot {
// GET /api/v3/myTrades.
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_my_trades(BinanceSpotClient client,
                                                                                primitives::Symbol symbol,
                                                                                std::int64_t start_ms);
}  // namespace spot

namespace portfolio {
// GET /papi/v1/um/userTrades.
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_um_user_trades(BinancePortfolioClient client,
                                                                                     primitives::Symbol symbol,
                                                                                     std::int64_t start_ms);
}  // namespace portfolio

}  // namespace corvanite::binance
