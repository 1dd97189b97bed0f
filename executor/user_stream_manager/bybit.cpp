#include "executor/user_stream_manager/bybit.hpp"

#include "exchange_lib/ws_stream/user_data_stream/bybit.hpp"

namespace corvanite::user_stream_manager {

namespace uds = user_data_stream::bybit;

runtime::TaskHandle BybitLinearKind::spawn(const boost::asio::any_io_executor& runtime,
                                           const events::EventSender& event_tx) const {
    return uds::spawn(runtime, uds::BybitUserStream(credential, testnet, event_tx));
}

runtime::TaskHandle BybitSpotKind::spawn(const boost::asio::any_io_executor& runtime,
                                         const events::EventSender& event_tx) const {
    uds::BybitUserStream stream(credential, testnet, event_tx);
    stream.set_spot(symbols);
    return uds::spawn(runtime, std::move(stream));
}

}  // namespace corvanite::user_stream_manager
