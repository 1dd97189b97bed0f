#pragma once
// Aster's private-stream kinds: futures (v1 or v3 client) and spot. Each spawns a new stream
// from copies of what it carries; every start creates a new listen key.
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/api/aster/client.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"

namespace corvanite::user_stream_manager {

// aster_v1, futures: no spot symbols.
struct AsterFuturesKind {
    aster::AsterClientKind client;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const { return events::Product::Perpetual; }
};

// aster_v1, spot: the executor's traded pairs (shared with the adapter) turn base balances
// into positions.
struct AsterSpotKind {
    aster::AsterClientKind client;
    api_module::SharedSymbols symbols;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const { return events::Product::Spot; }
};

}  // namespace corvanite::user_stream_manager
