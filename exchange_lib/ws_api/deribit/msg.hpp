#pragma once
// Deribit JSON-RPC 2.0 order-entry frames, and the reader of their replies. Every frame is one
// compact JSON object {"jsonrpc":"2.0","id":"<digits>","method":..,"params":{..}} with its
// params in a fixed order; string values are JSON-escaped. Orders are named by their label
// (the client order id); an edit names the Deribit order id learnt from the place reply.
// Prices and amounts go out as JSON numbers, rounded to 15 significant digits.
//
//     std::string f = msg::place_order("3", request, InstrumentKind::Perpetual, now_ms + validity_ms);
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::ws_api::deribit::msg {

using primitives::ApiError;
using primitives::ApiResult;
using primitives::InstrumentKind;
using primitives::OrderRequest;

// The envelope around `params` (a complete JSON object text).
std::string frame(std::string_view id, std::string_view method, std::string_view params);

// public/auth with client credentials. Holds the client secret: never logged.
std::string auth(std::string_view id, const credential::DeribitCredential& credential);
// public/auth with a refresh token. Holds the token: never logged.
std::string refresh_auth(std::string_view id, std::string_view refresh_token);
std::string set_heartbeat(std::string_view id, std::uint32_t interval_s);
// public/test, the answer to a server heartbeat's test_request.
std::string test(std::string_view id);
// private/buy or private/sell: instrument_name, amount, type "limit", price, time_in_force,
// post_only (with reject_post_only: true when set, so a crossing post-only order is refused
// rather than moved), label, reduce_only: true for a reduce-only order off spot, then
// valid_until (ms): the matching engine takes the request up only before then, else answers
// it "timed_out".
std::string place_order(std::string_view id, const OrderRequest& order, InstrumentKind kind,
                        std::int64_t valid_until_ms);
// private/edit: order_id, amount, price, post_only (and reject_post_only), reduce_only and
// valid_until as above.
std::string edit(std::string_view id, std::string_view order_id, const OrderRequest& order, InstrumentKind kind,
                 std::int64_t valid_until_ms);
std::string cancel_by_label(std::string_view id, std::string_view label);

// "good_til_cancelled" for every time in force but Ioc and Fok.
std::string_view time_in_force(const primitives::TimeInForce& tif);

// The reply's "result" (null when the reply has neither it nor an error), or its error:
// 10028 RateLimited, 10009 InsufficientMargin, 11044 OrderNotFound, any other Api with
// Deribit's code and message (": " and data.reason when present).
ApiResult<boost::json::value> parse_result(const boost::json::object& reply);

ApiError map_order_error(std::int32_t code, std::string message);

}  // namespace corvanite::ws_api::deribit::msg
