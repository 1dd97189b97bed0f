#pragma once
// Deribit's JSON-RPC 2.0 over HTTPS: each call is a GET of "/api/v2/<method>" with its
// parameters form-encoded in the query; private methods carry a bearer token from the
// client-credentials login, kept in a cache every copy of a client shares.
//
//     auto client = deribit::client::new_mainnet(ex, credential);
//     auto result = co_await deribit::call_private(client, "private/get_positions", {{"currency", "USDC"}});
//
// Nothing here retries. The client secret travels in the login's query: every error text
// built from that exchange has it masked, and nothing here logs.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/query.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/runtime/channel.hpp"

namespace corvanite::deribit {

using primitives::ApiError;
using primitives::ApiResult;

inline constexpr std::chrono::milliseconds kRequestTimeout{30000};
// A cached token is used only while more than this is left of it.
inline constexpr std::int64_t kTokenMarginMs = 60000;

// The bearer token and when it runs out, on runtime::Clock (mono_ms).
struct CachedToken {
    std::string access_token;
    std::int64_t expiry_ms = 0;
};

// One login at a time: a caller that finds the token missing or due logs in while the others
// wait for it, then all share the new token.
class TokenCache {
public:
    boost::asio::awaitable<void> lock();
    void unlock();

    std::optional<CachedToken> get() const;
    void store(CachedToken token);
    // Drops the token when it is still `access_token` (a newer one stays).
    void drop(std::string_view access_token);

private:
    mutable std::mutex mutex_;
    bool held_ = false;
    std::deque<runtime::Sender<char>> waiters_;
    std::optional<CachedToken> token_;
};

struct DeribitClient {
    std::string base_url;  // scheme and host, no trailing slash
    std::optional<credential::DeribitCredential> credential;
    net::HttpClient http;
    std::shared_ptr<TokenCache> token_cache = std::make_shared<TokenCache>();
};

// The production and test REST bases.
std::string mainnet_rest_url();
std::string testnet_rest_url();

namespace client {
DeribitClient new_client(const boost::asio::any_io_executor& ex, std::string base_url,
                         std::optional<credential::DeribitCredential> credential);
DeribitClient new_mainnet(const boost::asio::any_io_executor& ex, std::optional<credential::DeribitCredential> credential);
DeribitClient new_testnet(const boost::asio::any_io_executor& ex, std::optional<credential::DeribitCredential> credential);

// A token with more than a minute left: the cached one, else a fresh client-credentials login.
boost::asio::awaitable<ApiResult<std::string>> access_token(const DeribitClient& client);
}  // namespace client

// One call. The "result" of the reply (null when it has none), or the error.
boost::asio::awaitable<ApiResult<boost::json::value>> call(net::HttpClient http, std::string base_url,
                                                           std::string method, api::QueryParams params,
                                                           std::optional<std::string> access_token);

// A private call: token, then the call. A token the venue refuses as unauthorised leaves
// the cache at once, so the next call logs in again.
boost::asio::awaitable<ApiResult<boost::json::value>> call_private(const DeribitClient& client, std::string method,
                                                                   api::QueryParams params);

ApiError map_error_code(std::int32_t code, std::string message);

// The venue refused the token or the credentials.
bool is_authorization_error(const ApiError& e);

// The error of a JSON-RPC error value: its code (0 when not an integer), its message
// ("unknown error" when not a text) with ": " and data.reason when that is a text.
struct RpcError {
    std::int32_t code = 0;
    std::string message;
};
RpcError read_rpc_error(const boost::json::value& error);

}  // namespace corvanite::deribit
