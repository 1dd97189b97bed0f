#include "exchange_lib/api/bybit/sign.hpp"

#include <charconv>

#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/keys.hpp"

namespace corvanite::bybit {

namespace {

std::string decimal(std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string hmac_hex(std::string_view secret, std::string_view text) {
    const auto mac = credential::hmac_sha256(secret, text);
    return encoding::hex_encode(encoding::Bytes(mac.data(), mac.size()));
}

}  // namespace

std::string sign(const credential::BybitCredential& credential, std::int64_t timestamp_ms,
                 std::string_view recv_window, std::string_view payload) {
    std::string text = decimal(timestamp_ms);
    text.reserve(text.size() + credential.api_key.size() + recv_window.size() + payload.size());
    text.append(credential.api_key).append(recv_window).append(payload);
    return hmac_hex(credential.api_secret, text);
}

ApiResult<std::vector<net::Header>> auth_headers(const credential::BybitCredential& credential,
                                                 std::string_view payload, std::int64_t timestamp_ms) {
    std::string ts = decimal(timestamp_ms);
    std::string signature = sign(credential, timestamp_ms, kRecvWindow, payload);
    for (std::string_view v : {std::string_view(credential.api_key), std::string_view(signature),
                               std::string_view(ts)}) {
        if (!net::header_value_ok(v)) return tl::unexpected(ApiError::parse("invalid Bybit header value"));
    }
    std::vector<net::Header> headers;
    headers.reserve(7);
    headers.push_back({"X-BAPI-API-KEY", credential.api_key});
    headers.push_back({"X-BAPI-SIGN", std::move(signature)});
    headers.push_back({"X-BAPI-TIMESTAMP", std::move(ts)});
    headers.push_back({"X-BAPI-RECV-WINDOW", std::string(kRecvWindow)});
    headers.push_back({"X-BAPI-SIGN-TYPE", std::string(kSignType)});
    headers.push_back({"content-type", "application/json"});
    return headers;
}

std::string sign_realtime(const credential::BybitCredential& credential, std::int64_t expires_ms) {
    std::string text = "GET/realtime";
    text.append(decimal(expires_ms));
    return hmac_hex(credential.api_secret, text);
}

}  // namespace corvanite::bybit
