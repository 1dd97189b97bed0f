// The loop's pure rules: staleness, the reconnect back-off and the interface defaults.
#include <gtest/gtest.h>

#include <limits>

#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::framework_test::stream_rules_test {
namespace {

using namespace std::chrono_literals;
using ws_stream::Backoff;
using ws_stream::ConnState;

struct StaleCase {
    const char* name;
    std::int64_t last;
    std::int64_t now;
    std::int64_t timeout;
    bool stale;
};

TEST(StreamRules, SilenceTestIsStrictAndTreatsZeroAsStale) {
    constexpr std::int64_t t0 = 1'700'000'000'000;
    const StaleCase cases[] = {
        {"just now", t0, t0, 30000, false},
        {"exactly the timeout", t0, t0 + 30000, 30000, false},
        {"one ms more", t0, t0 + 30001, 30000, true},
        {"last frame in the future", t0 + 5000, t0, 30000, false},
        {"zero asks for a reconnect", 0, 1, 30000, true},
        {"zero even with a huge timeout", 0, t0, std::numeric_limits<std::int64_t>::max() / 2, true},
        {"longer user timeout", t0, t0 + 60000, 100000, false},
        {"longer user timeout passed", t0, t0 + 100001, 100000, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ws_stream::stale_after(c.last, c.now, c.timeout), c.stale) << c.name;
        EXPECT_EQ(ws_stream::stale_or_closed(true, c.last, c.now, c.timeout), c.stale) << c.name;
        EXPECT_TRUE(ws_stream::stale_or_closed(false, c.last, c.now, c.timeout)) << c.name;
    }
}

TEST(StreamRules, TwoConnectionStreamTestsOnlyTheConnectionsItUses) {
    constexpr std::int64_t now = 1'000'000;
    const ConnState fresh{true, true, now - 100};
    const ConnState silent{true, true, now - 30001};
    const ConnState missing{true, false, now};
    const ConnState unused_missing{false, false, 0};
    const ConnState unused_silent{false, true, 1};

    EXPECT_FALSE(ws_stream::stale_any_used({fresh, fresh}, now, 30000));
    EXPECT_FALSE(ws_stream::stale_any_used({fresh, unused_missing}, now, 30000));
    EXPECT_FALSE(ws_stream::stale_any_used({unused_silent, fresh}, now, 30000));
    EXPECT_TRUE(ws_stream::stale_any_used({fresh, silent}, now, 30000));
    EXPECT_TRUE(ws_stream::stale_any_used({missing, fresh}, now, 30000));
    EXPECT_FALSE(ws_stream::stale_any_used({unused_missing, unused_silent}, now, 30000));
}

TEST(StreamRules, BackoffDoublesAfterShortConnectionsAndResetsAfterAMinute) {
    Backoff b;
    std::int64_t t = 1'000'000;
    auto short_connection = [&] {
        b.connected(t);
        t += 500;
        return b.after_close(t).count();
    };
    // 1, 2, 4, 8, 16, then capped at 30 s.
    for (const std::int64_t expected : {1000, 2000, 4000, 8000, 16000, 30000, 30000}) {
        EXPECT_EQ(short_connection(), expected);
        t += expected;
    }

    // 10 s to 60 s: reopen at once, the delay stays where it is.
    b.connected(t);
    t += 10000;
    EXPECT_EQ(b.after_close(t).count(), 0);
    EXPECT_EQ(b.delay(), 30000ms);

    // Up a full minute: at once, and the delay starts over.
    b.connected(t);
    t += 60000;
    EXPECT_EQ(b.after_close(t).count(), 0);
    EXPECT_EQ(short_connection(), 1000);

    // Just under 10 s still counts as short.
    b.connected(t);
    t += 9999;
    EXPECT_EQ(b.after_close(t).count(), 2000);
}

TEST(StreamRules, FailedConnectsWaitTheDelayAndOnlyRefusedCredentialsDoubleIt) {
    Backoff b;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b.after_connect_failure(false), 1000ms);
    EXPECT_EQ(b.after_connect_failure(true), 1000ms);
    EXPECT_EQ(b.after_connect_failure(true), 2000ms);
    EXPECT_EQ(b.after_connect_failure(false), 4000ms);
    for (int i = 0; i < 6; ++i) b.after_connect_failure(true);
    EXPECT_EQ(b.after_connect_failure(false), 30000ms);
}

// A stream that provides only what is required.
struct Bare {
    ws_stream::Inbox in;
    events::EventSender tx;
    std::int64_t last = 0;
    boost::asio::awaitable<ws_stream::ConnectResult> connect() { co_return ws_stream::ConnectResult{}; }
    boost::asio::awaitable<void> subscribe() { co_return; }
    boost::asio::awaitable<bool> recv(ws_stream::Frame) { co_return true; }
    ws_stream::Inbox& inbox() { return in; }
    const events::EventSender& event_sender() const { return tx; }
    std::int64_t last_frame_ms() const { return last; }
};

struct ZeroPeriod : Bare {
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return 0ms; }
    std::int64_t stale_timeout_ms() const { return 100000; }
};

// initial_subscription without send is refused at compile time.
struct InitialWithoutSend : Bare {
    std::optional<std::string> initial_subscription() { return "x"; }
};

TEST(StreamRules, DefaultsOfAStreamThatLeavesTheOptionalOperationsOut) {
    static_assert(ws_stream::WsStream<Bare>);
    static_assert(ws_stream::WsStream<ZeroPeriod>);
    static_assert(!ws_stream::WsStream<InitialWithoutSend>);

    Bare s;
    EXPECT_FALSE(ws_stream::op::initial_subscription(s).has_value());
    EXPECT_FALSE(ws_stream::op::keepalive_interval(s).has_value());
    EXPECT_EQ(ws_stream::op::stale_timeout_ms(s), 30000);
    s.last = 1000;
    EXPECT_FALSE(ws_stream::op::is_stale(s, 31000));
    EXPECT_TRUE(ws_stream::op::is_stale(s, 31001));
    s.last = 0;
    EXPECT_TRUE(ws_stream::op::is_stale(s, 1));

    ZeroPeriod z;
    EXPECT_FALSE(ws_stream::op::keepalive_interval(z).has_value()) << "a zero period cannot tick";
    z.last = 1000;
    EXPECT_FALSE(ws_stream::op::is_stale(z, 101000));
    EXPECT_TRUE(ws_stream::op::is_stale(z, 101001));
}

}  // namespace
}  // namespace corvanite::framework_test::stream_rules_test
