#pragma once
// Readers of Hyperliquid replies: market descriptions, mids, candles, open orders, fees,
// funding, balances, positions, margin, "/exchange" statuses and the venue's error texts.
// Plain functions over parsed JSON; none logs or keeps state.
//
// Decimals arrive as JSON strings (a JSON number is refused), times and ids as JSON integers.
// List parsers return the whole list or the first failure; elements the rules skip are not
// failures.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/hyperliquid/rest.hpp"
#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::hyperliquid {

struct HyperliquidMeta {
    std::unordered_map<primitives::Symbol, primitives::InstrumentInfo> instruments;
    // A perpetual's position in the universe (skipped elements counted); 10000 + index for a spot pair.
    std::unordered_map<primitives::Symbol, std::uint32_t> asset_indices;
    std::unordered_map<primitives::Symbol, std::string> coins_by_symbol;
    // The client's coin map: a spot pair under its name and under "@<index>".
    CoinMap symbols_by_coin;
};

struct HlResting {
    std::uint64_t oid = 0;
    std::optional<std::string> cloid;
    friend bool operator==(const HlResting&, const HlResting&) = default;
};
struct HlFilled {
    std::uint64_t oid = 0;
    std::optional<std::string> cloid;
    double total_sz = 0.0;
    double avg_px = 0.0;
    friend bool operator==(const HlFilled&, const HlFilled&) = default;
};
struct HlError {
    std::string text;
    friend bool operator==(const HlError&, const HlError&) = default;
};
using HlOrderStatus = std::variant<HlResting, HlFilled, HlError>;

using BalanceMap = std::unordered_map<primitives::Asset, primitives::Balance>;
using PositionMap = std::unordered_map<primitives::Symbol, primitives::Position>;

namespace parsers {

using primitives::ApiResult;

// The decimal text under `key`: "missing <key>" when not a string, "invalid <key>: <reason>".
ApiResult<double> get_f64(const boost::json::value& value, std::string_view key);

ApiResult<HyperliquidMeta> parse_perp_meta(const boost::json::value& value);
ApiResult<HyperliquidMeta> parse_spot_meta(const boost::json::value& value);
ApiResult<std::unordered_map<primitives::Symbol, double>> parse_all_mids(const boost::json::value& value,
                                                                          const CoinMap& coins);
// The warm-up's quotes from the mids: bid and ask both the mid; a coin whose mid is no price
// is left out.
std::unordered_map<primitives::Symbol, primitives::BookTicker> mid_quotes(
    const std::unordered_map<primitives::Symbol, double>& mids, std::int64_t now_ms);
ApiResult<std::vector<primitives::Bar>> parse_candles(const boost::json::value& value);
// The account's perpetual and spot orders share one list and one stream: a spot coin ("@107",
// "PURR/USDC") is Spot, any other coin Perpetual, no coin Any.
primitives::Product coin_product(std::string_view coin);
// Every open order of the account, each with its coin's product.
ApiResult<std::vector<primitives::OpenOrder>> parse_open_orders(const boost::json::value& value,
                                                                const CoinMap& coins);
// The orderStatus answer: the order with its state ("open", "filled", every "…Canceled" and
// "…Rejected" ended), or none for "unknownOid".
ApiResult<std::optional<primitives::Order>> parse_order_lookup(const boost::json::value& value, const CoinMap& coins);
ApiResult<primitives::FeeRate> parse_user_fees(const boost::json::value& value, primitives::InstrumentKind kind);
ApiResult<std::vector<primitives::FundingFeeRecord>> parse_funding_history(const boost::json::value& value);
ApiResult<BalanceMap> parse_spot_balances(const boost::json::value& value, std::int64_t ts_ms);
PositionMap spot_positions_from_balances(const BalanceMap& balances, const std::vector<primitives::Symbol>& symbols);
ApiResult<PositionMap> parse_positions(const boost::json::value& value);
// One "usdc" balance: the account value less the open positions' unrealized PnL.
ApiResult<BalanceMap> parse_account_value(const boost::json::value& value);
ApiResult<primitives::MarginInfo> parse_margin_summary(const boost::json::value& value);
// (summed unrealized PnL of cross positions, whether a non-cross position is open)
ApiResult<std::pair<double, bool>> cross_unrealized_pnl(const boost::json::value& value);

// "ok" succeeds; "err" maps its "response" text; anything else is Parse.
ApiResult<void> parse_exchange_status(const boost::json::value& value);
primitives::ApiError map_error_text(std::string_view text);

ApiResult<HlOrderStatus> parse_order_status(const boost::json::value& element);
ApiResult<std::vector<HlOrderStatus>> collect_order_statuses(const boost::json::array& elements);
ApiResult<std::vector<HlOrderStatus>> parse_order_response(const boost::json::value& value);
ApiResult<void> parse_cancel_response(const boost::json::value& value);

}  // namespace parsers
}  // namespace corvanite::hyperliquid
