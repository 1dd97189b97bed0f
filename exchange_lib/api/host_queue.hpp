#pragma once
// One queue per venue host for the questions the daemon asks a venue on its own (order lookups,
// fill read-backs, open-order lists): a few in flight at once, the rest wait their turn in the
// order they came. Venues budget requests per IP, and a herd of questions released together at
// the end of a rate-limit wait meets the next refusal and runs into the new wait.
//
//     host_queue::Turn turn = co_await host_queue::take(base_url);
//     auto result = co_await ask_the_venue();
//     turn.end(result);   // how it went decides what may follow
//
// No turn is given while the host's back-off (host_backoff.hpp) runs. The first question to a
// host, and the first after a rate-limit refusal or a back-off met from any client, goes alone:
// the others follow only once the venue has answered it. Times are on runtime::Clock.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::api::host_queue {

// Questions in flight at once per host, where a venue's budget names no other figure.
inline constexpr std::size_t kInFlight = 4;

// How a question ended, for what may follow it.
enum class Outcome {
    Answered,  // the venue answered, whatever it said short of a rate limit
    Refused,   // a rate limit: what follows goes alone once the host's wait is over
    NoWord,    // no answer came (a transport failure, a time-out, the asker gone)
};

// The outcome a result stands for: a value or an answer with a status is the venue's word, a
// RateLimited error a refusal, anything else no word.
Outcome outcome_of(const primitives::ApiError& error);
template <class Result>
Outcome outcome_of_result(const Result& result) {
    return result ? Outcome::Answered : outcome_of(result.error());
}

struct Host;

// Where a question joins the waiters: in the order it came, or ahead of every question that
// waits in turn (behind those that went ahead before it), so that it waits for no more than the
// first answer to what is in flight.
enum class Place { InTurn, Ahead };

// One question's place in flight; given back when it ends (NoWord when it ends unsaid).
class Turn {
public:
    Turn() = default;
    Turn(Turn&& o) noexcept;
    Turn& operator=(Turn&& o) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

    void end(Outcome outcome) noexcept;
    template <class Result>
    void end(const Result& result) noexcept {
        end(outcome_of_result(result));
    }
    bool held() const noexcept { return host_ != nullptr; }

private:
    friend boost::asio::awaitable<Turn> take(std::string url, Place place);
    Turn(std::shared_ptr<Host> host, bool alone) : host_(std::move(host)), alone_(alone) {}

    std::shared_ptr<Host> host_;
    bool alone_ = false;  // it went alone: its answer lets the others follow
};

// Waits for a turn to ask the host of `url`. A waiter cancelled (its task aborted) never ends
// up holding a turn.
boost::asio::awaitable<Turn> take(std::string url, Place place = Place::InTurn);

// The most questions the host of `url` has in flight at once (kInFlight unless set).
void set_bound(std::string_view url, std::size_t bound);

// What the host's queue holds now (tests, logs).
struct State {
    std::size_t in_flight = 0;
    std::size_t waiting = 0;
    bool alone = false;  // the next question goes alone
};
State state_of(std::string_view url);

// Forgets every host (tests): turns given before keep their hosts alive, apart.
void clear();

}  // namespace corvanite::api::host_queue
