// Round-robin hand-over, the no-connection answer and slot upkeep of the order-entry pool,
// with in-process tasks that only read their requests.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/ws_api/task.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "tests/framework/pool_fixture.hpp"

namespace corvanite::pool_test::pool_dispatch_test {
namespace {

using primitives::ApiError;
using ws_api::WsApiPool;

// What the fake tasks received: (conn_idx, client order id).
struct Probe {
    std::mutex m;
    std::vector<std::pair<std::size_t, std::string>> got;
    std::atomic<int> started{0};
    std::atomic<int> serving{0};

    void record(std::size_t idx, std::string cid) {
        std::lock_guard l(m);
        got.emplace_back(idx, std::move(cid));
    }
    std::vector<std::pair<std::size_t, std::string>> received() {
        std::lock_guard l(m);
        return got;
    }
};

// Reads requests until one named "quit"; a task that does not read sleeps until aborted, one
// that is deaf drops its request channel first.
asio::awaitable<void> fake_task(ws_api::TaskCore core, std::shared_ptr<Probe> probe, bool reads, bool deaf = false) {
    ++probe->started;
    co_await runtime::sleep_until(core.opens_at());
    if (deaf) core.requests() = ws_api::RequestReceiver();
    core.mark_serving();
    ++probe->serving;
    if (!reads) {
        co_await runtime::sleep_for(std::chrono::hours(1));
        co_return;
    }
    for (;;) {
        auto r = co_await core.requests().async_recv();
        if (!r) co_return;
        const std::string cid = ws_api::client_order_id(*r);
        probe->record(core.conn_idx(), cid);
        if (cid == "quit") co_return;
    }
}

// Has its login refused a second after it starts: whatever was queued meanwhile was never written.
asio::awaitable<void> refused_login_task(ws_api::TaskCore core, std::shared_ptr<Probe> probe) {
    ++probe->started;
    co_await runtime::sleep_for(1s);
    core.finish();
}

// The cancels a venue's REST road took: symbol, client order id and pass.
struct Road {
    std::mutex m;
    std::vector<std::tuple<primitives::Symbol, std::string, api::host_backoff::Pass>> got;

    static ws_api::CancelRoad of(const std::shared_ptr<Road>& road) {
        return [road](ws_api::req::Cancel c) {
            std::lock_guard l(road->m);
            road->got.emplace_back(std::move(c.symbol), std::move(c.client_order_id), c.pass);
        };
    }
    std::vector<std::tuple<primitives::Symbol, std::string, api::host_backoff::Pass>> taken() {
        std::lock_guard l(m);
        return got;
    }
};

struct PoolTest : ::testing::Test {
    Runtime rt;
    Events events;
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();

    WsApiPool make(std::size_t count, bool reads = true) {
        return WsApiPool(rt.ex(), count, events.tx, [p = probe, reads](ws_api::TaskInputs in) {
            return fake_task(ws_api::TaskCore(std::move(in)), p, reads);
        });
    }
    bool received(std::size_t n) {
        return eventually([&] { return probe->received().size() >= n; });
    }
};

TEST_F(PoolTest, WithoutConnectionsEveryRequestIsAnsweredAtOnce) {
    struct Case {
        std::function<void(WsApiPool&)> call;
        std::string warn;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {[](WsApiPool& p) { p.place_order(order("p1")); }, "ws_api no connection for place order", "PlaceOrderError"},
        {[](WsApiPool& p) { p.cancel_order(primitives::Symbol{"btc", "usdt"}, "p1"); },
         "ws_api no connection for cancel order", "CancelOrderError"},
        {[](WsApiPool& p) { p.modify_order(order("p1")); }, "ws_api no connection for modify order",
         "ModifyOrderError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Events ev;
        WsApiPool pool(rt.ex(), 1, ev.tx, [p = probe](ws_api::TaskInputs in) {
            return fake_task(ws_api::TaskCore(std::move(in)), p, true);
        });
        log::Capture cap;
        c.call(pool);
        const auto seen = ev.all();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, c.kind);
        EXPECT_EQ(seen[0].client_order_id, "p1");
        EXPECT_EQ(seen[0].error, ApiError::network("no connection available"));
        const auto warns = cap.find(c.warn, log::Level::Warn);
        ASSERT_EQ(warns.size(), 1u);
        EXPECT_EQ(warns[0].target, "corvanite::ws_api");
        EXPECT_EQ(warns[0].field("client_order_id"), "p1");
        EXPECT_EQ(pool.slot_count(), 0u);
    }
    EXPECT_EQ(probe->started, 0);
}

// With a cancel road, a cancel no connection can take leaves over it at once, carrying its pass:
// with no connection, with every slot waiting out its reopening delay, and when it was still
// queued on a connection whose login was refused. Placements and amendments are answered.
TEST_F(PoolTest, ACancelNoConnectionTakesGoesOverTheCancelRoad) {
    using api::host_backoff::Pass;
    runtime::TestClock clock;
    const primitives::Symbol btc{"btc", "usdt"};
    auto road = std::make_shared<Road>();
    WsApiPool pool(rt.ex(), 1, events.tx,
                   [p = probe](ws_api::TaskInputs in) { return refused_login_task(ws_api::TaskCore(std::move(in)), p); });
    pool.set_cancel_road(Road::of(road));
    ASSERT_TRUE(pool.has_cancel_road());

    log::Capture cap;
    pool.cancel_order(btc, "none", Pass::Stop);
    pool.place_order(order("p"));
    pool.modify_order(order("m"));
    using Taken = std::vector<std::tuple<primitives::Symbol, std::string, Pass>>;
    EXPECT_EQ(road->taken(), (Taken{{btc, "none", Pass::Stop}}));
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"PlaceOrderError", "ModifyOrderError"}));
    const auto warns = cap.find("ws_api no connection for cancel order, cancelling over REST", log::Level::Warn);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].field("client_order_id"), "none");

    // Queued while the connection logs in; the login is refused.
    pool.reap_finished();
    ASSERT_TRUE(eventually([&] { return probe->started == 1; }));
    pool.place_order(order("a"));
    pool.cancel_order(btc, "queued");
    EXPECT_EQ(road->taken().size(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(events.wait_for(4));
    EXPECT_EQ(road->taken(), (Taken{{btc, "none", Pass::Stop}, {btc, "queued", Pass::None}}));
    const auto seen = events.all();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].kind, "PlaceOrderError");
    EXPECT_EQ(seen[2].client_order_id, "a");
    EXPECT_EQ(seen[2].error, ApiError::network("connection lost"));
    EXPECT_EQ(seen[3].kind, "WsApiDisconnected");

    // The replacement waits out its delay: a cancel meanwhile does not wait for it.
    pool.restart_connection(seen[3].conn_idx, seen[3].generation);
    pool.cancel_order(btc, "waiting");
    EXPECT_EQ(road->taken().size(), 3u);
    EXPECT_EQ(events.all().size(), 4u);
}

TEST_F(PoolTest, TwoConnectionsTakeRequestsInTurn) {
    auto pool = make(2);
    EXPECT_EQ(pool.ensure_connections(), 2u);
    EXPECT_EQ(pool.ensure_connections(), 0u);  // full: nothing more
    for (const char* cid : {"a", "b", "c", "d"}) {
        pool.place_order(order(cid));
    }
    EXPECT_EQ(pool.cursor(), 0u);
    ASSERT_TRUE(received(4));
    auto got = probe->received();
    std::sort(got.begin(), got.end());
    const std::vector<std::pair<std::size_t, std::string>> want = {{0, "a"}, {0, "c"}, {1, "b"}, {1, "d"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(events.all().size(), 0u);
}

// A connection that no longer takes requests, but has not ended yet, passes the request on.
TEST_F(PoolTest, RefusingConnectionHandsTheRequestToTheNext) {
    auto pool = WsApiPool(rt.ex(), 2, events.tx, [p = probe](ws_api::TaskInputs in) {
        const bool deaf = in.conn_idx == 0;
        return fake_task(ws_api::TaskCore(std::move(in)), p, !deaf, deaf);
    });
    pool.reap_finished();
    ASSERT_TRUE(eventually([&] { return probe->serving == 2; }));
    pool.place_order(order("a"));
    pool.modify_order(order("b"));
    ASSERT_TRUE(received(2));
    EXPECT_EQ(probe->received(), (std::vector<std::pair<std::size_t, std::string>>{{1, "a"}, {1, "b"}}));
    EXPECT_EQ(pool.cursor(), 0u);
    EXPECT_EQ(events.all().size(), 0u);

    // With no slot left that takes it, the request is answered at once.
    Events ev;
    WsApiPool lone(rt.ex(), 1, ev.tx, [p = probe](ws_api::TaskInputs in) {
        return fake_task(ws_api::TaskCore(std::move(in)), p, false, true);
    });
    lone.reap_finished();
    ASSERT_TRUE(eventually([&] { return probe->serving == 3; }));
    lone.cancel_order(primitives::Symbol{"eth", "btc"}, "c");
    const auto seen = ev.all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, "CancelOrderError");
    EXPECT_EQ(seen[0].client_order_id, "c");
    EXPECT_EQ(seen[0].error, ApiError::network("no connection available"));
}

TEST_F(PoolTest, FinishedConnectionIsSkippedUntilReaped) {
    auto pool = make(2);
    pool.reap_finished();  // opens the first connections
    ASSERT_EQ(pool.slot_count(), 2u);
    pool.place_order(order("quit"));  // slot 0 ends
    pool.place_order(order("x"));     // slot 1
    ASSERT_TRUE(eventually([&] { return pool.slot_finished(0); }));
    ASSERT_EQ(pool.cursor(), 0u);

    pool.place_order(order("y"));
    EXPECT_EQ(pool.cursor(), 0u);  // slot 1 was the last slot
    ASSERT_TRUE(received(3));
    EXPECT_EQ(probe->received().back(), std::make_pair(std::size_t{1}, std::string("y")));
    EXPECT_EQ(events.all().size(), 0u);

    const auto before = pool.slot_generation(0);
    pool.reap_finished();
    EXPECT_NE(pool.slot_generation(0), before);
    EXPECT_FALSE(pool.slot_finished(0));
    EXPECT_EQ(pool.running_count(), 2u);
}

TEST_F(PoolTest, SingleFinishedConnectionRefusesUntilReaped) {
    runtime::TestClock clock;
    auto pool = make(1);
    pool.reap_finished();
    pool.place_order(order("quit"));
    ASSERT_TRUE(eventually([&] { return pool.slot_finished(0); }));

    pool.cancel_order(primitives::Symbol{"btc", "usdt"}, "c1");
    auto seen = events.all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, "CancelOrderError");
    EXPECT_EQ(seen[0].error, ApiError::network("no connection available"));

    // The replacement waits a second before it opens; meanwhile requests fail fast.
    pool.reap_finished();
    pool.cancel_order(primitives::Symbol{"btc", "usdt"}, "c2");
    EXPECT_EQ(events.all().size(), 2u);
    clock.advance(1s);
    pool.cancel_order(primitives::Symbol{"btc", "usdt"}, "c3");
    ASSERT_TRUE(received(2));
    EXPECT_EQ(probe->received().back().second, "c3");
    EXPECT_EQ(events.all().size(), 2u);
}

TEST_F(PoolTest, ReopeningBacksOffAfterShortConnectionsAndRecoversAfterLongOnes) {
    runtime::TestClock clock;
    auto pool = make(1);
    pool.reap_finished();  // the first connection opens at once
    EXPECT_EQ(pool.slot_backoff(0), 0s);
    const std::vector<std::chrono::seconds> want = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
    std::size_t quits = 0;
    for (auto backoff : want) {
        pool.place_order(order("quit"));  // the connection ends at once
        ASSERT_TRUE(received(++quits));
        ASSERT_TRUE(eventually([&] { return pool.slot_finished(0); }));
        pool.reap_finished();
        EXPECT_EQ(pool.slot_backoff(0), backoff);
        clock.advance(backoff - 1ms);
        ws_api::WsApiRequest early = ws_api::req::Place{order("early")};
        EXPECT_FALSE(pool.send_to_ready(early));
        EXPECT_EQ(ws_api::client_order_id(early), "early");  // a refused request stays whole
        clock.advance(1ms);
    }
    EXPECT_EQ(events.all().size(), 0u);

    // A connection that served a minute resets the pace; the next one opens at once.
    ASSERT_TRUE(eventually([&] { return probe->serving == static_cast<int>(want.size()) + 1; }));
    clock.advance(60s);
    pool.place_order(order("quit"));
    ASSERT_TRUE(received(++quits));
    ASSERT_TRUE(eventually([&] { return pool.slot_finished(0); }));
    pool.reap_finished();
    EXPECT_EQ(pool.slot_backoff(0), 0s);
    ws_api::WsApiRequest now = ws_api::req::Place{order("now")};
    EXPECT_TRUE(pool.send_to_ready(now));
}

TEST_F(PoolTest, RestartReplacesTheSlotUnderItsIndex) {
    auto pool = make(2);
    pool.reap_finished();
    const auto gen0 = *pool.slot_generation(0);
    const auto gen1 = *pool.slot_generation(1);
    EXPECT_NE(gen0, gen1);

    pool.restart_connection(1, gen1);
    EXPECT_EQ(pool.cursor(), 0u);
    EXPECT_EQ(pool.slot_count(), 2u);
    ASSERT_TRUE(pool.slot_generation(1).has_value());
    EXPECT_NE(*pool.slot_generation(1), gen1);
    EXPECT_EQ(*pool.slot_generation(0), gen0);
    EXPECT_EQ(pool.running_count(), 2u);

    // Beyond the slots: only refills, which a full pool does not need.
    const auto now1 = pool.slot_generation(1);
    pool.restart_connection(5, 0);
    EXPECT_EQ(pool.slot_count(), 2u);
    EXPECT_EQ(pool.slot_generation(0), gen0);
    EXPECT_EQ(pool.slot_generation(1), now1);
    EXPECT_EQ(pool.cursor(), 0u);
}

TEST_F(PoolTest, DisconnectOfAnEarlierGenerationLeavesTheFreshConnection) {
    runtime::TestClock clock;
    auto pool = make(1);
    pool.reap_finished();
    const auto first = *pool.slot_generation(0);
    pool.place_order(order("quit"));
    ASSERT_TRUE(eventually([&] { return pool.slot_finished(0); }));
    pool.reap_finished();  // the 10 s reap refilled the slot first
    const auto fresh = *pool.slot_generation(0);
    ASSERT_NE(fresh, first);

    pool.restart_connection(0, first);  // the late event of the ended connection
    EXPECT_EQ(pool.slot_generation(0), fresh);
    EXPECT_FALSE(pool.slot_finished(0));
    clock.advance(1s);
    pool.place_order(order("after"));
    ASSERT_TRUE(received(2));
    EXPECT_EQ(probe->received().back(), std::make_pair(std::size_t{0}, std::string("after")));
}

TEST_F(PoolTest, AbortedConnectionAnswersItsQueuedRequests) {
    auto pool = make(1, /*reads=*/false);
    pool.reap_finished();
    ASSERT_TRUE(eventually([&] { return probe->started == 1; }));
    pool.place_order(order("a"));
    pool.cancel_order(primitives::Symbol{"btc", "usdt"}, "b");
    pool.modify_order(order("c"));
    EXPECT_EQ(events.all().size(), 0u);

    pool.restart_connection(0, *pool.slot_generation(0));
    ASSERT_TRUE(events.wait_for(3));
    const auto seen = events.all();
    ASSERT_EQ(seen.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"PlaceOrderError", "a"}, {"CancelOrderError", "b"}, {"ModifyOrderError", "c"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].kind, want[i].first);
        EXPECT_EQ(seen[i].client_order_id, want[i].second);
        EXPECT_EQ(seen[i].error, ApiError::network("connection lost"));
    }
    EXPECT_EQ(pool.running_count(), 1u);
}

}  // namespace
}  // namespace corvanite::pool_test::pool_dispatch_test
