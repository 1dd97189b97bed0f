#pragma once
// Readers of Orderly REST replies (the whole envelope, as send_request returns it). Elements a
// reader cannot use are dropped; the rest of a reply is still used.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::orderly {

using Instruments = std::unordered_map<primitives::Symbol, primitives::InstrumentInfo>;
using BalanceMap = std::unordered_map<primitives::Asset, primitives::Balance>;

// One page of an order list with the paging members the venue gave.
struct OrderPage {
    std::vector<primitives::OpenOrder> orders;
    std::size_t rows = 0;  // rows on the page, read or not
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> current_page;
    std::optional<std::int64_t> records_per_page;
};

// One page of the account's trades, each an OrderFill-ready record.
struct TradePage {
    std::vector<primitives::Order> fills;
    std::size_t rows = 0;  // rows on the page, read or not
    std::optional<std::int64_t> total;
};

namespace parsers {

// data.holding: each non-zero `holding` under its lower-cased `token`.
primitives::ApiResult<BalanceMap> parse_holding(const boost::json::value& reply);
// data.rows of /v1/public/info: tick from quote_tick, lot and minimum size from base_tick and
// base_min, min_notional.
primitives::ApiResult<Instruments> parse_instruments(const boost::json::value& reply, primitives::InstrumentKind kind);
// data.rows and data.meta of /v1/orders.
primitives::ApiResult<OrderPage> parse_orders(const boost::json::value& reply);
// data.rows and data.meta of /v1/trades: id, order_id, side, executed_price, executed_quantity,
// fee, fee_asset, is_maker (true/false or 1/0), executed_timestamp. A row without an id, order
// id, side, price or size is left out.
primitives::ApiResult<TradePage> parse_trades(const boost::json::value& reply);
// One order row (also the `data` of a single-order reply); none without a readable symbol.
std::optional<primitives::OpenOrder> parse_order(const boost::json::object& row);
// The product a symbol names by its prefix (PERP_BTC_USDC); a row without a symbol names none.
primitives::Product symbol_product(const boost::json::object& row);

}  // namespace parsers
}  // namespace corvanite::orderly
