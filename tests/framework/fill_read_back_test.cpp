// The read-back of fills after a private-stream gap, apart from any venue: a failed read, for
// whatever reason, is asked again until answered, and a gap asked for while one is pending
// joins it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <condition_variable>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/host_queue.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/oneshot.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "executor/api_module/fill_recovery.hpp"
#include "executor/api_module/read_budget.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::api_module::fill_read_back_test {
namespace {

using namespace std::chrono_literals;
using primitives::ApiError;
using primitives::Order;
using primitives::Symbol;
namespace asio = boost::asio;
namespace ev = events::ev;

const Symbol kBtc{"btc", "usdt"};
const Symbol kEth{"eth", "btc"};
constexpr const char* kHost = "http://127.0.0.1:9";

Order fill(const Symbol& s, const char* trade_id, std::int64_t ms) {
    Order o;
    o.symbol = s;
    o.trade_id = trade_id;
    o.last_update_ts_ms = ms;
    o.last_executed_size = 1.0;
    return o;
}

// What the fake venue was asked, and the answers it gives in turn (an empty list once out).
struct Script {
    std::mutex mutex;
    std::vector<std::pair<Symbol, std::int64_t>> calls;
    std::vector<std::int64_t> call_ms;  // runtime::Clock
    std::deque<FillsResult> answers;
    int throws = 0;  // the next reads that throw instead of answering

    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    std::pair<Symbol, std::int64_t> call(std::size_t i) {
        std::lock_guard lock(mutex);
        return calls.at(i);
    }
};

// Another question to the host (a lookup): it takes its turn in the queue and holds it until
// `gate` lets it go.
asio::awaitable<void> slow_question(std::shared_ptr<std::atomic<int>> asked, runtime::OneshotReceiver<bool> gate) {
    api::host_queue::Turn turn = co_await api::host_queue::take(kHost);
    ++*asked;
    co_await gate.async_recv();
    turn.end(api::host_queue::Outcome::Answered);
}

class FillReadBackTest : public ::testing::Test {
protected:
    FillReadBackTest() { std::tie(tx, rx) = events::event_channel(); }
    void TearDown() override {
        api::host_backoff::clear();
        api::host_queue::clear();
        clear_read_slots();
    }

    FillSource per_symbol() {
        auto s = script;
        return {rt.ex(), tx, kHost, ReadSymbolFills([s](Symbol symbol, std::int64_t since) -> asio::awaitable<FillsResult> {
                    std::lock_guard lock(s->mutex);
                    s->calls.emplace_back(symbol, since);
                    s->call_ms.push_back(runtime::mono_ms());
                    if (s->throws > 0) {
                        --s->throws;
                        throw std::runtime_error("trade list reader failed");
                    }
                    FillsResult r = Fills{};
                    if (!s->answers.empty()) {
                        r = std::move(s->answers.front());
                        s->answers.pop_front();
                    }
                    co_return r;
                })};
    }

    // Moves time in steps of `step` until the venue was asked `n` times in all. Each step waits
    // until the loop has run what it had to run, so a slow loop does not see time pass faster.
    bool asked(std::size_t n, std::chrono::milliseconds step = 100ms) {
        return pool_test::eventually([&] {
            if (script->count() >= n) return true;
            settle();
            if (script->count() >= n) return true;
            clock.advance(step);
            return false;
        });
    }

    // Returns once every handler the loop's threads held runs no more: each thread meets the
    // others in a handler queued behind them, twice, as a handler may queue its task's next step.
    void settle() {
        struct Meeting {
            std::mutex m;
            std::condition_variable cv;
            unsigned arrived = 0;
            bool go = false;
        };
        for (int round = 0; round < 2; ++round) {
            auto meet = std::make_shared<Meeting>();
            for (unsigned i = 0; i < kLoopThreads; ++i) {
                asio::post(rt.ex(), [meet] {
                    std::unique_lock lock(meet->m);
                    ++meet->arrived;
                    meet->cv.notify_all();
                    meet->cv.wait(lock, [&] { return meet->go; });
                });
            }
            std::unique_lock lock(meet->m);
            meet->cv.wait(lock, [&] { return meet->arrived == kLoopThreads; });
            meet->go = true;
            meet->cv.notify_all();
        }
    }

    // Moves time in steps of `step` until the venue was asked `n` times in all, and only while the
    // read-back waits to ask again, so that each try comes at the first step after its pause.
    bool refused(std::size_t n, std::chrono::milliseconds step) {
        return pool_test::eventually([&] {
            const std::size_t calls = script->count();
            if (calls >= n) return true;
            if (logs.count("fills not read back yet, asking again") >= calls) clock.advance(step);
            return false;
        });
    }

    // Moves time on by `span` in small steps, letting the read-back act at each.
    void pass(std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += 50ms) {
            clock.advance(50ms);
            std::this_thread::sleep_for(1ms);
        }
    }

    // Takes what was posted: the read-back's end marks into done_marks, the rest for events_now.
    void drain() {
        while (auto e = rx.try_recv()) {
            if (const auto* done = std::get_if<ev::FillReadBackDone>(&*e)) {
                done_marks.push_back(done->asks);
                continue;
            }
            posted.push_back(std::move(*e));
        }
    }
    // Waits for the read-back's n-th end mark: whatever it read was posted before it.
    bool ended(std::size_t n) {
        return pool_test::eventually([&] {
            drain();
            return done_marks.size() >= n;
        });
    }
    // Waits until the read-back has logged its n-th pause: whatever that round had to tell was
    // posted before it.
    bool paused(std::size_t n) {
        return pool_test::eventually([&] { return logs.count("fills not read back yet, asking again") >= n; });
    }
    // The events posted so far, the end marks apart.
    std::vector<events::ExecutorEvent> events_now() {
        drain();
        return std::exchange(posted, {});
    }
    std::vector<std::uint64_t> done_marks;
    std::vector<events::ExecutorEvent> posted;

    log::Capture logs;
    runtime::TestClock clock;
    static constexpr unsigned kLoopThreads = 2;
    pool_test::Runtime rt{kLoopThreads};
    events::EventSender tx;
    events::EventReceiver rx;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    ReadBack read_back;
};

// Any failure of the read says nothing of what traded: the symbol is asked again, from the same
// start, until the venue answers; only then come its fills, and behind them the end mark.
TEST_F(FillReadBackTest, AFailedReadIsAskedAgainUntilAnsweredWhateverTheFailure) {
    struct Case {
        const char* name;
        std::optional<ApiError> error;  // none: the read throws
        std::size_t told;               // failed queries reported to the executor after two tries
    };
    const Case cases[] = {
        {"HTTP 500 with the venue's code",
         ApiError::api(-1000, "An unknown error occurred while processing the request."), 1},
        {"status unknown", ApiError::api(-1007, "Timeout waiting for response from backend server. Send status unknown; "
                                                "execution status unknown."),
         1},
        {"timestamp outside recvWindow",
         ApiError::api(-1021, "Timestamp for this request is outside of the recvWindow."), 1},
        {"busy, in a 200 body", ApiError::api(50013, "Systems are busy. Please try again later."), 1},
        {"unknown symbol", ApiError::api(-1121, "Invalid symbol."), 1},
        {"unreadable answer", ApiError::parse("trade list is not an array"), 1},
        {"venue unavailable", ApiError::service_unavailable(), 1},
        {"timed out", ApiError::timeout(), 1},
        {"the read throws", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = std::make_shared<Script>();
        done_marks.clear();
        posted.clear();
        if (c.error) {
            script->answers.push_back(tl::unexpected(*c.error));
            script->answers.push_back(tl::unexpected(*c.error));
        } else {
            script->throws = 2;
        }
        script->answers.push_back(Fills{fill(kBtc, "t1", 5000)});
        logs.clear();
        read_back.ask(per_symbol(), {kBtc}, 1000, false);
        ASSERT_TRUE(refused(2, 100ms));
        ASSERT_TRUE(paused(2));
        EXPECT_TRUE(read_back.pending());
        const auto told = events_now();
        EXPECT_TRUE(done_marks.empty()) << "a refusal taken as the venue's answer";
        ASSERT_EQ(told.size(), c.told) << "one report, not one per try";
        if (c.told > 0) {
            EXPECT_EQ(std::get<ev::RestQueryError>(told[0]).operation, kOpUserTrades);
            EXPECT_EQ(std::get<ev::RestQueryError>(told[0]).error, *c.error);
        }
        EXPECT_EQ(logs.count("fills read-back failed, asking again", log::Level::Warn), c.error ? 0u : 1u);
        ASSERT_TRUE(refused(3, 100ms));
        ASSERT_TRUE(ended(1));
        const auto answered = events_now();
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(std::get<ev::OrderFill>(answered[0]).order->trade_id, "t1");
        EXPECT_EQ(done_marks.size(), 1u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(script->call(i), (std::pair<Symbol, std::int64_t>{kBtc, 1000}));
        pass(3000ms);
        EXPECT_EQ(script->count(), 3u) << "asked after its answer";
    }
}

// While the venue keeps refusing, the read goes on with a pause growing to a minute, the refusal
// is reported once a minute, and nothing is taken as answered.
TEST_F(FillReadBackTest, AVenueThatKeepsRefusingIsAskedEveryMinuteAndReportedOnceAMinute) {
    for (int i = 0; i < 9; ++i) script->answers.push_back(tl::unexpected(ApiError::api(-1000, "An unknown error occurred")));
    script->answers.push_back(Fills{fill(kBtc, "t1", 5000)});
    read_back.ask(per_symbol(), {kBtc}, 1000, false);
    // Pauses of 1, 2, 4, 8, 16, 32, then 60 s: the ninth try comes about three minutes on.
    ASSERT_TRUE(refused(9, 500ms));
    ASSERT_TRUE(paused(9));
    std::size_t told = 0;
    for (const auto& e : events_now()) told += std::holds_alternative<ev::RestQueryError>(e);
    EXPECT_EQ(told, 4u) << "the first refusal, then one a minute";
    EXPECT_TRUE(done_marks.empty());
    pass(30s);
    EXPECT_EQ(script->count(), 9u) << "asked again before the longest pause was over";
    ASSERT_TRUE(refused(10, 500ms));
    ASSERT_TRUE(ended(1));
    const auto got = events_now();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<ev::OrderFill>(got[0]).order->trade_id, "t1");
    EXPECT_EQ(done_marks.size(), 1u);
}

TEST_F(FillReadBackTest, ARefusedReadIsAskedAgainOnlyOnceTheHostsWaitIsOver) {
    script->answers.push_back(tl::unexpected(ApiError::rate_limited(3000)));
    script->answers.push_back(Fills{fill(kBtc, "t1", 5000)});
    read_back.ask(per_symbol(), {kBtc}, 1000, true);
    ASSERT_TRUE(asked(1));
    // The venue's answer held its host for 3 s.
    api::host_backoff::hold(kHost, 3000);
    pass(2500ms);
    EXPECT_EQ(script->count(), 1u) << "asked again inside the host's wait";
    ASSERT_TRUE(asked(2));
    EXPECT_EQ(script->call(1), (std::pair<Symbol, std::int64_t>{kBtc, 1000}));
    ASSERT_TRUE(ended(1));
    const auto got = events_now();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::get<ev::RestQueryError>(got[0]).operation, kOpUserTrades);
    EXPECT_EQ(std::get<ev::OrderFill>(got[1]).order->trade_id, "t1");
    EXPECT_TRUE(pool_test::eventually([&] { return !read_back.pending(); }));
}

// A rate-limited read asks again only a pause after the host's wait, not the instant it ends, and
// a venue that keeps refusing is reported once a minute, not at each refusal.
TEST_F(FillReadBackTest, ARateLimitedReadPausesAfterTheHostsWaitAndIsReportedOnceAMinute) {
    std::vector<std::int64_t> asked_at;
    std::mutex at_mutex;
    auto s = script;
    FillSource source{rt.ex(), tx, kHost, ReadSymbolFills([&, s](Symbol symbol, std::int64_t since) -> asio::awaitable<FillsResult> {
                          std::lock_guard lock(s->mutex);
                          s->calls.emplace_back(symbol, since);
                          {
                              std::lock_guard at(at_mutex);
                              asked_at.push_back(runtime::mono_ms());
                          }
                          FillsResult r = Fills{};
                          if (!s->answers.empty()) {
                              r = std::move(s->answers.front());
                              s->answers.pop_front();
                          }
                          // As the venue's REST layer does with its answer.
                          if (!r && r.error().is_backoff()) api::host_backoff::hold(kHost, r.error().backoff_ms());
                          co_return r;
                      })};
    for (int i = 0; i < 3; ++i) script->answers.push_back(tl::unexpected(ApiError::rate_limited(3000)));
    script->answers.push_back(Fills{fill(kBtc, "t1", 5000)});
    read_back.ask(source, {kBtc}, 1000, false);
    ASSERT_TRUE(pool_test::eventually([&] { return script->count() == 1; }));
    // The host's 3 s, then pauses of 1, 2 and 4 s after it.
    for (std::size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(pool_test::eventually([&] { return logs.count("fills not read back yet, asking again") == i; }));
        const auto due = std::chrono::milliseconds(3000 + (kReadBackRetryFirstMs << (i - 1)));
        clock.advance(due - 1ms);
        test_support::quiet_for(30ms);
        EXPECT_EQ(script->count(), i) << "asked again before the pause after the host's wait was over";
        clock.advance(1ms);
        ASSERT_TRUE(pool_test::eventually([&] { return script->count() == i + 1; }));
        std::lock_guard at(at_mutex);
        EXPECT_EQ(asked_at[i] - asked_at[i - 1], due.count());
    }
    ASSERT_TRUE(ended(1));
    const auto got = events_now();
    std::size_t told = 0;
    for (const auto& e : got) told += std::holds_alternative<ev::RestQueryError>(e);
    EXPECT_EQ(told, 1u) << "one report within the minute, not one per refusal";
}

TEST_F(FillReadBackTest, AGapAskedForWhileOneIsPendingJoinsItFromTheEarliestStartNotYetRead) {
    script->answers.push_back(tl::unexpected(ApiError::timeout()));
    read_back.ask(per_symbol(), {kBtc}, 1000, true);
    ASSERT_TRUE(asked(1));
    // Another gap while the first waits to ask again: BTC keeps its earlier start, ETH joins.
    read_back.ask(per_symbol(), {kBtc, kEth}, 4000, true);
    ASSERT_TRUE(asked(3));
    pass(3000ms);
    ASSERT_EQ(script->count(), 3u) << "one read per symbol, one read-back at a time";
    EXPECT_EQ(script->call(1), (std::pair<Symbol, std::int64_t>{kBtc, 1000}));
    EXPECT_EQ(script->call(2), (std::pair<Symbol, std::int64_t>{kEth, 4000}));
    EXPECT_TRUE(pool_test::eventually([&] { return !read_back.pending(); }));
}

TEST_F(FillReadBackTest, OnlyTheSymbolThatFailedIsAskedAgain) {
    script->answers.push_back(Fills{fill(kBtc, "t1", 5000)});
    script->answers.push_back(tl::unexpected(ApiError::service_unavailable()));
    read_back.ask(per_symbol(), {kBtc, kEth}, 1000, true);
    ASSERT_TRUE(asked(3));
    EXPECT_EQ(script->call(2).first, kEth);
    pass(5000ms);
    EXPECT_EQ(script->count(), 3u);
}

// The end of a read-back comes behind its fills on the same channel and counts the asks it
// answered, so an executor never takes a read-back asked after it as answered.
TEST_F(FillReadBackTest, ItsEndFollowsItsFillsAndCountsTheAsksAnswered) {
    script->answers.push_back(tl::unexpected(ApiError::timeout()));
    script->answers.push_back(Fills{fill(kBtc, "t1", 5000)});
    read_back.ask(per_symbol(), {kBtc}, 1000, false);
    ASSERT_TRUE(asked(1));
    read_back.ask(per_symbol(), {kBtc}, 900, false);
    ASSERT_TRUE(asked(2));
    std::vector<std::string> order;
    ASSERT_TRUE(pool_test::eventually([&] {
        while (auto e = rx.try_recv()) {
            if (const auto* done = std::get_if<ev::FillReadBackDone>(&*e)) order.push_back("done " + std::to_string(done->asks));
            if (const auto* f = std::get_if<ev::OrderFill>(&*e)) order.push_back(f->order->trade_id);
        }
        return !order.empty() && order.back().starts_with("done");
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"t1", "done 2"}));
    // Asked without the reconnect's pause, the read goes out at the host's next read slot, well
    // inside that pause.
    const std::int64_t asked_at = runtime::mono_ms();
    read_back.ask(per_symbol(), {kEth}, 1000, false);
    ASSERT_TRUE(asked(3, 50ms));
    {
        std::lock_guard lock(script->mutex);
        EXPECT_LT(script->call_ms.at(2) - asked_at, kRecoverySettle.count());
    }
    ASSERT_TRUE(ended(1));
    EXPECT_EQ(done_marks, std::vector<std::uint64_t>{3});
}

// A round of many symbols keeps the host's request budget: on a Binance futures host (userTrades
// weighs 5 of 2,400 a minute) the reads go out at even gaps, never a burst, half the budget's
// share of a second at most, and every symbol is still read.
TEST_F(FillReadBackTest, ARoundOfManySymbolsKeepsTheHostsRequestBudget) {
    EXPECT_EQ(read_gap_ns(TradeList::BinanceFutures), 250'000'000);
    EXPECT_EQ(read_gap_ns(TradeList::BinanceSpot), 400'000'000);
    EXPECT_EQ(read_gap_ns(TradeList::Undocumented), 500'000'000);
    FillSource source = per_symbol();
    source.trade_list = TradeList::BinanceFutures;
    std::vector<Symbol> symbols;
    for (int i = 0; i < 40; ++i) symbols.push_back(Symbol{"c" + std::to_string(i), "usdt"});
    read_back.ask(source, symbols, 1000, false);
    ASSERT_TRUE(asked(40, 10ms));
    std::vector<std::int64_t> at;
    {
        std::lock_guard lock(script->mutex);
        at = script->call_ms;
    }
    EXPECT_GE(at.back() - at.front(), 39 * 250);
    const double budget_share_of_a_second = 2400.0 / 60;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const auto in_second = std::count_if(at.begin() + i, at.end(), [&](std::int64_t t) { return t < at[i] + 1000; });
        EXPECT_LE(in_second, 5) << "read " << i;
        EXPECT_LE(in_second * 5.0, budget_share_of_a_second);
    }
    ASSERT_TRUE(pool_test::eventually([&] { return !read_back.pending(); }));
}

// The host's places all held by slow lookups and more of them queued: the read-back goes at the
// first answer, ahead of the lookups that came before it.
TEST_F(FillReadBackTest, AReadWaitsForOneAnswerInFlightNotForTheQuestionsQueued) {
    auto asked_others = std::make_shared<std::atomic<int>>(0);
    std::vector<runtime::OneshotSender<bool>> gates;
    std::vector<runtime::TaskHandle> others;
    const auto start_question = [&] {
        auto [gate_tx, gate_rx] = runtime::oneshot<bool>();
        gates.push_back(std::move(gate_tx));
        others.push_back(runtime::spawn(rt.ex(), slow_question(asked_others, std::move(gate_rx))));
    };
    // The first question to a host goes alone; once answered, the host's bound holds.
    start_question();
    ASSERT_TRUE(pool_test::eventually([&] { return *asked_others == 1; }));
    gates[0].send(true);
    ASSERT_TRUE(pool_test::eventually([&] { return api::host_queue::state_of(kHost).in_flight == 0; }));
    // One at a time, so that the first kInFlight gates are those of the questions in flight (the
    // pool's threads may otherwise take them in another order).
    for (std::size_t i = 0; i < api::host_queue::kInFlight + 3; ++i) {
        start_question();
        if (i < api::host_queue::kInFlight) {
            ASSERT_TRUE(pool_test::eventually([&] { return *asked_others == static_cast<int>(i) + 2; }));
        } else {
            ASSERT_TRUE(pool_test::eventually(
                [&] { return api::host_queue::state_of(kHost).waiting == i - api::host_queue::kInFlight + 1; }));
        }
    }
    // The read notes how many other questions had gone when its turn came.
    auto others_before_read = std::make_shared<std::atomic<int>>(-1);
    FillSource source = per_symbol();
    source.read = ReadSymbolFills([asked_others, others_before_read](Symbol, std::int64_t) -> asio::awaitable<FillsResult> {
        *others_before_read = asked_others->load();
        co_return Fills{};
    });
    read_back.ask(source, {kBtc}, 1000, false);
    ASSERT_TRUE(pool_test::eventually([&] { return api::host_queue::state_of(kHost).waiting == 4; }));
    EXPECT_EQ(*others_before_read, -1) << "went past the host's bound";
    gates[2].send(true);
    ASSERT_TRUE(pool_test::eventually([&] { return *others_before_read >= 0; }));
    EXPECT_EQ(*others_before_read, static_cast<int>(api::host_queue::kInFlight) + 1)
        << "a question queued before it went first";
    for (std::size_t i = 1; i < gates.size(); ++i) {
        if (i != 2) gates[i].send(true);
    }
    ASSERT_TRUE(pool_test::eventually([&] { return !read_back.pending(); }));
    ASSERT_TRUE(pool_test::eventually([&] { return *asked_others == static_cast<int>(gates.size()); }));
    for (auto& t : others) ASSERT_TRUE(pool_test::eventually([&] { return t.is_finished(); }));
}

TEST_F(FillReadBackTest, AnAccountWideReadKeepsOnlyWhatEachSymbolsGapCovers) {
    auto s = script;
    FillSource source{rt.ex(), tx, kHost,
                      ReadAccountFills([s](std::vector<Symbol> symbols, std::int64_t since) -> asio::awaitable<FillsResult> {
                          std::lock_guard lock(s->mutex);
                          for (const Symbol& sym : symbols) s->calls.emplace_back(sym, since);
                          co_return Fills{fill(kBtc, "old", 1500), fill(kEth, "e1", 2500), fill(kBtc, "b1", 3500),
                                          fill(Symbol{"sol", "usdt"}, "x", 4000)};
                      })};
    read_back.ask(source, {kBtc}, 3000, true);
    read_back.ask(source, {kEth}, 2000, true);
    ASSERT_TRUE(asked(2));
    EXPECT_EQ(script->call(0).second, 2000) << "one walk from the earliest start";
    ASSERT_TRUE(ended(1));
    std::vector<std::string> ids;
    for (const auto& e : events_now()) ids.push_back(std::get<ev::OrderFill>(e).order->trade_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"e1", "b1"}));
}

}  // namespace
}  // namespace corvanite::api_module::fill_read_back_test
