#include "executor/user_stream_manager/hyperliquid.hpp"

#include "exchange_lib/ws_stream/user_data_stream/hyperliquid.hpp"

namespace corvanite::user_stream_manager {

namespace hyperliquid_uds = user_data_stream::hyperliquid;

runtime::TaskHandle HyperliquidKind::spawn(const boost::asio::any_io_executor& runtime,
                                           const events::EventSender& event_tx) const {
    return hyperliquid_uds::spawn(runtime, hyperliquid_uds::HyperliquidUserStream(wallet_address, testnet, unified, market, coin_map, event_tx));
}

}  // namespace corvanite::user_stream_manager
