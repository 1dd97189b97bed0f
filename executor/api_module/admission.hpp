#pragma once
// Request-rate admission shared by every exchange adapter: two fixed windows (10 s and one
// minute, reset by the executor's ticks), the exchange's back-off instant and the hold of the
// venue host the adapter's requests go to (shared by every client of the process).
//
// Used only from the executor's event loop. Times are wall-clock ms since the Unix epoch and
// are passed in; the host's hold is read on the runtime clock.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>

#include "exchange_lib/api/host_pass.hpp"

namespace corvanite::api_module {

// What the executor's assembly hands to an adapter constructor.
struct ApiSettings {
    std::size_t connection_count = 1;  // order-entry connections per pool
    std::uint64_t window_10s_limit = 60;
    std::uint64_t window_1m_limit = 360;
};

struct Admission {
    std::uint64_t window_10s_limit = 0;
    std::uint64_t window_1m_limit = 0;
    std::uint64_t window_10s_count = 0;
    std::uint64_t window_1m_count = 0;
    std::int64_t blocked_until_ms = 0;  // no back-off before this instant passes
    // The venue host whose hold keeps every new order and cancel back (empty: none). A hold
    // takes nothing new, reduce-only orders included, until its wait ends.
    std::string host;
    // Set once the executor stops: its cancels and reduce-only orders pass every back-off, as
    // nothing would cancel them later.
    bool stopping = false;

    Admission() = default;
    Admission(std::uint64_t limit_10s, std::uint64_t limit_1m) : window_10s_limit(limit_10s), window_1m_limit(limit_1m) {}
    explicit Admission(const ApiSettings& s) : Admission(s.window_10s_limit, s.window_1m_limit) {}

    bool windows_full() const noexcept {
        return window_10s_count >= window_10s_limit || window_1m_count >= window_1m_limit;
    }
    bool blocked(std::int64_t now_ms) const noexcept { return now_ms < blocked_until_ms; }

    // A place or an amend: both windows must have room; the executor's back-off holds back all
    // but reduce-only orders, the host's hold every order (a stopping executor's reduce-only
    // orders pass both). Counts the request when it is admitted.
    bool admit_order(bool reduce_only, std::int64_t now_ms) noexcept;
    // The same, reading the clock (`now_ms()`) only when the windows have room and the order
    // is not reduce-only.
    template <std::invocable Now>
    bool admit_order(bool reduce_only, Now&& now_ms) {
        if (windows_full()) return false;
        if (!(reduce_only && stopping)) {
            // Reduce-only orders only lower exposure: they may go out during the executor's back-off.
            if (!reduce_only && blocked(now_ms())) return false;
            if (host_held()) return false;
        }
        count();
        return true;
    }
    // A cancel passes whenever the back-off and the host's hold have passed, or at stop;
    // `counted` venues charge it to both windows (without testing them).
    bool admit_cancel(std::int64_t now_ms, bool counted = false) noexcept;

    // Whether the host's hold still runs.
    bool host_held() const;
    // How a request admitted now meets the host's hold when it is sent.
    api::host_backoff::Pass host_pass() const noexcept {
        return stopping ? api::host_backoff::Pass::Stop : api::host_backoff::Pass::None;
    }

    void count() noexcept {
        ++window_10s_count;
        ++window_1m_count;
    }
    void reset_window_10s() noexcept { window_10s_count = 0; }
    void reset_window_1m() noexcept { window_1m_count = 0; }
    // Fills both windows: nothing more until each has been reset.
    void exhaust_rate_windows() noexcept {
        window_10s_count = window_10s_limit;
        window_1m_count = window_1m_limit;
    }
    // Never moves the back-off earlier.
    void block_until(std::int64_t until_ms) noexcept {
        if (until_ms > blocked_until_ms) blocked_until_ms = until_ms;
    }
};

// The funding-fee range of a one-minute tick stamped `tick_ms`: the whole previous minute,
// both ends inclusive.
struct MsRange {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    friend bool operator==(const MsRange&, const MsRange&) = default;
};
MsRange previous_minute(std::int64_t tick_ms) noexcept;

}  // namespace corvanite::api_module
