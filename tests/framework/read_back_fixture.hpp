#pragma once
// The part every venue's fill read-back test shares: a loopback venue, a test clock, the
// executor's event channel, and a way to let the read-back's settle pause run out.
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/fill_recovery.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::read_back_test {

class ReadBackTest : public ::testing::Test {
protected:
    ReadBackTest() { std::tie(tx, rx) = events::event_channel(); }

    // Moves the clock past the settle pause, then collects `n` events.
    std::vector<events::ExecutorEvent> after_settle(std::size_t n) {
        using namespace std::chrono_literals;
        test_support::quiet_for(20ms);
        EXPECT_EQ(http.request_count(), 0u) << "nothing is read before the pause ends";
        // The read-back may not have reached its pause yet on a slow machine: time moves on
        // until it says it is reading.
        const std::size_t reads = logs.count(kReading);
        pool_test::eventually([&] {
            if (logs.count(kReading) > reads) return true;
            clock.advance(api_module::kRecoverySettle + 10ms);
            return false;
        });
        std::vector<events::ExecutorEvent> got;
        const auto take = [&] {
            while (auto e = rx.try_recv()) {
                // The read-back's end follows its fills; counted apart.
                if (std::holds_alternative<events::ev::FillReadBackDone>(*e)) {
                    ++done_marks;
                } else {
                    got.push_back(std::move(*e));
                }
            }
        };
        // Reads of one host go out spaced by its request budget: time moves on until all are in.
        pool_test::eventually([&] {
            take();
            if (got.size() >= n) return true;
            clock.advance(100ms);
            return false;
        });
        test_support::quiet_for(30ms);  // and nothing more
        take();
        return got;
    }
    std::size_t done_marks = 0;

    static constexpr const char* kReading = "reading fills missed while the private stream was away";
    log::Capture logs;
    runtime::TestClock clock;
    test_support::HttpServer http;
    pool_test::Runtime rt;
    events::EventSender tx;
    events::EventReceiver rx;
};

// The trade ids of the fills among `got`, in order.
inline std::vector<std::string> trade_ids(const std::vector<events::ExecutorEvent>& got) {
    std::vector<std::string> out;
    for (const auto& e : got) {
        if (const auto* f = std::get_if<events::ev::OrderFill>(&e)) out.push_back(f->order->trade_id);
    }
    return out;
}

}  // namespace corvanite::read_back_test
