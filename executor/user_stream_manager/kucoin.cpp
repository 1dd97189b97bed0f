#include "executor/user_stream_manager/kucoin.hpp"

#include "exchange_lib/ws_stream/user_data_stream/kucoin.hpp"

namespace corvanite::user_stream_manager {

namespace kucoin_uds = user_data_stream::kucoin;

runtime::TaskHandle KucoinFuturesKind::spawn(const boost::asio::any_io_executor& runtime,
                                             const events::EventSender& event_tx) const {
    return kucoin_uds::spawn(runtime, kucoin_uds::KucoinUserStream::new_futures(runtime, credential, sandbox, event_tx));
}

runtime::TaskHandle KucoinSpotKind::spawn(const boost::asio::any_io_executor& runtime,
                                          const events::EventSender& event_tx) const {
    auto stream = kucoin_uds::KucoinUserStream::new_futures(runtime, credential, false, event_tx);
    return kucoin_uds::spawn(runtime, kucoin_uds::KucoinUserStream::new_spot(std::move(stream), symbols));
}

}  // namespace corvanite::user_stream_manager
