#pragma once
// Deribit's private-stream kinds (deribit_v1 and deribit_spot_v1). A spawn builds a new stream
// from copies of what the kind carries, so a restart logs in afresh.
#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/deribit/order_ids.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"

namespace corvanite::user_stream_manager {

// `symbols`: the spot adapter's shared list (a list of its own, empty, for perpetuals);
// `order_ids`: the order-entry pool's map, pruned as orders end.
struct DeribitKind {
    bool testnet = false;
    primitives::InstrumentKind kind = primitives::InstrumentKind::Perpetual;
    api_module::SharedSymbols symbols;
    ws_api::deribit::SharedOrderIds order_ids;
    credential::DeribitCredential credential;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const {
        return kind == primitives::InstrumentKind::Spot ? events::Product::Spot : events::Product::Perpetual;
    }
};

}  // namespace corvanite::user_stream_manager
