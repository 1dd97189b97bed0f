#pragma once
// The order in which ticket reports reach the service. Each ticket has its own lane: its reports
// go one after the other, and a replaced ticket's end goes before its successor's activation.
// Tickets never wait for each other otherwise, so a slow service holds up one ticket at a time.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/oneshot.hpp"

namespace corvanite::rpc_ticket_receiver {

// An attempt unanswered this long has reached a service that is slow to answer: the reports
// behind it go. A refused or failed attempt keeps them waiting for its retry, so they never
// overtake it.
inline constexpr std::chrono::milliseconds kReportHeadStart{1000};

// How far one report has got, as the reports behind it see it. Shared by the report's task and
// those waiting for it; any thread.
class ReportProgress {
public:
    ReportProgress() = default;
    ReportProgress(const ReportProgress&) = delete;
    ReportProgress& operator=(const ReportProgress&) = delete;

    // Delivered, refused for good, given up, or its task has gone: the ones behind it go.
    void release();
    // An attempt went out now.
    void attempt_sent();
    // The attempt was answered with a failure or could not be sent: the next attempt decides.
    void attempt_failed();

    bool released() const;
    // Returns once the reports behind this one may go: it is released, or its attempt has
    // been out for kReportHeadStart without an answer.
    boost::asio::awaitable<void> turn() const;

private:
    void wake_locked() const;

    mutable std::mutex mutex_;
    bool released_ = false;
    std::optional<runtime::Clock::time_point> sent_at_;
    mutable std::vector<runtime::OneshotSender<bool>> waiters_;
};

// One report's place: what it waits for before its first attempt, and its own progress. The
// report's task owns it; when it goes, however the report ended (an aborted or never-run task
// too), the reports behind it go, so nothing waits for good.
struct ReportSlot {
    std::vector<std::shared_ptr<const ReportProgress>> after;
    std::shared_ptr<ReportProgress> progress = std::make_shared<ReportProgress>();

    ReportSlot() = default;
    ReportSlot(ReportSlot&&) noexcept = default;
    ReportSlot& operator=(ReportSlot&&) = delete;
    ReportSlot(const ReportSlot&) = delete;
    ReportSlot& operator=(const ReportSlot&) = delete;
    ~ReportSlot() {
        if (progress) progress->release();
    }

    // Waits for the reports it follows (none: at once).
    boost::asio::awaitable<void> wait_turn() const;
};

// The last report of each ticket. Event-loop thread only.
class ReportLanes {
public:
    // The next report of `ticket_id`, behind the ticket's earlier ones.
    ReportSlot next(std::string_view ticket_id);
    // The next report of `ticket_id`, behind the ticket's earlier ones and behind the last
    // report of `predecessor` (the ticket it replaces).
    ReportSlot next_after(std::string_view ticket_id, std::string_view predecessor);
    // Tickets whose last report may still hold up the next (released ones are let go now and then).
    std::size_t size() const { return last_.size(); }

private:
    std::shared_ptr<const ReportProgress> pending(std::string_view ticket_id) const;
    void let_go_released();

    std::unordered_map<std::string, std::shared_ptr<const ReportProgress>> last_;
    std::size_t sweep_at_ = kFirstSweep;
    static constexpr std::size_t kFirstSweep = 64;
};

}  // namespace corvanite::rpc_ticket_receiver
