#pragma once
// Binance's user-data stream kinds. Each spawns a new stream from copies of what it carries,
// so a restart builds an identical stream (and creates a new listen key or subscription).
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"

namespace corvanite::binance {
namespace futures {
struct BinanceFuturesClient;  // api/binance/rest.hpp
}
namespace portfolio {
struct BinancePortfolioClient;
}
}  // namespace corvanite::binance

namespace corvanite::user_data_stream::binance {
struct ListenKeyClient;  // ws_stream/user_data_stream/binance.hpp
}  // namespace corvanite::user_data_stream::binance

namespace corvanite::user_stream_manager {

// The REST client of a listen-key stream, shared read-only between a kind and its copies.
using SharedListenKeyClient = std::shared_ptr<const user_data_stream::binance::ListenKeyClient>;

// Live USD-M futures; `mm_host` connects to the market-maker stream host.
struct BinanceFuturesKind {
    SharedListenKeyClient client;
    bool mm_host = false;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const { return events::Product::Perpetual; }
};

// USD-M futures testnet.
struct BinanceFuturesTestnetKind {
    SharedListenKeyClient client;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const { return events::Product::Perpetual; }
};

// Portfolio margin (path /private/pm); built by no executor kind today.
struct BinancePortfolioMarginKind {
    SharedListenKeyClient client;
    bool mm_host = false;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const { return events::Product::Any; }
};

// Spot over the WebSocket trading API. `symbols` is the list the executor's adapter holds and
// replaces; the stream reads the latest one for every frame.
struct BinanceSpotKind {
    credential::BinanceCredential credential;
    bool testnet = false;
    api_module::SharedSymbols symbols;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const { return events::Product::Spot; }
};

// The kinds built from an account's REST client (copied; copies share its HTTP client).
BinanceFuturesKind binance_futures_kind(const corvanite::binance::futures::BinanceFuturesClient& client, bool mm_host);
BinanceFuturesTestnetKind binance_futures_testnet_kind(const corvanite::binance::futures::BinanceFuturesClient& client);
BinancePortfolioMarginKind binance_portfolio_margin_kind(
    const corvanite::binance::portfolio::BinancePortfolioClient& client, bool mm_host);

}  // namespace corvanite::user_stream_manager
