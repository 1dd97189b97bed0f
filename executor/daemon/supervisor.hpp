#pragma once
// The supervisor: one restart loop per exchange entry, each running the entry's executor on
// a thread of its own, publishing its route, relaying its events and starting it again after
// a panic, a failed warm-up or a restart request, with a delay from 1 s doubling to 30 s.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "executor/daemon/state.hpp"

namespace corvanite::daemon::supervisor {

// Starts a loop for every enabled entry, then one per spawn request; ends when the spawn
// channel closes.
boost::asio::awaitable<void> run(StatePtr state);

// One entry's restart loop. Does nothing when a loop for the name is already alive.
boost::asio::awaitable<void> run_executor_loop(std::string entry, public_config::ExchangeCredentials creds,
                                               StatePtr state);

// Forwards route events into the executor's channel, in order, until the route closes.
boost::asio::awaitable<void> relay_events(events::EventReceiver route_rx, events::EventSender executor_tx);

// Called by an executor's warm-up once it is complete: its symbols and its name become visible
// to ticket.place.
void mark_executor_ready(const ReadyHandle& handle, NameSet symbols);

// Marks the entry's NEW and OPEN tickets CANCEL with reason "stale"; returns how many.
std::size_t mark_tickets_stale(const StatePtr& state, const std::string& entry);

}  // namespace corvanite::daemon::supervisor
