#pragma once
// OKX's private-stream kinds. Each spawns a new stream from copies of what it carries, so a
// restart builds an identical stream (and logs in afresh).
#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"

namespace corvanite::user_stream_manager {

// okx_v1: swaps. `simulated`: the demo-trading host.
struct OkxSwapKind {
    bool simulated = false;
    credential::OkxCredential credential;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const { return events::Product::Perpetual; }
};

// okx_spot_v1: `symbols` is the list the spot adapter holds and replaces.
struct OkxSpotKind {
    bool simulated = false;
    api_module::SharedSymbols symbols;
    credential::OkxCredential credential;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const { return events::Product::Spot; }
};

}  // namespace corvanite::user_stream_manager
