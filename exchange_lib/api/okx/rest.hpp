#pragma once
// The OKX v5 REST client and the one sender every OKX REST call goes through.
//
//     auto client = okx::OkxClient::create(ex, credential);           // create_demo: demo trading
//     auto env = co_await okx::send_request(client, "GET", "/api/v5/account/balance", {}, std::nullopt, true);
//
// The sender never retries and keeps no state: a failed call is one ApiError.
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/api/okx/errors.hpp"
#include "exchange_lib/api/query.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/credential.hpp"

namespace corvanite::okx {

inline constexpr std::chrono::milliseconds kRequestTimeout{60000};

// One per adapter, warm-up or check run; copies share the HTTP client. The demo client talks
// to the same host and only adds "x-simulated-trading: 1".
struct OkxClient {
    std::string base_url;  // scheme and host, no trailing slash
    std::optional<credential::OkxCredential> credentials;
    net::HttpClient http;
    bool simulated = false;

    static OkxClient create(const boost::asio::any_io_executor& ex, std::optional<credential::OkxCredential> creds);
    static OkxClient create_demo(const boost::asio::any_io_executor& ex,
                                 std::optional<credential::OkxCredential> creds);

    const credential::OkxCredential* credential_ptr() const { return credentials ? &*credentials : nullptr; }
};

std::string rest_base_url();

// One request. The request path is `path`, plus "?" and the query when there are params; that
// path, query included, is what gets signed. Content-Type application/json always; the demo
// header when `simulated` (never signed); the OK-ACCESS headers with a credential. `method`
// must be exactly GET, POST or DELETE, else Network "unsupported method: <method>" and nothing
// is sent (a header failure is reported first). Gives the whole envelope or the error.
boost::asio::awaitable<ApiResult<boost::json::value>> send_request(net::HttpClient http, std::string base_url,
                                                                   const credential::OkxCredential* creds,
                                                                   bool simulated, std::string method,
                                                                   std::string path, api::QueryParams params,
                                                                   std::optional<std::string> body);

// An order request on a client, signed, whose outcome the envelope's data[0]."sCode" decides
// (a single cancel refused answers a top-level "code" of "1"): the whole envelope of any
// answer that carries a text "code"; a transport error, 429 or an unreadable body as
// read_response gives them. `pass`: whether it may go out while the host is held (a stopping
// executor's cancel).
boost::asio::awaitable<ApiResult<boost::json::value>> send_order_request(const OkxClient& client, std::string method,
                                                                         std::string path, std::string body,
                                                                         api::host_backoff::Pass pass);

// The same on a client: signed with its credential when `signed_call`, the demo header when
// `demo_header` and the client is a demo one.
boost::asio::awaitable<ApiResult<boost::json::value>> send_request(const OkxClient& client, std::string path,
                                                                   api::QueryParams params, bool signed_call,
                                                                   bool demo_header);

}  // namespace corvanite::okx
