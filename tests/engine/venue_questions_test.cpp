// What the executor makes of the venue's refusals of its own questions and of the open-order
// list: a refusal holds no more than it covers, a fate told by one road ends the others, and a
// list built before an order's acknowledgement says nothing of that order.
#include "tests/engine/handler_fixture.hpp"

#include <functional>

#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/fill_recovery.hpp"
#include "executor/api_module/order_lookup.hpp"

namespace corvanite::ticket_executor::test::venue_questions_test {
namespace {

using primitives::ApiError;
using primitives::TimeInForce;

class VenueQuestionsTest : public HandlerTest {
protected:
    VenueQuestionsTest() { exec.live = true; }

    // A child of ours on `symbol`, answered by the venue.
    void acked(const std::string& coid, const Symbol& symbol = kBtc) {
        exec.orders.track_order({coid, symbol, TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy, false},
                                order_manager::clock_ms());
        handle(ev::OrderResponse{std::make_unique<Order>(order(coid, OrderStatus::New, 0.0, symbol))});
        ASSERT_EQ(exec.orders.find(coid)->state, order_manager::OrderState::Open);
    }
    std::vector<std::string> ended_questions() {
        std::lock_guard lock(adapter().calls->mutex);
        return adapter().calls->ended_questions;
    }
};

// A rate limit met by a query holds the venue's host (whose hold every placement meets) and the
// symbols the query covers, never the entry's other symbols beyond the host's wait; a venue that
// says it is unavailable holds the entry's requests. A refused lookup is told by the lookup,
// naming its order.
TEST_F(VenueQuestionsTest, AQueryRefusalHoldsTheEntryOnlyWhenTheVenueIsUnavailable) {
    struct Case {
        const char* name;
        std::string_view operation;
        ApiError error;
        bool entry_held;
        std::size_t warned;
    };
    const Case cases[] = {
        {"read-back rate limited", api_module::kOpUserTrades, ApiError::rate_limited(5000).set_http_status(429), false, 1},
        {"lookup rate limited", api_module::kOpLookUpOrder, ApiError::rate_limited(5000).set_http_status(429), false, 0},
        {"account rate limited", "get_positions", ApiError::rate_limited(20000).set_http_status(429), false, 1},
        {"lookup refused", api_module::kOpLookUpOrder, ApiError::api(-1000, "unknown").set_http_status(500), false, 0},
        {"venue unavailable", "get_positions", ApiError::service_unavailable(3000).set_http_status(503), true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        exec.api.admission().blocked_until_ms = 0;
        handle(ev::RestQueryError{c.operation, c.error});
        EXPECT_EQ(exec.api.admission().blocked(utils::now_ms()), c.entry_held);
        EXPECT_EQ(capture.count("exchange rate limited, backing off"), c.entry_held ? 1u : 0u);
        EXPECT_EQ(capture.count("rest query failed", log::Level::Warn), c.warned);
    }
}

// The venue's word on an order, by whatever road, ends the lookup still asking about it; an order
// whose fate nobody asked about asks the module nothing.
TEST_F(VenueQuestionsTest, AFateToldByAnyRoadEndsTheLookupAboutTheOrder) {
    struct Case {
        const char* name;
        std::function<events::ExecutorEvent(const std::string&)> word;
    };
    const Case cases[] = {
        {"its push",
         [](const std::string& coid) -> events::ExecutorEvent {
             return ev::OrderUpdate{std::make_unique<Order>(order(coid, OrderStatus::New))};
         }},
        {"the open-order list",
         [](const std::string& coid) -> events::ExecutorEvent {
             primitives::OpenOrder listed;
             listed.symbol = kBtc;
             listed.client_order_id = coid;
             listed.size = 1.0;
             listed.price = 100.0;
             listed.last_update_ts_ms = 5;
             return ev::OpenOrdersSnapshot{{listed}, runtime::mono_ms()};
         }},
        {"a refused placement",
         [](const std::string& coid) -> events::ExecutorEvent {
             return ev::PlaceOrderError{coid, ApiError::api(-2010, "Order would immediately match and take.")};
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string coid = "u" + std::to_string(n++);
        exec.orders.track_order({coid, kBtc, TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy, false},
                                order_manager::clock_ms());
        handle(ev::PlaceOrderError{coid, ApiError::timeout()});
        ASSERT_EQ(lookups().back(), coid);
        EXPECT_TRUE(ended_questions().empty() || ended_questions().back() != coid);
        handle(c.word(coid));
        EXPECT_FALSE(exec.unknown_fate.contains(coid));
        ASSERT_FALSE(ended_questions().empty());
        EXPECT_EQ(ended_questions().back(), coid);
    }
    const std::size_t ended = ended_questions().size();
    acked("quiet");
    handle(ev::OrderUpdate{std::make_unique<Order>(order("quiet", OrderStatus::Canceled))});
    EXPECT_EQ(ended_questions().size(), ended);
}

// A held order the list leaves out is asked about only when the list was asked after the order's
// acknowledgement reached the executor: a list built before it is no word on it.
TEST_F(VenueQuestionsTest, AListAskedBeforeTheAcknowledgementSaysNothingOfTheOrder) {
    struct Case {
        const char* name;
        std::int64_t asked_after_ack_ms;  // when the list was asked, from the acknowledgement
        bool unknown_stamp;               // a list that names no time: judged as it stands
        bool asked_about;
    };
    const Case cases[] = {
        {"asked before the acknowledgement", -1500, false, false},
        {"asked in its millisecond", 0, false, false},
        {"asked after it", 1, false, true},
        {"no time named", 0, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string coid = "a" + std::to_string(n++);
        acked(coid);
        const std::int64_t ack_ms = exec.orders.find(coid)->acked_ts_ms->ms;
        const std::size_t asked = lookups().size();
        capture.clear();
        handle(ev::OpenOrdersSnapshot{{}, c.unknown_stamp ? 0 : ack_ms + c.asked_after_ack_ms});
        EXPECT_EQ(exec.unknown_fate.contains(coid), c.asked_about);
        EXPECT_EQ(lookups().size(), asked + (c.asked_about ? 1 : 0));
        EXPECT_EQ(capture.count("tracked order missing from snapshot"), c.asked_about ? 1u : 0u);
        EXPECT_EQ(exec.orders.placements_held(kBtc), c.asked_about);
        // Whatever this list said, the order is no longer in doubt for the next case.
        handle(ev::OrderUpdate{std::make_unique<Order>(order(coid, OrderStatus::Canceled))});
        EXPECT_FALSE(exec.unknown_fate.contains(coid));
    }
}

}  // namespace
}  // namespace corvanite::ticket_executor::test::venue_questions_test
