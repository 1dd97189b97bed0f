#pragma once
// Aster's three REST clients and their senders: the v3 futures and the spot client sign with
// an agent wallet key (EIP-712 over the query text), the v1 futures client with an API key and
// HMAC secret in Binance's manner. Each call is one request without retry.
//
//     auto c = aster::AsterClient::create(ex, credential, /*testnet=*/false);
//     auto body = co_await aster::client::signed_request(c, "GET", "/fapi/v3/account", {});
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/api/binance/sign.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/credential.hpp"

namespace corvanite::aster {

using binance::Param;
using binance::Params;
using primitives::ApiError;
using primitives::ApiResult;

inline constexpr std::chrono::milliseconds kRequestTimeout{60000};

// Scheme and host of each REST API, no trailing slash; read from the endpoints table per call.
std::string futures_base_url(bool testnet);
std::string spot_base_url(bool testnet);
// Market and user stream hosts ("wss://..."), futures or spot.
std::string stream_base_url(bool spot, bool testnet);

// v3 futures: wallet-signed.
struct AsterClient {
    std::optional<credential::AsterCredential> credential;
    net::HttpClient http;
    bool testnet = false;

    static AsterClient create(const boost::asio::any_io_executor& ex,
                              std::optional<credential::AsterCredential> credential, bool testnet);
    std::string base_url() const { return futures_base_url(testnet); }
};

// Spot: wallet-signed like v3.
struct AsterSpotClient {
    std::optional<credential::AsterCredential> credential;
    net::HttpClient http;
    bool testnet = false;

    static AsterSpotClient create(const boost::asio::any_io_executor& ex,
                                  std::optional<credential::AsterCredential> credential, bool testnet);
    std::string base_url() const { return spot_base_url(testnet); }
};

// v1 futures: API key and HMAC-SHA256 secret.
struct AsterV1Client {
    std::optional<credential::AsterV1Credential> credential;
    net::HttpClient http;
    bool testnet = false;
    // Present exactly when `credential` is; the HMAC key schedule is prepared once.
    std::optional<binance::Signer> signer;

    static AsterV1Client create(const boost::asio::any_io_executor& ex,
                                std::optional<credential::AsterV1Credential> credential, bool testnet);
    std::string base_url() const { return futures_base_url(testnet); }
};

// The client of one exchange entry, in tag order V1, V3, Spot.
using AsterClientKind = std::variant<AsterV1Client, AsterClient, AsterSpotClient>;

enum class ClientTag : std::uint8_t { V1 = 0, V3 = 1, Spot = 2 };
inline ClientTag tag_of(const AsterClientKind& kind) { return static_cast<ClientTag>(kind.index()); }

// "aster-perp-v1" is V1, another name ending in "spot" Spot, anything else V3.
ClientTag tag_for_entry(std::string_view entry_name);

// key=value joined by "&" in order; values outside the unreserved set are percent-encoded, so
// the text signed is the text sent.
std::string build_query(const Params& params);

namespace client {

// -2019 InsufficientMargin; -2013, -2011 OrderNotFound; -1015 TooManyOrders; -1003
// RateLimited; -4116 DuplicateOrder; anything else Api with the code and message, the codes
// -1000, -1001, -1006, -1007 and -1008 marked as a server failure.
ApiError map_error_code(std::int32_t code, std::string msg);

// Microseconds since the epoch, strictly increasing across the process: max(now, last + 1).
std::uint64_t nonce_us();
// The same step with a given clock reading (tests).
std::uint64_t nonce_after(std::uint64_t now_us);

// One request without a body. Only GET, PUT, POST and DELETE are sent; anything else is
// Network "unsupported method: <m>". 418/429 are RateLimited (Retry-After in seconds), another
// non-2xx status is the body's code through map_error_code, a body that is not JSON Parse.
boost::asio::awaitable<ApiResult<boost::json::value>> send(std::string method, std::string url,
                                                           net::HttpClient http);

boost::asio::awaitable<ApiResult<boost::json::value>> public_request(const AsterClient& c, std::string method,
                                                                     std::string path, Params params);
// Needs the wallet credential, else Api{0, "aster credential required for signed request"}
// and nothing is sent.
boost::asio::awaitable<ApiResult<boost::json::value>> signed_request(const AsterClient& c, std::string method,
                                                                     std::string path, Params params);
// The same with the caller's query text already encoded (an order's, written in place).
boost::asio::awaitable<ApiResult<boost::json::value>> signed_query_request(const AsterClient& c, std::string method,
                                                                           std::string path, std::string query,
                                                                           api::host_backoff::Pass pass = api::host_backoff::Pass::None);

}  // namespace client

namespace client_spot {
boost::asio::awaitable<ApiResult<boost::json::value>> public_request(const AsterSpotClient& c, std::string method,
                                                                     std::string path, Params params);
boost::asio::awaitable<ApiResult<boost::json::value>> signed_request(const AsterSpotClient& c, std::string method,
                                                                     std::string path, Params params);
boost::asio::awaitable<ApiResult<boost::json::value>> signed_query_request(const AsterSpotClient& c,
                                                                           std::string method, std::string path,
                                                                           std::string query,
                                                                           api::host_backoff::Pass pass = api::host_backoff::Pass::None);
}  // namespace client_spot

namespace client_v1 {

// As client::send, with "X-MBX-APIKEY" when a key is given.
boost::asio::awaitable<ApiResult<boost::json::value>> send(std::optional<std::string> api_key, std::string method,
                                                           std::string url, net::HttpClient http);
boost::asio::awaitable<ApiResult<boost::json::value>> public_request(const AsterV1Client& c, std::string method,
                                                                     std::string path, Params params);
// params, then recvWindow=5000&timestamp=<ms>&signature=<64 hex>; needs the key pair, else
// Api{0, "aster v1 credential required for signed request"} and nothing is sent.
boost::asio::awaitable<ApiResult<boost::json::value>> signed_request(const AsterV1Client& c, std::string method,
                                                                     std::string path, Params params);
boost::asio::awaitable<ApiResult<boost::json::value>> signed_query_request(const AsterV1Client& c, std::string method,
                                                                           std::string path, std::string query,
                                                                           api::host_backoff::Pass pass = api::host_backoff::Pass::None);

}  // namespace client_v1

}  // namespace corvanite::aster
