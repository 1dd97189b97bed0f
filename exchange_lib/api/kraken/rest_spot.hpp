#pragma once
// The Kraken spot REST client: public GETs under "/0/public/", signed POSTs under
// "/0/private/", the reply envelope and Kraken's error table. Spot has one host, production
// only: there is no test environment to point it at.
//
//     auto client = kraken::KrakenSpotClient::create(ex, credential);
//     auto doc = co_await kraken::client_spot::private_request(*client, "Balance", {});
//
// Private requests take the process-wide spot signing lock from drawing the nonce until the
// answer has come, so nonces reach Kraken in increasing order. Nothing is retried or logged.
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

struct KrakenSpotClient {
    std::string base_url;
    std::optional<SigningKey> key;  // absent: private requests are refused locally
    net::HttpClient http;

    // The secret is decoded here; an undecodable one fails with "kraken-spot api_secret: ...".
    static tl::expected<KrakenSpotClient, std::string> create(const boost::asio::any_io_executor& ex,
                                                              std::optional<credential::KrakenSpotCredential> credential);
};

std::string spot_rest_base_url();

namespace client_spot {

boost::asio::awaitable<ApiResult<boost::json::value>> public_request(const KrakenSpotClient& client,
                                                                     std::string_view method, api::QueryParams params);
// Without a key: Api 401 "Kraken Spot <method>: missing credential", no lock, no nonce.
// Otherwise the body is "nonce=<n>" then the caller's pairs, signed and sent as is.
boost::asio::awaitable<ApiResult<boost::json::value>> private_request(const KrakenSpotClient& client,
                                                                      std::string_view method,
                                                                      api::QueryParams params);

// The same with the pairs after the nonce already form-encoded (an order's, written in place):
// the body is "nonce=<n>&" and `form`.
boost::asio::awaitable<ApiResult<boost::json::value>> private_form_request(const KrakenSpotClient& client,
                                                                           std::string_view method, std::string form,
                                                                           api::host_backoff::Pass pass = api::host_backoff::Pass::None);

// 429 RateLimited (body unread); an unreadable or non-JSON body Parse; a non-empty "error"
// array or a status outside 2xx `map_error` of the status and the error text.
ApiResult<boost::json::value> parse_envelope(const net::HttpResponse& response);
ApiError map_error(std::int32_t code, std::string_view text);
ApiError map_http_error(const net::HttpError& error);

// Test hooks: whether the process-wide spot signing lock is held now; how many calls wait for it.
bool signing_lock_held();
std::size_t signing_lock_waiting();

}  // namespace client_spot

}  // namespace corvanite::kraken
