#pragma once
// Orderly order bodies and the readers of the account, market and order replies the executor
// uses: places, positions (with the unsettled PnL the venue reports), fee rates, klines, the
// top of an order book and funding-fee history.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/query.hpp"
#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::orderly {

using PositionMap = std::unordered_map<primitives::Symbol, primitives::Position>;

struct FundingPage {
    std::vector<primitives::FundingFeeRecord> records;
    std::size_t rows = 0;  // rows on the page, read or not
};

struct PositionsState {
    PositionMap positions;
    double unsettled_pnl = 0.0;  // summed over every row, flat ones included
};

namespace orders {

// POST /v1/order: symbol, client_order_id, order_type (LIMIT, POST_ONLY, IOC or FOK from the time
// in force), order_price, order_quantity, side, reduce_only. Another time in force is refused
// before sending.
primitives::ApiResult<std::string> order_body(const primitives::OrderRequest& request);
// DELETE /v1/client/order: client_order_id and symbol.
api::QueryParams cancel_params(std::string_view client_order_id, const primitives::Symbol& symbol);

// The `data` of a place reply with what was asked; Parse when it names no order id.
primitives::ApiResult<primitives::OpenOrder> parse_place_reply(const boost::json::value& reply,
                                                               const primitives::OrderRequest& request);

}  // namespace orders

namespace parsers {

// data.rows of /v1/positions: position_qty and average_open_price; zero quantities are left out
// of the map but their unsettled PnL still counts.
primitives::ApiResult<PositionsState> parse_positions(const boost::json::value& reply);
// data of /v1/client/info: the futures maker and taker rates in basis points, as fractions.
primitives::ApiResult<primitives::FeeRate> parse_fee_rates(const boost::json::value& reply);
// data.rows of /v1/kline sorted by open time; Parse "missing data.rows array".
primitives::ApiResult<std::vector<primitives::Bar>> parse_kline_rows(const boost::json::value& reply,
                                                                     std::int64_t bar_ms);
// Best bid and ask of /v1/orderbook/{symbol}; none when either side is missing or zero.
primitives::ApiResult<std::optional<primitives::BookTicker>> parse_orderbook_top(const boost::json::value& reply);
// data.rows of /v1/funding_fee/history. The venue's funding_fee is positive when paid
// (payment_type "Pay"), kept as reported. Rows carry no id: the symbol and time name each.
primitives::ApiResult<FundingPage> parse_funding_fees(const boost::json::value& reply);

}  // namespace parsers
}  // namespace corvanite::orderly
