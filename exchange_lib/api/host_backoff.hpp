#pragma once
// One back-off per venue host for the whole process. Venues apply their rate limits per IP,
// so a 429/418 answered to any client of a host (an executor's query, a user stream's
// listen-key call, a check) must hold back every other client of that host until its wait
// ends. Every REST sender consults the registry before it sends and feeds it each answer.
//
//     if (auto held = host_backoff::held_error(url)) co_return tl::unexpected(*held);
//     auto sent = co_await http.send(std::move(request));
//     const int status = sent ? sent->status : 0;
//     auto result = read_response(std::move(sent));
//     host_backoff::note(url, status, result);
//
// Times are on runtime::Clock, so tests move them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/host_pass.hpp"
#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::api::host_backoff {

// "scheme://host[:port]" of a URL, lower-cased: what every client of one host shares.
std::string host_of(std::string_view url);

// Holds the host of `url` for `wait_ms` from now; never shortens a running hold.
void hold(std::string_view url, std::int64_t wait_ms);
// Milliseconds the host of `url` is still held; 0 when it is free.
std::int64_t remaining_ms(std::string_view url);
// When the hold of the host of `url` ends, as a runtime::Clock reading in ns; 0 when it is free.
// A wait sleeps until this instant, not for a length read before it slept: time that passes
// in between is never added to the wait.
std::int64_t held_until_ns(std::string_view url);

// A request to a held host is not sent: RateLimited with the wait left.
std::optional<primitives::ApiError> held_error(std::string_view url, Pass pass = Pass::None);

// After an exchange that got an answer with `status` (0: none came): a rate-limit answer,
// whether its status (429, 418, a venue's own IP-limit status) or its code says so, holds
// the host for the wait the answer was read as (the venue's documented hint, else the
// default). `also_status` is kept for callers that name their venue's IP-limit status.
template <class Result>
void note(std::string_view url, int status, const Result& result, int also_status = 0) {
    (void)also_status;
    if (result || result.error().kind() != primitives::ApiError::RateLimited) return;
    if (status <= 0) return;
    hold(url, result.error().backoff_ms());
}

// Waits until neither the host of `url` is held nor `not_before` (a runtime::Clock reading
// in ms, 0 for none) lies ahead. Timed duties wait here instead of sending inside a back-off.
boost::asio::awaitable<void> wait_free(std::string url, std::int64_t not_before_ms = 0);

// When a pause of `pause_ms` that starts once the host's hold is over (now, where none runs)
// ends, as a runtime::Clock reading in ms: a refused request asks again only after both, one
// after the other, so it never meets the host the instant its wait ends.
std::int64_t after_hold_ms(std::string_view url, std::int64_t pause_ms);

// Forgets every hold (tests).
void clear();

}  // namespace corvanite::api::host_backoff
