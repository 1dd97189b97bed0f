#pragma once
// Asio timers on runtime::Clock, sleeps and deadlines for coroutines.
#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "exchange_lib/runtime/clock.hpp"

namespace corvanite::runtime {

namespace asio = boost::asio;

// Tells the reactor how long it may sleep before looking at a timer again. Under a test
// clock the reactor cannot see time move, so it looks again every millisecond.
struct WaitTraits {
    static constexpr Clock::duration test_poll = std::chrono::milliseconds(1);

    static Clock::duration to_wait_duration(const Clock::duration& d) {
        if (test_clock_active()) return std::min(d, test_poll);
        return d;
    }
    static Clock::duration to_wait_duration(const Clock::time_point& t) {
        const Clock::time_point now = Clock::now();
        // Clock readings are positive, so t - now cannot overflow.
        return t <= now ? Clock::duration::zero() : to_wait_duration(t - now);
    }
};

using Timer = asio::basic_waitable_timer<Clock, WaitTraits>;

// Suspends the calling coroutine on Clock; cancellable like any Asio wait.
asio::awaitable<void> sleep_for(Clock::duration d);
asio::awaitable<void> sleep_until(Clock::time_point t);

namespace detail {
template <class T>
asio::awaitable<std::optional<T>> wrap_optional(asio::awaitable<T> op) {
    co_return co_await std::move(op);
}
}  // namespace detail

// Runs `op` until it completes or the deadline passes. At the deadline `op` is cancelled
// and awaited (so it must honour cancellation), and the result is empty. A value that
// `op` produced is returned even when the deadline passed at the same moment. An
// exception thrown by `op` before the deadline propagates; so does cancellation of the
// caller.
template <class T>
    requires(!std::is_void_v<T>)
asio::awaitable<std::optional<T>> with_deadline(Clock::time_point deadline, asio::awaitable<T> op) {
    auto ex = co_await asio::this_coro::executor;
    Timer timer(ex, deadline);
    auto [order, op_error, value, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, detail::wrap_optional(std::move(op)), asio::deferred),
            timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (!op_error) co_return std::move(value);
    if (order[0] == 0 || timer_error) std::rethrow_exception(op_error);
    co_return std::nullopt;
}

template <class T>
    requires(!std::is_void_v<T>)
asio::awaitable<std::optional<T>> with_timeout(Clock::duration timeout, asio::awaitable<T> op) {
    return with_deadline(Clock::now() + timeout, std::move(op));
}

// As above for an operation without a value: true when it completed in time.
asio::awaitable<bool> with_deadline(Clock::time_point deadline, asio::awaitable<void> op);
asio::awaitable<bool> with_timeout(Clock::duration timeout, asio::awaitable<void> op);

}  // namespace corvanite::runtime
