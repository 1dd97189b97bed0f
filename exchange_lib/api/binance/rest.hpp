#pragma once
// Binance REST clients and the one sender every Binance REST call goes through.
//
//     auto client = binance::futures::BinanceFuturesClient::create(ex, credential);
//     auto body = co_await binance::send_request(client, "GET", "/fapi/v1/openOrders",
//                                                {{"timestamp", now}, {"recvWindow", "3000"}},
//                                                binance::Auth::Signed);
//
// The sender never retries: a failed call is reported once as an ApiError and the caller
// applies its own rule.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/api/binance/errors.hpp"
#include "exchange_lib/api/binance/sign.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/credential.hpp"

namespace corvanite::binance {

// The time limit of one REST call, connect to last body byte.
inline constexpr std::chrono::milliseconds kRequestTimeout{60000};

// The fields every Binance client record has. Plain values, copied freely: copies share the
// HTTP client (and its connection pool) and the signer; nothing changes after construction.
struct RestClient {
    // Absent: every request goes out unsigned and without the API-key header.
    std::optional<credential::BinanceCredential> credential;
    // "https://" and the host, without a trailing slash.
    std::string base_url;
    net::HttpClient http;
    // Present exactly when `credential` is: the same key, prepared for signing.
    std::optional<Signer> signer;
    // Whether its requests may go out while the host is held: a copy made for a stopping
    // executor's cancel or reduce-only order.
    api::host_backoff::Pass pass = api::host_backoff::Pass::None;

    RestClient(std::optional<credential::BinanceCredential> credential, std::string base_url, net::HttpClient http);
};

namespace futures {
struct BinanceFuturesClient : RestClient {
    using RestClient::RestClient;
    // Live USD-M futures host.
    static BinanceFuturesClient create(const boost::asio::any_io_executor& ex,
                                       std::optional<credential::BinanceCredential> credential);
    // USD-M futures market-maker host.
    static BinanceFuturesClient create_market_maker(const boost::asio::any_io_executor& ex,
                                                    credential::BinanceCredential credential);
    // USD-M futures testnet host.
    static BinanceFuturesClient create_testnet(const boost::asio::any_io_executor& ex,
                                               std::optional<credential::BinanceCredential> credential);
};
}  // namespace futures

namespace spot {
struct BinanceSpotClient : RestClient {
    using RestClient::RestClient;
    static BinanceSpotClient create(const boost::asio::any_io_executor& ex,
                                    std::optional<credential::BinanceCredential> credential);
    static BinanceSpotClient create_testnet(const boost::asio::any_io_executor& ex,
                                            std::optional<credential::BinanceCredential> credential);
    // True exactly when base_url is, character for character, the spot testnet base URL.
    bool is_testnet() const;
};
}  // namespace spot

namespace portfolio {
struct BinancePortfolioClient : RestClient {
    using RestClient::RestClient;
    static BinancePortfolioClient create(const boost::asio::any_io_executor& ex,
                                         credential::BinanceCredential credential);
};
}  // namespace portfolio

using futures::BinanceFuturesClient;
using portfolio::BinancePortfolioClient;
using spot::BinanceSpotClient;

// Base URLs of the host roles, from the endpoints table (read when called).
std::string futures_base_url();
std::string futures_market_maker_base_url();
std::string futures_testnet_base_url();
std::string spot_base_url();
std::string spot_testnet_base_url();
std::string portfolio_base_url();

// Whether a call passes the client's credential (signature and API-key header) or not.
enum class Auth : std::uint8_t { Unsigned, Signed };

// One complete request: the query built from `params` in order and, with a signer, signed
// ("&signature=..." appended, also to an empty query); the URL is base_url, path, "?" and the
// query, all parameters in the URL whatever the method, no body; the API key travels in
// X-MBX-APIKEY. `method` must be exactly "GET", "PUT", "POST" or "DELETE", else Network
// "unsupported method: <method>" and nothing is sent. Gives the body of a 2xx answer or the
// error (see read_response in errors.hpp). Error texts never hold the signature.
boost::asio::awaitable<ApiResult<std::string>> send_request(net::HttpClient http, std::string base_url,
                                                            std::string method, std::string path, Params params,
                                                            std::optional<Signer> signer,
                                                            api::host_backoff::Pass pass = api::host_backoff::Pass::None);

// send_request, then the body read as JSON; a body that is not JSON gives
// Parse "<reader error>: <body>".
boost::asio::awaitable<ApiResult<boost::json::value>> request_json(net::HttpClient http, std::string base_url,
                                                                   std::string method, std::string path,
                                                                   Params params, std::optional<Signer> signer,
                                                                   api::host_backoff::Pass pass = api::host_backoff::Pass::None);

// The same on a client's host; Auth::Signed passes the client's signer (when it has one).
boost::asio::awaitable<ApiResult<std::string>> send_request(const RestClient& client, std::string method,
                                                            std::string path, Params params, Auth auth);
boost::asio::awaitable<ApiResult<boost::json::value>> request_json(const RestClient& client, std::string method,
                                                                   std::string path, Params params, Auth auth);

// The decimal text of utils::now_ms, for the `timestamp` parameter.
std::string timestamp_now();

}  // namespace corvanite::binance
