#pragma once
// Kraken's private-stream kinds: futures (challenge-signed feed) and spot (WebSocket token
// from the REST client). Each spawns a new stream from copies of what it carries.
#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"

namespace corvanite::user_stream_manager {

// kraken_v1; `demo`: Kraken's futures demo host.
struct KrakenFuturesKind {
    credential::KrakenCredential credential;
    bool demo = false;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const { return events::Product::Perpetual; }
};

// kraken_spot_v1: `symbols` is the list the spot adapter holds and replaces.
struct KrakenSpotKind {
    corvanite::kraken::KrakenSpotClient client;
    api_module::SharedSymbols symbols;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const { return events::Product::Spot; }
};

}  // namespace corvanite::user_stream_manager
