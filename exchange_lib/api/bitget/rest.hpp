#pragma once
// The Bitget REST clients and the one sender every Bitget REST call goes through.
//
//     auto client = bitget::BitgetClient::with_mode(ex, credential, BitgetAccountMode::Uta);
//     auto data = co_await bitget::send_request(client, "GET", "/api/v3/account/settings", {}, std::nullopt);
//
// The sender never retries and keeps no state; it completes with the envelope's "data" (JSON
// null when there is none) or one ApiError.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/api/bitget/sign.hpp"
#include "exchange_lib/api/query.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/credential.hpp"

namespace corvanite::bitget {

using primitives::BitgetAccountMode;

inline constexpr std::chrono::milliseconds kRequestTimeout{30000};

std::string rest_base_url();

// Futures (USDT- and USDC-margined perpetuals). Copies share the HTTP client. The account
// mode picks the v2 (Classic) or v3 (Uta) paths of every call.
struct BitgetClient {
    std::string base_url;  // scheme and host, no trailing slash
    std::optional<credential::BitgetCredential> credentials;
    net::HttpClient http;
    BitgetAccountMode mode = BitgetAccountMode::Classic;

    static BitgetClient create(const boost::asio::any_io_executor& ex,
                               std::optional<credential::BitgetCredential> creds);
    static BitgetClient with_mode(const boost::asio::any_io_executor& ex,
                                  std::optional<credential::BitgetCredential> creds, BitgetAccountMode mode);

    const credential::BitgetCredential* credential_ptr() const { return credentials ? &*credentials : nullptr; }
};

// Spot: the same layout.
struct BitgetSpotClient : BitgetClient {
    static BitgetSpotClient create(const boost::asio::any_io_executor& ex,
                                   std::optional<credential::BitgetCredential> creds);
    static BitgetSpotClient with_mode(const boost::asio::any_io_executor& ex,
                                      std::optional<credential::BitgetCredential> creds, BitgetAccountMode mode);
};

// The outcome of one exchange: 429 RateLimited (no hint, body unread); otherwise, whatever the
// status, the body as JSON (Parse "<reader error>: <body>"), then "code": "00000" gives "data"
// (null when absent), any other code map_error_code(code read as int32 or 0,
// "bitget <code>: <msg or the whole body>").
ApiResult<boost::json::value> read_response(net::HttpResult result);

// Whether a request waits out its host's back-off (refused at once while the host is held):
// every request does but a stopping executor's cancels and reduce-only orders.
using HostHold = api::host_backoff::Pass;

// One request. `query` pairs are joined in order ("?" only when there are any) and the same
// text is signed; a credential signs, none sends "Content-Type" alone. Method exactly GET, POST
// or DELETE, else Network "unsupported method: <m>" and nothing is sent. A host held by a
// back-off is not asked unless `hold` lets it pass; every rate-limit answer holds the host.
boost::asio::awaitable<ApiResult<boost::json::value>> send_request(net::HttpClient http, std::string base_url,
                                                                   const credential::BitgetCredential* creds,
                                                                   std::string method, std::string path,
                                                                   api::QueryParams query,
                                                                   std::optional<std::string> body,
                                                                   HostHold hold = HostHold::None);

// The same on a client, signed with its credential when it holds one and `signed_call`.
boost::asio::awaitable<ApiResult<boost::json::value>> send_request(const BitgetClient& client, std::string method,
                                                                   std::string path, api::QueryParams query,
                                                                   std::optional<std::string> body,
                                                                   bool signed_call = true,
                                                                   HostHold hold = HostHold::None);

}  // namespace corvanite::bitget
