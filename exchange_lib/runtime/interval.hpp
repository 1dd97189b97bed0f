#pragma once
// A periodic timer on runtime::Clock. The first tick completes at once; a tick taken late
// schedules the next one a full period after the moment it was taken, so a stalled loop
// gets one late tick and then the regular spacing again, never a burst of catch-up ticks.
//
//     runtime::Interval check(ex, 1s);
//     co_await check.tick();                      // immediate
//     … co_await runtime::select(frames, check);  // as a select branch
#include <optional>
#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/timer.hpp"

namespace corvanite::runtime {

class Interval;

namespace detail {
struct IntervalBranch {
    using value_type = Clock::time_point;
    using result_type = std::tuple<boost::system::error_code>;
    static constexpr bool pollable = true;

    Interval* interval;

    bool enabled() const noexcept;
    bool ready() const noexcept;
    value_type take();
    template <class Handler>
    void start(const asio::any_io_executor&, Handler&& handler);
    value_type finish(result_type&& result);
};
}  // namespace detail

class Interval {
public:
    // `period` must be positive (std::invalid_argument otherwise). Without a period the
    // interval never ticks: tick() waits until cancelled, and as a select branch it is
    // never chosen.
    Interval(const asio::any_io_executor& ex, std::optional<Clock::duration> period);

    // Waits for the next tick and takes it; gives the instant the tick was due.
    asio::awaitable<Clock::time_point> tick();

    // Waits until the next tick is due without taking it; void(boost::system::error_code).
    template <class Token>
    auto async_wait(Token&& token) {
        timer_.expires_at(deadline_);
        return timer_.async_wait(std::forward<Token>(token));
    }
    // The next tick is due now.
    bool ready() const noexcept { return period_.has_value() && Clock::now() >= deadline_; }
    // Takes the due tick and schedules the next one; gives the instant it was due.
    Clock::time_point take();
    // The next tick becomes due one full period from now.
    void reset();

    std::optional<Clock::duration> period() const noexcept { return period_; }
    Clock::time_point deadline() const noexcept { return deadline_; }

    detail::IntervalBranch select_branch() noexcept { return detail::IntervalBranch{this}; }

private:
    Timer timer_;
    std::optional<Clock::duration> period_;
    Clock::time_point deadline_;
};

namespace detail {
inline bool IntervalBranch::enabled() const noexcept { return interval->period().has_value(); }
inline bool IntervalBranch::ready() const noexcept { return interval->ready(); }
inline Clock::time_point IntervalBranch::take() { return interval->take(); }
template <class Handler>
void IntervalBranch::start(const asio::any_io_executor&, Handler&& handler) {
    interval->async_wait(std::forward<Handler>(handler));
}
inline Clock::time_point IntervalBranch::finish(result_type&& result) {
    if (const auto& ec = std::get<0>(result)) throw boost::system::system_error(ec);
    return take();
}
}  // namespace detail

}  // namespace corvanite::runtime
