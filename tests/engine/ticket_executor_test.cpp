#include "tests/support/io_threads.hpp"
#include "tests/support/quiet.hpp"
#include "executor/ticket_executor/ticket_executor.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/scripted.hpp"
#include "executor/order_manager.hpp"

namespace corvanite::ticket_executor::ticket_executor_test {
namespace {

using namespace std::chrono_literals;
using events::ExecutorEvent;
using events::ExitReason;
using events::RiskAction;
namespace ev = events::ev;
namespace rpc = events::rpc;

constexpr std::string_view kHook = "test::hook";
const primitives::Symbol kBtc{"btc", "usdt"};
const primitives::Symbol kEth{"eth", "usdt"};

// The lines of the loop and of the hooks, in the order they were logged: "message" or
// "message field=value" for the one field that matters.
std::vector<std::string> sequence(const log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& e : capture.events()) {
        if (e.target != kHook && e.target != "Critical" && e.target != "executor::ticket_executor::ticket_executor") {
            continue;
        }
        std::string line = e.message;
        for (const auto& [k, v] : e.fields) line += " " + k + "=" + v;
        out.push_back(line);
    }
    return out;
}

// A loop whose hooks log what they are asked to do.
struct Harness {
    events::EventSender tx;
    EventLoop loop;
    ShutdownFlag flag;
    std::vector<std::pair<primitives::Symbol, std::string>> live;
    std::function<RiskAction(const ExecutorEvent&)> verdict = [](const ExecutorEvent&) { return RiskAction::none(); };

    Harness() {
        auto [t, r] = events::event_channel();
        tx = t;
        loop.event_rx = std::move(r);
        loop.event_tx = std::move(t);
        loop.shutdown = &flag;
        loop.settings.start_clock_threads = false;
        loop.settings.start_signal_thread = false;
        loop.settings.grace_wait = 0ms;
        loop.settings.cancel_wait = 0ms;
        loop.hooks.handle_event = [this](ExecutorEvent& e) {
            log::info(kHook, "event", {{"name", events::event_name(e)}});
            if (std::holds_alternative<ev::Shutdown>(e)) flag.set();
            return verdict(e);
        };
        loop.hooks.handle_rpc_request = [this](events::RpcRequest& r, std::int64_t now_ms) {
            log::info(kHook, "request", {{"name", events::rpc_request_name(r)}});
            EXPECT_GT(now_ms, 0);
            if (std::holds_alternative<rpc::Shutdown>(r)) flag.set();
            events::reply_ok(events::rpc_reply(r), boost::json::value());
        };
        loop.hooks.cancel_live_orders = [this] {
            for (const auto& [s, id] : live) log::info(kHook, "cancel", {{"order", s.concat() + "/" + id}});
            return live.size();
        };
        loop.hooks.cancel_ticket = [](ticket_manager::ClosedTicket t, ticket_manager::CancelReason r, std::int64_t) {
            log::info(kHook, "cancel ticket", {{"ticket", t.ticket_id + "/" + std::string(cancel_reason_text(r))}});
        };
        loop.hooks.shutdown_market_streams = [] { log::info(kHook, "market streams down"); };
        loop.hooks.abort_signal_sources = [] { log::info(kHook, "signal sources aborted"); };
    }

    ExitReason run() { return run_loop(std::move(loop)); }
};

using IoThread = test_support::IoThreads;

TEST(EventLoop, ShutdownEventStopsTheLoopInOrder) {
    log::Capture capture;
    IoThread io;
    Harness h;
    h.live = {{kBtc, "c1"}, {kEth, "c2"}};
    rpc_ticket_receiver::RpcTicketReceiver receiver(nullptr, io.ex(), h.tx);
    receiver.start_watching();
    h.loop.receiver = &receiver;

    h.tx.send(ev::TimeTick{events::TickLevel::Ms10});
    h.tx.send(ev::PauseStateSnapshot{false});
    h.tx.send(ev::Shutdown{});
    h.tx.send(ev::TimeTick{events::TickLevel::Second});  // dropped with the loop

    EXPECT_EQ(h.run(), ExitReason::Shutdown);
    const std::vector<std::string> expected = {
        "executor starting (LIVE — orders enabled)",
        "event name=TimeTick",
        "event name=PauseStateSnapshot",
        "event name=Shutdown",
        "executor shutting down reason=Shutdown",
        "cancel order=btcusdt/c1",
        "cancel order=ethusdt/c2",
        "flushing cancel commands outstanding=2",
        "sleep 3s for graceful shutdown",
        "market streams down",
        "signal sources aborted",
    };
    EXPECT_EQ(sequence(capture), expected);
    EXPECT_FALSE(receiver.alive());
    EXPECT_TRUE(receiver.watcher_dead());
    EXPECT_TRUE(h.flag.is_set());
}

TEST(EventLoop, TraceShowsEachEventOnlyWhenEnabled) {
    for (const bool trace : {false, true}) {
        if (trace) log::add_directive("executor::ticket_executor=trace");
        log::Capture capture;
        Harness h;
        h.tx.send(ev::CancelTicket{"tkt_1", kBtc});
        h.tx.send(ev::Shutdown{});
        h.run();
        const auto lines = capture.find("recv event", log::Level::Trace);
        if (trace) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0].field("event"),
                      R"(CancelTicket { ticket_id: "tkt_1", symbol: Symbol { base: Asset("btc"), quote: Asset("usdt") } })");
            EXPECT_EQ(lines[1].field("event"), "Shutdown");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    log::reset_filter();
}

struct EndCase {
    const char* name;
    RiskAction verdict_on_second;
    bool live, paused, trading_logger;
    ExitReason reason;
    std::vector<std::string> expected;
};

TEST(EventLoop, VerdictsAndStartModes) {
    const std::vector<EndCase> cases = {
        {"restart ends the loop without touching tickets",
         RiskAction::restart("lag"),
         true,
         false,
         false,
         ExitReason::Restart,
         {"executor starting (LIVE — orders enabled)", "event name=TimeTick", "event name=LatencySample",
          "risk breach — restarting msg=lag", "executor shutting down reason=Restart", "market streams down",
          "signal sources aborted"}},
        {"alert and pause only log",
         RiskAction::alert("nav dip"),
         false,
         true,
         false,
         ExitReason::Shutdown,
         {"executor starting (DRY-RUN — no orders will be placed)", "executor starting in paused mode",
          "event name=TimeTick", "event name=LatencySample", "risk alert msg=nav dip", "event name=Shutdown",
          "executor shutting down reason=Shutdown", "market streams down", "signal sources aborted"}},
        {"pause verdict",
         RiskAction::pause("exposure"),
         true,
         false,
         false,
         ExitReason::Shutdown,
         {"executor starting (LIVE — orders enabled)", "event name=TimeTick", "event name=LatencySample",
          "risk breach — requesting pause msg=exposure", "event name=Shutdown",
          "executor shutting down reason=Shutdown", "market streams down", "signal sources aborted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture;
        Harness h;
        h.loop.settings.live = c.live;
        h.loop.settings.paused = c.paused;
        h.loop.settings.has_trading_logger = c.trading_logger;
        int n = 0;
        h.verdict = [&](const ExecutorEvent&) { return ++n == 2 ? c.verdict_on_second : RiskAction::none(); };
        h.tx.send(ev::TimeTick{});
        h.tx.send(ev::LatencySample{1});
        h.tx.send(ev::Shutdown{});
        EXPECT_EQ(h.run(), c.reason);
        EXPECT_EQ(sequence(capture), c.expected);
        for (const auto& e : capture.find("risk breach — restarting")) EXPECT_EQ(e.level, log::Level::Error);
        for (const auto& e : capture.find("risk alert")) EXPECT_EQ(e.level, log::Level::Warn);
    }
}

TEST(EventLoop, EmergencyCancelsOrdersThenOpenTicketsAsRiskBreach) {
    log::Capture capture;
    Harness h;
    h.live = {{kBtc, "c1"}};
    ticket_manager::TicketManager tickets;
    primitives::IncomingTicket open{"tkt_open", kBtc, primitives::Strategy::MakerL2, 1.0, std::nullopt, 1};
    primitives::IncomingTicket closed{"tkt_closed", kEth, primitives::Strategy::MakerL2, 1.0, std::nullopt, 1};
    tickets.entries_mut().emplace(kBtc, ticket_manager::ManagedTicket{open, 0.0, std::nullopt, 0, false});
    tickets.entries_mut().emplace(kEth, ticket_manager::ManagedTicket{closed, 0.0, 5, 0, false});
    ticket_manager::PositionMap positions;
    h.loop.tickets = &tickets;
    h.loop.positions = &positions;
    h.verdict = [](const ExecutorEvent&) { return RiskAction::emergency("nav hard breach"); };
    h.tx.send(ev::TimeTick{});
    h.tx.send(ev::TimeTick{});

    EXPECT_EQ(h.run(), ExitReason::Emergency);
    const std::vector<std::string> expected = {
        "executor starting (LIVE — orders enabled)",
        "event name=TimeTick",
        "risk breach — emergency shutdown msg=nav hard breach",
        "executor shutting down reason=Emergency",
        "cancel order=btcusdt/c1",
        "cancel ticket ticket=tkt_open/risk_breach",
        "flushing cancel commands outstanding=1",
        "sleep 3s for graceful shutdown",
        "market streams down",
        "signal sources aborted",
    };
    EXPECT_EQ(sequence(capture), expected);
    EXPECT_FALSE(tickets.find(kBtc)->is_open());
}

TEST(EventLoop, ShutdownRequestActsAfterTheNextEvent) {
    log::Capture capture;
    Harness h;
    h.loop.settings.has_trading_logger = false;
    auto [reply_tx, reply_rx] = runtime::oneshot<events::RpcReply>();
    h.tx.send(ev::RpcRequest{rpc::Shutdown{std::move(reply_tx)}});
    auto [nav_tx, nav_rx] = runtime::oneshot<events::RpcReply>();
    h.tx.send(ev::RpcRequest{rpc::Nav{std::move(nav_tx)}});

    auto done = std::async(std::launch::async, [&] { return h.run(); });
    struct Release {  // lets the loop end even when an assertion below fails
        events::EventSender tx;
        ~Release() {
            tx.send(ev::Shutdown{});
        }
    } release{h.tx};
    ASSERT_TRUE(reply_rx.recv().has_value());
    ASSERT_TRUE(nav_rx.recv().has_value());  // requests after the Shutdown request are still served
    EXPECT_EQ(done.wait_for(30ms), std::future_status::timeout);

    h.tx.send(ev::TimeTick{});
    h.tx.send(ev::TimeTick{});
    EXPECT_EQ(done.get(), ExitReason::Shutdown);
    const std::vector<std::string> expected = {
        "executor starting (LIVE — orders enabled)", "request name=Shutdown", "request name=Nav",
        "event name=TimeTick", "executor shutting down reason=Shutdown", "market streams down",
        "signal sources aborted"};
    EXPECT_EQ(sequence(capture), expected);
}

TEST(EventLoop, ClosedChannelEndsAsShutdown) {
    log::Capture capture;
    Harness h;
    h.loop.settings.has_trading_logger = false;
    h.loop.hooks.abort_signal_sources = nullptr;  // an executor without signals
    h.tx.send(ev::TotalEquityUpdate{1.0});
    h.tx = events::EventSender();
    EXPECT_EQ(h.run(), ExitReason::Shutdown);
    const std::vector<std::string> expected = {"executor starting (LIVE — orders enabled)",
                                               "event name=TotalEquityUpdate",
                                               "executor shutting down reason=Shutdown", "market streams down"};
    EXPECT_EQ(sequence(capture), expected);
}

TEST(EventLoop, AHandlerExceptionLeavesTheLoop) {
    Harness h;
    h.verdict = [](const ExecutorEvent&) -> RiskAction { throw std::runtime_error("boom"); };
    h.tx.send(ev::TimeTick{});
    EXPECT_THROW(h.run(), std::runtime_error);
    EXPECT_FALSE(h.tx.send(ev::TimeTick{}));  // the channel died with the loop
}

// Market data a stream makes on the spinning loop's own thread (the loop's poll runs the
// stream) is handled within its send, unless events wait in the channel ahead of it; made on
// another thread it goes through the channel. What the handler decides there (an end, an
// exception) takes effect in the loop as for any event.
TEST(EventLoop, MarketDataMadeOnTheSpinningLoopIsHandledWithinItsSend) {
    enum class Then { Go, Restart, Throw };
    struct Case {
        const char* name;
        bool queued_first;   // an event waits in the channel when the stream sends
        bool other_thread;   // the stream sends from a thread of its own
        Then then;           // what the handler makes of the market data
        std::vector<std::string> seen;
        ExitReason reason;
    };
    const Case cases[] = {
        {"alone", false, false, Then::Go, {"MarketData", "sent", "Shutdown"}, ExitReason::Shutdown},
        {"behind a queued event", true, false, Then::Go, {"sent", "TimeTick", "MarketData", "Shutdown"},
         ExitReason::Shutdown},
        {"from another thread", false, true, Then::Go, {"sent", "MarketData", "Shutdown"}, ExitReason::Shutdown},
        {"a restart verdict ends the loop", false, false, Then::Restart, {"MarketData", "sent"}, ExitReason::Restart},
        {"a handler exception leaves the loop", false, false, Then::Throw, {"MarketData", "sent"},
         ExitReason::Shutdown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.loop.hot = std::make_shared<runtime::HotFlag>();
        std::vector<std::string> seen;
        bool sent = false;
        h.loop.hooks.has_work = [] { return true; };
        h.loop.hooks.handle_event = [&](ExecutorEvent& e) -> RiskAction {
            seen.emplace_back(events::event_name(e));
            if (std::holds_alternative<ev::MarketData>(e)) {
                if (c.then == Then::Throw) throw std::runtime_error("boom");
                if (c.then == Then::Restart) return RiskAction::restart("test");
            }
            if (std::holds_alternative<ev::Shutdown>(e)) h.flag.set();
            return RiskAction::none();
        };
        h.loop.hooks.poll_runtime = [&] {
            if (sent) return false;
            sent = true;
            if (c.queued_first) h.tx.send(ev::TimeTick{});
            if (c.other_thread) {
                std::thread([&] { events::send_market(h.tx, ev::MarketData{}); }).join();
            } else {
                events::send_market(h.tx, ev::MarketData{});
            }
            seen.emplace_back("sent");
            h.tx.send(ev::Shutdown{});
            return true;
        };
        if (c.then == Then::Throw) {
            EXPECT_THROW(h.run(), std::runtime_error);
        } else {
            EXPECT_EQ(h.run(), c.reason);
        }
        EXPECT_EQ(seen, c.seen);
    }
}

TEST(EventLoop, StopWaitsFollowTheInjectableClock) {
    runtime::TestClock clock;
    log::Capture capture;
    Harness h;
    h.live = {{kBtc, "c1"}};
    h.loop.settings.grace_wait = 3s;
    h.loop.settings.cancel_wait = 500ms;
    h.tx.send(ev::Shutdown{});
    auto done = std::async(std::launch::async, [&] { return h.run(); });
    // Whatever fails below, the loop must be able to finish before `done` is waited for.
    struct Release {
        runtime::TestClock& clock;
        ~Release() { clock.advance(24h); }
    } release{clock};

    for (int i = 0; i < 1000 && capture.count("flushing cancel commands") == 0; ++i) std::this_thread::sleep_for(1ms);
    // The cancel went out before any wait, and nothing ends while time stands still.
    ASSERT_EQ(capture.count("cancel"), 1u);
    EXPECT_EQ(done.wait_for(20ms), std::future_status::timeout);
    EXPECT_EQ(capture.count("market streams down"), 0u);

    auto advanced = 0ms;
    while (done.wait_for(2ms) != std::future_status::ready && advanced < 60s) {
        clock.advance(100ms);
        advanced += 100ms;
    }
    EXPECT_EQ(done.get(), ExitReason::Shutdown);
    EXPECT_GE(advanced, 3500ms);
    EXPECT_EQ(capture.count("sleep 3s for graceful shutdown"), 1u);
    EXPECT_EQ(capture.count("market streams down"), 1u);
}

// The hot flag follows the executor's work, event by event, and is down once the loop ends.
TEST(EventLoop, HotFlagFollowsWorkAndDropsAtStop) {
    Harness h;
    auto hot = std::make_shared<runtime::HotFlag>();
    h.loop.hot = hot;
    bool work = false;
    std::vector<bool> seen;  // the flag as each event is handled
    h.loop.hooks.has_work = [&] { return work; };
    h.loop.hooks.handle_event = [&](ExecutorEvent& e) {
        seen.push_back(hot->on());
        if (std::holds_alternative<ev::Shutdown>(e)) h.flag.set();
        work = !work;  // work appears, then goes
        return RiskAction::none();
    };
    for (int i = 0; i < 3; ++i) h.tx.send(ev::TimeTick{});
    h.tx.send(ev::Shutdown{});
    EXPECT_EQ(h.run(), ExitReason::Shutdown);
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));
    EXPECT_FALSE(hot->on());
}

// While it has work the loop spins and runs the runtime's ready work itself; with nothing to
// do for a while it lowers the flag before it sleeps, so the runtime's own threads take over.
TEST(EventLoop, SpinningLoopRunsTheRuntimeAndLowersTheFlagBeforeItSleeps) {
    Harness h;
    auto hot = std::make_shared<runtime::HotFlag>();
    h.loop.hot = hot;
    std::atomic<int> polls{0};
    std::atomic<bool> work{true};
    // The runtime's polls counted when the tick was handled: the loop has spun once already (it
    // has work from the start), and only the polls after this count belong to the tick's spin.
    std::atomic<int> polls_at_tick{-1};
    h.loop.hooks.has_work = [&] { return work.load(); };
    h.loop.hooks.poll_runtime = [&] {
        polls.fetch_add(1);
        return false;
    };
    h.loop.hooks.handle_event = [&](ExecutorEvent& e) {
        if (std::holds_alternative<ev::TimeTick>(e)) polls_at_tick = polls.load();
        if (std::holds_alternative<ev::Shutdown>(e)) h.flag.set();
        return RiskAction::none();
    };
    auto done = std::async(std::launch::async, [&] { return h.run(); });

    h.tx.send(ev::TimeTick{});  // the loop still has work: it spins again after the tick
    EXPECT_TRUE(test_support::eventually([&] {
        const int at_tick = polls_at_tick.load();
        return at_tick >= 0 && polls.load() > at_tick;
    }));
    // Nothing comes for longer than the spin lasts: the loop sleeps, and its flag is down.
    EXPECT_TRUE(test_support::eventually([&] { return !hot->on(); }));
    const int asleep = polls.load();
    test_support::quiet_for(std::chrono::ceil<std::chrono::milliseconds>(3 * kHotSpin));
    EXPECT_EQ(polls.load(), asleep);

    work = false;
    h.tx.send(ev::Shutdown{});
    EXPECT_EQ(done.get(), ExitReason::Shutdown);
}

// While the loop spins with work and no frame comes, it warms the hot path at most once a
// period; once the work is gone and it sleeps, it warms nothing.
TEST(EventLoop, SpinningLoopWarmsTheHotPathOncePerPeriodWhileItHasWork) {
    Harness h;
    auto hot = std::make_shared<runtime::HotFlag>();
    h.loop.hot = hot;
    h.loop.settings.warm_every = 2000us;
    h.loop.settings.hot_spin = 1'000'000us;  // no sleep between the warm-ups
    std::atomic<bool> work{true};
    std::atomic<int> warms{0};
    std::atomic<bool> cold_warm{false};  // a warm-up while the flag was down
    h.loop.hooks.has_work = [&] { return work.load(); };
    h.loop.hooks.poll_runtime = [] { return false; };
    h.loop.hooks.keep_warm = [&] {
        if (!hot->on()) cold_warm = true;
        warms.fetch_add(1);
        return true;
    };
    const auto t0 = std::chrono::steady_clock::now();  // before the loop can warm anything
    auto done = std::async(std::launch::async, [&] { return h.run(); });

    h.tx.send(ev::TimeTick{});
    EXPECT_TRUE(test_support::eventually([&] { return warms.load() >= 3; }));
    // Not a timing bound: however late the loop runs, it warms no more than once a period.
    const int n = warms.load();
    const auto periods = (std::chrono::steady_clock::now() - t0) / h.loop.settings.warm_every;
    EXPECT_LE(n, periods + 1);

    work = false;
    h.tx.send(ev::TimeTick{});  // the loop sees no work and sleeps
    EXPECT_TRUE(test_support::eventually([&] { return !hot->on(); }));
    const int asleep = warms.load();
    test_support::quiet_for(20ms);
    EXPECT_EQ(warms.load(), asleep);
    EXPECT_FALSE(cold_warm.load());

    h.tx.send(ev::Shutdown{});
    EXPECT_EQ(done.get(), ExitReason::Shutdown);
}

// A market frame keeps the path warm itself: the next warm-up waits a whole period after it.
// A period of 0 turns warming off.
TEST(EventLoop, MarketFramesPostponeWarmUpsAndZeroTurnsThemOff) {
    const struct {
        const char* what;
        std::chrono::microseconds every;
        bool market_first;
        bool warms;
    } cases[] = {
        {"after a tick: at once", 1'000'000us, false, true},
        {"after a market frame: a period later", 1'000'000us, true, false},
        {"off", 0us, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        auto hot = std::make_shared<runtime::HotFlag>();
        h.loop.hot = hot;
        h.loop.settings.warm_every = c.every;
        // The loop must not fall asleep before its first look at the clock, however late that is.
        h.loop.settings.hot_spin = 1'000'000us;
        std::atomic<int> warms{0};
        std::atomic<int> handled{0};
        // Work only from the first event on: a loop spinning before it would warm at once.
        h.loop.hooks.has_work = [&] { return handled.load() > 0; };
        h.loop.hooks.poll_runtime = [] { return false; };
        h.loop.hooks.keep_warm = [&] {
            warms.fetch_add(1);
            return true;
        };
        h.loop.hooks.handle_event = [&](ExecutorEvent& e) {
            if (std::holds_alternative<ev::Shutdown>(e)) h.flag.set();
            handled.fetch_add(1);
            return RiskAction::none();
        };
        auto done = std::async(std::launch::async, [&] { return h.run(); });
        if (c.market_first) {
            h.tx.send(ev::MarketData{});
        } else {
            h.tx.send(ev::TimeTick{});
        }
        EXPECT_TRUE(test_support::eventually([&] { return handled.load() == 1; }));
        if (c.warms) {
            EXPECT_TRUE(test_support::eventually([&] { return warms.load() == 1; }));
        } else {
            test_support::quiet_for(50ms);
            EXPECT_EQ(warms.load(), 0);
        }
        h.tx.send(ev::Shutdown{});
        EXPECT_EQ(done.get(), ExitReason::Shutdown);
    }
}

// The warm period comes from the environment like the spin bound; a bad value is no default.
TEST(EventLoop, WarmPeriodFromTheEnvironment) {
    const struct {
        const char* text;
        std::optional<std::chrono::microseconds> every;
    } cases[] = {
        {nullptr, kWarmEvery}, {"0", 0us}, {"250", 250us}, {"1000000", 1'000'000us},
        {"", std::nullopt},    {"-5", std::nullopt}, {"1000001", std::nullopt}, {"1ms", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(warm_every_from_env(c.text), c.every) << (c.text ? c.text : "(unset)");
}

// A trader who cannot spare a core sets the spin bound; a bad value must not pass as a default.
TEST(EventLoop, SpinBoundFromTheEnvironment) {
    const struct {
        const char* text;
        std::optional<std::chrono::microseconds> bound;
    } cases[] = {
        {nullptr, kHotSpin}, {"0", 0us},         {"50", 50us},         {"1000000", 1'000'000us},
        {"", std::nullopt},  {"-1", std::nullopt}, {"1000001", std::nullopt}, {"5ms", std::nullopt},
        {" 50", std::nullopt}, {"abc", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hot_spin_from_env(c.text), c.bound) << (c.text ? c.text : "(unset)");
}

// With no spin the executor waits as an idle one does, also while it has work: the flag stays
// down (the runtime's own threads carry the network, the tick thread sends only coarse ticks)
// and the loop never polls the runtime, so it holds no core.
TEST(EventLoop, WithoutASpinTheLoopWaitsAsWhenIdle) {
    Harness h;
    auto hot = std::make_shared<runtime::HotFlag>();
    h.loop.hot = hot;
    h.loop.settings.hot_spin = 0us;
    std::atomic<int> polls{0};
    std::vector<bool> seen;
    h.loop.hooks.has_work = [] { return true; };
    h.loop.hooks.poll_runtime = [&] {
        polls.fetch_add(1);
        return false;
    };
    h.loop.hooks.handle_event = [&](ExecutorEvent& e) {
        seen.push_back(hot->on());
        if (std::holds_alternative<ev::Shutdown>(e)) h.flag.set();
        return RiskAction::none();
    };
    for (int i = 0; i < 3; ++i) h.tx.send(ev::TimeTick{});
    h.tx.send(ev::Shutdown{});
    EXPECT_EQ(h.run(), ExitReason::Shutdown);
    EXPECT_EQ(seen, (std::vector<bool>(4, false)));
    EXPECT_EQ(polls.load(), 0);
}

// Lines held back while an order went out are written only once the runtime has nothing
// ready: after the frame's write, never before it.
TEST(EventLoop, HeldBackLinesWaitUntilTheRuntimeHasNothingReady) {
    Harness h;
    std::vector<std::string> seen;
    int ready = 0;
    h.loop.hooks.has_work = [] { return true; };
    h.loop.hooks.handle_event = [&](ExecutorEvent& e) {
        seen.push_back("event");
        if (std::holds_alternative<ev::Shutdown>(e)) h.flag.set();
        ready = 2;  // the order's frame, then its reply
        return RiskAction::none();
    };
    h.loop.hooks.poll_runtime = [&] {
        if (ready == 0) return false;
        --ready;
        seen.push_back("runtime");
        return true;
    };
    h.loop.hooks.flush_logs = [&] {
        if (seen.back() == "flush") return;
        seen.push_back("flush");
        if (seen.size() == 4) h.tx.send(ev::Shutdown{});
    };
    h.tx.send(ev::TimeTick{});
    EXPECT_EQ(h.run(), ExitReason::Shutdown);
    EXPECT_EQ(seen, (std::vector<std::string>{"event", "runtime", "runtime", "flush", "event", "flush"}));
}

// An idle executor (flag down) gets only the ticks on the 100 ms grid; work brings back one
// a millisecond at once, without waiting for the next 100 ms.
TEST(EventLoop, TickThreadSendsOnlyCoarseTicksWhileIdle) {
    auto hot = std::make_shared<runtime::HotFlag>();
    auto failure = std::make_shared<ThreadFailure>();
    std::optional<events::EventReceiver> rx;
    std::thread ticker;
    {
        auto [tx, r] = events::event_channel();
        rx.emplace(std::move(r));
        ticker = std::thread([tx, failure, hot] { ticket_executor::tick_thread(tx, failure, hot); });
    }
    // Counted against the time really spent, so a slow machine neither starves nor floods the check.
    std::vector<events::TickLevel> idle;
    const auto from = std::chrono::steady_clock::now();
    while (idle.size() < 3 && std::chrono::steady_clock::now() - from < 10s) {
        if (auto e = rx->recv_for(10ms)) idle.push_back(std::get<ev::TimeTick>(*e).level);
    }
    const auto spent = std::chrono::steady_clock::now() - from;
    EXPECT_EQ(idle.size(), 3u);
    EXPECT_LE(idle.size(), static_cast<std::size_t>(spent / 100ms) + 2) << idle.size() << " ticks in " << (spent / 1ms) << " ms";
    for (auto level : idle) EXPECT_TRUE(events::at_least(level, events::TickLevel::Ms100));

    hot->set(true);
    const auto raised = std::chrono::steady_clock::now();
    int fine = 0;
    while (fine < 5 && std::chrono::steady_clock::now() - raised < 10s) {
        if (auto e = rx->recv_for(10ms)) fine += std::get<ev::TimeTick>(*e).level == events::TickLevel::Ms10;
    }
    EXPECT_EQ(fine, 5);
    rx.reset();  // the thread ends at its next send
    ticker.join();
    EXPECT_FALSE(failure->is_set());
}

TEST(EventLoop, ClockThreadsFeedTicksAndLatencySamples) {
    Harness h;
    h.loop.settings.start_clock_threads = true;
    h.loop.settings.has_trading_logger = false;
    int ticks = 0, samples = 0;
    std::int64_t sample_ts = 0;
    // Ticks on the 100 ms grid or coarser, with the wall clock when the loop took them.
    std::vector<std::pair<events::TickLevel, std::int64_t>> coarse;
    h.loop.hooks.handle_event = [&](ExecutorEvent& e) {
        if (auto* t = std::get_if<ev::TimeTick>(&e)) {
            ++ticks;
            if (t->level != events::TickLevel::Ms10) coarse.emplace_back(t->level, utils::now_ms());
        } else if (auto* s = std::get_if<ev::LatencySample>(&e)) {
            ++samples;
            sample_ts = s->ts_ms;
        }
        // A loaded machine can hand the loop the second boundary's tick after the third sample.
        if (samples >= 3 && coarse.size() >= 2) h.flag.set();
        return RiskAction::none();
    };
    const auto before = utils::now_ms();
    EXPECT_EQ(h.run(), ExitReason::Shutdown);
    const auto elapsed = utils::now_ms() - before;
    EXPECT_GE(samples, 3);
    EXPECT_GE(sample_ts, before + 250);
    EXPECT_GT(ticks, 10);  // one a millisecond; a loaded machine skips many
    // About 300 ms passed: at least two 100 ms boundaries were crossed and each gave one
    // coarse tick, taken soon after its boundary, at a level that fits the instant.
    ASSERT_GE(coarse.size(), 2u);
    EXPECT_LE(coarse.size(), static_cast<std::size_t>(elapsed / 100 + 1));
    EXPECT_LE(ticks, elapsed + 2);  // never more than one a millisecond
    for (const auto& [level, at] : coarse) {
        SCOPED_TRACE(events::tick_level_name(level));
        EXPECT_LT(at % 100, 90);
        if (events::at_least(level, events::TickLevel::Second)) {
            EXPECT_LT(at % 1000, 990);
        }
    }
}

// An executor must not run on without its ticks: a failing clock thread stops the loop, the
// stop sequence still runs, and the executor ends with an error.
TEST(EventLoop, AFailingClockThreadStopsTheExecutorWithAnError) {
    log::Capture capture;
    Harness h;
    h.loop.settings.has_trading_logger = false;
    h.live = {{kBtc, "c1"}};
    std::thread clock([f = h.loop.thread_failure, tx = h.tx] {
        ticket_executor::run_guarded("tick", f, tx, [] { throw std::runtime_error("clock read failed"); });
    });
    clock.join();
    h.tx.send(ev::TimeTick{});

    try {
        h.run();
        ADD_FAILURE() << "the loop ended normally";
    } catch (const ThreadFailed& e) {
        EXPECT_EQ(std::string(e.what()), "executor thread failed: tick: clock read failed");
    }
    // Events still queued behind the failure are not handled.
    const std::vector<std::string> expected = {
        "executor thread failed thread=tick e=clock read failed",
        "executor starting (LIVE — orders enabled)",
        "executor shutting down reason=Restart",
        "cancel order=btcusdt/c1",
        "flushing cancel commands outstanding=1",
        "market streams down",
        "signal sources aborted",
    };
    EXPECT_EQ(sequence(capture), expected);
    EXPECT_EQ(capture.count("executor thread failed", log::Level::Error), 1u);
    EXPECT_EQ(capture.count("event"), 0u);
}

// The stop's cancels go through the order table and the adapter and pass a running back-off.
TEST(EventLoop, StopCancelsPassARateLimitBackoff) {
    boost::asio::io_context io;
    auto [api_tx, api_rx] = events::event_channel();
    api_module::ApiModule api{api_module::scripted::Adapter(
        io.get_executor(), api_module::ApiSettings{}, api_tx,
        [](ws_api::TaskInputs) -> boost::asio::awaitable<void> { co_return; }, false)};
    order_manager::OrderManager orders;
    primitives::OrderRequest r{"c1", kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy, false};
    orders.track_order(r, order_manager::clock_ms());
    api.block_until(utils::now_ms() + 60'000);
    ASSERT_FALSE(api.submit_cancel(kBtc, "c1"));  // the back-off holds ordinary cancels

    Harness h;
    h.loop.settings.has_trading_logger = false;
    h.loop.hooks.cancel_live_orders = ticket_executor::cancel_at_stop(orders, api);
    h.tx.send(ev::Shutdown{});
    EXPECT_EQ(h.run(), ExitReason::Shutdown);

    // The test venue has no connection: an admitted cancel comes back as its error.
    std::vector<std::string> cancels;
    while (auto e = api_rx.try_recv()) {
        if (auto* c = std::get_if<ev::CancelOrderError>(&*e)) cancels.push_back(c->client_order_id);
    }
    EXPECT_EQ(cancels, std::vector<std::string>{"c1"});
    EXPECT_TRUE(orders.find("c1")->cancel_pending());
}

}  // namespace
}  // namespace corvanite::ticket_executor::ticket_executor_test
