#pragma once
// Shared pieces of the Binance REST tests: published credentials, an event loop driven by the
// test thread, and a reader of the query a loopback server recorded.
#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/keys.hpp"

namespace corvanite::binance_rest_test {

// Binance's documented HMAC example.
inline constexpr std::string_view kDocApiKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
inline constexpr std::string_view kDocSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
inline constexpr std::string_view kDocQuery =
    "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559";
inline constexpr std::string_view kDocSignature = "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71";

// RFC 8032 section 7.1, TEST 1 (empty message).
inline constexpr std::string_view kRfcSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr std::string_view kRfcEmptySignatureHex =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

inline credential::BinanceCredential hmac_credential() {
    return credential::BinanceCredential{"test", std::string(kDocApiKey), std::string(kDocSecret), std::nullopt};
}

inline credential::BinanceCredential ed25519_credential() {
    auto bytes = encoding::hex_decode(kRfcSeedHex).value();
    std::array<std::uint8_t, 32> seed{};
    std::copy(bytes.begin(), bytes.end(), seed.begin());
    return credential::BinanceCredential{"test", "ed-api-key", "-----BEGIN PRIVATE KEY-----(test)",
                                         credential::Ed25519SigningKey::from_seed(seed)};
}

// Runs `op` on `ctx` from this thread until it completes.
template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> op) {
    co_return co_await std::move(op);
}

template <class T>
T run(boost::asio::io_context& ctx, boost::asio::awaitable<T> op) {
    auto fut = boost::asio::co_spawn(ctx, as_optional(std::move(op)), boost::asio::use_future);
    ctx.restart();
    while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (ctx.run_one() == 0) ctx.restart();
    }
    return std::move(*fut.get());
}

inline void run(boost::asio::io_context& ctx, boost::asio::awaitable<void> op) {
    auto fut = boost::asio::co_spawn(ctx, std::move(op), boost::asio::use_future);
    ctx.restart();
    while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (ctx.run_one() == 0) ctx.restart();
    }
    fut.get();
}

// "a=1&b=2" as (key, value) pairs in order.
inline std::vector<std::pair<std::string, std::string>> split_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        out.emplace_back(std::string(pair.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1)));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return out;
}

}  // namespace corvanite::binance_rest_test
