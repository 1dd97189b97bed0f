#pragma once
// Replies of Binance's WebSocket trading API: a text frame is first sorted into a `Reply`
// (what kind of frame it is, with views into the parsed document), then turned into the one
// ExecutorEvent the executor expects for the request it answers.
//
//     api::FrameParser parser;                              // one per connection
//     if (auto ev = handle_response(parser, text, core.pending(), conn_idx)) core.send(std::move(*ev));
//
// A venue refusal becomes the request kind's error event with Binance's code mapped onto
// ApiError; refusals that are part of normal trading (post-only crossed, order already gone,
// margin, order count) are logged at DEBUG, every other one at ERROR.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::ws_api {
enum class RequestType : std::uint8_t;  // ws_api_pool.hpp
struct PendingRequest;                  // task.hpp
class PendingTable;                     // task.hpp
}  // namespace corvanite::ws_api

namespace corvanite::ws_api::binance {

using api::FrameParser;
using primitives::ApiError;

inline constexpr std::string_view kLogTarget = "corvanite::ws_api::binance::task";

// Binance's codes as ApiError: the REST table, plus -5022 (post-only would cross) as
// PostOnlyRejected when the request was a placement. `type` is none for a reply that matches
// no pending request.
ApiError map_error_code(std::int32_t code, std::string msg, std::optional<RequestType> type);

// Refusals that normal trading runs into: OrderNotFound, TooManyOrders, PostOnlyRejected,
// InsufficientMargin and Api -2010. Chooses the log level only.
bool is_expected_rejection(const ApiError& error);

// The kinds of frame the trading API sends. Views point into the parser's document and live
// until its next parse.
namespace reply {
// Not JSON.
struct Unreadable {};
// JSON without a text "id": nothing to match it with.
struct Unknown {};
// The answer to the session's own logon or ping ("logon_…", "ping_…").
struct Session {
    std::string_view id;
};
// A refusal: "error" {code, msg}; code 0 when not an integer, msg "unknown" when not a text.
struct Error {
    std::string_view id;
    std::int32_t code = 0;
    std::string_view msg;
};
// An answer carrying "result" (an order object).
struct Result {
    std::string_view id;
    const boost::json::value* result = nullptr;
};
// A text id but neither "error" nor "result".
struct Malformed {
    std::string_view id;
};
}  // namespace reply

using Reply = std::variant<reply::Unreadable, reply::Unknown, reply::Session, reply::Error, reply::Result,
                           reply::Malformed>;

Reply classify_reply(FrameParser& parser, std::string_view text);

// The request id of an Error, Result or Malformed reply: the key of its pending entry.
std::optional<std::string_view> order_reply_id(const Reply& r);

// The event of a classified reply, `entry` being what the pending table held under its id
// (already removed; nullptr when none). Logs as the session does. None for frames that are
// not order replies, unreadable ones and malformed replies of unknown requests.
std::optional<events::ExecutorEvent> reply_event(const Reply& r, const PendingRequest* entry, std::size_t conn_idx,
                                                 std::string_view text = {});

// The order of a "result": OrderResponse, or the request's error event when it is not a
// readable order (a PlaceOrderError with the result's clientOrderId for an unknown request).
events::ExecutorEvent order_from_result(const boost::json::value& result, const PendingRequest* entry,
                                        std::string_view req_id, std::size_t conn_idx);

// One received text frame from start to end: TRACE (redacted), classify, take the pending
// entry of its id, event.
std::optional<events::ExecutorEvent> handle_response(FrameParser& parser, std::string_view text,
                                                     PendingTable& pending, std::size_t conn_idx);

}  // namespace corvanite::ws_api::binance
