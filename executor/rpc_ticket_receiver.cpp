#include "executor/rpc_ticket_receiver.hpp"

#include <utility>

#include "exchange_lib/log/log.hpp"

namespace corvanite::rpc_ticket_receiver {

namespace {
constexpr std::string_view kTarget = "executor::rpc_ticket_receiver";

std::pair<TicketSender, TicketReceiver> ticket_channel() {
    auto [tx, rx] = runtime::unbounded_channel<IncomingTicket>();
    return {TicketSender(std::move(tx)), std::move(rx)};
}
}  // namespace

bool TicketSender::try_send(IncomingTicket ticket) const {
    if (tx_.len() >= kTicketQueueCapacity) return false;
    return tx_.send(std::move(ticket));
}

RpcTicketReceiver::RpcTicketReceiver(std::shared_ptr<Reporter> reporter, boost::asio::any_io_executor runtime,
                                     events::EventSender event_tx)
    : runtime_(std::move(runtime)), reporter_(std::move(reporter)), event_tx_(std::move(event_tx)) {
    auto [tx, rx] = ticket_channel();
    ticket_tx_ = std::move(tx);
    ticket_rx_.emplace(std::move(rx));
}

void RpcTicketReceiver::start_watching() {
    if (!ticket_rx_) {
        log::warn(kTarget, "start_watching called but ticket_rx already taken");
        return;
    }
    TicketReceiver rx = std::move(*ticket_rx_);
    ticket_rx_.reset();
    watcher_ = runtime::spawn(runtime_, watch_tickets(std::move(rx), event_tx_));
    alive_ = true;
}

void RpcTicketReceiver::respawn() {
    if (watcher_) {
        watcher_->abort();
        watcher_.reset();
    }
    auto [tx, rx] = ticket_channel();
    ticket_tx_ = std::move(tx);
    ticket_rx_.emplace(std::move(rx));
    start_watching();
}

void RpcTicketReceiver::stop() {
    alive_ = false;
    if (watcher_) {
        watcher_->abort();
        watcher_.reset();
    }
}

bool RpcTicketReceiver::watcher_dead() const { return !alive_ || !watcher_ || watcher_->is_finished(); }

boost::asio::awaitable<void> watch_tickets(TicketReceiver rx, events::EventSender event_tx) {
    for (;;) {
        std::optional<IncomingTicket> ticket = co_await rx.async_recv();
        if (!ticket) co_return;
        (void)event_tx.send(events::ev::NewTicket{std::move(*ticket)});
    }
}

}  // namespace corvanite::rpc_ticket_receiver
