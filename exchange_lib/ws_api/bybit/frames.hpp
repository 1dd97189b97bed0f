#pragma once
// Bybit v5 trade WebSocket ("/v5/trade"): the frames this system writes. Each is one compact
// JSON text in Bybit's member order; string values are JSON-escaped. Orders are addressed by
// their client order id (orderLinkId) only, and always sent as limit orders. Prices and sizes
// go out rounded to 15 significant digits in plain positional form ("30000", "0.0000001").
//
//     std::string f = msg::order_create("1", request, "BTCUSDT", /*spot=*/false, utils::now_ms());
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::ws_api::bybit {

// The broker code every order frame carries under "Referer".
inline constexpr std::string_view kBrokerCode = "Cv0rv221";

// Milliseconds added to the clock to give the login's expiry.
inline constexpr std::int64_t kAuthWindowMs = 5000;

namespace msg {

using primitives::OrderRequest;

// {"op":"auth","args":[api_key, expires, signature]} with expires = now_ms + window_ms and the
// signature over "GET/realtime" and expires. Holds a signature: never logged.
std::string auth(const credential::BybitCredential& credential, std::int64_t window_ms, std::int64_t now_ms);

// The per-frame header block: X-BAPI-TIMESTAMP, X-BAPI-RECV-WINDOW, Referer.
std::string header(std::int64_t now_ms);

// args: category, symbol, side, orderType "Limit", qty, price, timeInForce, orderLinkId; linear
// orders also positionIdx 0 and, when reduce-only, reduceOnly true.
std::string order_create(std::string_view req_id, const OrderRequest& order, std::string_view native_symbol, bool spot,
                         std::int64_t now_ms);
// args: category, symbol, orderLinkId.
std::string order_cancel(std::string_view req_id, std::string_view client_order_id, std::string_view native_symbol,
                         bool spot, std::int64_t now_ms);
// args: category, symbol, orderLinkId, qty, price (both always).
std::string order_amend(std::string_view req_id, std::string_view client_order_id, std::string_view native_symbol,
                        double new_price, double new_size, bool spot, std::int64_t now_ms);

// "GTC", "IOC", "FOK", "PostOnly", or the text of Other.
std::string_view time_in_force_text(const primitives::TimeInForce& tif);
// A price or size as it goes out: rounded to 15 significant digits, shortest positional text.
std::string decimal_text(double v);

}  // namespace msg
}  // namespace corvanite::ws_api::bybit
