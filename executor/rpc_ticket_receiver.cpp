#include "executor/rpc_ticket_receiver.hpp"

#include <algorithm>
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

std::optional<ReportLanes::Done> ReportLanes::follow(const std::string& lane, Done done) {
    if (last_.size() >= sweep_at_) let_go_finished();
    auto [it, fresh] = last_.try_emplace(lane, std::move(done));
    if (fresh) return std::nullopt;
    std::optional<Done> before(std::move(it->second));
    it->second = std::move(done);
    if (before->ready()) return std::nullopt;
    return before;
}

void ReportLanes::let_go_finished() {
    // A lane whose last report is done holds nothing up; keeping it would grow the map by one
    // entry per ticket of a symbol never seen again.
    std::erase_if(last_, [](const auto& kv) { return kv.second.ready(); });
    sweep_at_ = std::max(kFirstSweep, 2 * last_.size());
}

namespace {

boost::asio::awaitable<void> after(std::optional<ReportLanes::Done> before, boost::asio::awaitable<void> report,
                                   runtime::OneshotSender<bool> done) {
    // A report before it that never finished (its runtime stopped) ends its wait all the same:
    // the sender goes with the task.
    if (before) (void)co_await before->async_recv();
    co_await std::move(report);
    done.send(true);
}

}  // namespace

void ReportLanes::spawn(const boost::asio::any_io_executor& runtime, const std::string& lane,
                        boost::asio::awaitable<void> report) {
    auto [done_tx, done_rx] = runtime::oneshot<bool>();
    auto before = follow(lane, std::move(done_rx));
    (void)runtime::spawn(runtime, after(std::move(before), std::move(report), std::move(done_tx)));
}

std::string symbol_lane(const primitives::Symbol& symbol) { return symbol.concat(); }

std::string ticket_lane(std::string_view ticket_id) {
    // Symbols are letters and digits: a key with a blank is never one of theirs.
    std::string lane = "ticket ";
    lane += ticket_id;
    return lane;
}

boost::asio::awaitable<void> watch_tickets(TicketReceiver rx, events::EventSender event_tx) {
    for (;;) {
        std::optional<IncomingTicket> ticket = co_await rx.async_recv();
        if (!ticket) co_return;
        (void)event_tx.send(events::ev::NewTicket{std::move(*ticket)});
    }
}

}  // namespace corvanite::rpc_ticket_receiver
