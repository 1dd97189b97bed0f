#include "executor/user_stream_manager/kucoin.hpp"

#include "exchange_lib/ws_stream/user_data_stream/kucoin.hpp"

namespace corvanite::user_stream_manager {

namespace uds = user_data_stream::kucoin;

runtime::TaskHandle KucoinFuturesKind::spawn(const boost::asio::any_io_executor& runtime,
                                             const events::EventSender& event_tx) const {
    return uds::spawn(runtime, uds::KucoinUserStream::new_futures(runtime, credential, sandbox, event_tx));
}

runtime::TaskHandle KucoinSpotKind::spawn(const boost::asio::any_io_executor& runtime,
                                          const events::EventSender& event_tx) const {
    auto stream = uds::KucoinUserStream::new_futures(runtime, credential, false, event_tx);
    return uds::spawn(runtime, uds::KucoinUserStream::new_spot(std::move(stream), symbols));
}

}  // namespace corvanite::user_stream_manager
