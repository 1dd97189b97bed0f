#include "tests/support/io_threads.hpp"
#include "tests/support/quiet.hpp"
#include "executor/rpc_ticket_receiver.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"

namespace corvanite::rpc_ticket_receiver::rpc_ticket_receiver_test {
namespace {

using namespace std::chrono_literals;

using Io = test_support::IoThreads;

IncomingTicket ticket(std::string id) {
    return IncomingTicket{std::move(id), {"btc", "usdt"}, primitives::Strategy::SignalTwap, -0.25, 60'000, 1234};
}

// The next NewTicket on the executor channel, waiting at most a second of real time.
std::optional<IncomingTicket> next_ticket(events::EventReceiver& rx) {
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) {
        if (auto e = rx.try_recv()) {
            if (auto* t = std::get_if<events::ev::NewTicket>(&*e)) return std::move(t->ticket);
            ADD_FAILURE() << "unexpected " << events::event_name(*e);
            return std::nullopt;
        }
        std::this_thread::sleep_for(200us);
    }
    return std::nullopt;
}

template <class F>
bool eventually(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

TEST(TicketReceiver, ForwardsTicketsUnchanged) {
    Io io;
    auto [tx, rx] = events::event_channel();
    RpcTicketReceiver receiver(nullptr, io.ex(), tx);
    EXPECT_FALSE(receiver.alive());
    EXPECT_TRUE(receiver.watcher_dead());

    // A ticket queued before the watcher starts is delivered once it does.
    ASSERT_TRUE(receiver.ticket_tx().try_send(ticket("tkt_1")));
    receiver.start_watching();
    EXPECT_TRUE(receiver.alive());
    EXPECT_EQ(next_ticket(rx), ticket("tkt_1"));
    ASSERT_TRUE(receiver.ticket_tx().try_send(ticket("tkt_2")));
    EXPECT_EQ(next_ticket(rx), ticket("tkt_2"));
    EXPECT_FALSE(receiver.watcher_dead());
    receiver.stop();
}

TEST(TicketReceiver, SecondStartOnlyWarns) {
    Io io;
    auto [tx, rx] = events::event_channel();
    RpcTicketReceiver receiver(nullptr, io.ex(), tx);
    log::Capture capture;
    receiver.start_watching();
    receiver.start_watching();
    EXPECT_EQ(capture.count("start_watching called but ticket_rx already taken", log::Level::Warn), 1u);
    ASSERT_TRUE(receiver.ticket_tx().try_send(ticket("tkt_1")));
    EXPECT_EQ(next_ticket(rx), ticket("tkt_1"));
    test_support::quiet_for(20ms);
    EXPECT_FALSE(rx.try_recv().has_value());  // one watcher: delivered once
    receiver.stop();
}

TEST(TicketReceiver, RespawnStartsCleanAndDropsQueuedTickets) {
    Io io;
    auto [tx, rx] = events::event_channel();
    RpcTicketReceiver receiver(nullptr, io.ex(), tx);
    // Never started: queued tickets are lost with the old channel.
    ASSERT_TRUE(receiver.ticket_tx().try_send(ticket("lost")));
    receiver.respawn();
    EXPECT_TRUE(receiver.alive());
    EXPECT_FALSE(receiver.watcher_dead());
    ASSERT_TRUE(receiver.ticket_tx().try_send(ticket("tkt_new")));
    EXPECT_EQ(next_ticket(rx), ticket("tkt_new"));

    // After a stop the liveness test sees it dead, and a respawn brings it back.
    receiver.stop();
    EXPECT_TRUE(receiver.watcher_dead());
    receiver.respawn();
    ASSERT_TRUE(receiver.ticket_tx().try_send(ticket("tkt_3")));
    EXPECT_EQ(next_ticket(rx), ticket("tkt_3"));
    receiver.stop();
}

TEST(TicketReceiver, QueueIsBounded) {
    Io io;
    auto [tx, rx] = events::event_channel();
    RpcTicketReceiver receiver(nullptr, io.ex(), tx);
    for (std::size_t i = 0; i < kTicketQueueCapacity; ++i) ASSERT_TRUE(receiver.ticket_tx().try_send(ticket("t")));
    EXPECT_FALSE(receiver.ticket_tx().try_send(ticket("overflow")));
    receiver.start_watching();
    EXPECT_TRUE(eventually([&] { return rx.len() == kTicketQueueCapacity; }));
    EXPECT_TRUE(receiver.ticket_tx().try_send(ticket("room again")));
    receiver.stop();
}

TEST(TicketReceiver, ClosedExecutorChannelDropsTicketsSilently) {
    Io io;
    auto [tx, rx] = events::event_channel();
    RpcTicketReceiver receiver(nullptr, io.ex(), tx);
    tx = events::EventSender();
    receiver.start_watching();
    { events::EventReceiver gone = std::move(rx); }
    log::Capture capture;
    ASSERT_TRUE(receiver.ticket_tx().try_send(ticket("t")));
    EXPECT_TRUE(eventually([&] { return receiver.ticket_tx().len() == 0; }));
    EXPECT_FALSE(receiver.watcher_dead());  // it keeps waiting
    EXPECT_TRUE(capture.events().empty());
    receiver.stop();
}

// A ticket whose last report has gone holds nothing up and is let go, so tickets long gone do
// not pile up; one whose report still runs is kept, and only its own reports (and its
// successor's activation) wait for it.
TEST(ReportLanes, ReportsWaitForTheirTicketOnlyAndFinishedTicketsAreLetGo) {
    ReportLanes lanes;
    std::optional<ReportSlot> running(lanes.next("tkt_running"));
    EXPECT_TRUE(running->after.empty());
    for (int i = 0; i < 1000; ++i) {
        ReportSlot done = lanes.next("tkt_" + std::to_string(i));  // its task ends (or never ran) at once
        EXPECT_TRUE(done.after.empty());
    }
    EXPECT_LT(lanes.size(), 200u);

    const ReportSlot next = lanes.next("tkt_running");
    ASSERT_EQ(next.after.size(), 1u);
    EXPECT_EQ(next.after[0], running->progress);
    const ReportSlot other = lanes.next("tkt_other");
    EXPECT_TRUE(other.after.empty());
    // A successor's activation waits for its own new-ticket report and the replaced ticket's last.
    const ReportSlot successor = lanes.next_after("tkt_other", "tkt_running");
    ASSERT_EQ(successor.after.size(), 2u);
    EXPECT_EQ(successor.after[0], other.progress);
    EXPECT_EQ(successor.after[1], next.progress);

    running.reset();  // its task went: what waited for it goes
    EXPECT_TRUE(next.after[0]->released());
    EXPECT_FALSE(next.progress->released());
}

// The reports behind one go once it is delivered or given up, or once an attempt of it has
// waited kReportHeadStart for an answer; an answered failure keeps them for its retry.
TEST(ReportLanes, TurnComesWithReleaseOrAHeadStartOfAnUnansweredAttempt) {
    runtime::TestClock clock;
    ReportProgress progress;  // outlives the thread that waits on it
    Io io;
    const auto turned = [&] {
        return boost::asio::co_spawn(io.ex(), progress.turn(), boost::asio::use_future);
    };
    auto waiting = turned();
    progress.attempt_sent();
    progress.attempt_failed();  // answered: 503
    clock.advance(kReportHeadStart);
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);

    progress.attempt_sent();  // the retry, unanswered
    clock.advance(kReportHeadStart - 1ms);
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);

    auto after_release = [&] {
        ReportProgress p;
        p.release();
        return boost::asio::co_spawn(io.ex(), p.turn(), boost::asio::use_future).wait_for(5s);
    };
    EXPECT_EQ(after_release(), std::future_status::ready);
}

}  // namespace
}  // namespace corvanite::rpc_ticket_receiver::rpc_ticket_receiver_test
