#include "executor/report_lanes.hpp"

#include <algorithm>
#include <utility>

#include "exchange_lib/runtime/timer.hpp"

namespace corvanite::rpc_ticket_receiver {

namespace {

boost::asio::awaitable<void> woken(runtime::OneshotReceiver<bool> rx) { (void)co_await rx.async_recv(); }

}  // namespace

void ReportProgress::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_locked();
}

void ReportProgress::attempt_sent() {
    std::lock_guard lock(mutex_);
    sent_at_ = runtime::Clock::now();
    // Those waiting without a deadline learn of the attempt's clock.
    wake_locked();
}

void ReportProgress::attempt_failed() {
    std::lock_guard lock(mutex_);
    sent_at_.reset();
}

bool ReportProgress::released() const {
    std::lock_guard lock(mutex_);
    return released_;
}

void ReportProgress::wake_locked() const {
    for (auto& w : waiters_) (void)w.send(true);
    waiters_.clear();
}

boost::asio::awaitable<void> ReportProgress::turn() const {
    for (;;) {
        std::optional<runtime::Clock::time_point> deadline;
        runtime::OneshotReceiver<bool> rx;
        {
            std::lock_guard lock(mutex_);
            if (released_) co_return;
            if (sent_at_) {
                deadline = *sent_at_ + kReportHeadStart;
                if (runtime::Clock::now() >= *deadline) co_return;
            }
            auto [tx, r] = runtime::oneshot<bool>();
            waiters_.push_back(std::move(tx));
            rx = std::move(r);
        }
        if (deadline)
            (void)co_await runtime::with_deadline(*deadline, woken(std::move(rx)));
        else
            co_await woken(std::move(rx));
    }
}

boost::asio::awaitable<void> ReportSlot::wait_turn() const {
    for (const auto& p : after) co_await p->turn();
}

std::shared_ptr<const ReportProgress> ReportLanes::pending(std::string_view ticket_id) const {
    const auto it = last_.find(std::string(ticket_id));
    if (it == last_.end() || it->second->released()) return nullptr;
    return it->second;
}

ReportSlot ReportLanes::next(std::string_view ticket_id) { return next_after(ticket_id, {}); }

ReportSlot ReportLanes::next_after(std::string_view ticket_id, std::string_view predecessor) {
    if (last_.size() >= sweep_at_) let_go_released();
    ReportSlot slot;
    if (auto p = pending(ticket_id)) slot.after.push_back(std::move(p));
    if (!predecessor.empty())
        if (auto p = pending(predecessor)) slot.after.push_back(std::move(p));
    last_.insert_or_assign(std::string(ticket_id), slot.progress);
    return slot;
}

void ReportLanes::let_go_released() {
    // A ticket whose last report has gone ahead holds nothing up; keeping it would grow the map
    // by one entry per ticket of the run.
    std::erase_if(last_, [](const auto& kv) { return kv.second->released(); });
    sweep_at_ = std::max(kFirstSweep, 2 * last_.size());
}

}  // namespace corvanite::rpc_ticket_receiver
