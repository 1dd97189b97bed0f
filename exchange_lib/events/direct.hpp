#pragma once
// Market data made on the executor loop's own thread, handled without its channel.
//
// While the loop spins it runs the runtime itself, so a market stream's reader resumes on
// the loop's thread. A record it makes there is handled at once, inside the reader's call,
// when nothing is queued ahead of it: the handler's order then reaches its order-entry
// connection (which takes it within the same call, see Sender::try_send_here) instead of
// waiting for the reader to return and for two trips through the runtime's queue. Anywhere
// else, or behind queued events, the record goes through the channel as before.
//
//     events::send_market(event_tx_, events::ev::MarketData{std::move(msg)});
#include "exchange_lib/events/executor_event.hpp"

namespace corvanite::events {

namespace direct {

// The loop's side: handles one event at once; false leaves it to the channel. Must not
// throw (a failure is kept for the loop to raise on its own call).
class Sink {
public:
    virtual bool take(ExecutorEvent& event) noexcept = 0;

protected:
    ~Sink() = default;
};

// On the loop's thread while it runs the runtime: events sent on `events` from this thread
// may be taken by `sink`. One at a time per thread; not nested.
class Scope {
public:
    Scope(const EventReceiver& events, Sink& sink) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace direct

// Sends a market data event, handing it to this thread's sink instead when one is open for
// the channel, nothing waits in the channel and the sink is not handling an event already.
// False when the loop has gone.
bool send_market(const EventSender& tx, ev::MarketData&& data);

}  // namespace corvanite::events
