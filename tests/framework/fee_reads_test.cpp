// Fee-rate reads of one executor: at most one in flight, rates answered within the last minute
// reused, and the gate freed on every way a read can end.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/ws_api/scripted.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/fee_reads.hpp"
#include "executor/api_module/scripted.hpp"
#include "tests/framework/pool_fixture.hpp"

namespace corvanite::pool_test::fee_reads_test {
namespace {

using api_module::ApiModule;
using api_module::FeeReadGate;
using api_module::FeeReadPass;
using primitives::ApiError;
using primitives::ApiResult;
using primitives::FeeRate;
using Read = asio::awaitable<ApiResult<FeeRate>>;

// ---- the gate --------------------------------------------------------------------------------

TEST(FeeReadGate, OneReadInFlightAndAnAnswerReusedForAMinute) {
    // Each step: ask at `at` (expecting a pass or not), or end the oldest pass held: answered at
    // `at`, or dropped (the read failed).
    enum class Op { Ask, Answer, Drop };
    struct Step {
        Op op;
        std::int64_t at = 0;
        bool passes = false;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"first ask reads", {{Op::Ask, 0, true}}},
        {"in flight: no second read", {{Op::Ask, 0, true}, {Op::Ask, 500, false}, {Op::Ask, 90'000, false}}},
        {"answered under a minute ago: reused",
         {{Op::Ask, 0, true}, {Op::Answer, 1'000}, {Op::Ask, 1'000, false}, {Op::Ask, 60'999, false}}},
        {"answered a minute ago or more: read again",
         {{Op::Ask, 0, true}, {Op::Answer, 1'000}, {Op::Ask, 61'000, true}}},
        {"the answer's time counts, not the ask's",
         {{Op::Ask, 0, true}, {Op::Answer, 30'000}, {Op::Ask, 60'000, false}, {Op::Ask, 90'000, true}}},
        {"failed: read again at once", {{Op::Ask, 0, true}, {Op::Drop}, {Op::Ask, 1, true}}},
        {"a failure after an answer leaves that answer's minute",
         {{Op::Ask, 0, true},
          {Op::Answer, 0},
          {Op::Ask, 60'000, true},
          {Op::Drop},
          {Op::Ask, 60'001, true},
          {Op::Answer, 60'500},
          {Op::Ask, 120'499, false},
          {Op::Ask, 120'500, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeeReadGate gate;
        std::vector<FeeReadPass> held;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& s = c.steps[i];
            if (s.op == Op::Ask) {
                auto pass = gate.begin(s.at);
                EXPECT_EQ(pass.has_value(), s.passes);
                if (pass) held.push_back(std::move(*pass));
                continue;
            }
            ASSERT_FALSE(held.empty());
            FeeReadPass pass = std::move(held.front());
            held.erase(held.begin());
            if (s.op == Op::Answer) pass.answered(s.at);
        }
        EXPECT_EQ(gate.in_flight(), !held.empty());
    }
}

// ---- the read task: the gate hears of its end on every path -----------------------------------

Read answer_with(FeeRate rate) { co_return rate; }
Read fail_with(ApiError error) { co_return tl::unexpected(std::move(error)); }
Read throw_out() {
    throw std::runtime_error("parser blew up");
    co_return FeeRate{};
}
Read never_answer() {
    co_await runtime::sleep_for(std::chrono::hours(24));
    co_return FeeRate{};
}

// Runs the task on a loop of its own to its end, its exception swallowed.
void run_to_end(asio::awaitable<void> task) {
    asio::io_context ctx;
    asio::co_spawn(ctx, std::move(task), [](std::exception_ptr) {});
    ctx.run();
}

TEST(FeeReadTask, AnAnswerIsSentAndCountsAsFresh) {
    runtime::TestClock clock;
    Events events;
    FeeReadGate gate;
    run_to_end(api_module::read_fee_rates(*gate.begin(runtime::mono_ms()), "get_fee_rates",
                                          answer_with(FeeRate{0.0005, 0.0002}), events.tx));
    EXPECT_EQ(events.kinds(), std::vector<std::string>{"FeeRateSnapshot"});
    EXPECT_FALSE(gate.in_flight());
    EXPECT_FALSE(gate.begin(runtime::mono_ms()));
    clock.advance(std::chrono::milliseconds(FeeReadGate::kFreshMs));
    EXPECT_TRUE(gate.begin(runtime::mono_ms()));
}

TEST(FeeReadTask, EveryOtherEndFreesTheGateWithoutFreshRates) {
    Events events;
    {
        SCOPED_TRACE("the venue's error");
        FeeReadGate gate;
        run_to_end(api_module::read_fee_rates(*gate.begin(0), "get_user_commission_rate",
                                              fail_with(ApiError::network("reset")), events.tx));
        ASSERT_EQ(events.all().size(), 1u);
        EXPECT_EQ(events.all().back().kind, "RestQueryError");
        EXPECT_TRUE(gate.begin(1));
    }
    {
        SCOPED_TRACE("an exception");
        FeeReadGate gate;
        run_to_end(api_module::read_fee_rates(*gate.begin(0), "get_fee_rates", throw_out(), events.tx));
        EXPECT_TRUE(gate.begin(1));
    }
    {
        SCOPED_TRACE("a task never started");
        FeeReadGate gate;
        { auto task = api_module::read_fee_rates(*gate.begin(0), "get_fee_rates", never_answer(), events.tx); }
        EXPECT_TRUE(gate.begin(1));
    }
    {
        SCOPED_TRACE("the loop's end while the read waits");
        FeeReadGate gate;
        {
            asio::io_context ctx;
            asio::co_spawn(ctx, api_module::read_fee_rates(*gate.begin(0), "get_fee_rates", never_answer(), events.tx),
                           asio::detached);
            ctx.poll();
            EXPECT_TRUE(gate.in_flight());
        }
        EXPECT_TRUE(gate.begin(1));
    }
    {
        SCOPED_TRACE("an aborted task");
        Runtime rt;
        FeeReadGate gate;
        auto task = runtime::spawn(rt.ex(), api_module::read_fee_rates(*gate.begin(0), "get_fee_rates",
                                                                       never_answer(), events.tx));
        EXPECT_TRUE(gate.in_flight());
        task.abort();
        ASSERT_TRUE(eventually([&] { return !gate.in_flight(); }));
        EXPECT_TRUE(gate.begin(1));
    }
    EXPECT_EQ(events.all().size(), 1u);  // only the venue's error was answered
}

// ---- through the module: activations in a row -------------------------------------------------

struct ModuleFeeReads : ::testing::Test {
    runtime::TestClock clock;
    Runtime rt;
    Events events;
    ApiModule api{api_module::scripted::Adapter(rt.ex(), {1, 60, 360}, events.tx,
                                                 ws_api::scripted::factory({.url = "ws://127.0.0.1:9"}), false)};

    api_module::scripted::Calls& calls() { return *api.adapter<api_module::scripted::Adapter>().calls; }
    // The venue's side of the reads asked so far: each answered now, or failed.
    std::size_t play(bool answer) {
        std::vector<FeeReadPass> asked;
        {
            std::lock_guard lock(calls().mutex);
            asked.swap(calls().fee_reads);
        }
        for (auto& pass : asked) {
            if (answer) pass.answered(runtime::mono_ms());
        }
        return asked.size();
    }
};

// One ticket every half second for 30 s, as a trader placing and cancelling in a loop.
TEST_F(ModuleFeeReads, SixtyActivationsInThirtySecondsReadTheRatesOnce) {
    struct Case {
        const char* name;
        bool venue_answers;  // at once; else each read stays in flight
    };
    for (const Case c : {Case{"answered", true}, Case{"venue stalled", false}}) {
        SCOPED_TRACE(c.name);
        const int before = calls().refresh_fee_rates;
        for (int i = 0; i < 60; ++i) {
            api.refresh_fee_rates();
            if (c.venue_answers) play(true);
            clock.advance(std::chrono::milliseconds(500));
        }
        EXPECT_EQ(calls().refresh_fee_rates - before, 1);
        play(true);
        clock.advance(std::chrono::milliseconds(FeeReadGate::kFreshMs));
    }
    // A minute after the last answer the next activation reads again.
    api.refresh_fee_rates();
    EXPECT_EQ(calls().refresh_fee_rates, 3);
}

TEST_F(ModuleFeeReads, AfterAFailureTheNextActivationAsksAgainOneAtATime) {
    for (int i = 0; i < 10; ++i) {
        api.refresh_fee_rates();
        api.refresh_fee_rates();  // while the first is in flight
        EXPECT_EQ(play(false), 1u);
    }
    EXPECT_EQ(calls().refresh_fee_rates, 10);
}

}  // namespace
}  // namespace corvanite::pool_test::fee_reads_test
