#include "executor/user_stream_manager/gateio.hpp"

#include "exchange_lib/ws_stream/user_data_stream/gateio.hpp"

namespace corvanite::user_stream_manager {

namespace gateio_uds = user_data_stream::gateio;

runtime::TaskHandle GateioFuturesKind::spawn(const boost::asio::any_io_executor& runtime,
                                             const events::EventSender& event_tx) const {
    gateio_uds::GateioUserStream stream(credential, user_id, testnet, event_tx);
    stream.set_single_currency(single_currency);
    return gateio_uds::spawn(runtime, std::move(stream));
}

runtime::TaskHandle GateioSpotKind::spawn(const boost::asio::any_io_executor& runtime,
                                          const events::EventSender& event_tx) const {
    gateio_uds::GateioUserStream stream(credential, std::string(), testnet, event_tx);
    stream.set_spot(symbols);
    return gateio_uds::spawn(runtime, std::move(stream));
}

}  // namespace corvanite::user_stream_manager
