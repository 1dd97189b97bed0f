// Restart loops with stub executors on the test clock.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "tests/daemon/fixture.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::daemon::test {
namespace {

using namespace std::chrono_literals;

// A runner whose every start is recorded with the test clock's time.
struct Script {
    std::mutex mutex;
    std::vector<std::int64_t> starts_ms;
    std::function<ExecutorOutcome(ExecutorContext&, std::size_t)> step;

    std::size_t starts() {
        std::lock_guard lock(mutex);
        return starts_ms.size();
    }
};

class SupervisorTest : public ::testing::Test {
protected:
    void start(std::string toml) {
        dir_.write("config.toml", toml);
        auto config = public_config::load(dir_.path());
        ASSERT_TRUE(config);
        auto script = script_;
        state_ = std::make_shared<DaemonState>(*config, dir_.path(), io_.ex(), [script](ExecutorContext ctx) {
            std::size_t n = 0;
            {
                std::lock_guard lock(script->mutex);
                script->starts_ms.push_back(runtime::mono_ms());
                n = script->starts_ms.size();
            }
            return script->step(ctx, n);
        });
        task_ = runtime::spawn(io_.ex(), supervisor::run(state_));
    }

    void TearDown() override {
        if (!state_) return;
        state_->shutdown.trigger();
        {
            std::lock_guard lock(state_->spawn_mutex);
            state_->spawn_tx.reset();
        }
        test_support::eventually([&] {
            std::lock_guard lock(state_->loops_mutex);
            return state_->loops.empty();
        });
    }

    // Waits until the message is logged `n` times (real time). A back-off's end is fixed before
    // its line is logged, so the test clock may move on as soon as the line is seen.
    bool logged(std::string_view message, std::size_t n = 1) {
        return test_support::eventually([&] { return logs_.count(message) >= n; });
    }

    log::Capture logs_;
    runtime::TestClock clock_;
    test_support::TempDir dir_{"cv-supervisor"};
    test_support::IoThreads io_{3};
    std::shared_ptr<Script> script_ = std::make_shared<Script>();
    StatePtr state_;
    runtime::TaskHandle task_;
};

TEST_F(SupervisorTest, FailingInitBacksOffFromOneSecondDoublingToThirtySeconds) {
    script_->step = [](ExecutorContext&, std::size_t) -> ExecutorOutcome { return tl::unexpected(std::string("no keys")); };
    start(entry_toml("bybit-perp", true) + entry_toml("okx-swap", false));
    const std::uint32_t delays[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (std::size_t i = 0; i < std::size(delays); ++i) {
        const std::string msg = "supervisor: executor init failed, restarting in " + std::to_string(delays[i]) + "ms";
        const auto times = static_cast<std::size_t>(std::count(delays, delays + i + 1, delays[i]));
        ASSERT_TRUE(logged(msg, times)) << msg;
        clock_.advance(std::chrono::milliseconds(delays[i]) - 1ms);
        test_support::quiet_for(20ms);
        EXPECT_EQ(script_->starts(), i + 1) << "restarted early after " << delays[i];
        clock_.advance(1ms);
        ASSERT_TRUE(test_support::eventually([&] { return script_->starts() == i + 2; })) << i;
    }
    const auto failed = logs_.find("supervisor: executor init failed, restarting in 1000ms");
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed[0].field("init_err"), "no keys");
    EXPECT_EQ(failed[0].field("exchange"), "bybit-perp");
    // The disabled entry got no loop at all.
    for (const auto& e : logs_.events()) EXPECT_NE(e.field("exchange"), "okx-swap") << e.message;
}

TEST_F(SupervisorTest, PanicRestartsAndMarksTheEntrysTicketsStale) {
    script_->step = [](ExecutorContext& ctx, std::size_t n) -> ExecutorOutcome {
        if (n == 1) {
            supervisor::mark_executor_ready(ctx.ready, {"BTCUSDT"});
            test_support::eventually([&] { return ctx.tickets->size() == 2; });  // the test's tickets are in
            throw std::runtime_error("boom");
        }
        return ExecutorEnd::Stopped;
    };
    start(entry_toml("bybit-perp", true));
    json::object rec{{"ticket_id", "tkt_1"}, {"status", "OPEN"}, {"exchange", "bybit-perp"}, {"cancel_reason", nullptr}};
    state_->tickets->insert("tkt_1", rec);
    rec["exchange"] = "okx-swap";
    state_->tickets->insert("tkt_2", rec);
    ASSERT_TRUE(logged("supervisor: executor panicked, restarting in 1000ms"));
    EXPECT_EQ(logs_.find("supervisor: executor panicked, restarting in 1000ms")[0].field("e"), "boom");
    EXPECT_EQ(state_->tickets->get("tkt_1")->at("cancel_reason"), "stale");
    EXPECT_EQ(state_->tickets->get("tkt_2")->at("status"), "OPEN");
    EXPECT_FALSE(state_->readiness->is_ready("bybit-perp"));
    EXPECT_FALSE(state_->route("bybit-perp"));
    clock_.advance(1000ms);
    ASSERT_TRUE(logged("supervisor: executor exited cleanly"));
    ASSERT_TRUE(logged("supervisor: done"));
    EXPECT_EQ(script_->starts(), 2u);
}

TEST_F(SupervisorTest, RestartRequestIsHonoured) {
    script_->step = [](ExecutorContext&, std::size_t n) -> ExecutorOutcome {
        return n == 1 ? ExecutorEnd::Restart : ExecutorEnd::Stopped;
    };
    start(entry_toml("bybit-perp", true));
    ASSERT_TRUE(logged("supervisor: executor asked for a restart, restarting in 1000ms"));
    clock_.advance(1000ms);
    ASSERT_TRUE(logged("supervisor: done"));
    EXPECT_EQ(script_->starts(), 2u);
}

TEST_F(SupervisorTest, RouteExistsDuringWarmUpAndEventsAreRelayedInOrder) {
    std::promise<void> go;
    auto released = go.get_future().share();
    auto seen = std::make_shared<std::vector<std::size_t>>();
    script_->step = [released, seen](ExecutorContext& ctx, std::size_t) -> ExecutorOutcome {
        released.wait();
        supervisor::mark_executor_ready(ctx.ready, {"BTCUSDT"});
        for (;;) {
            auto ev = ctx.event_rx.recv();
            if (!ev) return ExecutorEnd::Stopped;
            seen->push_back(ev->index());
            if (std::holds_alternative<events::ev::Shutdown>(*ev)) return ExecutorEnd::Stopped;
        }
    };
    start(entry_toml("bybit-perp", true));
    ASSERT_TRUE(test_support::eventually([&] { return state_->route("bybit-perp").has_value(); }));
    EXPECT_FALSE(state_->readiness->is_ready("bybit-perp"));
    auto route = *state_->route("bybit-perp");
    route.send(events::ev::TimeTick{});
    route.send(events::ev::LatencySample{});
    route.send(events::ev::Shutdown{});
    go.set_value();
    ASSERT_TRUE(logged("supervisor: done"));
    EXPECT_EQ(*seen, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_FALSE(state_->readiness->is_ready("bybit-perp"));
}

TEST_F(SupervisorTest, StopOrShutdownDuringBackOffEndsTheLoop) {
    script_->step = [](ExecutorContext&, std::size_t) -> ExecutorOutcome { return tl::unexpected(std::string("down")); };
    start(entry_toml("bybit-perp", true) + entry_toml("okx-swap", true));
    ASSERT_TRUE(logged("supervisor: executor init failed, restarting in 1000ms", 2));
    {
        std::lock_guard lock(state_->stopped_mutex);
        state_->stopped.insert("bybit-perp");
    }
    clock_.advance(1000ms);
    ASSERT_TRUE(logged("supervisor: explicitly stopped, not restarting"));
    ASSERT_TRUE(logged("supervisor: executor init failed, restarting in 2000ms"));
    // A shutdown ends the other loop's back-off at once, without the clock moving.
    state_->shutdown.trigger();
    ASSERT_TRUE(logged("supervisor: shutdown requested, not restarting"));
    ASSERT_TRUE(logged("supervisor: done", 2));
    EXPECT_EQ(script_->starts(), 3u);
}

namespace supervisor_test {
// Marks, last of all on its thread, that the thread is gone: its thread-local objects are
// destroyed after everything else the thread ran, after the end it posted.
struct ThreadGone {
    std::shared_ptr<std::atomic<bool>> gone;
    ~ThreadGone() {
        std::this_thread::sleep_for(50ms);  // a thread slow to wind down
        if (gone) gone->store(true);
    }
};
}  // namespace supervisor_test

// The supervisor's runtime may be torn down as soon as an end is acted on: the executor's thread,
// whose last act was to post that end, must be over by then.
TEST_F(SupervisorTest, AnEndIsActedOnOnlyOnceTheExecutorsThreadIsGone) {
    auto gone = std::make_shared<std::atomic<bool>>(false);
    script_->step = [gone](ExecutorContext&, std::size_t n) -> ExecutorOutcome {
        if (n > 1) return ExecutorEnd::Stopped;
        thread_local supervisor_test::ThreadGone mark;
        mark.gone = gone;
        return tl::unexpected(std::string("down"));
    };
    start(entry_toml("bybit-perp", true));
    ASSERT_TRUE(logged("supervisor: executor init failed, restarting in 1000ms"));
    EXPECT_TRUE(gone->load());
    clock_.advance(1000ms);
    ASSERT_TRUE(logged("supervisor: executor exited cleanly"));
}

TEST_F(SupervisorTest, OneLoopPerEntryAndStartDuringBackOffOnlyClearsTheStopMark) {
    script_->step = [](ExecutorContext&, std::size_t) -> ExecutorOutcome { return tl::unexpected(std::string("down")); };
    start(entry_toml("bybit-perp", true));
    ASSERT_TRUE(logged("supervisor: executor init failed, restarting in 1000ms"));
    {
        std::lock_guard lock(state_->stopped_mutex);
        state_->stopped.insert("bybit-perp");
    }
    const std::string reply = runtime::block_on(
        io_.ex(), rpc_server::answer_line(R"({"method":"executor.start","params":{"exchange":"bybit-perp"},"id":1})", state_));
    EXPECT_EQ(reply, "{\"jsonrpc\":\"2.0\",\"result\":{\"exchange\":\"bybit-perp\",\"status\":\"started\"},\"id\":1}\n");
    EXPECT_FALSE(state_->is_stopped("bybit-perp"));
    // A spawn request for a name whose loop is alive starts nothing more.
    {
        std::lock_guard lock(state_->spawn_mutex);
        state_->spawn_tx->send(SpawnRequest{"bybit-perp", {}});
    }
    ASSERT_TRUE(logged("supervisor: dynamic spawn requested"));
    clock_.advance(1000ms);
    ASSERT_TRUE(logged("supervisor: executor init failed, restarting in 2000ms"));
    EXPECT_EQ(script_->starts(), 2u);
    EXPECT_EQ(logs_.count("supervisor: spawning executor task"), 2u);
}

TEST_F(SupervisorTest, StartDuringBackOffRunsTheEntryAsTheFileHoldsItNow) {
    auto seen = std::make_shared<std::vector<std::pair<bool, std::string>>>();
    auto seen_mutex = std::make_shared<std::mutex>();
    script_->step = [seen, seen_mutex](ExecutorContext& ctx, std::size_t) -> ExecutorOutcome {
        std::lock_guard lock(*seen_mutex);
        seen->emplace_back(ctx.credentials.testnet, ctx.credentials.api_key);
        return tl::unexpected(std::string("down"));
    };
    start(entry_toml("bybit-perp", true));
    ASSERT_TRUE(logged("supervisor: executor init failed, restarting in 1000ms"));

    // stop, a new key on testnet, start: all while the loop waits out its delay.
    const std::string stopped = runtime::block_on(
        io_.ex(), rpc_server::answer_line(R"({"method":"executor.stop","params":{"exchange":"bybit-perp"},"id":1})", state_));
    EXPECT_NE(stopped.find("executor not running: bybit-perp"), std::string::npos) << stopped;
    dir_.write("config.toml", "[exchanges.bybit-perp]\nenabled = true\ntestnet = true\napi_key = \"k2\"\napi_secret = \"s2\"\n");
    const std::string started = runtime::block_on(
        io_.ex(), rpc_server::answer_line(R"({"method":"executor.start","params":{"exchange":"bybit-perp"},"id":2})", state_));
    EXPECT_NE(started.find(R"("status":"started")"), std::string::npos) << started;

    clock_.advance(1000ms);
    ASSERT_TRUE(logged("supervisor: executor init failed, restarting in 2000ms"));
    // Later restarts of the same loop keep the new settings.
    clock_.advance(2000ms);
    ASSERT_TRUE(logged("supervisor: executor init failed, restarting in 4000ms"));
    std::lock_guard lock(*seen_mutex);
    EXPECT_EQ(*seen, (std::vector<std::pair<bool, std::string>>{{false, "k"}, {true, "k2"}, {true, "k2"}}));
    EXPECT_EQ(logs_.count("supervisor: spawning executor task"), 3u);
}

TEST_F(SupervisorTest, StartDuringBackOffStartsAtOnceAndTheNextFailureWaitsAgain) {
    auto keys = std::make_shared<std::vector<std::string>>();
    auto keys_mutex = std::make_shared<std::mutex>();
    script_->step = [keys, keys_mutex](ExecutorContext& ctx, std::size_t) -> ExecutorOutcome {
        std::lock_guard lock(*keys_mutex);
        keys->push_back(ctx.credentials.api_key);
        return tl::unexpected(std::string("down"));
    };
    start(entry_toml("bybit-perp", true));
    ASSERT_TRUE(logged("supervisor: executor init failed, restarting in 1000ms"));
    clock_.advance(1000ms);
    ASSERT_TRUE(logged("supervisor: executor init failed, restarting in 2000ms"));

    // The user fixed the key and starts the entry: the loop does not sit out the rest of its 2 s.
    dir_.write("config.toml", "[exchanges.bybit-perp]\nenabled = true\napi_key = \"k2\"\napi_secret = \"s2\"\n");
    const std::string started = runtime::block_on(
        io_.ex(), rpc_server::answer_line(R"({"method":"executor.start","params":{"exchange":"bybit-perp"},"id":1})", state_));
    EXPECT_NE(started.find(R"("status":"started")"), std::string::npos) << started;
    ASSERT_TRUE(test_support::eventually([&] { return script_->starts() == 3; })) << script_->starts();
    ASSERT_TRUE(logged("supervisor: executor init failed, restarting in 4000ms"));

    // The start was used once: the failure after it waits out its whole delay.
    clock_.advance(3999ms);
    test_support::quiet_for(50ms);
    EXPECT_EQ(script_->starts(), 3u);
    clock_.advance(1ms);
    ASSERT_TRUE(test_support::eventually([&] { return script_->starts() == 4; }));
    std::lock_guard lock(*keys_mutex);
    EXPECT_EQ(*keys, (std::vector<std::string>{"k", "k", "k2", "k2"}));
}

}  // namespace
}  // namespace corvanite::daemon::test
