#pragma once
// Orderly's private-stream kind. It spawns a new stream from copies of what it carries, so a
// restart builds an identical stream.
#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/runtime/task.hpp"

namespace corvanite::user_stream_manager {

// orderly_v1: the account's private stream, authenticated with its access key.
struct OrderlyKind {
    bool testnet = false;
    credential::OrderlyCredential credential;
    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const;
    events::Product product() const { return events::Product::Perpetual; }
};

}  // namespace corvanite::user_stream_manager
