// The queue of questions per venue host: how many go at once, in which order, and how the queue
// resumes after a rate-limit wait.
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/host_queue.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/oneshot.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "tests/framework/stream_fixture.hpp"

namespace corvanite::api::host_queue::host_queue_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr const char* kUrl = "http://queue.test:9/api/v3/order";

// A venue that answers each question when the test says, counting what it had in flight.
class Venue {
public:
    asio::awaitable<void> ask(std::string name, Place place = Place::InTurn) {
        Turn turn = co_await take(kUrl, place);
        auto [tx, rx] = runtime::oneshot<Outcome>();
        {
            std::lock_guard lock(mutex_);
            started_.push_back(name);
            most_ = std::max(most_, ++in_flight_);
            answers_.emplace(name, std::move(tx));
        }
        const std::optional<Outcome> outcome = co_await rx.async_recv();
        {
            std::lock_guard lock(mutex_);
            --in_flight_;
        }
        turn.end(outcome.value_or(Outcome::NoWord));
    }

    // Answers `name` once it has been asked.
    void answer(const std::string& name, Outcome outcome) {
        runtime::OneshotSender<Outcome> tx;
        ASSERT_TRUE(framework_test::eventually([&] {
            std::lock_guard lock(mutex_);
            auto it = answers_.find(name);
            if (it == answers_.end()) return false;
            tx = std::move(it->second);
            answers_.erase(it);
            return true;
        })) << name << " was not asked";
        tx.send(outcome);
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int most() {
        std::lock_guard lock(mutex_);
        return most_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> started_;
    std::map<std::string, runtime::OneshotSender<Outcome>> answers_;
    int in_flight_ = 0;
    int most_ = 0;
};

class HostQueueTest : public ::testing::Test {
protected:
    HostQueueTest() {
        clear();
        host_backoff::clear();
    }
    ~HostQueueTest() override {
        for (auto& t : tasks) t.abort();
        framework_test::eventually([&] {
            return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.is_finished(); });
        });
        clear();
        host_backoff::clear();
    }

    // Questions `from`..`to` (names q<i>) join the queue in that order, each once the queue holds
    // every question before it (and no more: the answered ones have left).
    void ask(int from, int to, Place place = Place::InTurn) {
        const auto holds = [&](std::size_t n) {
            return framework_test::eventually([&] {
                const State s = state_of(kUrl);
                return s.in_flight + s.waiting == n;
            });
        };
        for (int i = from; i <= to; ++i) {
            ASSERT_TRUE(holds(before));
            tasks.push_back(runtime::spawn(pool.ex(), venue.ask("q" + std::to_string(i), place)));
            ++before;
            ASSERT_TRUE(holds(before));
        }
    }
    void answer(int i, Outcome outcome) {
        venue.answer("q" + std::to_string(i), outcome);
        --before;
        ++venue_answered;
    }
    // The questions the venue got, once it has `n` of them and nothing more comes.
    std::vector<std::string> started(std::size_t n) {
        EXPECT_TRUE(framework_test::eventually([&] { return venue.started().size() >= n; }));
        framework_test::quiet_for();
        return venue.started();
    }
    static std::vector<std::string> names(int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i) out.push_back("q" + std::to_string(i));
        return out;
    }
    // The questions the venue got, as a set: those given their turns together start in any order.
    std::vector<std::string> started_set(std::size_t n) {
        std::vector<std::string> got = started(n);
        std::sort(got.begin(), got.end());
        return got;
    }

    runtime::TestClock clock;
    framework_test::Pool pool;
    Venue venue;
    std::vector<runtime::TaskHandle> tasks;
    std::size_t before = 0;  // questions queued or in flight
    int venue_answered = 0;
};

// The first question meets a host of unknown budget alone; once answered, the bound holds, and the
// rest go in the order they came as places free.
TEST_F(HostQueueTest, AtMostTheBoundInFlightAndTheRestInArrivalOrder) {
    ask(0, 9);
    EXPECT_EQ(started(1), names(0, 0));
    answer(0, Outcome::Answered);
    EXPECT_EQ(started_set(1 + kInFlight), names(0, 4));
    // Each place freed, whichever question freed it, goes to the one that came first.
    for (int i : {2, 1, 4, 3, 5}) {
        answer(i, Outcome::Answered);
        const auto got = started(4 + venue_answered);
        ASSERT_EQ(got.size(), 4u + venue_answered);
        EXPECT_EQ(got.back(), "q" + std::to_string(3 + venue_answered));
    }
    for (int i = 6; i <= 9; ++i) answer(i, Outcome::Answered);
    EXPECT_EQ(venue.most(), static_cast<int>(kInFlight));
    EXPECT_TRUE(framework_test::eventually([&] { return state_of(kUrl).in_flight == 0; }));
}

// A rate-limit refusal: nothing goes while the host's wait runs (the answers to what was already in
// flight change nothing), then one question alone, and the others only once it is answered. A
// refused lone question keeps the rest waiting through the next wait too.
TEST_F(HostQueueTest, AfterARefusalOneGoesAloneOnceTheWaitIsOverAndTheOthersWhenItIsAnswered) {
    ask(0, 0);
    answer(0, Outcome::Answered);
    ask(1, 8);
    EXPECT_EQ(started_set(5), names(0, 4));

    host_backoff::hold(kUrl, 5000);
    answer(1, Outcome::Refused);
    for (int i = 2; i <= 4; ++i) answer(i, Outcome::Answered);
    clock.advance(4999ms);
    EXPECT_EQ(started(5).size(), 5u) << "asked inside the host's wait";
    clock.advance(1ms);
    EXPECT_EQ(started(6).back(), "q5");

    // The lone question is refused again: the next wait, then again one alone.
    host_backoff::hold(kUrl, 5000);
    answer(5, Outcome::Refused);
    clock.advance(4999ms);
    EXPECT_EQ(started(6).size(), 6u);
    clock.advance(1ms);
    EXPECT_EQ(started(7).back(), "q6");
    EXPECT_TRUE(state_of(kUrl).alone);

    answer(6, Outcome::Answered);
    EXPECT_EQ(started_set(9), names(0, 8));
    EXPECT_FALSE(state_of(kUrl).alone);
    EXPECT_EQ(venue.most(), static_cast<int>(kInFlight));
}

// A wait met by another client of the host (a listen-key call, a placement) counts the same, and a
// question that got no word (a time-out) leaves the next one alone still.
TEST_F(HostQueueTest, AWaitMetElsewhereAndALoneQuestionWithoutAnswerKeepTheNextAlone) {
    ask(0, 0);
    answer(0, Outcome::Answered);
    host_backoff::hold(kUrl, 2000);
    ask(1, 4);
    EXPECT_EQ(started(1).size(), 1u);
    clock.advance(2000ms);
    EXPECT_EQ(started(2), names(0, 1));
    answer(1, Outcome::NoWord);
    EXPECT_EQ(started(3), names(0, 2));
    answer(2, Outcome::Answered);
    EXPECT_EQ(started_set(5), names(0, 4));
}

// A question that joins ahead (a fill read-back, whose symbols wait on it) waits only for the first
// answer to what is in flight, not for the questions queued in turn before it; those that joined
// ahead keep their own order, and the bound still holds.
TEST_F(HostQueueTest, AQuestionJoiningAheadWaitsForOneAnswerOnly) {
    ask(0, 0);
    answer(0, Outcome::Answered);
    ask(1, 10);
    EXPECT_EQ(started_set(1 + kInFlight), names(0, 4));
    ask(11, 12, Place::Ahead);
    EXPECT_EQ(started(5).size(), 5u) << "went past the bound";
    answer(3, Outcome::Answered);
    EXPECT_EQ(started(6).back(), "q11");
    answer(1, Outcome::Answered);
    EXPECT_EQ(started(7).back(), "q12");
    answer(2, Outcome::Answered);
    EXPECT_EQ(started(8).back(), "q5");
    EXPECT_EQ(venue.most(), static_cast<int>(kInFlight));
}

// A waiter whose task is aborted leaves no turn behind: the ones after it go as if it never came.
TEST_F(HostQueueTest, AnAbortedWaiterLeavesNoTurnBehind) {
    ask(0, 3);
    EXPECT_EQ(started(1), names(0, 0));
    tasks[1].abort();
    ASSERT_TRUE(framework_test::eventually([&] { return tasks[1].is_finished(); }));
    --before;
    answer(0, Outcome::Answered);
    EXPECT_EQ(started_set(3), (std::vector<std::string>{"q0", "q2", "q3"}));
    answer(2, Outcome::Answered);
    answer(3, Outcome::Answered);
    EXPECT_TRUE(framework_test::eventually([&] { return state_of(kUrl).in_flight == 0; }));
    EXPECT_EQ(state_of(kUrl).waiting, 0u);
}

TEST(HostQueueOutcome, WhatAnErrorSaysOfTheHost) {
    using primitives::ApiError;
    struct Case {
        const char* name;
        ApiError error;
        Outcome outcome;
    };
    const Case cases[] = {
        {"rate limit", ApiError::rate_limited(5000).set_http_status(429), Outcome::Refused},
        {"IP ban", ApiError::api(-1003, "Way too many requests").set_http_status(418), Outcome::Refused},
        {"held before sending", ApiError::rate_limited(1200), Outcome::Refused},
        {"a venue's refusal", ApiError::api(-2013, "Order does not exist.").set_http_status(400), Outcome::Answered},
        {"server failure", ApiError::api(-1000, "unknown").set_http_status(500), Outcome::Answered},
        {"time-out", ApiError::timeout(), Outcome::NoWord},
        {"connection lost", ApiError::network("connection lost"), Outcome::NoWord},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome_of(c.error), c.outcome) << c.name;
}

}  // namespace
}  // namespace corvanite::api::host_queue::host_queue_test
