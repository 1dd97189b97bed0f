#include "executor/daemon/supervisor.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <variant>

#include <boost/json.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/oneshot.hpp"
#include "exchange_lib/runtime/select.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/daemon/methods.hpp"

namespace corvanite::daemon::supervisor {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

struct Panicked {
    std::string what;
};
// How one executor thread ended.
using ThreadEnd = std::variant<ExecutorOutcome, Panicked>;

void cleanup(const StatePtr& state, const std::string& entry) {
    {
        std::lock_guard lock(state->executors_mutex);
        state->executors.erase(entry);
    }
    state->readiness->remove(entry);
}

// An executor's thread. Its last act is to post its end into the supervisor's runtime, and a
// post is not over when the end is seen: the thread is joined before its end is acted on, so no
// runtime is torn down under a post still leaving. Dropped unjoined (its runtime going away
// while the executor still runs) it is let go as before.
class ExecutorThread {
public:
    ExecutorThread(std::thread thread, runtime::OneshotReceiver<ThreadEnd> done)
        : thread_(std::move(thread)), done_(std::move(done)) {}
    ExecutorThread(ExecutorThread&&) noexcept = default;
    ExecutorThread& operator=(ExecutorThread&&) = delete;
    ~ExecutorThread() {
        if (thread_.joinable()) thread_.detach();
    }

    // How the executor ended, once its thread is gone; nothing when it sent no end.
    asio::awaitable<std::optional<ThreadEnd>> end() {
        std::optional<ThreadEnd> end = co_await done_.async_recv();
        // Only the unwinding of the thread's own frame is left: a short wait.
        if (thread_.joinable()) thread_.join();
        co_return end;
    }

private:
    std::thread thread_;
    runtime::OneshotReceiver<ThreadEnd> done_;
};

// Runs the executor on a thread of its own.
ExecutorThread start_thread(const StatePtr& state, ExecutorContext ctx) {
    auto [done_tx, done_rx] = runtime::oneshot<ThreadEnd>();
    std::thread thread([runner = state->runner, ctx = std::move(ctx), done = std::move(done_tx)]() mutable {
        ThreadEnd end;
        try {
            end = runner(std::move(ctx));
        } catch (const std::exception& e) {
            end = Panicked{e.what()};
        } catch (...) {
            end = Panicked{"unknown panic"};
        }
        done.send(std::move(end));
    });
    return ExecutorThread(std::move(thread), std::move(done_rx));
}

// Sleeps out the back-off; a shutdown or a start asked for ends it early.
asio::awaitable<void> back_off(const StatePtr& state, const std::string& entry, runtime::Clock::time_point until,
                               runtime::Receiver<bool>& wake) {
    auto sleep = runtime::sleep_until(until);
    auto stop = state->shutdown.wait();
    auto r = co_await runtime::select(std::move(sleep), std::move(stop), wake);
    if (r.index() == 2) log::info(kSupervisorTarget, "supervisor: start requested, not waiting out the back-off",
                                  {{"exchange", entry}});
}

}  // namespace

std::size_t mark_tickets_stale(const StatePtr& state, const std::string& entry) {
    return state->tickets->end_active(entry, std::nullopt, "stale", utils::now_ms()).count;
}

asio::awaitable<void> relay_events(events::EventReceiver route_rx, events::EventSender executor_tx) {
    for (;;) {
        std::optional<events::ExecutorEvent> ev = co_await route_rx.async_recv();
        if (!ev) co_return;
        if (!executor_tx.send(std::move(*ev))) {
            log::warn(kSupervisorTarget, "relay: failed to forward event to executor channel",
                      {{"e", "sending on a closed channel"}});
            co_return;
        }
    }
}

void mark_executor_ready(const ReadyHandle& handle, NameSet symbols) {
    if (handle.readiness) {
        {
            std::lock_guard lock(handle.readiness->lists_mutex);
            handle.readiness->instrument_lists.insert_or_assign(handle.entry, std::move(symbols));
        }
        std::lock_guard lock(handle.readiness->ready_mutex);
        handle.readiness->ready.insert(handle.entry);
    }
    log::info(kSupervisorTarget, "executor ready, warmup complete");
}

namespace {

// Ends the loop unless a start was asked for since its executor last started; decided under
// the loops' lock, so that executor.start either sees the loop alive and is honoured by it,
// or sees it gone and spawns a new one. A start asked for hands over the settings it read.
bool loop_ends(const StatePtr& state, const std::string& entry, public_config::ExchangeCredentials& creds) {
    std::lock_guard lock(state->loops_mutex);
    auto it = state->loops.find(entry);
    if (it != state->loops.end() && it->second.asked && !state->shutdown.is_set()) {
        creds = std::move(*it->second.asked);
        it->second.asked.reset();
        return false;
    }
    state->loops.erase(entry);
    return true;
}

enum class Pass { Again, End };

// One start of the executor and what follows its end.
asio::awaitable<Pass> run_pass(const std::string& entry, public_config::ExchangeCredentials& creds,
                               const StatePtr& state, std::uint32_t& delay, runtime::Receiver<bool>& wake) {
    if (state->shutdown.is_set()) {
        log::info(kSupervisorTarget, "supervisor: shutdown requested, not restarting", {{"exchange", entry}});
        co_return Pass::End;
    }
    if (state->is_stopped(entry)) {
        log::info(kSupervisorTarget, "supervisor: explicitly stopped, not restarting", {{"exchange", entry}});
        co_return Pass::End;
    }
    {
        // A start asked for meanwhile brings the entry's current settings (a new key, testnet).
        // Wakes sent for it are used up with it, so that they cannot cut a later back-off short.
        std::lock_guard lock(state->loops_mutex);
        auto& asked = state->loops[entry].asked;
        if (asked) creds = std::move(*asked);
        asked.reset();
        while (wake.try_recv()) {
        }
    }
    auto [route_tx, route_rx] = events::event_channel();
    auto [exec_tx, exec_rx] = events::event_channel();
    {
        std::lock_guard lock(state->executors_mutex);
        state->executors.insert_or_assign(entry, route_tx);
    }
    runtime::TaskHandle relay = runtime::spawn(state->ex, relay_events(std::move(route_rx), exec_tx));
    log::info(kSupervisorTarget, "supervisor: spawning executor task", {{"exchange", entry}});

    ExecutorContext ctx{entry, creds, exec_tx, std::move(exec_rx), state->tickets, ReadyHandle{entry, state->readiness}};
    exec_tx = events::EventSender();
    ExecutorThread thread = start_thread(state, std::move(ctx));
    std::optional<ThreadEnd> end = co_await thread.end();

    cleanup(state, entry);
    relay.abort();
    route_tx = events::EventSender();
    if (const std::size_t n = mark_tickets_stale(state, entry); n > 0) {
        log::info(kSupervisorTarget, "supervisor: marked tickets stale", {{"exchange", entry}, {"count", n}});
    }

    // The restart's time is fixed before the failure is logged: whoever reads the line knows
    // when the delay ends, however late this thread runs on.
    const runtime::Clock::time_point restart_at = runtime::Clock::now() + std::chrono::milliseconds(delay);
    const std::string in = std::to_string(delay) + "ms";
    if (!end) {
        log::info(kSupervisorTarget, "supervisor: executor task cancelled", {{"exchange", entry}});
        co_return Pass::End;
    }
    if (auto* p = std::get_if<Panicked>(&*end)) {
        log::error(kSupervisorTarget, "supervisor: executor panicked, restarting in " + in,
                   {{"exchange", entry}, {"e", p->what}});
    } else if (const ExecutorOutcome& o = std::get<ExecutorOutcome>(*end); !o) {
        log::error(kSupervisorTarget, "supervisor: executor init failed, restarting in " + in,
                   {{"exchange", entry}, {"init_err", o.error()}});
    } else if (*o == ExecutorEnd::Restart) {
        log::warn(kSupervisorTarget, "supervisor: executor asked for a restart, restarting in " + in,
                  {{"exchange", entry}});
    } else {
        log::info(kSupervisorTarget, "supervisor: executor exited cleanly", {{"exchange", entry}});
        co_return Pass::End;
    }
    co_await back_off(state, entry, restart_at, wake);
    delay = std::min(delay * 2, state->limits.backoff_max_ms);
    co_return Pass::Again;
}

}  // namespace

asio::awaitable<void> run_executor_loop(std::string entry, public_config::ExchangeCredentials creds, StatePtr state) {
    auto [wake_tx, wake_rx] = runtime::unbounded_channel<bool>();
    {
        std::lock_guard lock(state->loops_mutex);
        if (!state->loops.emplace(entry, DaemonState::RestartLoop{std::nullopt, std::move(wake_tx)}).second) co_return;
    }
    std::uint32_t delay = state->limits.backoff_first_ms;
    for (;;) {
        if (co_await run_pass(entry, creds, state, delay, wake_rx) == Pass::Again) continue;
        cleanup(state, entry);
        if (loop_ends(state, entry, creds)) break;
    }
    log::info(kSupervisorTarget, "supervisor: done", {{"exchange", entry}});
}

asio::awaitable<void> run(StatePtr state) {
    auto [tx, rx] = runtime::unbounded_channel<SpawnRequest>();
    {
        // The server closes the channel once shutdown is set: a supervisor that starts after
        // that has nothing to do.
        std::lock_guard lock(state->spawn_mutex);
        if (state->shutdown.is_set()) co_return;
        state->spawn_tx = std::move(tx);
    }
    for (const auto& [name, creds] : state->config_copy().exchanges) {
        if (!creds.enabled) continue;
        runtime::spawn(state->ex, run_executor_loop(name, creds, state));
    }
    for (;;) {
        std::optional<SpawnRequest> req = co_await rx.async_recv();
        if (!req) co_return;
        log::info(kSupervisorTarget, "supervisor: dynamic spawn requested", {{"exchange", req->exchange}});
        runtime::spawn(state->ex, run_executor_loop(std::move(req->exchange), std::move(req->credentials), state));
    }
}

}  // namespace corvanite::daemon::supervisor
