#pragma once
// The Orderly REST client and the one sender every Orderly REST call goes through. Signed
// calls carry orderly-account-id, orderly-key, orderly-timestamp and orderly-signature: the
// Ed25519 signature (URL-safe Base64, unpadded) of timestamp + METHOD + path?query + body.
//
//     auto client = orderly::OrderlyClient::new_live(ex, credential);
//     auto reply = co_await orderly::send_request(client, "GET", "/v1/client/holding", {}, std::nullopt, true);
//
// The sender never retries and keeps no state: a failed call is one ApiError.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/api/query.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/keys.hpp"

namespace corvanite::orderly {

using primitives::ApiError;
using primitives::ApiResult;

inline constexpr std::chrono::milliseconds kRequestTimeout{60000};

// The credential with its signing key read once; a secret that cannot sign keeps the reason,
// which every signed call then reports before sending.
struct OrderlySigner {
    credential::OrderlyCredential credential;
    tl::expected<credential::Ed25519SigningKey, std::string> key;
    std::string public_key;  // "ed25519:" + Base58, empty when the key is unusable

    static std::shared_ptr<const OrderlySigner> make(credential::OrderlyCredential credential);
};

// Copies share the HTTP client (and so its connection pool) and the signer.
struct OrderlyClient {
    std::string base_url;  // scheme and host, no trailing slash
    std::shared_ptr<const OrderlySigner> signer;
    net::HttpClient http;

    static OrderlyClient new_live(const boost::asio::any_io_executor& ex,
                                  std::optional<credential::OrderlyCredential> creds);
    static OrderlyClient new_testnet(const boost::asio::any_io_executor& ex,
                                     std::optional<credential::OrderlyCredential> creds);
    static OrderlyClient create(const boost::asio::any_io_executor& ex,
                                std::optional<credential::OrderlyCredential> creds, bool testnet);
    static OrderlyClient with_base_url(const boost::asio::any_io_executor& ex, std::string base_url,
                                       std::optional<credential::OrderlyCredential> creds);
};

std::string rest_base_url(bool testnet);

// -1003 RateLimited; -1006 OrderNotFound; -1101 InsufficientMargin; -1007 DuplicateOrder;
// anything else Api.
ApiError map_error_code(std::int64_t code, std::string msg);

// The whole reply when `success` is true. 429 is RateLimited with its Retry-After; a 2xx or 3xx
// reply without a boolean `success` is Parse (outcome unknown); any other reply is mapped by its
// `code` and `message`. An error keeps the HTTP status; a status of 400 or above is an error
// whatever the body says.
ApiResult<boost::json::value> read_response(net::HttpResult result);

// The four signing headers, in that order, for `message` signed at `timestamp_ms`; Parse
// "orderly key: …" when the secret cannot sign.
ApiResult<std::vector<net::Header>> auth_headers(const OrderlySigner& signer, std::int64_t timestamp_ms,
                                                 std::string_view method, std::string_view path_and_query,
                                                 std::string_view body);

// One request. GET and DELETE put `params` in the query; POST and PUT send `body` as JSON.
boost::asio::awaitable<ApiResult<boost::json::value>> send_request(net::HttpClient http, std::string base_url,
                                                                   std::string method, std::string path,
                                                                   api::QueryParams params,
                                                                   std::optional<std::string> body,
                                                                   const OrderlySigner* signer,
                                                                   api::host_backoff::Pass pass = api::host_backoff::Pass::None);

// The same on a client: signed with its credential when `signed_call`; a signed call without a
// credential fails before sending.
boost::asio::awaitable<ApiResult<boost::json::value>> send_request(const OrderlyClient& client, std::string method,
                                                                   std::string path, api::QueryParams params,
                                                                   std::optional<std::string> body, bool signed_call);

}  // namespace corvanite::orderly
