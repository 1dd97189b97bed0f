#pragma once
// Tasks: coroutines running on their own strand, with a handle that can abort them.
//
//     runtime::TaskHandle h = runtime::spawn(ex, stream_loop(std::move(stream)));
//     ...
//     h.abort();              // from any thread
//     if (h.is_finished()) …
//
// Dropping a handle detaches the task; it does not abort it. Owners that must stop a task
// (stream managers, order-entry pools) call abort() explicitly, as they do before
// replacing it, so a handle going out of scope by accident never kills a live connection.
#include <exception>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
}

namespace corvanite::runtime {

namespace detail {
struct TaskState;
}

class TaskHandle {
public:
    // An empty handle: no task, is_finished() is true.
    TaskHandle() = default;

    // Terminal cancellation. The task ends at its next co_await: the wait it is in (or
    // the next one it starts) fails with operation_aborted, and it sends nothing more
    // once that happens. Safe from any thread, idempotent, and a no-op on a finished task.
    //
    // The cancellation is delivered through the task's strand. A task that is running
    // right now, or whose wait has already completed and is queued to resume, finishes
    // that step first. A task aborted before it ever ran does not run at all.
    void abort() const;

    // True once the task returned, threw or was aborted.
    bool is_finished() const noexcept;
    // True when abort() was called before the task finished.
    bool abort_requested() const noexcept;
    // The exception that ended the task, other than the cancellation of an abort.
    std::exception_ptr failure() const;

private:
    friend TaskHandle spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> task);
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::TaskState> state_;
};

// Starts `task` on a new strand of `ex`; when `ex` is a task's strand (a task starting its
// helpers), on that same strand, so the two never run side by side. A task that ends with an
// exception (other than its abort) is logged at ERROR with target corvanite::runtime and ends
// alone.
TaskHandle spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> task);
TaskHandle spawn(boost::asio::io_context& ctx, boost::asio::awaitable<void> task);

// Where a context's polls (account, open orders, instruments, fees, fill read-backs) run: a
// context whose threads carry the hot path names another one for them, so a poll's requests,
// answers and parsing never run on a thread that serves market frames and orders. Without one
// named, the polls run on `ex` itself.
void set_poll_lane(boost::asio::io_context& hot, boost::asio::any_io_executor polls);
boost::asio::any_io_executor poll_lane(const boost::asio::any_io_executor& ex);
// A poll started on the poll lane of `ex`.
TaskHandle spawn_poll(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> task);

}  // namespace corvanite::runtime
