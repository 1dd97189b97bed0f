#include "executor/user_stream_manager/bybit.hpp"

#include "exchange_lib/ws_stream/user_data_stream/bybit.hpp"

namespace corvanite::user_stream_manager {

namespace bybit_uds = user_data_stream::bybit;

runtime::TaskHandle BybitLinearKind::spawn(const boost::asio::any_io_executor& runtime,
                                           const events::EventSender& event_tx) const {
    return bybit_uds::spawn(runtime, bybit_uds::BybitUserStream(credential, testnet, event_tx));
}

runtime::TaskHandle BybitSpotKind::spawn(const boost::asio::any_io_executor& runtime,
                                         const events::EventSender& event_tx) const {
    bybit_uds::BybitUserStream stream(credential, testnet, event_tx);
    stream.set_spot(symbols);
    return bybit_uds::spawn(runtime, std::move(stream));
}

}  // namespace corvanite::user_stream_manager
