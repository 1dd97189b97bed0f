#pragma once
// The test venue's user-data stream kind: the stream task comes from a function the caller
// supplies (a scripted stream against a loopback server, for instance).
#include <functional>

#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/runtime/task.hpp"

namespace corvanite::user_stream_manager {

struct ScriptedKind {
    std::function<runtime::TaskHandle(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx)>
        spawn_stream;
    events::Product scope = events::Product::Any;  // the product the scripted executor trades

    runtime::TaskHandle spawn(const boost::asio::any_io_executor& runtime, const events::EventSender& event_tx) const {
        return spawn_stream(runtime, event_tx);
    }
    events::Product product() const { return scope; }
};

}  // namespace corvanite::user_stream_manager
