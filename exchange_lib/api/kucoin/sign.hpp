#pragma once
// KuCoin request signing: Base64 HMAC-SHA256 of timestamp + method + payload, the passphrase
// header (plain for key version "1", else signed) and the broker attribution headers. The
// time and partner keys are passed in, so a header set is a pure function of its inputs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/credential.hpp"

namespace corvanite::kucoin {

using primitives::ApiError;
using primitives::ApiResult;

inline constexpr std::string_view kSpotBroker = "Morlivex";
inline constexpr std::string_view kFuturesBroker = "MorlivexFutures";

// The partner keys are HMAC keys only, never sent. They come from the build; an empty key
// leaves the partner headers out of that market's requests.
struct PartnerKeys {
    std::string_view spot;
    std::string_view futures;
};
PartnerKeys build_partner_keys();

// "KC-API-SIGN": Base64 (standard, padded) HMAC-SHA256 over timestamp + method + payload.
std::string sign(const credential::KucoinCredential& credential, std::int64_t timestamp_ms, std::string_view method,
                 std::string_view payload);

// Base64 HMAC-SHA256 keyed with the partner key over timestamp + broker + API key.
std::string partner_sign(std::string_view partner_key, std::int64_t timestamp_ms, std::string_view broker,
                         std::string_view api_key);

// KC-API-KEY, -SIGN, -TIMESTAMP, -PASSPHRASE, -KEY-VERSION (not for version "1"), Content-Type,
// then KC-API-PARTNER, -PARTNER-SIGN, KC-BROKER-NAME, KC-API-PARTNER-VERIFY when the market's
// partner key is set. A value a header cannot carry gives Parse "invalid KuCoin header value".
ApiResult<std::vector<net::Header>> auth_headers(const credential::KucoinCredential& credential,
                                                 std::string_view method, std::string_view payload, bool spot,
                                                 std::int64_t timestamp_ms, const PartnerKeys& partners);
ApiResult<std::vector<net::Header>> auth_headers(const credential::KucoinCredential& credential,
                                                 std::string_view method, std::string_view payload, bool spot);

}  // namespace corvanite::kucoin
