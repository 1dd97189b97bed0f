#include "exchange_lib/runtime/yield.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvanite::runtime {

boost::asio::awaitable<void> yield_now() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

namespace detail {
bool spend_budget() noexcept {
    constexpr unsigned budget = 64;
    thread_local unsigned spent = 0;
    if (++spent < budget) return false;
    spent = 0;
    return true;
}
}  // namespace detail

}  // namespace corvanite::runtime
