#pragma once
// Bybit v5 REST clients and the one sender every Bybit REST call goes through.
//
//     auto client = bybit::BybitClient::create(ex, credential);
//     auto result = co_await bybit::send_request(client.http, client.base_url, "GET", "/v5/account/info",
//                                                {}, std::nullopt, client.credential_ptr());
//
// The sender never retries and keeps no state: a failed call is one ApiError.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/bybit/errors.hpp"
#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/credential.hpp"

namespace corvanite::bybit {

// The time limit of one REST call, connect to last body byte.
inline constexpr std::chrono::milliseconds kRequestTimeout{30000};

// One query parameter. Values are percent-encoded outside the unreserved set, except a
// `verbatim` one (a page cursor already checked by api::cursor_is_safe), which goes out and
// is signed byte for byte as the venue gave it.
struct Param {
    std::string key;
    std::string value;
    bool verbatim = false;

    friend bool operator==(const Param&, const Param&) = default;
};
using Params = std::vector<Param>;

// "k=v&k=v" in list order; empty for an empty list.
std::string build_query(const Params& params);

// The fields of both client records. Copies share the HTTP client and its connection pool;
// nothing changes after construction.
struct RestClient {
    std::string base_url;  // scheme and host, no trailing slash
    std::optional<credential::BybitCredential> creds;
    net::HttpClient http;

    const credential::BybitCredential* credential_ptr() const { return creds ? &*creds : nullptr; }
};

// USDT- and USDC-settled linear perpetuals.
struct BybitClient : RestClient {
    static BybitClient create(const boost::asio::any_io_executor& ex, std::optional<credential::BybitCredential> creds);
    static BybitClient create_testnet(const boost::asio::any_io_executor& ex,
                                      std::optional<credential::BybitCredential> creds);
};

struct BybitSpotClient : RestClient {
    static BybitSpotClient create(const boost::asio::any_io_executor& ex,
                                  std::optional<credential::BybitCredential> creds);
    static BybitSpotClient create_testnet(const boost::asio::any_io_executor& ex,
                                          std::optional<credential::BybitCredential> creds);
};

// Live and testnet REST hosts from the endpoints table.
std::string rest_base_url(bool testnet);

// One request. URL: base, path and, for a non-empty query, "?" and the query. The payload
// signed is the body for POST and PUT (empty when none), the query for every other method.
// With a credential the X-BAPI-* headers go with it, without one only content-type; accept
// is always added. `method` must be exactly GET, PUT, POST or DELETE, else Network
// "unsupported method: <method>" and nothing is sent (a header failure is reported first).
// Gives the envelope's `result` or the error (read_response). `pass`: whether it may go out
// while the host is held (a stopping executor's cancel).
boost::asio::awaitable<ApiResult<boost::json::value>> send_request(
    net::HttpClient http, std::string base_url, std::string method, std::string path, Params query,
    std::optional<std::string> body, const credential::BybitCredential* creds,
    api::host_backoff::Pass pass = api::host_backoff::Pass::None);

// The same on a client's host, signed with its credential when `signed_call` and it has one.
boost::asio::awaitable<ApiResult<boost::json::value>> send_request(const RestClient& client, std::string method,
                                                                   std::string path, Params query,
                                                                   std::optional<std::string> body, bool signed_call);

// send_request keeping the answer's time (read_answer).
boost::asio::awaitable<ApiResult<Answer>> send_request_timed(const RestClient& client, std::string method,
                                                            std::string path, Params query,
                                                            std::optional<std::string> body, bool signed_call);

}  // namespace corvanite::bybit
