#include "exchange_lib/api/okx/sign.hpp"

#include <cstdio>
#include <ctime>

#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/keys.hpp"

namespace corvanite::okx {

std::string iso_timestamp(std::int64_t epoch_ms) {
    const std::time_t secs = static_cast<std::time_t>(epoch_ms / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                static_cast<int>(epoch_ms % 1000));
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string sign(std::string_view api_secret, std::string_view prehash) {
    const auto mac = credential::hmac_sha256(api_secret, prehash);
    return encoding::base64_encode(encoding::Bytes(mac.data(), mac.size()));
}

ApiResult<std::vector<net::Header>> auth_headers(const credential::OkxCredential& credential, std::string_view method,
                                                 std::string_view request_path, std::string_view body,
                                                 std::int64_t now_ms) {
    std::string ts = iso_timestamp(now_ms);
    std::string prehash;
    prehash.reserve(ts.size() + method.size() + request_path.size() + body.size());
    prehash.append(ts).append(method).append(request_path).append(body);
    std::string signature = sign(credential.api_secret, prehash);
    if (!net::header_value_ok(credential.api_key)) return tl::unexpected(ApiError::parse("invalid API key for header"));
    if (!net::header_value_ok(signature)) return tl::unexpected(ApiError::parse("invalid signature for header"));
    if (!net::header_value_ok(ts)) return tl::unexpected(ApiError::parse("invalid timestamp for header"));
    if (!net::header_value_ok(credential.passphrase)) return tl::unexpected(ApiError::parse("invalid passphrase for header"));
    std::vector<net::Header> headers;
    headers.reserve(6);
    headers.push_back({"OK-ACCESS-KEY", credential.api_key});
    headers.push_back({"OK-ACCESS-SIGN", std::move(signature)});
    headers.push_back({"OK-ACCESS-TIMESTAMP", std::move(ts)});
    headers.push_back({"OK-ACCESS-PASSPHRASE", credential.passphrase});
    return headers;
}

std::string sign_login(const credential::OkxCredential& credential, std::int64_t epoch_s) {
    std::string prehash = std::to_string(epoch_s);
    prehash.append("GET/users/self/verify");
    return sign(credential.api_secret, prehash);
}

}  // namespace corvanite::okx
