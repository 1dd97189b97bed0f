#include "exchange_lib/runtime/interval.hpp"

#include <stdexcept>

#include <boost/asio/use_awaitable.hpp>

namespace corvanite::runtime {

namespace {
std::optional<Clock::duration> checked(std::optional<Clock::duration> period) {
    if (period && *period <= Clock::duration::zero()) throw std::invalid_argument("interval period must be positive");
    return period;
}
}  // namespace

Interval::Interval(const asio::any_io_executor& ex, std::optional<Clock::duration> period)
    : timer_(ex), period_(checked(period)), deadline_(period_ ? Clock::now() : Clock::time_point::max()) {}

asio::awaitable<Clock::time_point> Interval::tick() {
    if (!ready()) co_await async_wait(asio::use_awaitable);
    co_return take();
}

Clock::time_point Interval::take() {
    const Clock::time_point due = deadline_;
    if (!period_) return due;
    const Clock::time_point now = Clock::now();
    deadline_ = now > deadline_ ? now + *period_ : deadline_ + *period_;
    return due;
}

void Interval::reset() {
    if (period_) deadline_ = Clock::now() + *period_;
}

}  // namespace corvanite::runtime
