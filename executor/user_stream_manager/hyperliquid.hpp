#pragma once
// Hyperliquid's private-stream kind (hyperliquid_v1, perpetual or spot). Each spawn builds a
// new stream from copies of what it carries, so a restart builds an identical stream.
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/api/hyperliquid/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/runtime/task.hpp"

namespace corvanite::user_stream_manager {

struct HyperliquidKind {
    std::string wallet_address;  // as configured: the venue matches "user" as sent
    bool testnet = false;
    bool unified = false;
    primitives::InstrumentKind market = primitives::InstrumentKind::Perpetual;
    corvanite::hyperliquid::CoinMap coin_map;  // spot: the pairs' names and "@<index>" aliases
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const {
        return market == primitives::InstrumentKind::Spot ? events::Product::Spot : events::Product::Perpetual;
    }
};

}  // namespace corvanite::user_stream_manager
