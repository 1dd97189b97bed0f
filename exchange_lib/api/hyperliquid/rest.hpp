#pragma once
// The Hyperliquid REST client: "/info" for unsigned JSON queries, "/exchange" for signed
// actions, and the one sender that turns every HTTP outcome into a JSON value or an ApiError.
//
//     auto client = hyperliquid::HyperliquidClient::create(ex, credential, /*testnet=*/false);
//     auto mids = co_await hyperliquid::post_info(client.http, client.base_url(), body);
//
// Orders go over the WebSocket post session; "/exchange" serves the account check and the
// cancels no order-entry connection can take. Each call is one request without retry.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::hyperliquid {

using primitives::ApiError;
using primitives::ApiResult;

inline constexpr std::chrono::milliseconds kRequestTimeout{60000};

// Native coin name ("BTC", "PURR/USDC", "@5") to symbol.
using CoinMap = std::unordered_map<std::string, primitives::Symbol>;

// The coin map shared by the copies of one client: replaced whole, copied by readers.
class SharedCoinMap {
public:
    CoinMap copy() const {
        std::shared_lock lock(mutex_);
        return map_;
    }
    void replace(CoinMap map) {
        std::unique_lock lock(mutex_);
        map_.swap(map);
    }

private:
    mutable std::shared_mutex mutex_;
    CoinMap map_;
};

struct HyperliquidClient {
    std::optional<credential::HyperliquidCredential> credential;
    net::HttpClient http;
    std::shared_ptr<SharedCoinMap> coin_map = std::make_shared<SharedCoinMap>();
    bool testnet = false;

    static HyperliquidClient create(const boost::asio::any_io_executor& ex,
                                    std::optional<credential::HyperliquidCredential> credential, bool testnet);

    // Scheme and host of the mainnet or testnet REST API, no trailing slash; asked afresh per request.
    std::string base_url() const;
};

// The JSON body of a signed exchange request: "action", "nonce", "signature", "vaultAddress",
// "expiresAfter", always all five (absent values as null).
struct ExchangeRequest {
    std::string action_json;  // the action's compact JSON form
    std::uint64_t nonce = 0;
    HlSignature signature;
    std::optional<std::string> vault_address;
    std::optional<std::uint64_t> expires_after;
};

std::string to_json(const ExchangeRequest& request);

namespace client {

void set_coin_map(const HyperliquidClient& client, CoinMap map);

// Unix time in ms; 0 before the epoch.
std::uint64_t now_ms();
std::uint64_t now_ms_at(std::chrono::system_clock::time_point t);

// The next nonce of `signer` (an address, case ignored): max(now, last + 1). One process-wide
// counter per signer, so every connection and the check command sign strictly increasing nonces.
std::uint64_t next_nonce(std::string_view signer, std::uint64_t now);
inline std::uint64_t next_nonce(std::string_view signer) { return next_nonce(signer, now_ms()); }

}  // namespace client

// One POST of compact JSON with "content-type: application/json" and a 60 s time-out. 429 is
// RateLimited (body unread, Retry-After in whole seconds), another non-2xx status Api{status,
// body}, a body that is not JSON Parse "<reason>: <body>". `pass`: whether it may go out while
// the host is held (a stopping executor's cancel).
boost::asio::awaitable<ApiResult<boost::json::value>> send_json(
    net::HttpClient http, std::string url, std::string body,
    api::host_backoff::Pass pass = api::host_backoff::Pass::None);

boost::asio::awaitable<ApiResult<boost::json::value>> post_info(net::HttpClient http, std::string base_url,
                                                                boost::json::value body);
boost::asio::awaitable<ApiResult<boost::json::value>> post_exchange(net::HttpClient http, std::string base_url,
                                                                    boost::json::value body);
boost::asio::awaitable<ApiResult<boost::json::value>> post_exchange(net::HttpClient http, std::string base_url,
                                                                    const ExchangeRequest& body);

}  // namespace corvanite::hyperliquid
