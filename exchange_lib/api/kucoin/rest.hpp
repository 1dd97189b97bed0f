#pragma once
// The KuCoin REST client (spot and futures) and the one sender every KuCoin REST call goes
// through.
//
//     auto client = kucoin::KucoinClient::new_futures(ex, credential);
//     auto data = co_await kucoin::send_request(client, "GET", "/api/v1/positions", {}, std::nullopt, true);
//
// The sender never retries and keeps no state: a failed call is one ApiError.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/api/kucoin/sign.hpp"
#include "exchange_lib/api/query.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/credential.hpp"

namespace corvanite::kucoin {

inline constexpr std::chrono::milliseconds kRequestTimeout{30000};

// The useful part of a stream-token ("bullet") reply.
struct KucoinBulletToken {
    std::string token;
    std::string endpoint;  // WebSocket URL of the first instance server
    std::uint64_t ping_interval_ms = 18000;
};

// Copies share the HTTP client and so its connection pool.
struct KucoinClient {
    std::string base_url;  // scheme and host, no trailing slash
    std::optional<credential::KucoinCredential> credentials;
    net::HttpClient http;

    static KucoinClient new_spot(const boost::asio::any_io_executor& ex,
                                 std::optional<credential::KucoinCredential> creds);
    static KucoinClient new_futures(const boost::asio::any_io_executor& ex,
                                    std::optional<credential::KucoinCredential> creds);
    static KucoinClient new_futures_sandbox(const boost::asio::any_io_executor& ex,
                                            std::optional<credential::KucoinCredential> creds);
    static KucoinClient with_base_url(const boost::asio::any_io_executor& ex, std::string base_url,
                                      std::optional<credential::KucoinCredential> creds);

    // Stream tokens: public (never signed) and private (signed with the client's credential).
    boost::asio::awaitable<ApiResult<KucoinBulletToken>> bullet_public() const;
    boost::asio::awaitable<ApiResult<KucoinBulletToken>> bullet_private() const;

    const credential::KucoinCredential* credential_ptr() const { return credentials ? &*credentials : nullptr; }
    // The broker attribution is chosen by this test alone.
    bool is_futures() const { return is_futures_url(base_url); }
    static bool is_futures_url(std::string_view url) { return url.find("futures") != std::string_view::npos; }
};

// The `data` of a bullet reply: Parse "bullet: missing token", "bullet: empty instanceServers"
// or "bullet: missing endpoint"; a pingInterval that is not a non-negative integer, or below
// 1000 ms, gives 18000.
ApiResult<KucoinBulletToken> get_bullet_token(const boost::json::value& data);

// A stream URL from a token reply must be wss://, since it carries the token. A REST base that
// is plain http:// (a loopback fake) may hand out ws://. The error names the endpoint.
std::optional<ApiError> stream_endpoint_refusal(std::string_view endpoint, std::string_view rest_base_url);

std::string spot_rest_base_url();
std::string futures_rest_base_url();

// 100004 OrderNotFound; 200005 and the venue's other insufficient-balance codes
// InsufficientMargin; 300001 TooManyOrders; 300011/300012 PostOnlyRejected; 400100
// OrderNotFound when the message names a missing or uncancellable order; anything else Api.
ApiError map_error_code(std::int32_t code, std::string msg);

// An answer's `data` (null when absent) when `code` is the string "200000", else its error.
// 429 is RateLimited without a hint and the body is not read.
ApiResult<boost::json::value> read_response(net::HttpResult result);

// One request. The query is appended to `path` after "?" when there are params. POST and PUT
// sign path + body, every other method path + query. Unsigned requests carry Content-Type
// only; both carry Accept. `method` must be exactly GET, PUT, POST or DELETE, else Network
// "unsupported method: <method>" and nothing is sent (a header failure is reported first).
boost::asio::awaitable<ApiResult<boost::json::value>> send_request(net::HttpClient http, std::string base_url,
                                                                   std::string method, std::string path,
                                                                   api::QueryParams params,
                                                                   std::optional<std::string> body,
                                                                   const credential::KucoinCredential* creds,
                                                                   api::host_backoff::Pass pass = api::host_backoff::Pass::None);

// The same on a client: signed with its credential when `signed_call`.
boost::asio::awaitable<ApiResult<boost::json::value>> send_request(const KucoinClient& client, std::string method,
                                                                   std::string path, api::QueryParams params,
                                                                   std::optional<std::string> body, bool signed_call);

}  // namespace corvanite::kucoin
