#include "executor/user_stream_manager/kraken.hpp"

#include "exchange_lib/ws_stream/user_data_stream/kraken.hpp"
#include "exchange_lib/ws_stream/user_data_stream/kraken_spot.hpp"

namespace corvanite::user_stream_manager {

runtime::TaskHandle KrakenFuturesKind::spawn(const boost::asio::any_io_executor& runtime,
                                             const events::EventSender& event_tx) const {
    return user_data_stream::kraken::spawn(runtime,
                                           user_data_stream::kraken::KrakenFuturesUserStream(credential, event_tx, demo));
}

runtime::TaskHandle KrakenSpotKind::spawn(const boost::asio::any_io_executor& runtime,
                                          const events::EventSender& event_tx) const {
    user_data_stream::kraken_spot::KrakenSpotUserStream stream(client, event_tx);
    stream.set_symbols(symbols);
    return user_data_stream::kraken_spot::spawn(runtime, std::move(stream));
}

}  // namespace corvanite::user_stream_manager
