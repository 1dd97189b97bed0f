#pragma once
// Readers of the Kraken Futures REST answers (the whole reply document) into the shared
// records. Lenient on elements: one that cannot be read is left out, a missing optional
// number takes its fixed default; only a reply of the wrong overall shape is an error. Pure
// functions: no I/O, no clock, no log.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>
#include <unordered_map>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::kraken::parsers {

using primitives::ApiResult;
using primitives::Bar;
using primitives::BookTicker;
using primitives::OpenOrder;
using primitives::Side;
using primitives::Symbol;

// Milliseconds since the epoch from an RFC 3339 text ("2024-01-02T03:04:05.678Z", offsets
// allowed), a signed digit string (taken as ms), or a JSON number (truncated, saturating).
// Anything else gives 0.
std::int64_t parse_time_ms(const boost::json::value* v);
// The RFC 3339 part alone; none for any other text.
std::optional<std::int64_t> rfc3339_ms(std::string_view text);
// A time in ms from a number: truncated toward zero, saturating at the 64-bit range; NaN gives 0.
std::int64_t saturate(double v);
// The close of a bar of `interval_ms` (positive) opening at `open_ms`, saturating like its open.
std::int64_t bar_close_ms(std::int64_t open_ms, std::int64_t interval_ms);

std::optional<Bar> parse_candle(const boost::json::value& candle, std::int64_t interval_ms);
// "candles" array, oldest first.
ApiResult<std::vector<Bar>> parse_candles(const boost::json::value& doc, std::int64_t interval_ms);
// PF_ tickers stamped `recv_ms`. A ticker without a positive bid and ask is left out.
ApiResult<std::unordered_map<Symbol, BookTicker>> parse_tickers(const boost::json::value& doc, std::int64_t recv_ms);
// PF_ instruments that are tradeable and carry a tick size.
ApiResult<events::InstrumentMap> parse_instruments(const boost::json::value& doc);
// The flex account (else the first account with "balanceValue") as {usdt: value}.
ApiResult<events::BalanceMap> parse_accounts(const boost::json::value& doc);
// maintenanceMargin / marginEquity of the same account; 0 when there is none.
double parse_margin_accounts(const boost::json::value& doc);
ApiResult<events::PositionMap> parse_open_positions(const boost::json::value& doc);
ApiResult<std::vector<OpenOrder>> parse_open_orders(const boost::json::value& doc);
// Each tradeable PF_ instrument's rates (GET /instruments: "feeScheduleUid" names its schedule)
// from the fee schedules (GET /feeschedules: "feeSchedules", each a "uid" and its "tiers" of
// "makerFee" and "takerFee" in percent from a 30-day "usdVolume") and the account's volume on each
// (GET /feeschedules/volumes: "volumesByFeeSchedule", uid -> USD, none counting as 0): the tier
// of the instrument's own schedule that the account's volume on it reaches. An instrument that
// names no listed schedule with a readable tier is left out. Any answer of another shape, or no
// instrument left, is Parse.
using FeeRates = std::unordered_map<Symbol, primitives::FeeRate>;
ApiResult<FeeRates> parse_fee_rates(const boost::json::value& instruments, const boost::json::value& schedules,
                                    const boost::json::value& volumes);
// The one rate of an executor trading `own`: its instruments' rate; where their schedules give
// different rates, the highest maker and the highest taker (a trade booked at the rate stays an
// estimate until a copy naming its fee comes). With none of `own` listed, every listed
// instrument counts; none when `rates` is empty.
std::optional<primitives::FeeRate> rate_for(const FeeRates& rates, const std::vector<Symbol>& own);

// Order acknowledgements: the requested values plus the id and status Kraken answered.
ApiResult<OpenOrder> parse_send_status(const boost::json::value& doc, const Symbol& symbol, Side side,
                                       std::string_view client_order_id, double size, double price);
ApiResult<OpenOrder> parse_edit_status(const boost::json::value& doc, const Symbol& symbol, Side side,
                                       std::string_view client_order_id, double size, double price);
ApiResult<OpenOrder> parse_cancel_status(const boost::json::value& doc, const Symbol& symbol,
                                         std::string_view client_order_id);
OpenOrder order_ack(const Symbol& symbol, std::string order_id, std::string_view client_order_id, Side side,
                    double size, double price, primitives::OrderStatus status, double filled_size);

// orders/status asked for one client order id: the order the venue lists under it, or none
// when the list holds no such order (the venue keeps an ended order there only a few seconds).
ApiResult<std::optional<primitives::Order>> parse_order_status(const boost::json::value& doc,
                                                               std::string_view client_order_id);

}  // namespace corvanite::kraken::parsers
