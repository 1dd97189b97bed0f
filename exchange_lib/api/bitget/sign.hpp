#pragma once
// Bitget REST signing: standard Base64 HMAC-SHA256 over timestamp + method + path
// ("?" + query when there is one) + body, the ACCESS-* header set that carries it, and
// Bitget's error codes as ApiError. Classic (v2) and unified (v3) requests sign alike.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/credential.hpp"

namespace corvanite::bitget {

using primitives::ApiError;
using primitives::ApiResult;

// The broker channel code of this build (empty unless the build sets one); without one the
// X-CHANNEL-API-CODE header is left out.
std::string_view channel_code();

// The pre-hash text of a request made at `timestamp_ms`.
std::string prehash(std::int64_t timestamp_ms, std::string_view method, std::string_view path,
                    std::string_view query, std::string_view body);

// 44 characters, ending "=".
std::string sign(const credential::BitgetCredential& credential, std::int64_t timestamp_ms, std::string_view method,
                 std::string_view path, std::string_view query, std::string_view body);

// ACCESS-KEY, ACCESS-SIGN, ACCESS-TIMESTAMP, ACCESS-PASSPHRASE, locale, Content-Type and
// (with a channel code) X-CHANNEL-API-CODE, in this order. A key or passphrase holding a
// control character (other than tab) gives Parse "invalid Bitget header value".
ApiResult<std::vector<net::Header>> auth_headers(const credential::BitgetCredential& credential,
                                                 std::string_view method, std::string_view path,
                                                 std::string_view query, std::string_view body,
                                                 std::int64_t now_ms);
// The same at utils::now_ms().
ApiResult<std::vector<net::Header>> auth_headers(const credential::BitgetCredential& credential,
                                                 std::string_view method, std::string_view path,
                                                 std::string_view query, std::string_view body);

inline constexpr std::string_view kWrongModePrefix = "wrong account mode for endpoint (UTA/Classic mismatch): ";

// 25245, 40084, 40085: Api with kWrongModePrefix before the message; the venue's
// insufficient-balance codes InsufficientMargin; its too-many-orders codes TooManyOrders;
// its unknown-order codes OrderNotFound; a "Duplicate clientOid" DuplicateOrder; any other
// code Api with the message unchanged.
ApiError map_error_code(std::int32_t code, std::string message);

}  // namespace corvanite::bitget
