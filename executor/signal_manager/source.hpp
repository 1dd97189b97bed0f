#pragma once
// One signal source task: binds a UDP socket, registers its endpoint in the registry (three
// attempts, 1, 2 and 4 s apart), keeps the registration alive every 30 s and hands each
// accepted datagram to the executor as a Signal event. Signals are passed on in event-time
// order only, and only for the configured symbols.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <memory>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/exchange.hpp"
#include "executor/signal_manager/signal_manager.hpp"

namespace corvanite::signal_manager::source {

// A datagram whose event time lies further ahead of the wall clock than this is refused:
// accepted, it would hold back every later signal until that time.
inline constexpr std::int64_t kMaxFutureNs = 60'000'000'000;
inline constexpr std::int64_t kKeepaliveMs = 30'000;
inline constexpr int kRegistrationAttempts = 3;

// Runs until bind, registration or receive fails; never returns otherwise.
boost::asio::awaitable<void> run_source(SignalSourceConfig config, std::shared_ptr<RegistryDatabase> database,
                                        events::EventSender events, primitives::Exchange exchange);

// The address a producer is told to send to: the bound one, or for the unspecified address
// the first routable address of the host in that family (loopback when there is none).
boost::asio::ip::address published_address(const boost::asio::ip::address& bound);

}  // namespace corvanite::signal_manager::source
