// An executor's lookups of orders apart from any venue: how many it asks about at once, how they
// share the host's queue, how a refused lookup waits and is told, and when it stops.
#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/host_queue.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/oneshot.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "tests/framework/stream_fixture.hpp"

namespace corvanite::api_module::order_lookup_queue_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace ev = events::ev;
using primitives::ApiError;
using primitives::Order;
using primitives::Symbol;

constexpr const char* kHost = "http://lookups.test:9";
const Symbol kBtc{"btc", "usdt"};

// The venue's lookup: scripted answers per order (none left: it does not know the order), a
// refusal's wait noted on the host as the REST layer does, and optionally every answer held
// until the test lets it go.
class LookupVenue {
public:
    struct Ask {
        std::string id;
        std::int64_t at_ms;
    };

    LookUpOrder lookup() {
        return [this](Symbol, std::string id) -> asio::awaitable<LookUpResult> {
            std::optional<runtime::OneshotReceiver<bool>> gate;
            LookUpResult answer = std::optional<Order>();
            {
                std::lock_guard lock(mutex_);
                asks_.push_back({id, runtime::mono_ms()});
                most_ = std::max(most_, ++in_flight_);
                auto& script = script_[id];
                if (!script.empty()) {
                    answer = std::move(script.front());
                    script.pop_front();
                }
                if (holding_) {
                    auto [tx, rx] = runtime::oneshot<bool>();
                    held_.push_back(std::move(tx));
                    gate = std::move(rx);
                }
            }
            if (gate) co_await gate->async_recv();
            if (!answer && answer.error().kind() == ApiError::RateLimited)
                api::host_backoff::hold(kHost, answer.error().backoff_ms());
            {
                std::lock_guard lock(mutex_);
                --in_flight_;
            }
            co_return answer;
        };
    }

    void script(const std::string& id, std::vector<LookUpResult> answers) {
        std::lock_guard lock(mutex_);
        for (auto& a : answers) script_[id].push_back(std::move(a));
    }
    // Lets the oldest answer held go.
    void release_one() {
        runtime::OneshotSender<bool> tx;
        {
            std::lock_guard lock(mutex_);
            if (held_.empty()) return;
            tx = std::move(held_.front());
            held_.pop_front();
        }
        tx.send(true);
    }
    void hold_answers(bool on) {
        std::deque<runtime::OneshotSender<bool>> release;
        {
            std::lock_guard lock(mutex_);
            holding_ = on;
            if (!on) release.swap(held_);
        }
        for (auto& tx : release) tx.send(true);
    }
    std::vector<Ask> asks() {
        std::lock_guard lock(mutex_);
        return asks_;
    }
    std::size_t asks_of(const std::string& id) {
        std::lock_guard lock(mutex_);
        return std::count_if(asks_.begin(), asks_.end(), [&](const Ask& a) { return a.id == id; });
    }
    int most() {
        std::lock_guard lock(mutex_);
        return most_;
    }

private:
    std::mutex mutex_;
    std::vector<Ask> asks_;
    std::map<std::string, std::deque<LookUpResult>> script_;
    bool holding_ = false;
    std::deque<runtime::OneshotSender<bool>> held_;
    int in_flight_ = 0;
    int most_ = 0;
};

Order working(const std::string& id) {
    Order o;
    o.symbol = kBtc;
    o.client_order_id = id;
    o.status = primitives::OrderStatus::New;
    return o;
}

LookUpResult refused(ApiError e, int status) { return tl::unexpected(std::move(e.set_http_status(status))); }

class OrderLookupQueueTest : public ::testing::Test {
protected:
    OrderLookupQueueTest() {
        std::tie(tx, rx) = events::event_channel();
        api::host_queue::clear();
        api::host_backoff::clear();
    }
    ~OrderLookupQueueTest() override {
        lookups.reset();
        api::host_queue::clear();
        api::host_backoff::clear();
    }

    OrderLookupSource source() { return {pool.ex(), tx, kHost, venue.lookup()}; }
    bool look_up(const std::string& id) { return lookups->look_up(source(), kBtc, id); }

    // Moves time in steps until the venue was asked `n` times, stepping only while every lookup
    // that was refused waits to ask again, so each ask comes at the first step after its pause.
    bool asked(std::size_t n, std::chrono::milliseconds step = 100ms) {
        return framework_test::eventually([&] {
            const std::size_t asks = venue.asks().size();
            if (asks >= n) return true;
            if (refusals_told() >= asks - answered) clock.advance(step);
            return false;
        });
    }
    std::size_t refusals_told() {
        return logs.count(kRefusedAgain) + logs.count(kNotAnsweredYet, log::Level::Warn) + logs.count(kGivesUp);
    }
    // The events posted so far, once `words` last words and `errors` refusals told are among
    // them (a lookup leaves its place before it posts, and tells after it logs).
    std::vector<events::ExecutorEvent> posted(std::size_t words, std::size_t errors = 0) {
        std::vector<events::ExecutorEvent> out;
        EXPECT_TRUE(framework_test::eventually([&] {
            while (auto e = rx.try_recv()) out.push_back(std::move(*e));
            return count<ev::OrderLookedUp>(out) >= words && count<ev::RestQueryError>(out) >= errors;
        }));
        return out;
    }
    template <class T>
    static std::size_t count(const std::vector<events::ExecutorEvent>& got) {
        return std::count_if(got.begin(), got.end(), [](const auto& e) { return std::holds_alternative<T>(e); });
    }

    static constexpr const char* kRefusedAgain = "order lookup refused, asking again";
    static constexpr const char* kNotAnsweredYet = "the venue has not answered about an order yet, asking again";
    static constexpr const char* kGivesUp = "the venue refuses to look the order up, its open orders and fills are to tell";

    log::Capture logs;
    runtime::TestClock clock;
    // Before the pool: its threads, still inside a lookup at the end, are joined first.
    LookupVenue venue;
    framework_test::Pool pool;
    events::EventSender tx;
    events::EventReceiver rx;
    std::optional<Lookups> lookups{std::in_place};
    std::size_t answered = 0;  // asks the venue answered, not counted as refusals
};

// A handful of orders is asked about one by one, each once however often it is asked for; beyond
// them the executor is told to read the open-order list. What the venue has in flight at once
// stays within the host's bound, and an order whose answer came can be asked about again.
TEST_F(OrderLookupQueueTest, AHandfulOfOrdersIsAskedAboutEachOnceAndTheHostsBoundHolds) {
    venue.hold_answers(true);
    for (std::size_t i = 0; i < kLookupsAtOnce; ++i) EXPECT_TRUE(look_up("c" + std::to_string(i)));
    EXPECT_TRUE(look_up("c0")) << "an order asked about already";
    EXPECT_FALSE(look_up("c-more")) << "beyond the handful, the open-order list tells";
    EXPECT_EQ(lookups->running(), kLookupsAtOnce);
    // The host's first question goes alone; once answered the bound holds.
    ASSERT_TRUE(framework_test::eventually([&] { return venue.asks().size() == 1; }));
    venue.release_one();
    ASSERT_TRUE(framework_test::eventually([&] { return venue.asks().size() == 1 + api::host_queue::kInFlight; }));
    framework_test::quiet_for();
    EXPECT_EQ(venue.most(), static_cast<int>(api::host_queue::kInFlight));
    venue.hold_answers(false);
    ASSERT_TRUE(framework_test::eventually([&] { return lookups->running() == 0; }));
    EXPECT_EQ(venue.asks_of("c0"), 1u);
    EXPECT_EQ(count<ev::OrderLookedUp>(posted(kLookupsAtOnce)), kLookupsAtOnce);
    EXPECT_TRUE(look_up("c0")) << "answered, it may be asked about again";
    EXPECT_TRUE(look_up("c-more"));
}

// After a rate limit the venue hears nothing until its wait is over, then one lookup alone, and the
// others once it is answered; the refused one asks again only a pause after the wait, never the
// instant the wait ends.
TEST_F(OrderLookupQueueTest, AfterARateLimitNothingInsideTheWaitThenOneAloneAndThePauseAfterTheWait) {
    venue.script("c0", {refused(ApiError::rate_limited(5000), 429), refused(ApiError::rate_limited(5000), 429)});
    ASSERT_TRUE(look_up("c0"));
    ASSERT_TRUE(framework_test::eventually([&] { return logs.count(kNotAnsweredYet) == 1; }));
    venue.hold_answers(true);
    // The host's wait ends at a fixed time, whenever they come to it.
    for (int i = 1; i < 4; ++i) ASSERT_TRUE(look_up("c" + std::to_string(i)));
    clock.advance(4999ms);
    framework_test::quiet_for();
    EXPECT_EQ(venue.asks().size(), 1u) << "asked inside the host's wait";
    clock.advance(1ms);
    ASSERT_TRUE(framework_test::eventually([&] { return venue.asks().size() == 2; }));
    framework_test::quiet_for();
    EXPECT_EQ(venue.asks().size(), 2u) << "the others went before the lone one was answered";
    EXPECT_NE(venue.asks()[1].id, "c0");
    venue.hold_answers(false);
    ASSERT_TRUE(framework_test::eventually([&] { return venue.asks().size() == 4; }));

    // The refused one's pause runs from the end of the wait (fixed before it said so).
    clock.advance(std::chrono::milliseconds(kLookUpRetryFirstMs) - 1ms);
    framework_test::quiet_for();
    EXPECT_EQ(venue.asks().size(), 4u) << "asked before its pause after the wait was over";
    clock.advance(1ms);
    ASSERT_TRUE(framework_test::eventually([&] { return venue.asks().size() == 5; }));
    EXPECT_EQ(venue.asks()[4].id, "c0");
    EXPECT_EQ(venue.asks()[4].at_ms - venue.asks()[0].at_ms, 5000 + kLookUpRetryFirstMs);

    // Refused again: the wait, then twice the pause.
    ASSERT_TRUE(framework_test::eventually([&] { return logs.count(kRefusedAgain) == 1; }));
    clock.advance(std::chrono::milliseconds(5000 + 2 * kLookUpRetryFirstMs) - 1ms);
    framework_test::quiet_for();
    EXPECT_EQ(venue.asks().size(), 5u);
    clock.advance(1ms);
    ASSERT_TRUE(framework_test::eventually([&] { return venue.asks().size() == 6; }));
    EXPECT_EQ(venue.asks()[5].id, "c0");
    ASSERT_TRUE(framework_test::eventually([&] { return lookups->running() == 0; }));
}

// A fate told by another road ends the lookup waiting to ask again: nothing more reaches the venue
// and nothing is posted.
TEST_F(OrderLookupQueueTest, AFateToldEndsThePendingLookup) {
    venue.script("c0", {refused(ApiError::api(-1000, "An unknown error occurred"), 500)});
    ASSERT_TRUE(look_up("c0"));
    ASSERT_TRUE(framework_test::eventually([&] { return logs.count(kNotAnsweredYet) == 1; }));
    lookups->end("c0");
    EXPECT_EQ(lookups->running(), 0u);
    for (int i = 0; i < 40; ++i) clock.advance(250ms);
    framework_test::quiet_for();
    EXPECT_EQ(venue.asks_of("c0"), 1u);
    EXPECT_EQ(count<ev::OrderLookedUp>(posted(0)), 0u);
}

// A venue that keeps refusing: each order's refusal is told at once, then once a minute (a WARN and
// one RestQueryError each time), while it is asked again with a pause that grows to a minute.
TEST_F(OrderLookupQueueTest, ARefusedLookupIsToldAtOnceThenOnceAMinutePerOrder) {
    std::vector<LookUpResult> refusals;
    for (int i = 0; i < 12; ++i) refusals.push_back(refused(ApiError::service_unavailable(), 503));
    venue.script("c0", refusals);
    venue.script("c1", refusals);
    ASSERT_TRUE(look_up("c0"));
    ASSERT_TRUE(look_up("c1"));
    // Pauses 1, 2, 4, 8, 16, 32, 60, 60 s: the ninth ask of each at about three minutes.
    ASSERT_TRUE(asked(18, 500ms));
    ASSERT_TRUE(framework_test::eventually([&] { return refusals_told() == 18; }));
    const auto got = posted(0, 8);
    EXPECT_EQ(count<ev::OrderLookedUp>(got), 0u);
    std::map<std::string, int> warned;
    for (const auto& w : logs.find(kNotAnsweredYet, log::Level::Warn)) ++warned[w.field("client_order_id")];
    // Told at 0 s, then at the first ask a minute or more on: 63, 123, 183 s.
    EXPECT_EQ(warned["c0"], 4);
    EXPECT_EQ(warned["c1"], 4);
    EXPECT_EQ(count<ev::RestQueryError>(got), 8u);
    std::vector<std::int64_t> pauses;
    for (const auto& e : logs.events()) {
        if ((e.message == kNotAnsweredYet || e.message == kRefusedAgain) && e.field("client_order_id") == "c0")
            pauses.push_back(std::stoll(e.field("pause_ms")));
    }
    EXPECT_EQ(pauses, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}))
        << "the pause doubles up to a minute";
}

// The same client error three times in a row gives up; a refusal of the request's time, nonce or
// key, a rate limit, a server failure or another error between them does not count.
TEST_F(OrderLookupQueueTest, TheSameClientErrorThreeTimesInARowGivesUp) {
    const LookUpResult bad_symbol = refused(ApiError::api(-1121, "Invalid symbol."), 400);
    const LookUpResult bad_param = refused(ApiError::api(-1102, "Mandatory parameter 'symbol' was not sent."), 400);
    const LookUpResult timestamp = refused(ApiError::api(-1021, "Timestamp for this request is outside of the recvWindow."), 400);
    const LookUpResult no_key = refused(ApiError::api(-2015, "Invalid API-key, IP, or permissions for action."), 401);
    const LookUpResult kucoin_sign = refused(ApiError::api(400005, "Signature error"), 400);
    const LookUpResult gate_key = refused(ApiError::api(0, "INVALID_KEY: Invalid key provided"), 400);
    const LookUpResult limited = refused(ApiError::rate_limited(1000), 429);
    const LookUpResult busy = refused(ApiError::api(-1000, "An unknown error occurred"), 500);
    struct Case {
        const char* name;
        std::vector<LookUpResult> answers;
        std::size_t gives_up_after;  // asks; 0: answered (found) after them
    };
    const Case cases[] = {
        {"three equal client errors", {bad_symbol, bad_symbol, bad_symbol}, 3},
        {"another client error between", {bad_symbol, bad_symbol, bad_param, bad_param, bad_param}, 5},
        {"a server failure between", {bad_symbol, bad_symbol, busy, bad_symbol, bad_symbol, bad_symbol}, 6},
        {"a refused timestamp", {timestamp, timestamp, timestamp, timestamp}, 0},
        {"a refused key", {no_key, no_key, no_key, no_key}, 0},
        {"a refused signature", {kucoin_sign, kucoin_sign, kucoin_sign}, 0},
        {"a refused key by label", {gate_key, gate_key, gate_key}, 0},
        {"a rate limit", {limited, limited, limited}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "g" + std::to_string(n++);
        std::vector<LookUpResult> answers = c.answers;
        if (c.gives_up_after == 0) answers.push_back(working(id));
        venue.script(id, answers);
        const std::size_t before = venue.asks().size();
        answered = before;
        logs.clear();
        ASSERT_TRUE(look_up(id));
        const std::size_t asks = c.gives_up_after == 0 ? answers.size() : c.gives_up_after;
        ASSERT_TRUE(asked(before + asks));
        ASSERT_TRUE(framework_test::eventually([&] { return lookups->running() == 0; }));
        answered = before + asks;
        const auto got = posted(1);
        ASSERT_EQ(count<ev::OrderLookedUp>(got), 1u);
        const auto& word = *std::find_if(got.begin(), got.end(),
                                         [](const auto& e) { return std::holds_alternative<ev::OrderLookedUp>(e); });
        const auto& looked = std::get<ev::OrderLookedUp>(word);
        EXPECT_EQ(looked.client_order_id, id);
        EXPECT_EQ(looked.gave_up, c.gives_up_after > 0);
        EXPECT_EQ(looked.order != nullptr, c.gives_up_after == 0);
        EXPECT_EQ(logs.count(kGivesUp, log::Level::Warn), c.gives_up_after > 0 ? 1u : 0u);
        for (int i = 0; i < 20; ++i) clock.advance(500ms);
        framework_test::quiet_for();
        EXPECT_EQ(venue.asks().size(), before + asks) << "asked after its last word";
    }
}

}  // namespace
}  // namespace corvanite::api_module::order_lookup_queue_test
