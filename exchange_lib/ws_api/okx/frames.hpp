#pragma once
// OKX v5 private WebSocket: the frames this system writes. Each is one compact JSON text in
// OKX's member order; string values are JSON-escaped, so a passphrase or client order id holding
// a quote cannot change the frame. Orders are named by client order id and instrument code.
// Prices and sizes go out as the shortest text that reads back as the same float, positional.
//
//     std::string f = msg::order("7", request, 10459, "cross", now_ms + validity_ms);
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::ws_api::okx::msg {

using primitives::OrderRequest;

// {"op":"login","args":[{"apiKey","passphrase","timestamp" (a string of seconds),"sign"}]}.
// Holds the passphrase and a signature: never logged.
std::string login(const credential::OkxCredential& credential, std::int64_t epoch_s);

// {"id","op":"order","expTime","args":[{"clOrdId","instIdCode","tdMode","ordType","side","sz","px"}]},
// with "reduceOnly":true last for a reduce-only order outside trade mode "cash". "expTime" (ms,
// as text): the venue does not process the request after it.
std::string order(std::string_view req_id, const OrderRequest& request, std::int64_t inst_id_code,
                  std::string_view td_mode, std::int64_t exp_time_ms);
// {"id","op":"cancel-order","args":[{"instIdCode","clOrdId"}]}.
std::string cancel_order(std::string_view req_id, std::string_view client_order_id, std::int64_t inst_id_code);
// {"id","op":"amend-order","expTime","args":[{"clOrdId","instIdCode","newPx","newSz"}]}.
std::string amend_order(std::string_view req_id, std::string_view client_order_id, std::int64_t inst_id_code,
                        double new_price, double new_size, std::int64_t exp_time_ms);

// "limit" (Gtc), "ioc", "fok", "post_only", or the text of Other.
std::string_view ord_type(const primitives::TimeInForce& tif);

}  // namespace corvanite::ws_api::okx::msg
