// The task's wait loop over an in-process link whose writes can be made to fail: a failed
// request write, a failed keepalive, a closed request channel, and what a dropped task
// leaves behind.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/ws_api/task_loop.hpp"
#include "tests/framework/pool_fixture.hpp"

namespace corvanite::pool_test::pool_loop_test {
namespace {

using primitives::ApiError;
using ws_api::Incoming;

struct FakeLink {
    FakeLink() { std::tie(tx, rx) = runtime::unbounded_channel<Incoming>(); }

    runtime::Sender<Incoming> tx;
    runtime::Receiver<Incoming> rx;
    bool write_fails = false;
    std::vector<std::string> written;

    runtime::Receiver<Incoming>& frames() { return rx; }
    asio::awaitable<tl::expected<void, net::WsError>> write(std::string_view text) {
        if (write_fails) co_return tl::unexpected(net::WsError{});
        written.emplace_back(text);
        co_return tl::expected<void, net::WsError>{};
    }
};

struct FakeVenue {
    std::optional<runtime::Clock::duration> keepalive_every;
    bool keepalive_fails = false;
    std::shared_ptr<std::vector<std::string>> frames_seen = std::make_shared<std::vector<std::string>>();

    tl::expected<ws_api::Outgoing, ApiError> build(const ws_api::WsApiRequest& r, ws_api::TaskCore& core) {
        return ws_api::Outgoing{core.next_id(), ws_api::client_order_id(r), {}};
    }
    asio::awaitable<std::optional<std::string>> on_frame(const Incoming& in, FakeLink&, ws_api::TaskCore&) {
        frames_seen->push_back(in.data);
        co_return std::nullopt;
    }
    std::optional<runtime::Clock::duration> keepalive_period() const { return keepalive_every; }
    asio::awaitable<tl::expected<void, net::WsError>> keepalive(FakeLink& link) {
        if (keepalive_fails) co_return tl::unexpected(net::WsError{});
        co_return co_await link.write("ka");
    }
    runtime::Clock::duration cleanup_period() const { return std::chrono::seconds(10); }
    runtime::Clock::duration expiry() const { return std::chrono::seconds(30); }
};

// A link whose writes take a while, as a socket's do when the kernel buffer is full; it
// counts a write that starts while another is still going (Beast forbids that).
struct SlowLink {
    SlowLink() { std::tie(tx, rx) = runtime::unbounded_channel<Incoming>(); }

    runtime::Sender<Incoming> tx;
    runtime::Receiver<Incoming> rx;
    bool writing = false;
    std::atomic<int> overlaps{0}, requests{0}, keepalives{0};

    runtime::Receiver<Incoming>& frames() { return rx; }
    asio::awaitable<tl::expected<void, net::WsError>> write(std::string_view text) {
        if (writing) ++overlaps;
        writing = true;
        co_await runtime::sleep_for(std::chrono::microseconds(300));
        writing = false;
        ++(text == "ka" ? keepalives : requests);
        co_return tl::expected<void, net::WsError>{};
    }
};

struct SlowVenue {
    tl::expected<ws_api::Outgoing, ApiError> build(const ws_api::WsApiRequest& r, ws_api::TaskCore& core) {
        return ws_api::Outgoing{core.next_id(), ws_api::client_order_id(r), {}};
    }
    asio::awaitable<std::optional<std::string>> on_frame(const Incoming&, SlowLink&, ws_api::TaskCore&) {
        co_return std::nullopt;
    }
    std::optional<runtime::Clock::duration> keepalive_period() const { return std::chrono::milliseconds(1); }
    asio::awaitable<tl::expected<void, net::WsError>> keepalive(SlowLink& link) { co_return co_await link.write("ka"); }
};

// A venue that gives only its frames: everything else is the loop's default.
struct PlainVenue {
    tl::expected<ws_api::Outgoing, ApiError> build(const ws_api::WsApiRequest& r, ws_api::TaskCore& core) {
        return ws_api::Outgoing{core.next_id(), "secret=" + ws_api::client_order_id(r), {}};
    }
    asio::awaitable<std::optional<std::string>> on_frame(const Incoming&, FakeLink&, ws_api::TaskCore&) {
        co_return std::nullopt;
    }
};

// One that does not trust a connection on which a reply went missing.
struct StrictVenue : PlainVenue {
    static constexpr bool kExpiryEndsConnection = true;
};

struct LoopTest : ::testing::Test {
    Runtime rt;
    Events events;
    ws_api::RequestSender requests;
    std::optional<ws_api::TaskCore> core;

    LoopTest() { reset_core({}); }
    ~LoopTest() override { log::reset_filter(); }

    void reset_core(ws_api::TaskTexts texts) {
        auto [tx, rx] = runtime::unbounded_channel<ws_api::WsApiRequest>();
        requests = std::move(tx);
        core.emplace(ws_api::TaskInputs{3, 7, events.tx, std::move(rx)}, texts);
    }
    void serve(FakeLink& link, FakeVenue& venue) {
        runtime::block_on(rt.ex(), ws_api::serve_session(*core, link, venue));
    }
};

TEST_F(LoopTest, FailedWriteAnswersItsRequestThenEveryQueuedOneThenDisconnects) {
    log::Capture cap;
    requests.send(ws_api::req::Place{order("a")});
    requests.send(ws_api::req::Cancel{primitives::Symbol{"btc", "usdt"}, "b"});
    requests.send(ws_api::req::Modify{order("c")});
    requests.send(ws_api::req::Place{order("d")});
    FakeLink link;
    link.write_fails = true;
    FakeVenue venue;
    serve(link, venue);

    const auto seen = events.all();
    ASSERT_EQ(seen.size(), 5u);
    const std::vector<std::tuple<std::string, std::string, std::string>> want = {
        {"PlaceOrderError", "a", "send failed"},
        {"CancelOrderError", "b", "connection lost"},
        {"ModifyOrderError", "c", "connection lost"},
        {"PlaceOrderError", "d", "connection lost"},
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(seen[i].kind, std::get<0>(want[i]));
        EXPECT_EQ(seen[i].client_order_id, std::get<1>(want[i]));
        EXPECT_EQ(seen[i].error, ApiError::network(std::get<2>(want[i])));
    }
    EXPECT_EQ(seen[4].kind, "WsApiDisconnected");
    EXPECT_EQ(seen[4].conn_idx, 3u);
    EXPECT_EQ(seen[4].generation, 7u);
    const auto ended = cap.find("ws_api connection error", log::Level::Warn);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].field("error"), "send failed");
    EXPECT_EQ(ended[0].field("conn_idx"), "3");
    EXPECT_TRUE(core->pending().empty());

    core.reset();  // nothing is answered twice
    EXPECT_EQ(events.all().size(), 5u);
}

TEST_F(LoopTest, FailedKeepaliveEndsTheLoopAndAnswersRequestsInFlight) {
    log::Capture cap;
    requests.send(ws_api::req::Place{order("a")});
    FakeLink link;
    FakeVenue venue;
    venue.keepalive_every = std::chrono::milliseconds(20);
    venue.keepalive_fails = true;
    serve(link, venue);

    EXPECT_EQ(link.written, std::vector<std::string>{"a"});
    const auto seen = events.all();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, "PlaceOrderError");
    EXPECT_EQ(seen[0].error, ApiError::network("connection lost"));
    EXPECT_EQ(seen[1].kind, "WsApiDisconnected");
    ASSERT_EQ(cap.count("ws_api connection error"), 1u);
    EXPECT_EQ(cap.find("ws_api connection error")[0].field("error"), "ping failed");
}

TEST_F(LoopTest, ClosedRequestChannelLeavesTheSocketServed) {
    log::Capture cap;
    requests = ws_api::RequestSender();  // the pool is gone
    FakeLink link;
    link.tx.send(Incoming{Incoming::Kind::Text, "notice", {}});
    net::WsError reset;
    reset.message = "connection reset by peer";
    link.tx.send(Incoming{Incoming::Kind::End, {}, reset});
    FakeVenue venue;
    serve(link, venue);

    EXPECT_EQ(*venue.frames_seen, std::vector<std::string>{"notice"});
    ASSERT_EQ(cap.count("ws_api connection error"), 1u);
    EXPECT_EQ(cap.find("ws_api connection error")[0].field("error"), "ws error: connection reset by peer");
    EXPECT_EQ(events.count("WsApiDisconnected"), 1u);
}

std::string masked(std::string_view frame) { return std::string(frame.substr(0, frame.find('=') + 1)) + "***"; }

// The loop's own sweep, with the texts' TRACE line; by default an overdue reply is answered
// and the connection goes on.
TEST_F(LoopTest, SweepTracesItsWorkAndAnswersOverdueRequestsWithoutEndingTheLoop) {
    runtime::TestClock clock;
    log::add_directive("corvanite::ws_api=trace");
    log::Capture cap;
    reset_core({.cleanup_done = "ws_api pending cleanup", .redact = &masked});
    requests.send(ws_api::req::Place{order("a")});
    FakeLink link;
    PlainVenue venue;
    auto task = runtime::spawn(rt.ex(), ws_api::serve_session(*core, link, venue));
    ASSERT_TRUE(eventually([&] { return cap.count("ws_api request", log::Level::Trace) == 1; }));
    EXPECT_EQ(cap.find("ws_api request")[0].field("msg"), "secret=***");

    const std::vector<std::pair<std::string, std::string>> sweeps = {{"0", "1"}, {"0", "1"}, {"1", "0"}};
    for (std::size_t i = 0; i < sweeps.size(); ++i) {
        SCOPED_TRACE(i);
        clock.advance(std::chrono::seconds(10));
        ASSERT_TRUE(eventually([&] { return cap.count("ws_api pending cleanup", log::Level::Trace) == i + 1; }));
        const auto swept = cap.find("ws_api pending cleanup")[i];
        EXPECT_EQ(swept.field("removed"), sweeps[i].first);
        EXPECT_EQ(swept.field("remaining"), sweeps[i].second);
    }
    auto seen = events.all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, "PlaceOrderError");
    EXPECT_EQ(seen[0].error, ApiError::timeout());

    link.tx.send(Incoming{Incoming::Kind::End, {}, std::nullopt});
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
    EXPECT_EQ(events.all()[1].kind, "WsApiDisconnected");
    EXPECT_EQ(cap.count("ws_api connection error", log::Level::Warn), 1u);
    EXPECT_EQ(cap.count("ws_api disconnected"), 0u);
}

TEST_F(LoopTest, VenueThatEndsOnExpiryTearsDownWithBothLines) {
    runtime::TestClock clock;
    log::add_directive("corvanite::ws_api=trace");
    log::Capture cap;
    reset_core({.cleanup_done = "ws_api pending cleanup", .disconnected_after_error = true});
    requests.send(ws_api::req::Place{order("a")});
    requests.send(ws_api::req::Cancel{primitives::Symbol{"eth", "btc"}, "b"});
    FakeLink link;
    StrictVenue venue;
    auto task = runtime::spawn(rt.ex(), ws_api::serve_session(*core, link, venue));
    ASSERT_TRUE(eventually([&] { return cap.count("ws_api request", log::Level::Trace) == 2; }));
    // A sweep every 10 s; the third finds both requests past their expiry.
    for (std::size_t i = 1; i <= 3; ++i) {
        clock.advance(std::chrono::seconds(10));
        ASSERT_TRUE(eventually([&] { return cap.count("ws_api pending cleanup", log::Level::Trace) == i; }));
    }
    ASSERT_TRUE(events.wait_for(3));
    ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
    const auto seen = events.all();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].client_order_id, "a");
    EXPECT_EQ(seen[0].error, ApiError::timeout());
    EXPECT_EQ(seen[1].kind, "CancelOrderError");
    EXPECT_EQ(seen[1].error, ApiError::timeout());
    EXPECT_EQ(seen[2].kind, "WsApiDisconnected");

    std::vector<std::string> ends;
    for (const auto& e : cap.events()) {
        if (e.message == "ws_api connection error") ends.push_back("error: " + e.field("error"));
        if (e.message == "ws_api disconnected") ends.push_back("disconnected");
    }
    EXPECT_EQ(ends, (std::vector<std::string>{"error: 2 pending request(s) timed out", "disconnected"}));
}

TEST_F(LoopTest, RequestsAndKeepalivesTakeTurnsOnTheSocket) {
    constexpr int kRequests = 60;
    for (int i = 0; i < kRequests; ++i) requests.send(ws_api::req::Place{order(i % 2 == 0 ? "even" : "odd")});
    SlowLink link;
    SlowVenue venue;
    auto task = runtime::spawn(rt.ex(), ws_api::serve_session(*core, link, venue));
    ASSERT_TRUE(eventually([&] { return link.requests == kRequests && link.keepalives >= 3; }));
    link.tx.send(Incoming{Incoming::Kind::End, {}, std::nullopt});
    ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
    EXPECT_EQ(link.overlaps, 0);
}

TEST(TaskEndReason, ClosesAndReadErrorsAreTold) {
    auto end = [](net::WsError::Kind kind, net::WsError::IoKind io, std::string msg) {
        net::WsError e;
        e.kind = kind;
        e.io = io;
        e.message = std::move(msg);
        return Incoming{Incoming::Kind::End, {}, e};
    };
    using K = net::WsError::Kind;
    using I = net::WsError::IoKind;
    EXPECT_EQ(ws_api::end_reason(end(K::Closed, I::Other, "1000")), "connection closed");
    EXPECT_EQ(ws_api::end_reason(end(K::Io, I::UnexpectedEof, "eof")), "connection closed");
    EXPECT_EQ(ws_api::end_reason(end(K::Io, I::Other, "broken pipe")), "ws error: broken pipe");
    EXPECT_EQ(ws_api::end_reason(end(K::Tls, I::Other, "bad record mac")), "ws error: bad record mac");
}

TEST_F(LoopTest, TaskDroppedBeforeItRanAnswersItsRequests) {
    requests.send(ws_api::req::Place{order("a")});
    requests.send(ws_api::req::Cancel{primitives::Symbol{"btc", "usdt"}, "b"});
    core.reset();
    const auto seen = events.all();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].error, ApiError::network("connection lost"));
    EXPECT_EQ(seen[1].kind, "CancelOrderError");
    EXPECT_EQ(events.count("WsApiDisconnected"), 0u);
}

TEST(PendingTable, ExpiresByWholeSecondsInSendOrder) {
    using runtime::Clock;
    ws_api::PendingTable t;
    const Clock::time_point t0{std::chrono::seconds(1000)};
    t.insert(std::string("x"), {"cx", t0, ws_api::RequestType::Place});
    t.insert(std::uint64_t{9}, {"c9", t0 + 100ms, ws_api::RequestType::Cancel});
    t.insert(std::string("y"), {"cy", t0 + 5s, ws_api::RequestType::Modify});

    EXPECT_TRUE(t.expire(t0 + 29900ms, 30s).empty());
    auto gone = t.expire(t0 + 30100ms, 30s);  // c9 is 30.0 s old, cx 30.1 s
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0].request.client_order_id, "cx");
    EXPECT_EQ(gone[1].key, ws_api::RequestKey(std::uint64_t{9}));
    EXPECT_FALSE(t.take(std::uint64_t{9}).has_value());
    EXPECT_EQ(t.take(std::string("y"))->client_order_id, "cy");
    EXPECT_TRUE(t.empty());
}

// Entries that left make room for later ones; nothing of a departed entry shows in the one
// that takes its place, whatever its key or id, and a key entered twice holds the last one.
TEST(PendingTable, EntriesAfterTakenOnesAreWhatWasInserted) {
    using runtime::Clock;
    using ws_api::RequestKey;
    using ws_api::RequestType;
    ws_api::PendingTable t;
    const Clock::time_point t0{std::chrono::seconds(1000)};
    const std::string long_id(40, 'L');
    for (int i = 0; i < 8; ++i) t.insert(std::string("req_") + std::to_string(i), long_id, t0, RequestType::Modify);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(t.take(std::string("req_") + std::to_string(i))->client_order_id, long_id);
    EXPECT_EQ(t.expire(t0 + 30s, 30s).size(), 2u);
    ASSERT_TRUE(t.empty());

    t.insert(std::uint64_t{1}, "a", t0 + 1s, RequestType::Place);
    t.insert(std::string("req_0"), "bb", t0 + 2s, RequestType::Cancel);
    t.insert(std::uint64_t{1}, "c", t0 + 3s, RequestType::Cancel);  // replaces "a"
    t.insert(std::string("req_9"), std::string(30, 'd'), t0 + 4s, RequestType::Place);
    EXPECT_EQ(t.size(), 3u);
    const auto all = t.take_all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].key, RequestKey(std::string("req_0")));
    EXPECT_EQ(all[0].request.client_order_id, "bb");
    EXPECT_EQ(all[0].request.request_type, RequestType::Cancel);
    EXPECT_EQ(all[1].key, RequestKey(std::uint64_t{1}));
    EXPECT_EQ(all[1].request.client_order_id, "c");
    EXPECT_EQ(all[1].request.sent_at, t0 + 3s);
    EXPECT_EQ(all[2].request.client_order_id, std::string(30, 'd'));
    EXPECT_TRUE(t.empty());
    EXPECT_FALSE(t.take(std::uint64_t{1}).has_value());
}

}  // namespace
}  // namespace corvanite::pool_test::pool_loop_test
