#pragma once
// Readers of the Kraken spot REST answers (the whole reply, envelope already checked) into the
// shared records. Each reads "result". Lenient on entries: one that cannot be read is left out
// or takes its documented default; only a reply of the wrong overall shape is an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::kraken::parsers_spot {

using primitives::ApiResult;
using primitives::Asset;
using primitives::Bar;
using primitives::BookTicker;
using primitives::OpenOrder;
using primitives::Side;
using primitives::Symbol;

// Kraken's asset key ("XXBT", "ZUSD") → asset.
using AssetMap = std::unordered_map<std::string, Asset>;

// "XBT" in any case is btc; every other name lower-cased.
Asset asset_from_name(std::string_view name);

ApiResult<events::InstrumentMap> parse_asset_pairs(const boost::json::value& doc);
// Never fails: a "result" that is not an object gives an empty map.
AssetMap parse_assets(const boost::json::value& doc);
// An amount that cannot be read is left out with a WARN, never taken as 0.
ApiResult<events::BalanceMap> parse_balance(const boost::json::value& doc, const AssetMap& assets);
ApiResult<BookTicker> parse_ticker(const boost::json::value& doc, std::int64_t ts_ms);
ApiResult<std::vector<Bar>> parse_ohlc(const boost::json::value& doc, std::int64_t interval_ms);
std::optional<Bar> parse_ohlc_row(const boost::json::value& row, std::int64_t interval_ms);
ApiResult<std::vector<OpenOrder>> parse_open_orders(const boost::json::value& doc);
// The order carrying `client_order_id` in result.<list> (OpenOrders "open", ClosedOrders
// "closed"); none when the list holds no such order.
ApiResult<std::optional<primitives::Order>> parse_order_by_client_id(const boost::json::value& doc,
                                                                     std::string_view list,
                                                                     std::string_view client_order_id);
// The order `txid` in a QueryOrders result (orders keyed by their txid, each naming its cl_ord_id);
// none when the result does not hold it.
ApiResult<std::optional<primitives::Order>> parse_order_by_txid(const boost::json::value& doc, std::string_view txid);

// AddOrder: the order id is result.txid[0]; a reply without it is Parse (fate unknown).
ApiResult<OpenOrder> parse_add_order(const boost::json::value& doc, const Symbol& symbol, Side side,
                                     std::string_view client_order_id, double size, double price);
ApiResult<OpenOrder> parse_amend_order(const boost::json::value& doc, const Symbol& symbol, Side side,
                                       std::string_view client_order_id, double size, double price);
ApiResult<OpenOrder> parse_cancel_order(const boost::json::value& doc, const Symbol& symbol,
                                        std::string_view client_order_id);
OpenOrder order_ack(const Symbol& symbol, std::string order_id, std::string_view client_order_id, Side side,
                    double size, double price, primitives::OrderStatus status);

}  // namespace corvanite::kraken::parsers_spot
