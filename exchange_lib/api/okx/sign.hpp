#pragma once
// OKX v5 request signing: the standard Base64 HMAC-SHA256 of timestamp + method + request path
// (query included) + body, and the OK-ACCESS-* header set that carries it. The time is passed
// in, so a signature is a pure function of its inputs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/credential.hpp"

namespace corvanite::okx {

using primitives::ApiError;
using primitives::ApiResult;

// "2020-12-08T09:08:57.715Z": UTC, three fractional digits.
std::string iso_timestamp(std::int64_t epoch_ms);

// Base64 (standard, padded) of HMAC-SHA256 keyed with the secret text as it is: 44 characters.
std::string sign(std::string_view api_secret, std::string_view prehash);

// OK-ACCESS-KEY, -SIGN, -TIMESTAMP, -PASSPHRASE in this order, over
// timestamp + method + request_path + body. A value a header cannot carry (controls other
// than tab, DEL) gives Parse "invalid API key for header" / "invalid passphrase for header".
ApiResult<std::vector<net::Header>> auth_headers(const credential::OkxCredential& credential, std::string_view method,
                                                 std::string_view request_path, std::string_view body,
                                                 std::int64_t now_ms);

// The signature of the private WebSocket login: over "<seconds>GET/users/self/verify".
std::string sign_login(const credential::OkxCredential& credential, std::int64_t epoch_s);

}  // namespace corvanite::okx
