#include "executor/order_manager.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/scripted.hpp"

#include <type_traits>

namespace corvanite::order_manager::order_manager_test {
namespace {

using namespace std::chrono_literals;
using primitives::OrderStatus;
using primitives::TimeInForce;

const Symbol kBtc{"btc", "usdt"};
const Symbol kEth{"eth", "usdt"};

OrderRequest request(std::string coid, Side side = Side::Buy, double price = 100.0, double size = 1.0,
                     const Symbol& symbol = kBtc) {
    return OrderRequest{std::move(coid), symbol, TimeInForce::PostOnly, size, price, side, false};
}

// The exchange's view of a request, as an order update would carry it.
Order update(const OrderRequest& r, OrderStatus status, std::int64_t ts, double filled = 0.0) {
    Order o;
    o.symbol = r.symbol;
    o.client_order_id = r.client_order_id;
    o.side = r.side;
    o.size = r.size;
    o.price = r.price;
    o.status = std::move(status);
    o.filled_size = filled;
    o.last_executed_size = filled;
    o.time_in_force = r.time_in_force;
    o.last_update_ts_ms = ts;
    o.order_id = "v-" + r.client_order_id;
    return o;
}

// The test venue's adapter with no order-entry connection: every request it admits comes
// straight back as that request's error event, which is how the test sees what was sent.
class OrderManagerTest : public ::testing::Test {
protected:
    runtime::TestClock clock;
    boost::asio::io_context io;
    std::pair<events::EventSender, events::EventReceiver> channel = events::event_channel();
    api_module::ApiModule api{api_module::scripted::Adapter(
        io.get_executor(), api_module::ApiSettings{}, channel.first,
        [](ws_api::TaskInputs) -> boost::asio::awaitable<void> { co_return; }, false)};
    OrderManager om;
    OrderContext ctx{om, api, false};
    log::Capture capture;

    // What reached the adapter since the last call: "Place o1", "Cancel o1", "Modify o1".
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        while (auto e = channel.second.try_recv()) {
            if (auto* p = std::get_if<events::ev::PlaceOrderError>(&*e)) out.push_back("Place " + p->client_order_id);
            if (auto* c = std::get_if<events::ev::CancelOrderError>(&*e)) out.push_back("Cancel " + c->client_order_id);
            if (auto* m = std::get_if<events::ev::ModifyOrderError>(&*e)) out.push_back("Modify " + m->client_order_id);
        }
        return out;
    }
    const TrackedOrder& at(std::string_view coid) {
        const TrackedOrder* t = om.find(coid);
        if (t == nullptr) throw std::out_of_range(std::string(coid));
        return *t;
    }
    // Places and acknowledges an order: Open, with its exchange view stored.
    OrderRequest open(std::string coid, Side side = Side::Buy, double price = 100.0, const Symbol& s = kBtc) {
        OrderRequest r = request(std::move(coid), side, price, 1.0, s);
        EXPECT_TRUE(ctx.place_order(r));
        om.on_order_update(update(r, OrderStatus::New, 1), clock_ms());
        EXPECT_EQ(at(r.client_order_id).state, OrderState::Open);
        sent();
        return r;
    }
    // The walk of the whole table and the walk of the live orders agree with the records: each
    // order once, live ones first, found under its id at the place the walk showed, and the
    // live walk holding exactly the live ones.
    void expect_walks_agree() {
        std::set<std::string> seen;
        std::set<std::string> live_ids;
        bool closed_seen = false;
        std::size_t n = 0;
        for (const auto& [coid, t] : om.orders()) {
            ++n;
            EXPECT_TRUE(seen.insert(coid).second) << coid << " walked twice";
            EXPECT_EQ(om.find(coid), &t) << coid;
            if (t.exchange_order && !t.exchange_order->order_id.empty()) {
                EXPECT_EQ(om.find_by_order_id(t.exchange_order->order_id), &t) << coid;
            }
            if (t.live()) {
                EXPECT_FALSE(closed_seen) << coid << " live after a closed one";
                live_ids.insert(coid);
            } else {
                closed_seen = true;
            }
        }
        EXPECT_EQ(n, om.size());
        std::set<std::string> walked_live;
        for (const auto& [coid, t] : om.live())
            if (t.live()) walked_live.insert(coid);
        EXPECT_EQ(walked_live, live_ids);
    }
    void refuse_orders() { api.exhaust_rate_windows(); }
    void refuse_cancels() { api.block_until(utils::now_ms() + 60'000); }
};

// The table's stamps are on the runtime clock; a wall-clock reading must not compile where
// one is expected (passed by mistake it would age every order by decades at once).
template <class Stamp>
constexpr bool sweeps_take = requires(OrderManager& om, Stamp t) {
    om.expire_unacked(t);
    om.collect_stale(t);
    om.stale_cancels(t);
};
template <class Stamp>
constexpr bool updates_take = requires(OrderManager& om, const Order& o, Stamp t) {
    om.on_order_update(o, t);
    om.track_zombie(o, t);
    om.mark_rejected("c", t);
};
template <class Stamp>
constexpr bool resend_takes = requires(OrderContext& c, Stamp t) { c.resend_stale_cancels(t); };

TEST(OrderManagerClock, WallClockMillisecondsAreNotAcceptedAsStamps) {
    EXPECT_FALSE(sweeps_take<std::int64_t>);
    EXPECT_FALSE(updates_take<std::int64_t>);
    EXPECT_FALSE(resend_takes<std::int64_t>);
    EXPECT_TRUE(sweeps_take<MonoMs>);
    EXPECT_TRUE(updates_take<MonoMs>);
    EXPECT_TRUE(resend_takes<MonoMs>);
    EXPECT_TRUE((std::is_same_v<decltype(clock_ms()), MonoMs>));
}

// ---- placing --------------------------------------------------------------------------------

TEST_F(OrderManagerTest, PlacingRecordsAnOnFlyOrder) {
    const MonoMs now = clock_ms();
    EXPECT_TRUE(ctx.place_order(request("o1")));
    EXPECT_EQ(sent(), std::vector<std::string>{"Place o1"});
    const TrackedOrder& t = at("o1");
    EXPECT_EQ(t.state, OrderState::OnFly);
    EXPECT_EQ(t.sent_ts_ms, now);
    EXPECT_FALSE(t.exchange_order);
    EXPECT_EQ(om.placed, 1u);
    // The line waits until the loop is done with the frame, then says what was placed.
    EXPECT_EQ(capture.count("order placed"), 0u);
    EXPECT_TRUE(om.has_unlogged());
    om.log_placed();
    EXPECT_FALSE(om.has_unlogged());
    ASSERT_EQ(capture.count("order placed", log::Level::Info), 1u);
    const auto line = capture.find("order placed")[0];
    EXPECT_EQ(line.field("coid"), "o1");
    EXPECT_EQ(line.field("side"), "Buy");
    om.log_placed();
    EXPECT_EQ(capture.count("order placed"), 1u);

    // The same id again replaces the record.
    om.on_order_update(update(request("o1"), OrderStatus::New, 1), now);
    EXPECT_TRUE(ctx.place_order(request("o1", Side::Sell, 99.0)));
    EXPECT_EQ(at("o1").state, OrderState::OnFly);
    EXPECT_EQ(at("o1").request.side, Side::Sell);
    EXPECT_EQ(om.size(), 1u);
}

// The strategies walk the live orders only: every live order is there, whatever way it got
// live; closed ones leave with the next sweep, and an order placed during a walk is reached.
TEST_F(OrderManagerTest, LiveRangeHoldsEveryLiveOrder) {
    auto live_ids = [&] {
        std::multiset<std::string> ids;
        for (const auto& [coid, t] : om.live())
            if (t.live()) ids.insert(coid);
        return ids;
    };
    auto walked = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : om.live()) ++n;
        return n;
    };
    const MonoMs t0 = clock_ms();
    for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(ctx.place_order(request(id)));
    om.on_order_update(update(request("b"), OrderStatus::New, 1), t0);
    om.on_order_update(update(request("c"), OrderStatus::Filled, 1, 1.0), t0);
    om.mark_rejected("d", t0);
    EXPECT_EQ(live_ids(), (std::multiset<std::string>{"a", "b"}));

    // A failed placement the venue shows working, and an id used again, are live once each.
    om.on_order_update(update(request("d"), OrderStatus::New, 2), t0);
    ASSERT_TRUE(ctx.place_order(request("c")));
    EXPECT_EQ(live_ids(), (std::multiset<std::string>{"a", "b", "c", "d"}));

    // The sweep drops the closed ones from the walk, long before they leave the table.
    om.on_order_update(update(request("a"), OrderStatus::Canceled, 3), t0);
    (void)om.collect_stale(t0);
    EXPECT_EQ(walked(), 3u);
    EXPECT_EQ(om.size(), 4u);

    // Placing while walking: the new order is reached by the same walk.
    std::vector<std::string> seen;
    for (const auto& [coid, t] : om.live()) {
        seen.push_back(coid);
        if (coid == "b") {
            ASSERT_TRUE(ctx.place_order(request("e")));
        }
    }
    EXPECT_EQ(seen.back(), "e");
    EXPECT_EQ(seen.size(), 4u);
}

// A busy maker places and closes orders all the time; the walk of the live ones must not
// grow with them, nor lose a live one, however the sweeps and tidying interleave.
TEST_F(OrderManagerTest, LiveWalkStaysShortUnderChurn) {
    const MonoMs t0 = clock_ms();
    om.track_order(request("keep"), t0);
    om.on_order_update(update(request("keep"), OrderStatus::New, 1), t0);
    for (int i = 0; i < 2000; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "o%d", i);
        const std::string id(buf);
        om.track_order(request(id), t0);
        om.on_order_update(update(request(id), OrderStatus::Canceled, 2), t0);
        om.tidy_live();
        if (i % 500 == 0) (void)om.collect_stale(t0);
        std::size_t walked = 0, live = 0;
        for (const auto& [coid, t] : om.live()) {
            ++walked;
            if (t.live()) {
                ++live;
                EXPECT_EQ(coid, "keep");
            }
        }
        ASSERT_EQ(live, 1u);
        ASSERT_LE(walked, 70u);
    }
    EXPECT_EQ(om.size(), 2001u);  // closed orders stay for late updates meanwhile

    // The sweeps that now walk only the live orders still find theirs.
    om.mark_cancel_sent("keep", t0);
    om.track_order(request("unacked"), t0);
    EXPECT_EQ(om.stale_cancels(t0 + kCancelResendMs + 1), (std::vector<CancelTarget>{{kBtc, "keep"}}));
    const auto expired = om.expire_unacked(t0 + kUnackedTimeoutMs + 1);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].request.client_order_id, "unacked");
    EXPECT_EQ(om.find("unacked"), nullptr);
}

TEST_F(OrderManagerTest, RefusedPlacementLeavesNoTrace) {
    ASSERT_TRUE(ctx.place_order(request("o0")));
    sent();
    om.log_placed();
    refuse_orders();
    capture.clear();
    EXPECT_FALSE(ctx.place_order(request("o1")));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(om.find("o1"), nullptr);
    EXPECT_EQ(om.placed, 1u);
    EXPECT_FALSE(om.has_unlogged());
    EXPECT_TRUE(capture.events().empty());
    std::vector<std::string> walked;
    for (const auto& [coid, t] : om.live()) walked.push_back(coid);
    EXPECT_EQ(walked, std::vector<std::string>{"o0"});

    // Refused under an id the table holds: the record stays as it was.
    EXPECT_FALSE(ctx.place_order(request("o0", Side::Sell, 99.0)));
    EXPECT_EQ(at("o0").request.side, Side::Buy);
    EXPECT_EQ(om.size(), 1u);
}

TEST_F(OrderManagerTest, DryRunSendsNothing) {
    OrderContext dry{om, api, true};
    EXPECT_TRUE(dry.place_order(request("o1")));
    EXPECT_EQ(capture.count("order simulated (dry-run)", log::Level::Info), 1u);
    EXPECT_EQ(at("o1").state, OrderState::OnFly);
    EXPECT_EQ(om.placed, 0u);

    // No acknowledgement ever comes: the order times out like any other.
    clock.advance(5000ms);
    EXPECT_TRUE(om.expire_unacked(clock_ms()).empty());
    clock.advance(1ms);
    EXPECT_EQ(om.expire_unacked(clock_ms()).size(), 1u);

    EXPECT_TRUE(dry.place_order(request("o2")));
    om.on_order_update(update(request("o2"), OrderStatus::New, 1), clock_ms());
    EXPECT_TRUE(dry.modify_order("o2", 101.0, std::nullopt));
    EXPECT_EQ(at("o2").request.price, 101.0);
    EXPECT_FALSE(at("o2").modify_sent_ts_ms);
    dry.cancel_order("o2");
    EXPECT_EQ(at("o2").state, OrderState::Canceled);
    EXPECT_EQ(at("o2").closed_ts_ms, clock_ms());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(om.modified + om.canceled, 0u);
}

// ---- exchange updates -----------------------------------------------------------------------

TEST_F(OrderManagerTest, UpdateStateTable) {
    log::add_directive("executor::order_manager=debug");
    enum class From { OnFly, Open, Canceled, Filled, Error };
    struct Case {
        From from;
        OrderStatus status;
        OrderState to;
        const char* message;  // "" for no line
        log::Level level;
        const char* target;
        bool closes;  // closed_ts_ms set by this update
    };
    const char* om_target = "executor::order_manager";
    const Case cases[] = {
        {From::OnFly, OrderStatus::New, OrderState::Open, "order acknowledged", log::Level::Info, om_target, false},
        {From::OnFly, OrderStatus::PartiallyFilled, OrderState::Open, "order acknowledged", log::Level::Info, om_target, false},
        {From::OnFly, OrderStatus::Filled, OrderState::Filled, "order completed on ack", log::Level::Info, om_target, true},
        {From::OnFly, OrderStatus::Canceled, OrderState::Canceled, "order canceled", log::Level::Info, om_target, true},
        {From::OnFly, OrderStatus::Expired, OrderState::Canceled, "order canceled", log::Level::Info, om_target, true},
        {From::OnFly, OrderStatus::other("PENDING"), OrderState::OnFly, "unknown order state", log::Level::Warn, om_target, false},
        {From::Open, OrderStatus::New, OrderState::Open, "order execution", log::Level::Info, om_target, false},
        {From::Open, OrderStatus::PartiallyFilled, OrderState::Open, "order execution", log::Level::Info, om_target, false},
        {From::Open, OrderStatus::Filled, OrderState::Filled, "order execution", log::Level::Info, om_target, true},
        {From::Open, OrderStatus::Canceled, OrderState::Canceled, "order canceled", log::Level::Info, om_target, true},
        {From::Open, OrderStatus::Expired, OrderState::Canceled, "order canceled", log::Level::Info, om_target, true},
        {From::Open, OrderStatus::other("X"), OrderState::Open, "unknown order state", log::Level::Warn, om_target, false},
        {From::Canceled, OrderStatus::Filled, OrderState::Filled, "fill correcting canceled state", log::Level::Warn, "Quiet", true},
        {From::Canceled, OrderStatus::PartiallyFilled, OrderState::Open, "", log::Level::Info, "", false},
        {From::Canceled, OrderStatus::New, OrderState::Canceled, "order update after terminal", log::Level::Debug, om_target, false},
        {From::Canceled, OrderStatus::Canceled, OrderState::Canceled, "order update after terminal", log::Level::Debug, om_target, false},
        {From::Filled, OrderStatus::Filled, OrderState::Filled, "order update after terminal", log::Level::Debug, om_target, false},
        // A failed placement (lost connection, time-out) that reached the venue after all.
        {From::Error, OrderStatus::Filled, OrderState::Filled, "order filled after failed placement", log::Level::Warn, om_target, true},
        {From::Error, OrderStatus::Canceled, OrderState::Canceled, "order canceled", log::Level::Info, om_target, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string coid = "c";
        coid += std::to_string(++n);
        SCOPED_TRACE(testing::Message() << coid << " -> " << c.status.name());
        const OrderRequest r = request(coid);
        ASSERT_TRUE(ctx.place_order(r));
        const MonoMs t0 = clock_ms();
        switch (c.from) {
            case From::OnFly: break;
            case From::Open: om.on_order_update(update(r, OrderStatus::New, 1), t0); break;
            case From::Canceled: om.on_order_update(update(r, OrderStatus::Canceled, 1), t0); break;
            case From::Filled: om.on_order_update(update(r, OrderStatus::Filled, 1, 1.0), t0); break;
            case From::Error: om.mark_rejected(coid, t0); break;
        }
        const std::optional<MonoMs> closed_before = at(coid).closed_ts_ms;
        clock.advance(10ms);
        capture.clear();
        om.on_order_update(update(r, c.status, 2, 0.5), clock_ms());

        EXPECT_EQ(at(coid).state, c.to);
        EXPECT_EQ(at(coid).closed_ts_ms, c.closes ? std::optional<MonoMs>(clock_ms()) : closed_before);
        const auto events = capture.events();
        if (std::string_view(c.message).empty()) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].message, c.message);
            EXPECT_EQ(events[0].level, c.level);
            EXPECT_EQ(events[0].target, c.target);
            EXPECT_EQ(events[0].field("coid"), coid);
        }
        expect_walks_agree();
    }
    log::add_directive("executor::order_manager=info");
}

TEST_F(OrderManagerTest, StaleAndRepeatedUpdatesChangeNothing) {
    const OrderRequest r = open("o1");  // exchange view at ts 1
    om.on_order_update(update(r, OrderStatus::PartiallyFilled, 10, 0.3), clock_ms());
    capture.clear();

    // Older than the stored view.
    om.on_order_update(update(r, OrderStatus::Filled, 9, 1.0), clock_ms());
    EXPECT_EQ(at("o1").state, OrderState::Open);
    // Same status, price, size and filled size: nothing, not even a log line.
    om.on_order_update(update(r, OrderStatus::PartiallyFilled, 11, 0.3), clock_ms());
    EXPECT_EQ(at("o1").exchange_order->last_update_ts_ms, 10);
    EXPECT_TRUE(capture.events().empty());
    // A price move within 1e-8 is no change either.
    Order nudged = update(r, OrderStatus::PartiallyFilled, 12, 0.3);
    nudged.price += 5e-9;
    om.on_order_update(nudged, clock_ms());
    EXPECT_EQ(at("o1").exchange_order->last_update_ts_ms, 10);

    // An equal time with a change passes.
    om.on_order_update(update(r, OrderStatus::Filled, 10, 1.0), clock_ms());
    EXPECT_EQ(at("o1").state, OrderState::Filled);
    // Unknown ids are ignored.
    om.on_order_update(update(request("zz"), OrderStatus::New, 1), clock_ms());
    EXPECT_EQ(om.find("zz"), nullptr);
}

// ---- amending ---------------------------------------------------------------------------------

TEST_F(OrderManagerTest, AmendNeedsARealChange) {
    open("o1");
    EXPECT_FALSE(ctx.modify_order("o1", std::nullopt, std::nullopt));
    EXPECT_FALSE(ctx.modify_order("o1", 100.0 + 5e-9, std::nullopt));
    EXPECT_FALSE(ctx.modify_order("o1", 100.0, 1.0));
    EXPECT_FALSE(ctx.modify_order("nope", 101.0, std::nullopt));
    EXPECT_TRUE(sent().empty());

    EXPECT_TRUE(ctx.modify_order("o1", 100.0 + 2e-8, 1.0));
    EXPECT_EQ(sent(), std::vector<std::string>{"Modify o1"});
    EXPECT_EQ(at("o1").modify_sent_ts_ms, clock_ms());
    EXPECT_EQ(om.modified, 1u);
    EXPECT_EQ(capture.count("order modify sent", log::Level::Info), 1u);

    // One amend at a time, and none behind a cancel.
    EXPECT_FALSE(ctx.modify_order("o1", 105.0, std::nullopt));
    open("o2");
    ctx.cancel_order("o2");
    sent();
    EXPECT_FALSE(ctx.modify_order("o2", 105.0, std::nullopt));
    // Not while OnFly.
    ASSERT_TRUE(ctx.place_order(request("o3")));
    EXPECT_FALSE(ctx.modify_order("o3", 105.0, std::nullopt));
    sent();
    EXPECT_TRUE(sent().empty());
}

TEST_F(OrderManagerTest, AmendConfirmation) {
    const OrderRequest r = open("o1");
    ASSERT_TRUE(ctx.modify_order("o1", 101.0, 2.0));

    // Only the price matches: an execution, the amend stays pending.
    Order partial = update(r, OrderStatus::PartiallyFilled, 5, 0.1);
    partial.price = 101.0;
    om.on_order_update(partial, clock_ms());
    EXPECT_EQ(capture.count("order execution"), 1u);
    EXPECT_TRUE(at("o1").modify_sent_ts_ms);

    // Both match within 1e-8: confirmed.
    Order amended = partial;
    amended.size = 2.0 + 5e-9;
    amended.last_update_ts_ms = 6;
    om.on_order_update(amended, clock_ms());
    ASSERT_EQ(capture.count("order modify acknowledged", log::Level::Info), 1u);
    EXPECT_FALSE(at("o1").modify_sent_ts_ms);
    EXPECT_EQ(capture.find("order modify acknowledged")[0].field("price"), "101.0");
}

TEST_F(OrderManagerTest, RefusedOrFailedAmendRestoresTheRequest) {
    open("o1");
    refuse_orders();
    EXPECT_FALSE(ctx.modify_order("o1", 120.0, 3.0));
    EXPECT_EQ(at("o1").request.price, 100.0);
    EXPECT_EQ(at("o1").request.size, 1.0);
    EXPECT_FALSE(at("o1").modify_sent_ts_ms);
    EXPECT_TRUE(sent().empty());
    api.reset_window_10s();
    api.reset_window_1m();

    ASSERT_TRUE(ctx.modify_order("o1", 120.0, 3.0));
    om.on_modify_error("o1", ApiError::api(-2011, "rejected"), clock_ms());
    EXPECT_EQ(at("o1").request.price, 100.0);
    EXPECT_EQ(at("o1").request.size, 1.0);
    EXPECT_FALSE(at("o1").modify_sent_ts_ms);
    EXPECT_EQ(at("o1").state, OrderState::Open);

    ASSERT_TRUE(ctx.modify_order("o1", 120.0, std::nullopt));
    om.on_modify_error("o1", ApiError::order_not_found(), clock_ms());
    EXPECT_EQ(at("o1").state, OrderState::Canceled);
    EXPECT_EQ(at("o1").closed_ts_ms, clock_ms());
}

// ---- canceling --------------------------------------------------------------------------------

TEST_F(OrderManagerTest, CancelOfAnUnackedOrderWaitsForTheAck) {
    const OrderRequest r = request("o1");
    ASSERT_TRUE(ctx.place_order(r));
    sent();
    ctx.cancel_order("o1");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(at("o1").cancel_sent_ts_ms, kCancelWanted);
    EXPECT_EQ(om.canceled, 0u);
    EXPECT_TRUE(om.stale_cancels(clock_ms()).empty());  // still OnFly

    om.on_order_update(update(r, OrderStatus::New, 1), clock_ms());
    EXPECT_EQ(om.stale_cancels(clock_ms()), (std::vector<CancelTarget>{{kBtc, "o1"}}));
    EXPECT_EQ(ctx.resend_stale_cancels(clock_ms()), 1u);
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel o1"});
    EXPECT_EQ(at("o1").cancel_sent_ts_ms, clock_ms());
    EXPECT_TRUE(om.stale_cancels(clock_ms()).empty());
}

TEST_F(OrderManagerTest, CancelIsSentOnceAndRepeatedBySweep) {
    open("o1");
    const MonoMs t0 = clock_ms();
    ctx.cancel_order("o1");
    ctx.cancel_order("o1");
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel o1"});
    EXPECT_EQ(om.canceled, 1u);

    clock.advance(1000ms);
    EXPECT_TRUE(om.stale_cancels(clock_ms()).empty());
    clock.advance(1ms);
    EXPECT_EQ(om.stale_cancels(clock_ms()).size(), 1u);
    EXPECT_EQ(clock_ms() - t0, 1001);

    // Closed orders are left alone.
    const OrderRequest done = open("done");
    om.on_order_update(update(done, OrderStatus::Filled, 2, 1.0), clock_ms());
    ctx.cancel_order("done");
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(at("done").cancel_pending());

    // A cancel the adapter drops is still marked sent; the sweep repeats it.
    open("o2");
    refuse_cancels();
    ctx.cancel_order("o2");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(at("o2").cancel_sent_ts_ms, clock_ms());
    EXPECT_EQ(om.canceled, 2u);
}

TEST_F(OrderManagerTest, CancelErrors) {
    open("o1");
    ctx.cancel_order("o1");
    om.on_cancel_error("o1", ApiError::network("connection lost"), clock_ms());
    EXPECT_EQ(at("o1").state, OrderState::Open);
    EXPECT_TRUE(at("o1").cancel_pending());
    om.on_cancel_error("o1", ApiError::order_not_found(), clock_ms());
    EXPECT_EQ(at("o1").state, OrderState::Canceled);
    EXPECT_EQ(at("o1").closed_ts_ms, clock_ms());
}

TEST_F(OrderManagerTest, MultiOrderCancelsFilter) {
    struct Case {
        const char* name;
        std::function<void(OrderContext&)> cancel;
        std::vector<std::string> canceled;  // sorted
    };
    const std::vector<Case> cases = {
        {"all", [](OrderContext& c) { c.cancel_all_orders(); }, {"b1", "b2", "b3", "e1"}},
        {"symbol", [](OrderContext& c) { c.cancel_symbol_orders(kBtc); }, {"b1", "b2", "b3"}},
        {"side", [](OrderContext& c) { c.cancel_side_orders(kBtc, Side::Buy); }, {"b1", "b2"}},
        {"price", [](OrderContext& c) { c.cancel_orders_at_price(kBtc, Side::Buy, 100.0 + 5e-9); }, {"b1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderManager fresh;
        OrderContext oc{fresh, api, false};
        for (auto r : {request("b1", Side::Buy, 100.0), request("b2", Side::Buy, 101.0),
                       request("b3", Side::Sell, 100.0), request("e1", Side::Buy, 100.0, 1.0, kEth),
                       request("done", Side::Buy, 100.0)}) {
            ASSERT_TRUE(oc.place_order(r));
            fresh.on_order_update(update(r, OrderStatus::New, 1), clock_ms());
        }
        fresh.on_order_update(update(request("done"), OrderStatus::Filled, 2, 1.0), clock_ms());
        sent();
        c.cancel(oc);
        std::vector<std::string> got = sent();
        for (auto& s : got) s = s.substr(std::string("Cancel ").size());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.canceled);
    }
}

// ---- sweeps -----------------------------------------------------------------------------------

TEST_F(OrderManagerTest, SweepBoundaries) {
    ASSERT_TRUE(ctx.place_order(request("unacked")));
    const OrderRequest closing = open("closing");
    om.on_order_update(update(closing, OrderStatus::Filled, 2, 1.0), clock_ms());

    clock.advance(5000ms);
    EXPECT_TRUE(om.expire_unacked(clock_ms()).empty());
    clock.advance(1ms);
    capture.clear();
    auto expired = om.expire_unacked(clock_ms());
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].request.client_order_id, "unacked");
    EXPECT_EQ(capture.find("order timed out, removing", log::Level::Warn)[0].field("coid"), "unacked");
    EXPECT_EQ(om.find("unacked"), nullptr);

    clock.advance(14999ms - 5001ms);
    EXPECT_TRUE(om.collect_stale(clock_ms()).empty());
    clock.advance(1ms);  // exactly 15000 ms after closing
    EXPECT_EQ(om.collect_stale(clock_ms()).size(), 1u);
    EXPECT_EQ(om.size(), 0u);
}

TEST_F(OrderManagerTest, ReopenedOrderIsCollectedFromItsCancelTime) {
    const OrderRequest r = open("o1");
    om.on_order_update(update(r, OrderStatus::Canceled, 2), clock_ms());
    const MonoMs canceled_at = clock_ms();
    clock.advance(100ms);
    om.on_order_update(update(r, OrderStatus::PartiallyFilled, 3, 0.5), clock_ms());
    EXPECT_EQ(at("o1").state, OrderState::Open);
    EXPECT_EQ(at("o1").closed_ts_ms, canceled_at);
    clock.advance(14900ms);
    EXPECT_EQ(om.collect_stale(clock_ms()).size(), 1u);
}

// The sweep goes by each order's latest close: an id placed again is not swept for its old
// close, and a fill after a cancel restarts the wait.
TEST_F(OrderManagerTest, ClosedOrdersAreSweptFromTheirLatestClose) {
    const OrderRequest a = open("a");
    const OrderRequest b = open("b");
    const OrderRequest c = open("c");
    for (const auto& r : {a, b, c}) om.on_order_update(update(r, OrderStatus::Canceled, 2), clock_ms());
    ASSERT_TRUE(ctx.place_order(request("b")));  // the id again, live now
    clock.advance(5000ms);
    om.on_order_update(update(c, OrderStatus::Filled, 3, 1.0), clock_ms());
    EXPECT_EQ(at("c").state, OrderState::Filled);

    clock.advance(10000ms);  // 15 s after the cancels
    const auto first = om.collect_stale(clock_ms());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].request.client_order_id, "a");
    EXPECT_NE(om.find("b"), nullptr);
    EXPECT_NE(om.find("c"), nullptr);

    clock.advance(4999ms);
    EXPECT_TRUE(om.collect_stale(clock_ms()).empty());
    clock.advance(1ms);  // 15 s after the fill
    const auto second = om.collect_stale(clock_ms());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].request.client_order_id, "c");
    EXPECT_EQ(at("b").state, OrderState::OnFly);
    expect_walks_agree();
}

// An order filled after its cancel is live again but still goes 15 s after the cancel; the
// walk of the live orders must not keep pointing at it.
TEST_F(OrderManagerTest, SweptLiveOrderLeavesTheLiveWalk) {
    const OrderRequest r = open("o1");
    om.on_order_update(update(r, OrderStatus::Canceled, 2), clock_ms());
    om.on_order_update(update(r, OrderStatus::PartiallyFilled, 3, 0.5), clock_ms());
    std::size_t walked = 0;
    for ([[maybe_unused]] const auto& entry : om.live()) ++walked;
    ASSERT_EQ(walked, 1u);
    clock.advance(15000ms);
    ASSERT_EQ(om.collect_stale(clock_ms()).size(), 1u);
    walked = 0;
    for ([[maybe_unused]] const auto& entry : om.live()) ++walked;
    EXPECT_EQ(walked, 0u);
}

// A busy maker's orders come and go. Once the table has reached its working size, new orders
// take the places of swept ones, and nothing of a swept order shows in its successor.
TEST_F(OrderManagerTest, NewOrdersReuseThePlacesOfSweptOnes) {
    // Ids as long as the real ones, beyond the small-string size.
    auto id = [](const char* prefix, int i) { return prefix + std::to_string(i) + "-x7Kq2Lm9Zt4Wn8Rb3Vd"; };
    api.admission().window_10s_limit = 1000;
    api.admission().window_1m_limit = 1000;
    const MonoMs t0 = clock_ms();
    std::set<const TrackedOrder*> places;
    for (int i = 0; i < 40; ++i) {
        const OrderRequest r = open(id("old", i), Side::Buy, 100.0 + i);
        if (i % 2 == 0) {
            ctx.cancel_order(r.client_order_id);
            om.on_order_update(update(r, OrderStatus::Canceled, 2), t0);
        } else {
            ASSERT_TRUE(ctx.modify_order(r.client_order_id, 90.0, std::nullopt));
            om.on_order_update(update(r, OrderStatus::Filled, 2, 1.0), t0);
        }
        places.insert(om.find(r.client_order_id));
    }
    const OrderRequest keep = open("keep");
    sent();
    std::size_t walked = 0;
    for ([[maybe_unused]] const auto& entry : om.live()) ++walked;
    EXPECT_EQ(walked, 41u);  // the closed ones are still in the walk until the sweep
    EXPECT_EQ(om.drop_stale(t0 + (kClosedRetentionMs - 1)), 0u);
    EXPECT_EQ(om.drop_stale(t0 + kClosedRetentionMs), 40u);
    EXPECT_EQ(om.size(), 1u);

    clock.advance(20000ms);
    const MonoMs t1 = clock_ms();
    for (int i = 0; i < 40; ++i) {
        const OrderRequest r = request(id("new", i), Side::Sell, 99.0 - i, 2.0, kEth);
        ASSERT_TRUE(ctx.place_order(r));
        const TrackedOrder* t = om.find(r.client_order_id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(places.count(t), 1u) << r.client_order_id;
        EXPECT_EQ(*t, (TrackedOrder{r, OrderState::OnFly, t1})) << r.client_order_id;
        EXPECT_EQ(om.find(id("old", i)), nullptr);
    }
    EXPECT_EQ(om.size(), 41u);

    // Each live order is walked once; the recycled ones go through their lives as usual.
    std::multiset<std::string> live;
    for (const auto& [coid, t] : om.live())
        if (t.live()) live.insert(coid);
    EXPECT_EQ(live.size(), 41u);
    EXPECT_EQ(live.count("keep"), 1u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(live.count(id("new", i)), 1u);
    EXPECT_EQ(om.expire_unacked(t1 + kUnackedTimeoutMs + 1).size(), 40u);
    EXPECT_EQ(om.size(), 1u);
    EXPECT_EQ(at("keep").request, keep);
}

// A maker's second of orders is far more than a few hundred: a whole sweep's worth of places
// is taken again by the next orders.
TEST_F(OrderManagerTest, ASweepOfThousandsIsReusedWhole) {
    constexpr int kOrders = 3000;
    auto id = [](const char* prefix, int i) { return prefix + std::to_string(i) + "-x7Kq2Lm9Zt4Wn8Rb3Vd"; };
    const MonoMs t0 = clock_ms();
    std::set<const TrackedOrder*> places;
    for (int i = 0; i < kOrders; ++i) {
        const OrderRequest r = request(id("old", i));
        places.insert(&om.track_order(r, t0));
        om.mark_rejected(r.client_order_id, t0);
    }
    ASSERT_EQ(om.drop_stale(t0 + kClosedRetentionMs), static_cast<std::size_t>(kOrders));
    const MonoMs t1 = t0 + kClosedRetentionMs;
    for (int i = 0; i < kOrders; ++i) {
        const OrderRequest r = request(id("n", i), Side::Sell, 50.0);  // shorter ids than before
        const TrackedOrder& t = om.track_order(r, t1);
        EXPECT_EQ(places.count(&t), 1u) << r.client_order_id;
        EXPECT_EQ(t, (TrackedOrder{r, OrderState::OnFly, t1}));
    }
    EXPECT_EQ(om.size(), static_cast<std::size_t>(kOrders));
}

// Closings are swept strictly by time however the queue of them has wrapped and grown, and
// an id closed once more is swept from its latest close only.
TEST_F(OrderManagerTest, SweepsFollowClosingTimesThroughQueueGrowth) {
    const MonoMs t0 = clock_ms();
    std::vector<std::pair<MonoMs, std::string>> expected;  // (close time, id), in closing order
    std::size_t swept_upto = 0;
    int next = 0;
    // Closes `n` orders at `at`, ids alternating short and long.
    auto close = [&](int n, MonoMs at) {
        for (int k = 0; k < n; ++k, ++next) {
            std::string coid = next % 2 ? "o" + std::to_string(next) : "long-order-id-" + std::to_string(next) + "-abcdefgh";
            om.track_order(request(coid), at);
            om.mark_rejected(coid, at);
            expected.emplace_back(at, std::move(coid));
        }
    };
    auto sweep = [&](MonoMs now) {
        std::vector<std::string> got;
        for (const auto& t : om.collect_stale(now)) got.push_back(t.request.client_order_id);
        std::vector<std::string> want;
        while (swept_upto < expected.size() && now - expected[swept_upto].first >= kClosedRetentionMs)
            want.push_back(expected[swept_upto++].second);
        EXPECT_EQ(got, want) << "at " << (now - t0);
    };
    // Waves of closings 2.5 s apart, swept as they come due, so the queue's head moves
    // on while later waves make it grow.
    const int waves[] = {10, 3, 25, 1, 40, 7, 90, 2, 60, 15, 5, 200, 1, 33};
    std::int64_t ms = 0;
    for (int n : waves) {
        close(n, t0 + ms);
        sweep(t0 + ms);
        ms += 2500;
    }
    // Placed and closed again: swept for its second close, not its first.
    const std::string again = expected[swept_upto].second;
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(swept_upto));
    om.track_order(request(again), t0 + ms);
    om.mark_rejected(again, t0 + ms);
    expected.emplace_back(t0 + ms, again);
    for (; ms <= 60000; ms += 500) sweep(t0 + ms);
    EXPECT_EQ(swept_upto, expected.size());
    EXPECT_EQ(om.size(), 0u);
}

TEST_F(OrderManagerTest, AdoptedOrderIsCanceledBySweep) {
    Order stray = update(request("stray", Side::Sell, 99.0, 2.0), OrderStatus::New, 1);
    stray.reduce_only = true;
    om.track_zombie(stray, clock_ms());
    const TrackedOrder& t = at("stray");
    EXPECT_EQ(t.state, OrderState::Open);
    EXPECT_EQ(t.request.side, Side::Sell);
    EXPECT_EQ(t.request.size, 2.0);
    EXPECT_TRUE(t.request.reduce_only);
    EXPECT_EQ(t.cancel_sent_ts_ms, clock_ms());
    EXPECT_EQ(t.exchange_order, stray);

    clock.advance(1000ms);
    EXPECT_TRUE(om.stale_cancels(clock_ms()).empty());
    clock.advance(1ms);
    EXPECT_EQ(ctx.resend_stale_cancels(clock_ms()), 1u);
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel stray"});
}

TEST_F(OrderManagerTest, FailedPlacementThatTurnsOutLiveIsCanceled) {
    // A lost connection is reported as a place error, yet the order may have reached the book.
    const OrderRequest r = request("o1");
    ASSERT_TRUE(ctx.place_order(r));
    om.mark_rejected("o1", clock_ms());
    sent();
    om.on_order_update(update(r, OrderStatus::New, 5), clock_ms());
    EXPECT_EQ(at("o1").state, OrderState::Open);
    EXPECT_FALSE(at("o1").closed_ts_ms);
    EXPECT_EQ(capture.count("order live after failed placement, canceling", log::Level::Warn), 1u);
    clock.advance(1001ms);
    EXPECT_EQ(ctx.resend_stale_cancels(clock_ms()), 1u);
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel o1"});
    expect_walks_agree();
}

// An order the table saw end, reported resting by the venue's open orders, is adopted again
// under its id: live, and canceled by the sweep like any adopted order.
TEST_F(OrderManagerTest, ClosedOrderAdoptedAgainIsLive) {
    const OrderRequest r = open("o1");
    om.on_order_update(update(r, OrderStatus::Canceled, 2), clock_ms());
    om.track_zombie(update(r, OrderStatus::New, 3), clock_ms());
    EXPECT_EQ(at("o1").state, OrderState::Open);
    expect_walks_agree();
    clock.advance(1001ms);
    EXPECT_EQ(ctx.resend_stale_cancels(clock_ms()), 1u);
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel o1"});
}

// Closed orders are looked up only where their ids may be: that guess is remade from time to
// time as orders close, and must never lose one still held, or an id placed again would be
// held twice.
TEST_F(OrderManagerTest, ClosedIdsStayKnownWhileManyOrdersClose) {
    std::vector<OrderRequest> closed;
    for (int i = 0; i < 3000; ++i) {
        const OrderRequest r = request("c" + std::to_string(i));
        om.track_order(r, clock_ms());
        om.on_order_update(update(r, i % 2 ? OrderStatus::Canceled : OrderStatus::Filled, 1, 1.0), clock_ms());
        closed.push_back(r);
        if (i % 100 == 0) {
            while (!om.keep_room()) {
            }
        }
    }
    for (const OrderRequest& r : closed) ASSERT_NE(om.find(r.client_order_id), nullptr) << r.client_order_id;
    ASSERT_TRUE(ctx.place_order(request("c7")));
    EXPECT_EQ(at("c7").state, OrderState::OnFly);
    ASSERT_TRUE(ctx.place_order(request("fresh")));
    EXPECT_EQ(om.size(), 3001u);
    expect_walks_agree();
}

// Fills on some venues name the venue's order id alone, often just after the order closed.
TEST_F(OrderManagerTest, OrdersAreFoundByTheVenuesId) {
    const OrderRequest live = open("live");
    const OrderRequest filled = open("filled");
    om.on_order_update(update(filled, OrderStatus::Filled, 2, 1.0), clock_ms());
    EXPECT_EQ(om.find_by_order_id("v-live"), &at("live"));
    EXPECT_EQ(om.find_by_order_id("v-filled"), &at("filled"));
    EXPECT_EQ(om.find_by_order_id("v-other"), nullptr);  // another client's order on the account
    EXPECT_EQ(om.find_by_order_id(""), nullptr);

    // Closed before the venue's id was known; a later fill names it.
    const OrderRequest quiet = open("quiet");
    Order canceled = update(quiet, OrderStatus::Canceled, 2);
    canceled.order_id.clear();
    om.on_order_update(canceled, clock_ms());
    EXPECT_EQ(om.find_by_order_id("v-quiet"), nullptr);
    om.note_order_id("quiet", "v-quiet");
    EXPECT_EQ(om.find_by_order_id("v-quiet"), &at("quiet"));

    // A failed placement the venue reports after all, in a state this table does not know.
    const OrderRequest failed = request("failed");
    ASSERT_TRUE(ctx.place_order(failed));
    om.mark_rejected("failed", clock_ms());
    om.on_order_update(update(failed, OrderStatus::other("held"), 3), clock_ms());
    EXPECT_EQ(at("failed").state, OrderState::Error);
    EXPECT_EQ(om.find_by_order_id("v-failed"), &at("failed"));

    // An id placed again is a new order: the venue's id for the old one names nothing now.
    ASSERT_TRUE(ctx.place_order(filled));
    EXPECT_EQ(om.find_by_order_id("v-filled"), nullptr);
    expect_walks_agree();

    // Swept orders are gone whichever id names them, requeued ones included.
    clock.advance(std::chrono::milliseconds(kClosedRetentionMs));
    (void)om.drop_stale(clock_ms());
    EXPECT_EQ(om.find_by_order_id("v-quiet"), nullptr);
    EXPECT_EQ(om.find("quiet"), nullptr);
    EXPECT_EQ(om.find_by_order_id("v-live"), &at("live"));
    expect_walks_agree();
    (void)live;
}

TEST_F(OrderManagerTest, StopCancelsEveryLiveOrderDespiteBackoff) {
    ASSERT_TRUE(ctx.place_order(request("onfly")));
    open("open");
    const OrderRequest done = open("done");
    om.on_order_update(update(done, OrderStatus::Filled, 2, 1.0), clock_ms());
    sent();
    refuse_cancels();
    EXPECT_EQ(ctx.cancel_live_orders_at_stop(), 2u);
    auto got = sent();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"Cancel onfly", "Cancel open"}));
}

TEST_F(OrderManagerTest, RejectionAndHourlyStats) {
    ASSERT_TRUE(ctx.place_order(request("o1")));
    open("o2");
    om.mark_rejected("o1", clock_ms());
    om.mark_rejected("o2", clock_ms());  // only OnFly orders fail
    EXPECT_EQ(at("o1").state, OrderState::Error);
    EXPECT_EQ(at("o2").state, OrderState::Open);
    EXPECT_EQ(om.live_orders(), (std::vector<CancelTarget>{{kBtc, "o2"}}));

    ctx.cancel_order("o2");
    om.log_hourly_stats();
    const auto line = capture.find("hourly order stats", log::Level::Info);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].field("placed"), "2");
    EXPECT_EQ(line[0].field("canceled"), "1");
    EXPECT_EQ(line[0].field("modified"), "0");
    EXPECT_EQ(om.placed + om.canceled + om.modified, 0u);
}

}  // namespace
}  // namespace corvanite::order_manager::order_manager_test
