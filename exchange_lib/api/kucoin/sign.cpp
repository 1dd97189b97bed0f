#include "exchange_lib/api/kucoin/sign.hpp"

#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/keys.hpp"
#include "exchange_lib/utils/clock.hpp"

#ifndef CORVANITE_KUCOIN_PARTNER_KEY_SPOT
#define CORVANITE_KUCOIN_PARTNER_KEY_SPOT ""
#endif
#ifndef CORVANITE_KUCOIN_PARTNER_KEY_FUTURES
#define CORVANITE_KUCOIN_PARTNER_KEY_FUTURES ""
#endif

namespace corvanite::kucoin {

namespace {

std::string hmac_base64(std::string_view key, std::string_view message) {
    const auto mac = credential::hmac_sha256(key, message);
    return encoding::base64_encode(encoding::Bytes(mac.data(), mac.size()));
}

}  // namespace

PartnerKeys build_partner_keys() {
    return PartnerKeys{CORVANITE_KUCOIN_PARTNER_KEY_SPOT, CORVANITE_KUCOIN_PARTNER_KEY_FUTURES};
}

std::string sign(const credential::KucoinCredential& credential, std::int64_t timestamp_ms, std::string_view method,
                 std::string_view payload) {
    std::string prehash = std::to_string(timestamp_ms);
    prehash.reserve(prehash.size() + method.size() + payload.size());
    prehash.append(method).append(payload);
    return hmac_base64(credential.api_secret, prehash);
}

std::string partner_sign(std::string_view partner_key, std::int64_t timestamp_ms, std::string_view broker,
                         std::string_view api_key) {
    std::string prehash = std::to_string(timestamp_ms);
    prehash.append(broker).append(api_key);
    return hmac_base64(partner_key, prehash);
}

ApiResult<std::vector<net::Header>> auth_headers(const credential::KucoinCredential& credential,
                                                 std::string_view method, std::string_view payload, bool spot,
                                                 std::int64_t timestamp_ms, const PartnerKeys& partners) {
    const bool v1 = credential.key_version == "1";
    std::string ts = std::to_string(timestamp_ms);
    std::string passphrase = credential::kucoin_sign_passphrase(credential);
    const std::string_view partner_key = spot ? partners.spot : partners.futures;
    const std::string_view broker = spot ? kSpotBroker : kFuturesBroker;

    std::vector<net::Header> headers;
    headers.reserve(10);
    auto add = [&headers](std::string_view name, std::string value) {
        if (!net::header_value_ok(value)) return false;
        headers.push_back({std::string(name), std::move(value)});
        return true;
    };
    const auto bad = [] { return tl::unexpected(ApiError::parse("invalid KuCoin header value")); };
    if (!add("KC-API-KEY", credential.api_key)) return bad();
    if (!add("KC-API-SIGN", sign(credential, timestamp_ms, method, payload))) return bad();
    if (!add("KC-API-TIMESTAMP", ts)) return bad();
    if (!add("KC-API-PASSPHRASE", std::move(passphrase))) return bad();
    if (!v1 && !add("KC-API-KEY-VERSION", credential.key_version)) return bad();
    headers.push_back({"Content-Type", "application/json"});
    if (!partner_key.empty()) {
        if (!add("KC-API-PARTNER", std::string(broker))) return bad();
        if (!add("KC-API-PARTNER-SIGN", partner_sign(partner_key, timestamp_ms, broker, credential.api_key))) {
            return bad();
        }
        if (!add("KC-BROKER-NAME", std::string(broker))) return bad();
        headers.push_back({"KC-API-PARTNER-VERIFY", "true"});
    }
    return headers;
}

ApiResult<std::vector<net::Header>> auth_headers(const credential::KucoinCredential& credential,
                                                 std::string_view method, std::string_view payload, bool spot) {
    return auth_headers(credential, method, payload, spot, utils::now_ms(), build_partner_keys());
}

}  // namespace corvanite::kucoin
