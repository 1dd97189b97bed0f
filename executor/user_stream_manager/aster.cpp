#include "executor/user_stream_manager/aster.hpp"

#include "exchange_lib/ws_stream/user_data_stream/aster.hpp"

namespace corvanite::user_stream_manager {

namespace aster_uds = user_data_stream::aster;

runtime::TaskHandle AsterFuturesKind::spawn(const boost::asio::any_io_executor& runtime,
                                            const events::EventSender& event_tx) const {
    return aster_uds::spawn(runtime, aster_uds::AsterUserStream(client, nullptr, event_tx));
}

runtime::TaskHandle AsterSpotKind::spawn(const boost::asio::any_io_executor& runtime,
                                         const events::EventSender& event_tx) const {
    return aster_uds::spawn(runtime, aster_uds::AsterUserStream(client, symbols, event_tx));
}

}  // namespace corvanite::user_stream_manager
