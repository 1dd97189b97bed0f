#pragma once
// Bybit private-stream pushes: one frame in, the executor events it carries out, in element
// order. Topics: "order" (one OrderUpdate per order), "execution…" (one OrderFill per trade
// execution), "position" (one-way positions only) and "wallet" (balances; on spot also the
// base-coin positions of the traded symbols). Anything else gives no event.
//
//     for (auto& e : dispatch(frame, symbols, /*spot=*/false)) event_tx.send(std::move(e));
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::user_data_stream::bybit {

using events::ExecutorEvent;
using primitives::Symbol;

inline constexpr std::string_view kLogTarget = "corvanite::ws_stream::user_data_stream::bybit";

// The events of one parsed frame; empty for frames without a string "topic" and a non-empty
// "data" array.
std::vector<ExecutorEvent> dispatch(const boost::json::value& frame, const std::vector<Symbol>& symbols, bool spot);

std::vector<ExecutorEvent> parse_order(const boost::json::array& data, bool spot);
std::vector<ExecutorEvent> parse_execution(const boost::json::array& data, bool spot);
std::vector<ExecutorEvent> parse_position(const boost::json::array& data, std::int64_t creation_time, bool spot);
std::vector<ExecutorEvent> parse_wallet(const boost::json::array& data, std::int64_t creation_time,
                                        const std::vector<Symbol>& symbols, bool spot);

// "Limit", "Market", another text as Other, not a text Limit.
primitives::OrderType parse_order_type(const boost::json::object& element);
primitives::OrderType order_type_of(std::optional<std::string_view> text);

// The members of one order or execution element, however they were read. Texts are views
// into the frame's reader.
struct OrderFields {
    std::optional<std::string_view> category, symbol, order_id, order_link_id, side, status, order_type, time_in_force,
        fee_currency;
    std::optional<double> qty, price, cum_exec_qty, cum_exec_fee, avg_price, cum_realised_pnl;
    std::optional<bool> reduce_only;
    std::optional<std::int64_t> created_time, updated_time;
};
struct ExecutionFields {
    std::optional<std::string_view> category, symbol, order_id, order_link_id, side, order_type, exec_type, fee_currency,
        exec_id;
    std::optional<double> exec_fee, exec_qty, exec_price, exec_pnl;
    std::optional<bool> is_maker;
    std::optional<std::int64_t> exec_time;
};
// The private topics carry every category of the account: each element names its product by
// its category (none: Any), and its symbol is read by that category's rule.
events::Product category_product(std::optional<std::string_view> category);
// Whether an element of `product` names a spot pair (`spot`: the stream's own market, for an
// element without a category).
bool spot_symbol(events::Product product, bool spot);

// OrderUpdate; none when the symbol is not a Bybit name of the element's market.
std::optional<ExecutorEvent> order_update(const OrderFields& fields, bool spot);
// OrderFill; none for an execution other than a trade or of an unknown symbol. A linear fee
// without a currency is paid in the settle coin.
std::optional<ExecutorEvent> order_fill(const ExecutionFields& fields, bool spot);

// The events of one received frame: order and execution pushes read in place, every other
// frame (and any shaped unlike Bybit's) through dispatch. Both roads give the same events.
std::vector<ExecutorEvent> dispatch_text(api::FrameParser& parser, std::string_view text,
                                         const std::vector<Symbol>& symbols, bool spot);
// A JSON integer, or a text of an optional sign and decimal digits.
std::optional<std::int64_t> get_i64(const boost::json::object& element, std::string_view key);

}  // namespace corvanite::user_data_stream::bybit
