#pragma once
// Readers of Bitget REST answers. Each takes the envelope's "data" (send_request unwraps it).
// Lenient per element: a numeric field is a JSON number or a decimal text (NaN and infinities
// refused); an element lacking what it needs is skipped; only a malformed top-level shape
// fails, with Parse and a fixed text.
//   parsers:      classic (v2) futures answers
//   parsers_uta:  unified-account (v3) answers
//   parsers_spot: spot answers of both modes (v2 key tried first, v3 after)
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::bitget {

using primitives::ApiResult;
using events::BalanceMap;
using events::InstrumentMap;
using events::PositionMap;
using TickerMap = std::unordered_map<primitives::Symbol, primitives::BookTicker>;

// The account settings probe's answer.
struct BitgetAccountSettings {
    std::string account_mode;  // empty when absent
    std::string hold_mode;   // empty when absent
    std::string asset_mode;  // empty when absent
    // The unified account's settings came back without naming the mode: only a unified account
    // is answered there (a classic one is refused with Bitget's wrong-account-mode code).
    bool mode_unstated = false;
    friend bool operator==(const BitgetAccountSettings&, const BitgetAccountSettings&) = default;
};

// A JSON number or decimal text as a double; none otherwise (also NaN, inf).
std::optional<double> get_f64(const boost::json::value& obj, std::string_view key);
// A JSON string holding an optional sign and digits, within int64.
std::optional<std::int64_t> integer_text(const boost::json::value& obj, std::string_view key);

namespace parsers {
// Rows "perpetual" + "normal" + quote USDT/USDC; tick 10^-pricePlace × priceEndStep
// (pricePlace an integer text only). "contracts: data is not an array".
ApiResult<InstrumentMap> parse_contracts(const boost::json::value& data, primitives::InstrumentKind kind);
// Each row at its "uTime" (0 without one). "all-position: data is not an array".
ApiResult<PositionMap> parse_positions(const boost::json::value& data);
// data.entrustedList; never fails.
std::vector<primitives::OpenOrder> parse_open_orders(const boost::json::value& data);
// usdt / usdc: accountEquity − unrealizedPL. "accounts: data is not an array",
// "accounts: <coin> row missing accountEquity".
ApiResult<BalanceMap> parse_accounts(const boost::json::value& data);
primitives::TimeInForce parse_time_in_force(std::optional<std::string_view> text);
// The order object of order/detail (its status under "state"); none without a readable symbol.
std::optional<primitives::OpenOrder> parse_order_detail(const boost::json::value& data);
}  // namespace parsers

namespace parsers_uta {
// Rows "perpetual" (symbolType, else type) + "online" + quote USDT/USDC.
// "instruments: data is not an array".
ApiResult<InstrumentMap> parse_instruments(const boost::json::value& data, primitives::InstrumentKind kind);
// data.list, each row at its "updatedTime" (0 without one); never fails.
PositionMap parse_positions(const boost::json::value& data);
// "assets: data.assets is not an array", "assets: <coin> row missing balance".
ApiResult<BalanceMap> parse_assets(const boost::json::value& data);
// "account/settings: missing accountMode".
ApiResult<BitgetAccountSettings> parse_account_settings(const boost::json::value& data);
struct OpenOrdersPage {
    std::vector<primitives::OpenOrder> orders;
    std::string cursor;  // empty when none
};
// data.list and data.cursor; never fails.
OpenOrdersPage parse_open_orders(const boost::json::value& data);
primitives::TimeInForce parse_time_in_force(std::optional<std::string_view> text);
// A futures order object of trade/order-info; none without a readable symbol.
std::optional<primitives::OpenOrder> parse_order_info(const boost::json::value& data);
}  // namespace parsers_uta

namespace parsers_spot {
// Rows "online"; registers each native symbol. "spot symbols: expected JSON array".
ApiResult<InstrumentMap> parse_symbols(const boost::json::value& data);
// "spot tickers: expected JSON array"; `now_ms` stands in for a missing ts.
ApiResult<TickerMap> parse_tickers(const boost::json::value& data, std::int64_t now_ms);
// data[] or data.assets[], each row at its "uTime" (0 without one). "spot assets: expected
// array (data[] or data.assets[])".
ApiResult<BalanceMap> parse_assets(const boost::json::value& data);
// data[] or data.list[]. "spot orders: expected array (data[] or data.list[])".
ApiResult<std::vector<primitives::OpenOrder>> parse_orders(const boost::json::value& data);
primitives::OpenOrder parse_order(const boost::json::value& order, const primitives::Symbol& symbol);
std::optional<double> precision_to_step(const boost::json::value& obj, std::string_view key);
}  // namespace parsers_spot

}  // namespace corvanite::bitget
