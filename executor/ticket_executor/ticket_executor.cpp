#include "executor/ticket_executor/ticket_executor.hpp"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/stage_probe.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/order_manager.hpp"

namespace corvanite::ticket_executor {

namespace {

constexpr std::string_view kTarget = "executor::ticket_executor::ticket_executor";
constexpr std::string_view kCritical = "Critical";

using events::ExitReason;
using events::RiskAction;

void sleep_ns(std::int64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Named, so that a listing of the process's threads (top -H, a benchmark's core budget) tells
// them apart; at most 15 characters.
template <class F>
void start_detached(const char* name, F&& body) {
    try {
        std::thread([name, body = std::forward<F>(body)]() mutable {
            pthread_setname_np(pthread_self(), name);
            body();
        }).detach();
    } catch (const std::system_error&) {
        throw std::runtime_error("failed to spawn thread");
    }
}


void log_verdict(const RiskAction& a) {
    switch (a.kind) {
        case RiskAction::None: break;
        case RiskAction::Alert: log::warn(kCritical, "risk alert", {{"msg", a.msg}}); break;
        case RiskAction::Pause: log::warn(kCritical, "risk breach — requesting pause", {{"msg", a.msg}}); break;
        case RiskAction::Restart: log::error(kCritical, "risk breach — restarting", {{"msg", a.msg}}); break;
        case RiskAction::EmergencyShutdown:
            log::error(kCritical, "risk breach — emergency shutdown", {{"msg", a.msg}});
            break;
    }
}

void start(EventLoop& loop) {
    if (loop.settings.live) {
        log::info(kTarget, "executor starting (LIVE — orders enabled)");
    } else {
        log::warn(kTarget, "executor starting (DRY-RUN — no orders will be placed)");
    }
    if (loop.settings.start_clock_threads) {
        start_detached("cv-tick", [tx = loop.event_tx, f = loop.thread_failure, hot = loop.hot] {
            ticket_executor::tick_thread(tx, f, hot);
        });
    }
    if (loop.settings.start_signal_thread) ticket_executor::spawn_signal_thread(loop.event_tx);
    if (loop.settings.start_clock_threads) {
        start_detached("cv-clock", [tx = loop.event_tx, f = loop.thread_failure] { ticket_executor::clock_thread(tx, f); });
    }
    if (loop.settings.paused) log::info(kCritical, "executor starting in paused mode");
    // The threads hold their own clones; the loop's own would keep the channel open forever.
    loop.event_tx = events::EventSender();
}

// One event: whether the loop ends after it (the reason in `reason`).
bool handle_one(EventLoop& loop, events::ExecutorEvent& event, ExitReason& reason) {
    if (std::holds_alternative<events::ev::MarketData>(event)) {
        corvanite::utils::stage_probe::mark(corvanite::utils::stage_probe::Dispatched);
    }
    if (loop.thread_failure->is_set()) [[unlikely]] {
        loop.shutdown->set();
        reason = ExitReason::Restart;
        return true;
    }
    log::trace(kTarget, "recv event", {{"event", log::lazy([&] { return primitives::debug_text(event); })}});

    if (auto* request = std::get_if<events::ev::RpcRequest>(&event)) {
        // A Shutdown request takes effect after the next event that is not a request.
        loop.hooks.handle_rpc_request(request->request, utils::now_ms());
        return false;
    }

    const RiskAction verdict = loop.hooks.handle_event(event);
    if (verdict.kind != RiskAction::None) {
        log_verdict(verdict);
        if (verdict.kind == RiskAction::Restart) {
            loop.shutdown->set();
            reason = ExitReason::Restart;
        } else if (verdict.kind == RiskAction::EmergencyShutdown) {
            loop.shutdown->set();
            reason = ExitReason::Emergency;
        }
    }
    return loop.shutdown->is_set();
}

// Market data a stream makes on the loop's thread while the loop runs the runtime: handled
// inside the stream's call (see events/direct.hpp). What the loop would do after the event
// (end, or raise a handler's exception) waits for the loop's own call.
class DirectMarket final : public events::direct::Sink {
public:
    explicit DirectMarket(EventLoop& loop) : loop_(loop) {}

    bool take(events::ExecutorEvent& event) noexcept override {
        if (ended_ || failure_) return false;
        seen_ = true;
        try {
            ended_ = handle_one(loop_, event, reason_);
        } catch (...) {
            failure_ = std::current_exception();
        }
        return true;
    }
    // Whether a record was taken since the last call.
    bool take_seen() noexcept { return std::exchange(seen_, false); }
    // Whether the loop stops here, an event having ended it (for `reason()`); a handler's
    // exception is raised.
    bool ended() const {
        if (failure_) std::rethrow_exception(failure_);
        return ended_;
    }
    ExitReason reason() const noexcept { return reason_; }

private:
    EventLoop& loop_;
    bool seen_ = false;
    bool ended_ = false;
    ExitReason reason_ = ExitReason::Shutdown;
    std::exception_ptr failure_;
};

// The next event, spinning meanwhile and running the runtime's ready work; after the spin bound with
// nothing to do the executor counts as idle until the next event, and the loop sleeps. Nothing
// when the channel has closed or `direct` has ended the loop.
std::optional<events::ExecutorEvent> next_spinning(EventLoop& loop, bool& market_seen, DirectMarket& direct) {
    using Steady = std::chrono::steady_clock;
    // Real time on purpose: a test clock must not stop the spin from ending.
    const auto spin = loop.settings.hot_spin;
    auto deadline = Steady::now() + spin;
    std::optional<events::direct::Scope> scope(std::in_place, loop.event_rx, direct);
    for (unsigned i = 1;; ++i) {
        // One ready handler of the runtime, then one event: the order the last event placed
        // goes out before the next event is handled, and neither side starves the other.
        const bool ran = loop.hooks.poll_runtime && loop.hooks.poll_runtime();
        if (direct.take_seen()) market_seen = true;
        if (direct.ended()) return std::nullopt;
        if (auto event = loop.event_rx.try_recv()) return event;
        if (loop.event_rx.is_closed()) return std::nullopt;
        if (ran) {
            deadline = Steady::now() + spin;
            continue;
        }
        if (loop.hooks.flush_logs) loop.hooks.flush_logs();
        runtime::cpu_relax();
        if (i % 64 != 0) continue;
        const auto now = Steady::now();
        if (now >= deadline) break;
        if (market_seen) {
            // Frames a period apart keep the path warm themselves.
            market_seen = false;
            loop.next_warm = now + loop.settings.warm_every;
        }
        if (now >= loop.next_warm && loop.settings.warm_every.count() > 0 && loop.hooks.keep_warm) {
            (void)loop.hooks.keep_warm();
            loop.next_warm = now + loop.settings.warm_every;
        }
    }
    // Asleep, the loop runs nothing: the runtime's threads must take over first.
    scope.reset();
    if (loop.hot) loop.hot->set(false);
    return loop.event_rx.recv();
}

}  // namespace

namespace {
std::optional<std::chrono::microseconds> us_from_env(const char* text, std::chrono::microseconds unset) {
    if (text == nullptr) return unset;
    std::int64_t us = 0;
    const char* end = text + std::strlen(text);
    const auto [at, ec] = std::from_chars(text, end, us);
    if (ec != std::errc{} || at != end || at == text || us < 0 || us > 1'000'000) return std::nullopt;
    return std::chrono::microseconds(us);
}
}  // namespace

std::optional<std::chrono::microseconds> hot_spin_from_env(const char* text) { return us_from_env(text, kHotSpin); }

std::optional<std::chrono::microseconds> warm_every_from_env(const char* text) {
    return us_from_env(text, kWarmEvery);
}

namespace {

ExitReason receive(EventLoop& loop) {
    ExitReason reason = ExitReason::Shutdown;
    bool market_seen = false;  // a market frame came since the spinning loop last looked
    DirectMarket direct(loop);
    for (;;) {
        // Without a spin the loop never counts as hot: the runtime's own threads carry the
        // network and the tick thread sends only the ticks that have a duty, as while idle.
        const bool hot = loop.settings.hot_spin.count() > 0 && loop.hooks.has_work && loop.hooks.has_work();
        if (loop.hot) loop.hot->set(hot);
        if (!hot && loop.hooks.flush_logs) loop.hooks.flush_logs();
        std::optional<events::ExecutorEvent> event =
            hot ? next_spinning(loop, market_seen, direct) : loop.event_rx.recv();
        if (direct.ended()) {
            reason = direct.reason();
            break;
        }
        if (!event) break;
        // Timed where the spinning loop reads the clock anyway.
        if (std::holds_alternative<events::ev::MarketData>(*event)) market_seen = true;
        const bool end = handle_one(loop, *event, reason);
        event.reset();
        if (end) break;
    }
    // The stop sequence is no hot path.
    if (loop.hooks.flush_logs) loop.hooks.flush_logs();
    if (loop.hot) loop.hot->set(false);
    return reason;
}

void cancel_tickets_for_emergency(EventLoop& loop, std::int64_t now_ms) {
    if (!loop.tickets || !loop.hooks.cancel_ticket) return;
    std::vector<primitives::Symbol> symbols;
    symbols.reserve(loop.tickets->entries().size());
    for (const auto& [symbol, entry] : loop.tickets->entries()) symbols.push_back(symbol);
    for (const auto& symbol : symbols) {
        if (auto closed = loop.tickets->cancel_symbol(symbol, now_ms)) {
            loop.hooks.cancel_ticket(std::move(*closed), ticket_manager::CancelReason::RiskBreach, now_ms);
        }
    }
}

// Cancels go out first, so that they leave before anything else is torn down; the grace
// wait for running reports follows them.
void stop(EventLoop& loop, ExitReason reason) {
    log::info(kTarget, "executor shutting down", {{"reason", events::exit_reason_name(reason)}});

    const std::size_t outstanding = ticket_executor::flush_cancels(loop.hooks);
    if (reason == ExitReason::Emergency) cancel_tickets_for_emergency(loop, utils::now_ms());
    if (outstanding > 0) {
        log::info(kTarget, "flushing cancel commands", {{"outstanding", static_cast<unsigned long long>(outstanding)}});
        ticket_executor::sleep_on_clock(loop.settings.cancel_wait);
    }
    if (loop.settings.has_trading_logger) {
        log::info(kTarget, "sleep 3s for graceful shutdown");
        ticket_executor::sleep_on_clock(loop.settings.grace_wait);
    }

    if (loop.receiver) loop.receiver->stop();
    if (loop.hooks.shutdown_market_streams) loop.hooks.shutdown_market_streams();
    if (loop.hooks.abort_signal_sources) loop.hooks.abort_signal_sources();
}

}  // namespace

void ThreadFailure::set(std::string what) {
    std::lock_guard lock(mutex_);
    if (set_.load(std::memory_order_relaxed)) return;
    what_ = std::move(what);
    set_.store(true, std::memory_order_release);
}

std::string ThreadFailure::what() const {
    std::lock_guard lock(mutex_);
    return what_;
}

ExitReason run_loop(EventLoop loop) {
    if (!loop.hooks.handle_event || !loop.hooks.handle_rpc_request) {
        throw std::invalid_argument("event loop started without its handlers");
    }
    ShutdownFlag own_flag;
    if (!loop.shutdown) loop.shutdown = &own_flag;

    start(loop);
    const ExitReason reason = receive(loop);
    stop(loop, reason);
    if (loop.thread_failure->is_set()) throw ThreadFailed("executor thread failed: " + loop.thread_failure->what());
    return reason;
}

namespace ticket_executor {

bool send_timer_event(const events::EventSender& tx, const events::TimerEvent& t) {
    return tx.send(events::to_executor_event(t));
}

void run_guarded(std::string_view thread, const std::shared_ptr<ThreadFailure>& failure,
                 const events::EventSender& tx, const std::function<void()>& body) {
    // An exception must never leave a thread body: that would end the whole process.
    try {
        body();
    } catch (const std::exception& e) {
        log::error(kTarget, "executor thread failed", {{"thread", thread}, {"e", e.what()}});
        if (failure) failure->set(std::string(thread) + ": " + e.what());
        (void)send_timer_event(tx, events::TimerEvent::interrupt());
    }
}

void tick_thread(events::EventSender tx, std::shared_ptr<ThreadFailure> failure,
                 std::shared_ptr<const runtime::HotFlag> hot) {
    run_guarded("tick", failure, tx, [&] {
        for (;;) {
            const std::int64_t now = utils::now_us();
            const bool idle = hot && !hot->on();
            // Idle, the ticks off the 100 ms grid have no duty: a thousand wake-ups a second of
            // the loop would be most of an idle executor's CPU.
            const std::int64_t step = idle ? 100'000 : 1000;
            const std::int64_t into = now % step;
            const std::int64_t wait_us = step - into;
            if (idle) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(wait_us);
                if (hot->wait_up_until(deadline)) continue;  // work came: back to every millisecond
                // A timed wait may end a little early; never send an instant not yet reached.
                const std::int64_t left = now + wait_us - utils::now_us();
                if (left > 0) sleep_ns(left * 1000);
            } else {
                sleep_ns(wait_us * 1000);
            }
            // The instant comes from the reading, so a late wake-up never shifts the grid.
            const std::int64_t instant = now - into + step;
            if (!send_timer_event(tx, events::TimerEvent::tick(events::tick_level_at_us(instant)))) return;
        }
    });
}

void clock_thread(events::EventSender tx, std::shared_ptr<ThreadFailure> failure) {
    run_guarded("clock", failure, tx, [&] {
        for (;;) {
            sleep_ns(100'000'000);
            if (!send_timer_event(tx, events::TimerEvent::clock(utils::now_ms()))) return;
        }
    });
}

std::size_t flush_cancels(const LoopHooks& hooks) {
    return hooks.cancel_live_orders ? hooks.cancel_live_orders() : 0;
}

std::function<std::size_t()> cancel_at_stop(order_manager::OrderManager& orders, api_module::ApiModule& api) {
    return [&orders, &api] { return order_manager::OrderContext(orders, api, false).cancel_live_orders_at_stop(); };
}

void sleep_on_clock(runtime::Clock::duration d) {
    if (d <= runtime::Clock::duration::zero()) return;
    sleep_until_on_clock(runtime::Clock::now() + d);
}

void sleep_until_on_clock(runtime::Clock::time_point until) {
    if (!runtime::test_clock_active()) {
        const auto left = until - runtime::Clock::now();
        if (left > runtime::Clock::duration::zero()) std::this_thread::sleep_for(left);
        return;
    }
    // Under a test clock time moves only when the test advances it.
    while (runtime::Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace ticket_executor

}  // namespace corvanite::ticket_executor
