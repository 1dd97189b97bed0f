#pragma once
// One executor's event loop: a single thread that takes its ExecutorEvents one at a time,
// the three plain threads that feed it time and the interrupt signal, and the stop sequence.
//
// The loop owns nothing of the executor but its channel: what each event does, and what the
// stop sequence cancels and shuts down, comes in through LoopHooks, filled in by the
// executor record that runs the loop. Handlers run on the loop thread only, one after the
// other, so executor state needs no lock.
//
//     ticket_executor::EventLoop loop{std::move(rx), tx, &exec.shutdown};
//     loop.hooks.handle_event = [&](events::ExecutorEvent& e) { return handler::handle_event(exec, e); };
//     ...
//     events::ExitReason why = ticket_executor::run_loop(std::move(loop));
//
// An exception thrown by a handler ends the executor: it leaves run_loop (the caller's top
// level reports it as a panic) and the threads end at their next send.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/spin.hpp"
#include "executor/rpc_ticket_receiver.hpp"
#include "executor/ticket_manager.hpp"

namespace corvanite::api_module {
class ApiModule;
}
namespace corvanite::order_manager {
class OrderManager;
}

namespace corvanite::ticket_executor {

// The executor's stop request. Set-only: once set it stays set, and any thread may read it.
class ShutdownFlag {
public:
    void set() noexcept { set_.store(true, std::memory_order_release); }
    bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> set_{false};
};

// What the loop calls on the executor it drives. handle_event and handle_rpc_request are
// required; a stop-sequence hook that is empty is skipped.
struct LoopHooks {
    // Every event but RpcRequest; the verdict of the risk checks comes back.
    std::function<events::RiskAction(events::ExecutorEvent&)> handle_event;
    // Daemon requests, with the wall-clock time in ms when the request was taken.
    std::function<void(events::RpcRequest&, std::int64_t now_ms)> handle_rpc_request;

    // Sends a cancel for every live order (OnFly and Open) and gives how many there were.
    // The cancels must go out even while a rate-limit back-off is running: nothing else will
    // ever cancel those orders. Bind it with cancel_at_stop.
    std::function<std::size_t()> cancel_live_orders;
    // The cancel step of a ticket (table record, report, TCA, counter).
    std::function<void(ticket_manager::ClosedTicket, ticket_manager::CancelReason, std::int64_t now_ms)>
        cancel_ticket;
    // The shutdown of the entry's market stream manager (it logs its own line).
    std::function<void()> shutdown_market_streams;
    // Aborts every signal-source task; empty for an executor without signals.
    std::function<void()> abort_signal_sources;
    // Whether the executor has work (open tickets or orders in flight): then the loop waits by
    // spinning. Empty: never.
    std::function<bool()> has_work;
    // Runs one ready handler of the executor's runtime, if there is one, without waiting; true
    // when it ran one. While spinning the loop runs the runtime's work itself, so a frame it
    // turned into an order is written by the thread that made the order, with no wake-up in
    // between. Empty: the loop only spins on its own channel.
    std::function<bool()> poll_runtime;
    // Writes the log lines held back while an order's frame was on its way; called when the
    // loop has nothing ready to run.
    std::function<void()> flush_logs;
    // Runs the hot path's warm-ups (runtime/warm.hpp) when the executor's runtime allows it
    // now; true when they ran. Called while the loop spins with nothing to do, at most once
    // per warm period and not within one period of the last market frame. Empty: never.
    std::function<bool()> keep_warm;
};

// How long the loop, while the executor has work, keeps spinning with nothing to do before it
// sleeps. Ticks come every millisecond while it has work, so it does not sleep then; the bound
// only matters when they stop.
inline constexpr std::chrono::microseconds kHotSpin{5000};

// The spin bound from CORVANITE_SPIN_US (microseconds, 0 to 1000000): a trader on a laptop or a
// machine shared with other work trades a thread wake-up per event (10-50 µs) for a core that
// is not held busy while tickets run. Unset: kHotSpin; a value that is no such number is an
// error (nullopt) rather than a silent default.
std::optional<std::chrono::microseconds> hot_spin_from_env(const char* text);

// How often the spinning loop re-runs the hot path's warm-ups while no market frame comes:
// after tens of quiet milliseconds the next frame costs several times its work (cold caches,
// TLB and branch predictors); a warm-up costs a few microseconds, so about 0.3 % of the core
// that spins anyway.
inline constexpr std::chrono::microseconds kWarmEvery{1000};

// The warm period from CORVANITE_WARM_US (microseconds, 0 to 1000000; 0: never). Unset:
// kWarmEvery; a value that is no such number is an error (nullopt).
std::optional<std::chrono::microseconds> warm_every_from_env(const char* text);

struct LoopSettings {
    bool live = true;                // orders enabled (only the start line reads it)
    bool paused = false;             // started in pause mode (only the start line reads it)
    bool has_trading_logger = true;  // the grace wait at stop lets running reports finish
    bool start_clock_threads = true; // the 1 ms tick thread and the 100 ms clock thread
    bool start_signal_thread = true; // the interrupt (SIGINT) thread
    runtime::Clock::duration grace_wait = std::chrono::seconds(3);
    runtime::Clock::duration cancel_wait = std::chrono::milliseconds(500);
    // How long the loop, while the executor has work, spins with nothing to do before it sleeps.
    std::chrono::microseconds hot_spin = kHotSpin;
    // How often the spinning loop warms the hot path while no market frame comes; 0: never.
    std::chrono::microseconds warm_every = kWarmEvery;
};

// The first failure of one of the loop's own threads. The loop stops on it with an error:
// an executor must not run on without its ticks.
class ThreadFailure {
public:
    // Keeps the first failure only.
    void set(std::string what);
    bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }
    std::string what() const;

private:
    std::atomic<bool> set_{false};
    mutable std::mutex mutex_;
    std::string what_;
};

// Thrown out of run_loop, after the stop sequence, when a thread of the loop failed.
class ThreadFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct EventLoop {
    events::EventReceiver event_rx;
    events::EventSender event_tx;  // cloned into the threads, then released
    ShutdownFlag* shutdown = nullptr;
    LoopSettings settings;
    LoopHooks hooks;
    // Borrowed from the executor record for the stop sequence; may be null.
    ticket_manager::TicketManager* tickets = nullptr;
    const ticket_manager::PositionMap* positions = nullptr;
    rpc_ticket_receiver::RpcTicketReceiver* receiver = nullptr;
    // Shared with the tick, clock and signal threads.
    std::shared_ptr<ThreadFailure> thread_failure = std::make_shared<ThreadFailure>();
    // Raised while hooks.has_work holds and the loop spins; the executor's runtime stands aside
    // meanwhile (the loop runs it through hooks.poll_runtime). While it is down the tick thread
    // sends only the ticks on the 100 ms grid (the finer ones have no duty), so an idle
    // executor mostly sleeps. May be null: every tick is sent.
    std::shared_ptr<runtime::HotFlag> hot;
    // When the spinning loop may next warm the hot path.
    std::chrono::steady_clock::time_point next_warm{};
};


// Runs the loop until a Shutdown (event or request), a closed channel, or a Restart or
// EmergencyShutdown verdict; then the stop sequence. Returns why it ended. When one of the
// loop's threads failed, the loop ends at its next event, runs the stop sequence and throws
// ThreadFailed (the supervisor restarts the executor).
events::ExitReason run_loop(EventLoop loop);

namespace ticket_executor {

// Turns the message into its ExecutorEvent and sends it; false once the loop has gone.
bool send_timer_event(const events::EventSender& tx, const events::TimerEvent& t);

// Thread bodies; each returns at its first failed send. An exception is recorded in
// `failure` and wakes the loop, which then stops with an error.
// Sends a tick on every millisecond boundary; while `hot` is given and down, only those on the
// 100 ms grid.
void tick_thread(events::EventSender tx, std::shared_ptr<ThreadFailure> failure,
                 std::shared_ptr<const runtime::HotFlag> hot = nullptr);
void clock_thread(events::EventSender tx, std::shared_ptr<ThreadFailure> failure);

// Runs a thread body; an exception out of it is recorded in `failure` (named after the
// thread) and a Shutdown is sent so that the loop sees it at once.
void run_guarded(std::string_view thread, const std::shared_ptr<ThreadFailure>& failure,
                 const events::EventSender& tx, const std::function<void()>& body);

// Sets up the interrupt pipe and starts the signal thread (detached). When the pipe cannot
// be made it says so on standard error and the executor runs on without one. The first
// SIGINT becomes Shutdown; a second one ends the process at once with status 0.
void spawn_signal_thread(events::EventSender tx);

// Sends a cancel for every live order; nothing waits for answers. Returns how many.
std::size_t flush_cancels(const LoopHooks& hooks);

// The cancel_live_orders hook over the executor's order table and adapter: a cancel for
// every live order, past a running rate-limit back-off.
std::function<std::size_t()> cancel_at_stop(order_manager::OrderManager& orders, api_module::ApiModule& api);

// The sleep of the stop sequence, on runtime::Clock so that tests can move time.
void sleep_on_clock(runtime::Clock::duration d);
// As sleep_on_clock, up to a point fixed beforehand.
void sleep_until_on_clock(runtime::Clock::time_point until);

}  // namespace ticket_executor

}  // namespace corvanite::ticket_executor
