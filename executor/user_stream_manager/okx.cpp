#include "executor/user_stream_manager/okx.hpp"

#include "exchange_lib/ws_stream/user_data_stream/okx.hpp"

namespace corvanite::user_stream_manager {

namespace okx_uds = user_data_stream::okx;

runtime::TaskHandle OkxSwapKind::spawn(const boost::asio::any_io_executor& runtime,
                                       const events::EventSender& event_tx) const {
    return okx_uds::spawn(runtime, okx_uds::OkxUserStream(credential, /*vip=*/false, simulated, event_tx));
}

runtime::TaskHandle OkxSpotKind::spawn(const boost::asio::any_io_executor& runtime,
                                       const events::EventSender& event_tx) const {
    okx_uds::OkxUserStream stream(credential, /*vip=*/false, simulated, event_tx);
    stream.set_spot(symbols);
    return okx_uds::spawn(runtime, std::move(stream));
}

}  // namespace corvanite::user_stream_manager
