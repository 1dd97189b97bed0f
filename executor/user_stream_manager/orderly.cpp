#include "executor/user_stream_manager/orderly.hpp"

#include "exchange_lib/ws_stream/user_data_stream/orderly.hpp"

namespace corvanite::user_stream_manager {

runtime::TaskHandle OrderlyKind::spawn(const boost::asio::any_io_executor& runtime,
                                       const events::EventSender& event_tx) const {
    namespace orderly_uds = user_data_stream::orderly;
    return orderly_uds::spawn(runtime, orderly_uds::OrderlyUserStream(credential, testnet, event_tx));
}

}  // namespace corvanite::user_stream_manager
