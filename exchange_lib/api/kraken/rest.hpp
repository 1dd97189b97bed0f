#pragma once
// The Kraken Futures REST client and the one sender every Kraken Futures REST call goes
// through.
//
//     auto client = kraken::KrakenFuturesClient::create(ex, credential);   // create_demo: demo host
//     if (!client) ...;                                                    // a secret that is not Base64
//     auto doc = co_await kraken::send_request(*client, "POST", "/api/v3/sendorder", params, true);
//
// Every parameter travels in the URL's query, for POST as well (empty body, no content type).
// A signed request holds the process-wide signing lock from drawing its nonce until its answer
// has come, so the venue sees signed requests in nonce order. Nothing is retried or logged.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/api/kraken/sign.hpp"
#include "exchange_lib/api/query.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/credential.hpp"

namespace corvanite::kraken {

using primitives::ApiError;
using primitives::ApiResult;

inline constexpr std::chrono::milliseconds kRequestTimeout{30000};

// One per adapter, warm-up or check run; copies share the HTTP client and the signing key.
struct KrakenFuturesClient {
    std::string base_url;            // scheme and host, no trailing slash
    std::optional<SigningKey> key;   // absent: every request goes out unsigned
    net::HttpClient http;

    // The credential's secret is decoded here: an undecodable one fails the build with an
    // error naming the field ("api_secret: not valid Base64").
    static tl::expected<KrakenFuturesClient, std::string> create(const boost::asio::any_io_executor& ex,
                                                                 std::optional<credential::KrakenCredential> credential);
    static tl::expected<KrakenFuturesClient, std::string> create_demo(
        const boost::asio::any_io_executor& ex, std::optional<credential::KrakenCredential> credential);

    const SigningKey* key_ptr() const { return key ? &*key : nullptr; }
};

std::string futures_rest_base_url(bool demo);

// key=value pairs joined by "&" in list order; bytes outside the unreserved set are
// percent-encoded, so the text signed is the text sent.
std::string build_query(const api::QueryParams& params);

// One request to base_url + "/derivatives" + path (+ "?" + query). Signed when `key` is given:
// APIKey, Authent (over query + nonce + path, the path without "/derivatives") and Nonce.
// `method` must be exactly "GET" or "POST". Gives the whole reply document or the error.
boost::asio::awaitable<ApiResult<boost::json::value>> send_request(net::HttpClient http, std::string base_url,
                                                                   std::string method, std::string path,
                                                                   api::QueryParams params, const SigningKey* key);
// The same on a client, signed with its key when `signed_call` and it has one.
boost::asio::awaitable<ApiResult<boost::json::value>> send_request(const KrakenFuturesClient& client,
                                                                   std::string method, std::string path,
                                                                   api::QueryParams params, bool signed_call);
// The same with the query text already encoded (an order's, written in place); it is signed
// and sent as given.
boost::asio::awaitable<ApiResult<boost::json::value>> send_query_request(const KrakenFuturesClient& client,
                                                                         std::string_view method,
                                                                         std::string_view path, std::string query,
                                                                         bool signed_call,
                                                                         api::host_backoff::Pass pass = api::host_backoff::Pass::None);

// An unsigned GET of a complete URL (the chart requests), ending in the same reply check.
boost::asio::awaitable<ApiResult<boost::json::value>> send_public_request(net::HttpClient http, std::string url);

// The reply check of every futures answer: 429 RateLimited (body unread), an unreadable or
// non-JSON body Parse, a 2xx answer whose "result" is not "error" the whole document, anything
// else `map_error`.
ApiResult<boost::json::value> read_reply(const net::HttpResponse& response);

// The venue's error text ("error", else "errors"[0]."message", else "errors"[0], else the body)
// through Kraken's error table; unknown texts are Api with the HTTP status as code.
ApiError map_error(int status, const boost::json::value& doc, std::string_view body);

// "1m" 60000 … "1w" 604800000; anything else Parse "unsupported interval: <text>".
ApiResult<std::int64_t> interval_ms(std::string_view interval);

// Test hooks: whether the process-wide futures signing lock is held now; how many calls wait for it.
bool signing_lock_held();
std::size_t signing_lock_waiting();

}  // namespace corvanite::kraken
