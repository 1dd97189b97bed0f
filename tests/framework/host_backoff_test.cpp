// The process-wide back-off per venue host: which URLs share one, how holds combine and end,
// and the wait of the timed duties.
#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "tests/framework/stream_fixture.hpp"

namespace corvanite::api::host_backoff::host_backoff_test {
namespace {

using namespace std::chrono_literals;

TEST(HostBackoff, ClientsOfOneHostShareItsHoldAndNoOtherHostDoes) {
    runtime::TestClock clock;
    clear();
    struct Case {
        const char* url;
        const char* host;
    };
    for (const Case& c : {Case{"https://FAPI.binance.com/fapi/v1/listenKey?x=1", "https://fapi.binance.com"},
                          Case{"http://127.0.0.1:18080", "http://127.0.0.1:18080"},
                          Case{"http://127.0.0.1:18080/api/v3/account#f", "http://127.0.0.1:18080"}}) {
        EXPECT_EQ(host_of(c.url), c.host) << c.url;
    }

    hold("https://fapi.binance.com/fapi/v3/balance", 2000);
    EXPECT_EQ(remaining_ms("https://fapi.binance.com/fapi/v1/listenKey"), 2000);
    EXPECT_EQ(held_error("https://fapi.binance.com"), primitives::ApiError::rate_limited(2000));
    EXPECT_EQ(remaining_ms("https://api.binance.com/api/v3/account"), 0);
    EXPECT_EQ(remaining_ms("https://fapi.binance.com:8443/fapi/v3/balance"), 0);
    EXPECT_FALSE(held_error("https://api.binance.com"));

    // A shorter hint does not cut a running hold short; a longer one extends it; 0 is no hold.
    hold("https://fapi.binance.com", 500);
    hold("https://api.binance.com", 0);
    EXPECT_EQ(remaining_ms("https://fapi.binance.com"), 2000);
    EXPECT_EQ(remaining_ms("https://api.binance.com"), 0);
    clock.advance(1500ms);
    EXPECT_EQ(remaining_ms("https://fapi.binance.com"), 500);
    hold("https://fapi.binance.com", 3000);
    clock.advance(2999ms);
    EXPECT_EQ(remaining_ms("https://fapi.binance.com"), 1);
    clock.advance(1ms);
    EXPECT_EQ(remaining_ms("https://fapi.binance.com"), 0);
    EXPECT_FALSE(held_error("https://fapi.binance.com"));
    clear();
}

TEST(HostBackoff, DutyWaitsForTheHostAndItsOwnBackOffWhicheverEndsLater) {
    runtime::TestClock clock;
    clear();
    framework_test::Pool pool;
    struct Case {
        std::int64_t host_ms, own_ms, ends_ms;
    };
    for (const Case& c : {Case{3000, 0, 3000}, Case{1000, 4000, 4000}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.ends_ms);
        hold("https://api.bybit.com", c.host_ms);
        std::atomic<bool> done{false};
        const std::int64_t own = c.own_ms > 0 ? runtime::mono_ms() + c.own_ms : 0;
        auto duty = [&]() -> boost::asio::awaitable<void> {
            co_await wait_free("https://api.bybit.com/v5/market/instruments-info", own);
            done = true;
        };
        auto task = runtime::spawn(pool.ex(), duty());
        if (c.ends_ms > 0) {
            // The host's wait ends at a fixed time, whenever the duty comes to it.
            clock.advance(std::chrono::milliseconds(c.ends_ms - 1));
            framework_test::quiet_for();
            EXPECT_FALSE(done);
            clock.advance(1ms);
        }
        EXPECT_TRUE(framework_test::eventually([&] { return done.load(); }));
        task.abort();
        EXPECT_TRUE(framework_test::eventually([&] { return task.is_finished(); }));
    }
    clear();
}

}  // namespace
}  // namespace corvanite::api::host_backoff::host_backoff_test
