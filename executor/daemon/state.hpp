#pragma once
// The daemon's shared state: one object behind a shared pointer, handed to the server's
// connection tasks, the supervisor and its restart loops. Each part has its own lock, held
// only for one lookup, count, copy or write; no code holds two of them at once, and none is
// held across a wait or a send. The one exception is `ticket_order`, an asynchronous lock taken
// first and held across a ticket record's write and the send that carries it; its waiters
// suspend, so it never holds a runtime thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/config/records.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/runtime/async_lock.hpp"
#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/ticket_table.hpp"

namespace corvanite::daemon {

inline constexpr std::string_view kTarget = "executor::daemon";
inline constexpr std::string_view kServerTarget = "executor::daemon::rpc_server";
inline constexpr std::string_view kSupervisorTarget = "executor::daemon::supervisor";

// The shutdown request. Latched: once triggered it stays set, and every waiter, present or
// future, sees it (the accept loop and every restart loop alike).
class ShutdownSignal {
public:
    void trigger();
    bool is_set() const;
    // Completes once triggered; at once when it already is. Cancellable.
    boost::asio::awaitable<void> wait();

private:
    mutable std::mutex mutex_;
    bool set_ = false;
    std::uint64_t next_id_ = 0;
    std::unordered_map<std::uint64_t, std::function<void()>> wakers_;
};

using NameSet = std::unordered_set<std::string>;

// Which entries finished their warm-up, and the native symbols each one trades.
struct Readiness {
    mutable std::mutex ready_mutex;
    NameSet ready;
    mutable std::mutex lists_mutex;
    std::unordered_map<std::string, NameSet> instrument_lists;

    bool is_ready(const std::string& name) const;
    std::vector<std::string> ready_names() const;
    void remove(const std::string& name);
};

// Given to an executor's warm-up; it calls supervisor::mark_executor_ready with it.
struct ReadyHandle {
    std::string entry;
    std::shared_ptr<Readiness> readiness;
};

// Everything one executor start receives.
struct ExecutorContext {
    std::string entry;
    public_config::ExchangeCredentials credentials;
    events::EventSender event_tx;
    events::EventReceiver event_rx;
    ticket_table::SharedTicketTable tickets;
    ReadyHandle ready;
};

// How an executor that returned ended: stopped for good, or asking to be started again.
enum class ExecutorEnd : std::uint8_t { Stopped, Restart };
// An error is a failed warm-up; an exception thrown out of the runner is a panic.
using ExecutorOutcome = tl::expected<ExecutorEnd, std::string>;
// Runs one executor, warm-up and event loop, on the calling (dedicated) thread.
using ExecutorRunner = std::function<ExecutorOutcome(ExecutorContext)>;

// How an event loop's end reads for the supervisor: a restart verdict starts it again, a
// shutdown or an emergency stop ends the entry.
constexpr ExecutorEnd executor_end(events::ExitReason why) {
    return why == events::ExitReason::Restart ? ExecutorEnd::Restart : ExecutorEnd::Stopped;
}

// The runner the daemon uses: the executor assembly.
ExecutorRunner default_executor_runner();

struct SpawnRequest {
    std::string exchange;
    public_config::ExchangeCredentials credentials;
};

inline constexpr std::uint32_t kCancelPauseLongestMs = 5000;

struct Limits {
    std::size_t max_line = 1 << 20;
    runtime::Clock::duration idle = std::chrono::seconds(30);
    runtime::Clock::duration executor_wait = std::chrono::seconds(5);
    runtime::Clock::duration shutdown_wait = std::chrono::seconds(5);
    std::uint32_t backoff_first_ms = 1000;
    std::uint32_t backoff_max_ms = 30000;
    // Tests only: how long a cancel by symbol or of all tickets waits between marking the records
    // and forwarding the cancel, so that a placement sent meanwhile meets that window. At most
    // kCancelPauseLongestMs: the window holds every ticket request behind it.
    std::chrono::milliseconds cancel_forward_pause{0};
};

struct DaemonState {
    DaemonState(public_config::PublicConfig config, std::filesystem::path data_dir, boost::asio::any_io_executor ex,
                ExecutorRunner runner);

    // The configuration as loaded at start, plus entries started at run time.
    public_config::PublicConfig config_copy() const;
    std::vector<std::string> entry_names() const;
    bool has_entry(const std::string& name) const;
    void add_entry(const std::string& name, const public_config::ExchangeCredentials& creds);

    // Entry name -> route (the sending end of the entry's route channel).
    std::optional<events::EventSender> route(const std::string& name) const;
    std::vector<std::pair<std::string, events::EventSender>> routes() const;

    bool is_stopped(const std::string& name) const;

    // A fresh ticket id: "tkt_" and the nanosecond clock in hex, never repeating in a process.
    std::string next_ticket_id();

    const std::filesystem::path data_dir;
    const runtime::Clock::time_point started_at;
    const std::uint32_t pid;
    const boost::asio::any_io_executor ex;
    const ExecutorRunner runner;
    Limits limits;

    mutable std::mutex config_mutex;
    public_config::PublicConfig config;

    std::mutex spawn_mutex;
    std::optional<runtime::Sender<SpawnRequest>> spawn_tx;

    mutable std::mutex stopped_mutex;
    NameSet stopped;

    ticket_table::SharedTicketTable tickets;
    // A placement's or cancel's record write and its request to the executors, as one step: an
    // executor takes the daemon's ticket requests in the order the daemon decided them, so a
    // cancel that counted a ticket reaches it after that ticket's placement.
    runtime::AsyncLock ticket_order;
    ShutdownSignal shutdown;

    mutable std::mutex executors_mutex;
    std::unordered_map<std::string, events::EventSender> executors;

    std::shared_ptr<Readiness> readiness;

    // Entry names whose restart loop is alive (one loop per name).
    struct RestartLoop {
        // The start asked for since the executor last started: the entry as config.toml held it
        // then, which the loop's next start runs instead of what the loop was created with.
        std::optional<public_config::ExchangeCredentials> asked;
        // Ends the loop's back-off early once a start is asked for; sent under loops_mutex.
        std::optional<runtime::Sender<bool>> wake;
    };
    mutable std::mutex loops_mutex;
    std::unordered_map<std::string, RestartLoop> loops;

    // Connections with a request read and a reply not yet written; shutdown lets them finish.
    std::atomic<int> answering{0};

private:
    std::atomic<std::uint64_t> last_ticket_ns_{0};
};

using StatePtr = std::shared_ptr<DaemonState>;

}  // namespace corvanite::daemon
