#pragma once
// Readers of KuCoin REST `data` values (futures and spot) and the order bodies. Elements a
// reader cannot use are dropped; the rest of a reply is still used.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::kucoin {

using primitives::ApiResult;
using Instruments = std::unordered_map<primitives::Symbol, primitives::InstrumentInfo>;
using PositionMap = std::unordered_map<primitives::Symbol, primitives::Position>;
using BalanceMap = std::unordered_map<primitives::Asset, primitives::Balance>;
using BookTickers = std::unordered_map<primitives::Symbol, primitives::BookTicker>;

// One page of an open-order query, with the paging members as the venue gave them.
struct OrderPage {
    std::vector<primitives::OpenOrder> orders;
    std::optional<std::int64_t> current_page;
    std::optional<std::int64_t> total_page;
};

namespace parsers {

ApiResult<Instruments> parse_contracts(const boost::json::value& data, primitives::InstrumentKind kind);
// Each position at its "currentTimestamp" (0 without one).
ApiResult<PositionMap> parse_positions(const boost::json::value& data);
// Filed under the currency that was asked, whatever the reply says, so one currency's
// answer can never overwrite another's.
ApiResult<BalanceMap> parse_account_overview(const boost::json::value& data, std::string_view asked_currency);
ApiResult<std::string> parse_account_mode(const boost::json::value& data);
ApiResult<std::int64_t> parse_position_mode(const boost::json::value& data);
// One futures order as the open-order list gives it (status from the filled size alone); none
// without a readable symbol.
std::optional<primitives::OpenOrder> parse_order(const boost::json::object& item);
ApiResult<OrderPage> parse_open_orders(const boost::json::value& data);
// The actual rates of GET /api/v1/trade-fees: futures answer one object, spot a list (the
// first element is read). Rates are fractions of notional, a rebate negative.
ApiResult<primitives::FeeRate> parse_trade_fees(const boost::json::value& data);

// Time in force as both markets report it: IOC, FOK, then postOnly, then GTC / other text.
primitives::TimeInForce read_time_in_force(const boost::json::object& item);

}  // namespace parsers

namespace parsers_spot {

ApiResult<Instruments> parse_symbols(const boost::json::value& data);
ApiResult<BookTickers> parse_all_tickers(const boost::json::value& data, std::int64_t now_ms);
ApiResult<BalanceMap> parse_accounts(const boost::json::value& data);
primitives::OpenOrder parse_order(const boost::json::object& item, primitives::Symbol symbol);
ApiResult<OrderPage> parse_open_orders(const boost::json::value& data);
// A spot account's orders and fills name their product by "tradeType": TRADE is spot, the
// MARGIN_ ones margin (none: Any).
primitives::Product trade_type_product(const boost::json::object& item);

}  // namespace parsers_spot

namespace client {

// The futures limit body, compact, members in the venue's order; the size is a whole number of
// contracts (order_values.hpp refuses any other before a builder runs). Refused (Parse) before
// anything is signed: a time in force the venue's futures do not take (FOK, other texts).
ApiResult<std::string> order_body(std::string_view client_order_id, const primitives::Symbol& symbol,
                                  primitives::Side side, std::optional<double> price, double size,
                                  const primitives::TimeInForce& tif, bool reduce_only);

primitives::OpenOrder parse_order_response(const boost::json::value& data, const primitives::Symbol& symbol,
                                           primitives::Side side, primitives::OrderType type,
                                           const primitives::TimeInForce& tif, double price, double size,
                                           bool reduce_only, std::string_view sent_client_order_id);

}  // namespace client

namespace client_spot {

std::string order_body(std::string_view client_order_id, const primitives::Symbol& symbol, primitives::Side side,
                       const primitives::TimeInForce& tif, double price, double size);

primitives::OpenOrder parse_order_response(const boost::json::value& data, const primitives::Symbol& symbol,
                                           primitives::Side side, const primitives::TimeInForce& tif,
                                           std::string_view sent_client_order_id, double price, double size);

}  // namespace client_spot

}  // namespace corvanite::kucoin
