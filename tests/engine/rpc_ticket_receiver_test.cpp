#include "tests/support/io_threads.hpp"
#include "executor/rpc_ticket_receiver.hpp"

#include <chrono>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"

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
    std::this_thread::sleep_for(20ms);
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

// A lane whose last report finished holds nothing up and is let go, so lanes of tickets long
// gone (one per symbol never seen again) do not pile up; a lane still running is kept.
TEST(ReportLanes, FinishedLanesAreLetGoRunningOnesAreKept) {
    ReportLanes lanes;
    auto [running_tx, running_rx] = runtime::oneshot<bool>();
    EXPECT_FALSE(lanes.follow(ticket_lane("tkt_running"), std::move(running_rx)));
    for (int i = 0; i < 1000; ++i) {
        auto [tx, rx] = runtime::oneshot<bool>();
        if (i % 2 == 0) {
            tx.send(true);
        } else {
            tx = runtime::OneshotSender<bool>();  // a report whose runtime stopped
        }
        EXPECT_FALSE(lanes.follow(ticket_lane("tkt_" + std::to_string(i)), std::move(rx)));
    }
    EXPECT_LT(lanes.size(), 200u);

    // Its next report waits for the running one, and only for it.
    auto [next_tx, next_rx] = runtime::oneshot<bool>();
    auto before = lanes.follow(ticket_lane("tkt_running"), std::move(next_rx));
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->ready());
    running_tx.send(true);
    EXPECT_EQ(before->try_recv(), std::optional<bool>(true));
    // A finished report is no wait, whether its lane was let go or not.
    auto [again_tx, again_rx] = runtime::oneshot<bool>();
    next_tx.send(true);
    EXPECT_FALSE(lanes.follow(ticket_lane("tkt_running"), std::move(again_rx)));
}

}  // namespace
}  // namespace corvanite::rpc_ticket_receiver::rpc_ticket_receiver_test
