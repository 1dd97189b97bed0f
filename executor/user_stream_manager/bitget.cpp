#include "executor/user_stream_manager/bitget.hpp"

#include "exchange_lib/ws_stream/user_data_stream/bitget.hpp"

namespace corvanite::user_stream_manager {

namespace bitget_uds = user_data_stream::bitget;

// Both kinds stream from the live host: Bitget has no test host here.
runtime::TaskHandle BitgetFuturesKind::spawn(const boost::asio::any_io_executor& runtime,
                                             const events::EventSender& event_tx) const {
    return bitget_uds::spawn(runtime, bitget_uds::BitgetUserStream(credential, event_tx, uta, false));
}

runtime::TaskHandle BitgetSpotKind::spawn(const boost::asio::any_io_executor& runtime,
                                          const events::EventSender& event_tx) const {
    bitget_uds::BitgetUserStream stream(credential, event_tx, uta, false);
    stream.set_spot(symbols);
    return bitget_uds::spawn(runtime, std::move(stream));
}

}  // namespace corvanite::user_stream_manager
