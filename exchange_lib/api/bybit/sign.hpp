#pragma once
// Bybit v5 request signing: the lower-case hex HMAC-SHA256 of timestamp + API key + receive
// window + payload, and the X-BAPI-* header set that carries it. The time is passed in, so
// a signature is a pure function of its inputs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_lib/api/order_validity.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/credential.hpp"

namespace corvanite::bybit {

using primitives::ApiError;
using primitives::ApiResult;

// Milliseconds, sent in X-BAPI-RECV-WINDOW and signed.
inline constexpr std::string_view kRecvWindow = "5000";
static_assert(api::order_validity::is_text_of(kRecvWindow, api::order_validity::kBybitRecvWindowMs));
inline constexpr std::string_view kSignType = "2";

// HMAC-SHA256 keyed with api_secret over timestamp, api_key, recv_window and payload, joined
// without separators: 64 lower-case hex characters.
std::string sign(const credential::BybitCredential& credential, std::int64_t timestamp_ms,
                 std::string_view recv_window, std::string_view payload);

// The signed header set, in this order: X-BAPI-API-KEY, X-BAPI-SIGN, X-BAPI-TIMESTAMP,
// X-BAPI-RECV-WINDOW, X-BAPI-SIGN-TYPE, content-type. A key that holds a byte a header value
// cannot carry (controls other than tab, DEL) gives Parse "invalid Bybit header value".
ApiResult<std::vector<net::Header>> auth_headers(const credential::BybitCredential& credential,
                                                 std::string_view payload, std::int64_t timestamp_ms);

// The signature of the private WebSocket login: HMAC over "GET/realtime" and `expires`.
std::string sign_realtime(const credential::BybitCredential& credential, std::int64_t expires_ms);

}  // namespace corvanite::bybit
