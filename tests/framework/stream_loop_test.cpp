// The reconnecting run loop against the loopback WebSocket server, with the test clock
// standing in for slow timers.
#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "tests/framework/stream_fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::framework_test::stream_loop_test {
namespace {

using test_support::WsAction;
using test_support::WsServer;

struct Running {
    Pool pool;
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    events::EventSender tx;
    std::optional<events::EventReceiver> rx;
    test_support::LoopWatch loop;
    runtime::TaskHandle task;

    // `taking`: the stream takes its text frames from the reader while it streams.
    explicit Running(Script script, bool taking = false) {
        auto [t, r] = events::event_channel();
        tx = std::move(t);
        rx.emplace(std::move(r));
        if (taking) {
            TakingStream stream(std::move(script), probe, tx);
            loop = test_support::LoopWatch::of(stream);
            task = ws_stream::spawn_stream(pool.ex(), std::move(stream));
        } else {
            ScriptedStream stream(std::move(script), probe, tx);
            loop = test_support::LoopWatch::of(stream);
            task = ws_stream::spawn_stream(pool.ex(), std::move(stream));
        }
    }
    // Moves the clock by `step` and waits until the loop has checked for silence at the new time.
    bool advance_and_check(runtime::TestClock& clock, std::chrono::milliseconds step) {
        const auto checks = loop.checks();
        clock.advance(step);
        return loop.checks_reach(checks + 1);
    }
    // A task still waiting on a channel when its runtime goes away is never freed: end it first.
    ~Running() {
        task.abort();
        eventually([&] { return task.is_finished(); });
    }
};

// The server greets every connection, so that a recorded greeting shows the loop streaming.
void greet(WsServer& server, std::size_t conn) { server.send_text(conn, "hello " + std::to_string(conn)); }

bool streaming(WsServer& server, const Probe& probe, std::size_t conn) {
    if (!server.wait_for_connections(conn + 1)) return false;
    greet(server, conn);
    return eventually([&] { return probe.saw("hello " + std::to_string(conn)); });
}

TEST(StreamLoop, RefusingVenueWarnsAndRetriesOncePerSecond) {
    runtime::TestClock clock;
    log::Capture logs;
    WsServer server;
    server.refuse_next(1000);
    Running run(Script{server.url()});

    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(eventually([&] { return logs.count("connection failed, wait 1s to retry") == attempt; }))
            << "attempt " << attempt;
        // The retry's time is fixed before the line is written.
        EXPECT_EQ(server.attempt_count(), attempt);
        clock.advance(999ms);
        quiet_for();
        EXPECT_EQ(server.attempt_count(), attempt) << "retried before a full second";
        clock.advance(1ms);
        ASSERT_TRUE(server.wait_for_attempts(attempt + 1));
    }
    const auto warns = logs.find("connection failed, wait 1s to retry");
    ASSERT_FALSE(warns.empty());
    EXPECT_EQ(warns[0].level, log::Level::Warn);
    EXPECT_EQ(warns[0].target, "corvanite::ws_stream");
    EXPECT_FALSE(warns[0].field("e").empty());
    EXPECT_EQ(run.probe->subscribes, 0);
}

TEST(StreamLoop, SilenceOfExactlyTheTimeoutIsFreshAndOneMoreMillisecondReconnects) {
    runtime::TestClock clock;
    WsServer server;
    Running run(Script{server.url()});
    ASSERT_TRUE(streaming(server, *run.probe, 0));

    // The check that comes 30000 ms after the last frame finds the stream fresh.
    ASSERT_TRUE(run.advance_and_check(clock, 30000ms));
    EXPECT_EQ(run.probe->closes, 0);
    EXPECT_EQ(server.connection_count(), 1u);

    // The next check (a second later) reconnects; the connection lived 31 s: no pause.
    clock.advance(1000ms);
    ASSERT_TRUE(streaming(server, *run.probe, 1));
    EXPECT_EQ(run.probe->closes, 1);
    EXPECT_TRUE(server.wait_for_closed(0));

    // A check 30001 ms after the last frame reconnects.
    clock.advance(30001ms);
    ASSERT_TRUE(server.wait_for_connections(3));
    EXPECT_EQ(run.probe->closes, 2);
}

TEST(StreamLoop, FirstKeepaliveComesOnePeriodAfterSubscribeAndRestartsWithEachConnection) {
    runtime::TestClock clock;
    WsServer server;
    Script script{server.url()};
    script.keepalive_period = 20000ms;
    script.stale_timeout_ms = 1'000'000'000;
    Running run(script);
    ASSERT_TRUE(streaming(server, *run.probe, 0));
    EXPECT_EQ(run.probe->keepalives, 0);

    ASSERT_TRUE(run.advance_and_check(clock, 19999ms));
    EXPECT_EQ(run.probe->keepalives, 0);
    clock.advance(1ms);
    ASSERT_TRUE(server.wait_for_messages(0, 2));  // "subscribe", "ka"
    EXPECT_EQ(server.texts(0)[1], "ka");
    clock.advance(20000ms);
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    EXPECT_EQ(run.probe->keepalives, 2);

    // After a reconnect the period counts from the new subscription.
    server.drop(0);
    ASSERT_TRUE(streaming(server, *run.probe, 1));
    ASSERT_TRUE(run.advance_and_check(clock, 19999ms));
    EXPECT_EQ(run.probe->keepalives, 2);
    clock.advance(1ms);
    ASSERT_TRUE(server.wait_for_messages(1, 2));
    EXPECT_EQ(run.probe->keepalives, 3);
}

TEST(StreamLoop, NoKeepalivePeriodMeansNoKeepaliveEver) {
    runtime::TestClock clock;
    WsServer server;
    Script script{server.url()};
    script.stale_timeout_ms = 1'000'000'000;
    Running run(script);
    ASSERT_TRUE(streaming(server, *run.probe, 0));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(run.advance_and_check(clock, 10000ms)) << "step " << i;
    EXPECT_EQ(run.probe->keepalives, 0);
    EXPECT_EQ(server.texts(0), std::vector<std::string>{"subscribe"});
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST(StreamLoop, InitialSubscriptionFollowsSubscribeOnEveryConnection) {
    runtime::TestClock clock;
    WsServer server;
    Script script{server.url()};
    script.initial_subscription = R"({"op":"subscribe","args":["a","b"]})";
    Running run(script);
    ASSERT_TRUE(server.wait_for_messages(0, 2));
    server.drop(0);
    ASSERT_TRUE(run.loop.pauses_reach(1));
    clock.advance(1000ms);  // the pause after a short-lived connection
    ASSERT_TRUE(server.wait_for_connections(2));
    ASSERT_TRUE(server.wait_for_messages(1, 2));
    quiet_for();
    const std::vector<std::string> expected{"subscribe", *script.initial_subscription};
    EXPECT_EQ(server.texts(0), expected);
    EXPECT_EQ(server.texts(1), expected);
}

TEST(StreamLoop, EndsWithinASecondOnceTheExecutorStopsListeningWithoutClosing) {
    runtime::TestClock clock;
    WsServer server;
    Running run(Script{server.url()});
    ASSERT_TRUE(streaming(server, *run.probe, 0));

    run.rx.reset();
    quiet_for();
    EXPECT_FALSE(run.task.is_finished());
    clock.advance(1000ms);
    ASSERT_TRUE(eventually([&] { return run.task.is_finished(); }));
    EXPECT_EQ(run.probe->closes, 0);
    EXPECT_EQ(run.task.failure(), nullptr);
    // Dropping the stream with its task closes the socket.
    EXPECT_TRUE(server.wait_for_closed(0));
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST(StreamLoop, AbortStopsTheLoopWithoutClosingAndDropsTheConnection) {
    WsServer server;
    Running run(Script{server.url()});
    ASSERT_TRUE(streaming(server, *run.probe, 0));
    run.task.abort();
    ASSERT_TRUE(eventually([&] { return run.task.is_finished(); }));
    EXPECT_TRUE(server.wait_for_closed(0));
    EXPECT_EQ(run.probe->closes, 0);
}

TEST(StreamLoop, FrameArrivingWhileATimerBranchRunsIsDeliveredAfterIt) {
    runtime::TestClock clock;
    WsServer server;
    server.set_handler([](std::size_t, const test_support::WsMessage& m) {
        std::vector<WsAction> out;
        if (m.data == "ka") out.push_back(WsAction::text("answer to ka"));
        return out;
    });
    Script script{server.url()};
    script.keepalive_period = 5000ms;
    script.keepalive_waits_for_frame = true;
    script.stale_timeout_ms = 1'000'000'000;
    Running run(script);
    ASSERT_TRUE(streaming(server, *run.probe, 0));

    clock.advance(5000ms);
    ASSERT_TRUE(eventually([&] { return run.probe->saw("answer to ka"); }));
    const auto got = run.probe->received();
    const std::vector<std::string> expected{"hello 0", "keepalive done", "answer to ka"};
    EXPECT_EQ(got, expected);
}

TEST(StreamLoop, NoFrameIsLostWhileChecksKeepWinningTheWait) {
    runtime::TestClock clock;
    WsServer server;
    Script script{server.url()};
    script.stale_timeout_ms = 1'000'000'000;
    Running run(script);
    ASSERT_TRUE(streaming(server, *run.probe, 0));

    constexpr int kFrames = 400;
    for (int i = 0; i < kFrames; ++i) {
        server.send_text(0, std::to_string(i));
        if (i % 20 == 0) clock.advance(1000ms);  // a check ready beside the frames
    }
    ASSERT_TRUE(eventually([&] { return run.probe->received_count() == kFrames + 1; }));
    const auto got = run.probe->received();
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i) + 1], std::to_string(i));
    EXPECT_EQ(server.connection_count(), 1u);
}

// Frames that came while the stream subscribed wait in the inbox; those read later go
// straight to the stream, and none overtakes an earlier one.
TEST(StreamLoop, FramesTakenFromTheReaderKeepTheirOrderBehindQueuedOnes) {
    WsServer server;
    Script script{server.url()};
    script.subscribe_waits_for_frame = true;
    script.stale_timeout_ms = 1'000'000'000;
    Running run(script, true);
    ASSERT_TRUE(server.wait_for_connections(1));
    constexpr int kFrames = 300;
    // A third while it subscribes, a third while it works through those, a third after.
    for (int i = 0; i < kFrames; ++i) {
        if (i == kFrames / 3) {
            ASSERT_TRUE(eventually([&] { return run.probe->subscribes.load() == 1; }));
        }
        if (i == 2 * kFrames / 3) {
            ASSERT_TRUE(eventually([&] { return run.probe->received_count() == 2 * kFrames / 3; }));
        }
        server.send_text(0, std::to_string(i));
    }
    ASSERT_TRUE(eventually([&] { return run.probe->received_count() == kFrames; }));
    const auto got = run.probe->received();
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], std::to_string(i));
    // The last third came straight from the reader.
    EXPECT_GE(run.probe->taken_now.load(), kFrames / 3);
    EXPECT_LT(run.probe->taken_now.load(), kFrames);
}

// After a reconnection only the new connection reaches the stream, still from its reader;
// a stream ended while frames pour in is not reached by its reader afterwards.
TEST(StreamLoop, ReconnectedStreamTakesFramesOfTheNewConnectionOnly) {
    runtime::TestClock clock;
    WsServer server;
    Script script{server.url()};
    script.stale_timeout_ms = 1'000'000'000;
    auto run = std::make_unique<Running>(script, true);
    ASSERT_TRUE(streaming(server, *run->probe, 0));
    server.close(0);
    // Time moves only until the reconnection reaches the server, and slowly: moving it on while
    // a loaded machine is still opening the connection would run out the connect timeout.
    auto last_move = std::chrono::steady_clock::now() - 1s;
    ASSERT_TRUE(eventually(
        [&] {
            if (server.attempt_count() >= 2) return true;
            if (std::chrono::steady_clock::now() - last_move >= 500ms) {
                clock.advance(1000ms);  // the pause before reconnecting
                last_move = std::chrono::steady_clock::now();
            }
            return false;
        },
        30s));
    ASSERT_TRUE(streaming(server, *run->probe, 1));
    server.send_text(0, "from the old connection");  // closed: goes nowhere

    const auto probe = run->probe;
    const std::size_t before = probe->received_count();
    std::atomic<bool> pour{true};
    // Bursts, each let through before the next: a flood sent faster than the stream works
    // would wait in its inbox on a slow machine and never reach it from the reader.
    std::thread flood([&] {
        for (std::size_t sent = 0; pour;) {
            for (int k = 0; k < 20 && pour; ++k, ++sent) server.send_text(1, "x");
            while (pour && probe->received_count() < before + sent) std::this_thread::sleep_for(100us);
        }
    });
    struct StopFlood {
        std::atomic<bool>& pour;
        std::thread& flood;
        ~StopFlood() {
            pour = false;
            if (flood.joinable()) flood.join();
        }
    } stop_flood{pour, flood};
    ASSERT_TRUE(eventually([&] { return probe->taken_now.load() > 10; }));
    run.reset();
    pour = false;
    flood.join();
    for (const auto& text : probe->received()) EXPECT_NE(text, "from the old connection");
}

TEST(StreamLoop, SubscriptionFailureReconnectsAtTheFirstCheck) {
    runtime::TestClock clock;
    WsServer server;
    Script script{server.url()};
    script.subscribe_fails = true;
    Running run(script);
    // Its check timer runs from the moment it began reading.
    ASSERT_TRUE(run.loop.readings_reach(1));
    clock.advance(999ms);
    quiet_for();
    EXPECT_EQ(run.probe->closes, 0);
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return run.probe->closes == 1; }));
    EXPECT_TRUE(server.wait_for_closed(0));
}

// Connections that end at once are reopened after 1, 2, 4 s; one that stayed up 60 s
// resets the delay to 1 s.
TEST(StreamLoop, ShortLivedConnectionsBackOffAndALongOneResets) {
    runtime::TestClock clock;
    log::add_directive("corvanite::ws_stream=debug");
    log::Capture logs;
    WsServer server;
    Script script{server.url()};
    script.stale_timeout_ms = 1'000'000'000;
    Running run(script);

    std::size_t conn = 0;
    auto drop_and_expect_pause = [&](std::chrono::milliseconds pause) {
        ASSERT_TRUE(streaming(server, *run.probe, conn));
        const std::size_t pauses = logs.count("connection ended early, waiting before reconnect");
        server.drop(conn);
        ASSERT_TRUE(eventually(
            [&] { return logs.count("connection ended early, waiting before reconnect") == pauses + 1; }));
        clock.advance(pause - 1ms);
        quiet_for();
        EXPECT_EQ(server.connection_count(), conn + 1) << "reopened before " << pause.count() << " ms";
        clock.advance(1ms);
        ++conn;
        ASSERT_TRUE(server.wait_for_connections(conn + 1));
    };
    drop_and_expect_pause(1000ms);
    drop_and_expect_pause(2000ms);
    drop_and_expect_pause(4000ms);

    // Stays up a minute, ends: reopened at once, and the next short one waits 1 s again.
    ASSERT_TRUE(streaming(server, *run.probe, conn));
    for (int i = 0; i < 6; ++i) clock.advance(10000ms);
    server.drop(conn);
    ++conn;
    ASSERT_TRUE(server.wait_for_connections(conn + 1));
    drop_and_expect_pause(1000ms);
    log::reset_filter();
}

TEST(StreamLoop, RefusedCredentialsDoubleTheWaitBetweenAttempts) {
    runtime::TestClock clock;
    log::Capture logs;
    WsServer server;
    server.refuse_next(1000);
    Script script{server.url()};
    script.connect_auth_refused = true;
    Running run(script);

    const std::vector<std::pair<std::string, std::chrono::milliseconds>> waits{
        {"connection failed, wait 1s to retry", 1000ms},
        {"connection failed, wait 2s to retry", 2000ms},
        {"connection failed, wait 4s to retry", 4000ms},
    };
    for (std::size_t i = 0; i < waits.size(); ++i) {
        const auto& [text, wait] = waits[i];
        ASSERT_TRUE(eventually([&] { return logs.count(text) == 1; })) << text;
        clock.advance(wait - 1ms);
        quiet_for();
        EXPECT_EQ(server.attempt_count(), i + 1);
        clock.advance(1ms);
        ASSERT_TRUE(server.wait_for_attempts(i + 2));
    }
}

}  // namespace
}  // namespace corvanite::framework_test::stream_loop_test
