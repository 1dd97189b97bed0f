#include "exchange_lib/runtime/timer.hpp"

namespace corvanite::runtime {

asio::awaitable<void> sleep_until(Clock::time_point t) {
    Timer timer(co_await asio::this_coro::executor, t);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep_for(Clock::duration d) { return sleep_until(Clock::now() + d); }

asio::awaitable<bool> with_deadline(Clock::time_point deadline, asio::awaitable<void> op) {
    auto ex = co_await asio::this_coro::executor;
    Timer timer(ex, deadline);
    auto [order, op_error, timer_error] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::deferred),
                                                         timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (!op_error) co_return true;
    if (order[0] == 0 || timer_error) std::rethrow_exception(op_error);
    co_return false;
}

asio::awaitable<bool> with_timeout(Clock::duration timeout, asio::awaitable<void> op) {
    return with_deadline(Clock::now() + timeout, std::move(op));
}

}  // namespace corvanite::runtime
