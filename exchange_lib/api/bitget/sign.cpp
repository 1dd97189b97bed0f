#include "exchange_lib/api/bitget/sign.hpp"

#include <cctype>
#include <string>
#include <utility>

#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/keys.hpp"
#include "exchange_lib/utils/clock.hpp"

#ifndef CORVANITE_BITGET_CHANNEL_CODE
#define CORVANITE_BITGET_CHANNEL_CODE ""
#endif

namespace corvanite::bitget {

std::string_view channel_code() { return CORVANITE_BITGET_CHANNEL_CODE; }

std::string prehash(std::int64_t timestamp_ms, std::string_view method, std::string_view path,
                    std::string_view query, std::string_view body) {
    std::string text = std::to_string(timestamp_ms);
    text.reserve(text.size() + method.size() + path.size() + query.size() + body.size() + 1);
    text.append(method).append(path);
    if (!query.empty()) text.append("?").append(query);
    text.append(body);
    return text;
}

std::string sign(const credential::BitgetCredential& credential, std::int64_t timestamp_ms, std::string_view method,
                 std::string_view path, std::string_view query, std::string_view body) {
    const auto mac = credential::hmac_sha256(credential.api_secret, prehash(timestamp_ms, method, path, query, body));
    return encoding::base64_encode(encoding::Bytes(mac.data(), mac.size()));
}

ApiResult<std::vector<net::Header>> auth_headers(const credential::BitgetCredential& credential,
                                                 std::string_view method, std::string_view path,
                                                 std::string_view query, std::string_view body,
                                                 std::int64_t now_ms) {
    // Checked before anything is signed: a value pasted with a line break never leaves.
    if (!net::header_value_ok(credential.api_key) || !net::header_value_ok(credential.passphrase)) {
        return tl::unexpected(ApiError::parse("invalid Bitget header value"));
    }
    std::vector<net::Header> headers;
    headers.reserve(7);
    headers.push_back({"ACCESS-KEY", credential.api_key});
    headers.push_back({"ACCESS-SIGN", sign(credential, now_ms, method, path, query, body)});
    headers.push_back({"ACCESS-TIMESTAMP", std::to_string(now_ms)});
    headers.push_back({"ACCESS-PASSPHRASE", credential.passphrase});
    headers.push_back({"locale", "en-US"});
    headers.push_back({"Content-Type", "application/json"});
    if (!channel_code().empty()) headers.push_back({"X-CHANNEL-API-CODE", std::string(channel_code())});
    return headers;
}

ApiResult<std::vector<net::Header>> auth_headers(const credential::BitgetCredential& credential,
                                                 std::string_view method, std::string_view path,
                                                 std::string_view query, std::string_view body) {
    return auth_headers(credential, method, path, query, body, utils::now_ms());
}

ApiError map_error_code(std::int32_t code, std::string message) {
    switch (code) {
        case 25245:
        case 40084:
        case 40085: return ApiError::api(code, std::string(kWrongModePrefix) + message);
        // Insufficient margin or balance: futures, spot and unified codes.
        case 40754:
        case 45002:
        case 43012:
        case 25202:
        case 25203: return ApiError::insufficient_margin();
        case 43005:
        case 45118: return ApiError::too_many_orders();
        // The order does not exist (or is no longer open): futures, spot and unified codes.
        case 45057:
        case 43001:
        case 40768:
        case 25204:
        case 22001: return ApiError::order_not_found();
        default: break;
    }
    // The clientOid is held by an order already sent (futures and spot answer it under codes of
    // their own): that one may be working.
    std::string lower = message;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("duplicate clientoid") != std::string::npos) return ApiError::duplicate_order(code, std::move(message));
    return ApiError::api(code, std::move(message));
}

}  // namespace corvanite::bitget
