#pragma once
// Cooperative yielding for coroutines whose waits complete at once under load.
#include <boost/asio/awaitable.hpp>

namespace corvanite::runtime {

// Lets every other handler queued on the calling coroutine's executor run first. Like any
// co_await it throws when the coroutine has been cancelled.
boost::asio::awaitable<void> yield_now();

namespace detail {
// Counts a wait that completed without suspending; true once every so many, when the
// caller should yield so that a flooded consumer does not starve its executor (and an
// abort posted to that executor gets to run).
bool spend_budget() noexcept;
}  // namespace detail

}  // namespace corvanite::runtime
