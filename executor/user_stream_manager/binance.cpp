#include "executor/user_stream_manager/binance.hpp"

#include <memory>
#include <utility>

#include "exchange_lib/ws_stream/user_data_stream/binance.hpp"

namespace corvanite::user_stream_manager {

namespace {

namespace binance_uds = user_data_stream::binance;
using binance_uds::BinanceUserStreamMode;

runtime::TaskHandle spawn_listen_key(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx,
                                     BinanceUserStreamMode mode, const SharedListenKeyClient& client, bool mm_host) {
    return binance_uds::spawn(runtime, binance_uds::BinanceUserStream(mode, *client, event_tx, mm_host));
}

SharedListenKeyClient share(binance_uds::ListenKeyClient client) {
    return std::make_shared<const binance_uds::ListenKeyClient>(std::move(client));
}

}  // namespace

BinanceFuturesKind binance_futures_kind(const corvanite::binance::BinanceFuturesClient& client, bool mm_host) {
    return BinanceFuturesKind{share(binance_uds::ListenKeyClient{client}), mm_host};
}

BinanceFuturesTestnetKind binance_futures_testnet_kind(const corvanite::binance::BinanceFuturesClient& client) {
    return BinanceFuturesTestnetKind{share(binance_uds::ListenKeyClient{client})};
}

BinancePortfolioMarginKind binance_portfolio_margin_kind(const corvanite::binance::BinancePortfolioClient& client,
                                                         bool mm_host) {
    return BinancePortfolioMarginKind{share(binance_uds::ListenKeyClient{client}), mm_host};
}

runtime::TaskHandle BinanceFuturesKind::spawn(const boost::asio::any_io_executor& runtime,
                                              const events::EventSender& event_tx) const {
    return spawn_listen_key(runtime, event_tx, BinanceUserStreamMode::LiveFutures, client, mm_host);
}

runtime::TaskHandle BinanceFuturesTestnetKind::spawn(const boost::asio::any_io_executor& runtime,
                                                     const events::EventSender& event_tx) const {
    return spawn_listen_key(runtime, event_tx, BinanceUserStreamMode::FuturesTestnet, client, false);
}

runtime::TaskHandle BinancePortfolioMarginKind::spawn(const boost::asio::any_io_executor& runtime,
                                                      const events::EventSender& event_tx) const {
    return spawn_listen_key(runtime, event_tx, BinanceUserStreamMode::PortfolioMargin, client, mm_host);
}

runtime::TaskHandle BinanceSpotKind::spawn(const boost::asio::any_io_executor& runtime,
                                           const events::EventSender& event_tx) const {
    return binance_uds::spawn(runtime, binance_uds::BinanceSpotUserStream(credential, event_tx, symbols, testnet));
}

}  // namespace corvanite::user_stream_manager
