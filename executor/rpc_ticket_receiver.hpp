#pragma once
// The executor's inbound ticket queue: a bounded channel of tickets and a watcher task that
// moves each one into the executor's event channel as NewTicket. It also carries the runtime
// and the reporter through which ticket reports are spawned. Event-loop thread only; the
// watcher runs on the executor's runtime.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/ticket.hpp"
#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/oneshot.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "executor/report_lanes.hpp"

namespace corvanite::trading_logger::ticket_reporter {
class TicketReporter;
}

namespace corvanite::rpc_ticket_receiver {

using primitives::IncomingTicket;

inline constexpr std::size_t kTicketQueueCapacity = 1024;

// The sending end of the bounded ticket channel: refuses a ticket while the queue is full.
class TicketSender {
public:
    TicketSender() = default;
    explicit TicketSender(runtime::Sender<IncomingTicket> tx) : tx_(std::move(tx)) {}
    // False when the queue holds kTicketQueueCapacity tickets or the watcher's end is gone.
    bool try_send(IncomingTicket ticket) const;
    std::size_t len() const { return tx_.len(); }

private:
    runtime::Sender<IncomingTicket> tx_;
};

using TicketReceiver = runtime::Receiver<IncomingTicket>;

class RpcTicketReceiver {
public:
    using Reporter = trading_logger::ticket_reporter::TicketReporter;

    // A fresh ticket channel with both ends held, no watcher, not alive.
    RpcTicketReceiver(std::shared_ptr<Reporter> reporter, boost::asio::any_io_executor runtime,
                      events::EventSender event_tx);
    RpcTicketReceiver(RpcTicketReceiver&&) noexcept = default;
    RpcTicketReceiver& operator=(RpcTicketReceiver&&) noexcept = default;
    // Leaves a running watcher alone: the stop sequence aborts it explicitly.
    ~RpcTicketReceiver() = default;

    // Takes the receiving end and starts a watcher on it.
    void start_watching();
    // Stops the watcher, replaces the channel (tickets still queued are lost) and starts a new watcher.
    void respawn();
    // The stop sequence: clears the alive flag and aborts the watcher.
    void stop();

    // The handler's liveness test: not alive, no watcher, or the watcher has ended.
    bool watcher_dead() const;
    bool alive() const { return alive_; }

    // A sending end of the current ticket channel.
    const TicketSender& ticket_tx() const { return ticket_tx_; }
    const boost::asio::any_io_executor& runtime() const { return runtime_; }
    const std::shared_ptr<Reporter>& reporter() const { return reporter_; }
    ReportLanes& report_lanes() const { return *lanes_; }

private:
    boost::asio::any_io_executor runtime_;
    std::shared_ptr<Reporter> reporter_;
    std::shared_ptr<ReportLanes> lanes_ = std::make_shared<ReportLanes>();
    events::EventSender event_tx_;
    TicketSender ticket_tx_;
    std::optional<TicketReceiver> ticket_rx_;
    std::optional<runtime::TaskHandle> watcher_;
    bool alive_ = false;
};

// The watcher's body: each ticket becomes a NewTicket event; a closed executor channel drops
// it silently. Ends when every sender of the ticket channel is gone.
boost::asio::awaitable<void> watch_tickets(TicketReceiver rx, events::EventSender event_tx);

}  // namespace corvanite::rpc_ticket_receiver
