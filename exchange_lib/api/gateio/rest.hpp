#pragma once
// The Gate.io v4 REST client and the one sender every Gate.io REST call goes through.
//
//     auto client = gateio::GateioClient::new_futures(ex, credential);
//     auto v = co_await gateio::send_request(client, "GET", "/api/v4/futures/usdt/accounts", {}, std::nullopt,
//                                            client.credential_ptr());
//
// Requests are signed with lower-hex HMAC-SHA512 over method, path, query, SHA-512 of the body
// and the timestamp in seconds (KEY, SIGN, Timestamp headers). The sender never retries.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/api/query.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/credential.hpp"

namespace corvanite::gateio {

using primitives::ApiError;
using primitives::ApiResult;
using credential::GateioCredential;

inline constexpr std::chrono::milliseconds kRequestTimeout{30000};

// One per adapter, warm-up or check run; copies share the HTTP client.
struct GateioClient {
    std::string base_url;  // scheme and host, no trailing slash
    std::optional<GateioCredential> credential;
    net::HttpClient http;

    static GateioClient new_spot(const boost::asio::any_io_executor& ex, std::optional<GateioCredential> c);
    static GateioClient new_spot_testnet(const boost::asio::any_io_executor& ex, std::optional<GateioCredential> c);
    static GateioClient new_futures(const boost::asio::any_io_executor& ex, std::optional<GateioCredential> c);
    static GateioClient new_futures_testnet(const boost::asio::any_io_executor& ex, std::optional<GateioCredential> c);

    const GateioCredential* credential_ptr() const { return credential ? &*credential : nullptr; }
};

// "METHOD\npath\nquery\nhex(sha512(body))\ntimestamp".
std::string signature_payload(std::string_view method, std::string_view path, std::string_view query,
                              std::string_view body, std::string_view timestamp);
// 128 lower-case hex digits of HMAC-SHA512 keyed with the secret over signature_payload.
std::string sign(const GateioCredential& credential, std::string_view method, std::string_view path,
                 std::string_view query, std::string_view body, std::string_view timestamp);

// The one map of Gate.io error labels (REST answers and order-entry replies alike).
ApiError map_error_label(std::int32_t code, std::string_view label, std::string message);

// The back-off hint of a 429: Retry-After in whole seconds, else the venue's reset
// timestamp header (X-Gate-RateLimit-Reset-Timestamp, epoch ms) less `now_ms`; clamped to
// five minutes, a negative or unreadable value gives none.
std::optional<std::int64_t> rate_limit_hint(const net::HttpResponse& response, std::int64_t now_ms);

// One exchange judged: transport, 429, JSON body, then the status (2xx: the value; other:
// the label map with "label" and "message"/"detail" or the whole body).
ApiResult<boost::json::value> read_response(net::HttpResult result, std::int64_t now_ms);

// One request. `credential` null: unsigned. A header value with a control byte gives Parse
// "invalid KEY header" (SIGN, Timestamp) and nothing is sent; a method other than GET, PUT,
// POST, DELETE gives Network "unsupported method: <m>". `pass`: whether the request may go out
// while the host is held (a stopping executor's cancel).
boost::asio::awaitable<ApiResult<boost::json::value>> send_request(
    const GateioClient& client, std::string method, std::string path, api::QueryParams params,
    std::optional<std::string> body, const GateioCredential* credential,
    api::host_backoff::Pass pass = api::host_backoff::Pass::None);

// GET, signed with the client's credential when `signed_call`.
boost::asio::awaitable<ApiResult<boost::json::value>> get(const GateioClient& client, std::string path,
                                                          api::QueryParams params, bool signed_call);

}  // namespace corvanite::gateio
