#pragma once
// Bitget's private-stream kinds (classic or unified account by `uta`). Each spawns a new stream
// from copies of what it carries, so a restart builds an identical stream.
#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"

namespace corvanite::user_stream_manager {

// bitget_v1: USDT- and USDC-margined futures on one connection.
struct BitgetFuturesKind {
    bool uta = false;
    credential::BitgetCredential credential;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const { return events::Product::Perpetual; }
};

// bitget_spot_v1: `symbols` is the list the spot adapter holds and replaces.
struct BitgetSpotKind {
    bool uta = false;
    api_module::SharedSymbols symbols;
    credential::BitgetCredential credential;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const { return events::Product::Spot; }
};

}  // namespace corvanite::user_stream_manager
