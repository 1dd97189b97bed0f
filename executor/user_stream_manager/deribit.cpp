#include "executor/user_stream_manager/deribit.hpp"

#include "exchange_lib/ws_stream/user_data_stream/deribit.hpp"

namespace corvanite::user_stream_manager {

namespace deribit_uds = user_data_stream::deribit;

runtime::TaskHandle DeribitKind::spawn(const boost::asio::any_io_executor& runtime,
                                       const events::EventSender& event_tx) const {
    return deribit_uds::spawn(runtime, deribit_uds::DeribitUserStream(credential, testnet, kind, event_tx, symbols, order_ids));
}

}  // namespace corvanite::user_stream_manager
