#include "exchange_lib/events/executor_event.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace corvanite::events {
namespace {

using primitives::debug_text;

// A whole hour in Unix microseconds (2024-06-01T00:00:00Z).
constexpr std::int64_t kHourUs = 1'717'200'000'000'000;
static_assert(kHourUs % 3'600'000'000 == 0);
constexpr std::int64_t kMs = 1000;
constexpr std::int64_t kS = 1'000'000;

struct TickCase {
    std::int64_t offset_us;
    TickLevel level;
};

TEST(TickLevel, CoarsestGridThatDividesTheInstant) {
    const TickCase cases[] = {
        {0, TickLevel::Hour},
        {1 * kMs, TickLevel::Ms10},
        {10 * kMs, TickLevel::Ms10},  // every millisecond that is not a multiple of 100 ms
        {99 * kMs, TickLevel::Ms10},
        {100 * kMs, TickLevel::Ms100},
        {900 * kMs, TickLevel::Ms100},
        {999 * kMs, TickLevel::Ms10},
        {1 * kS, TickLevel::Second},
        {1500 * kMs, TickLevel::Ms100},
        {4 * kS, TickLevel::Second},
        {5 * kS, TickLevel::Seconds5},
        {15 * kS, TickLevel::Seconds5},
        {10 * kS, TickLevel::Seconds10},
        {20 * kS, TickLevel::Seconds10},
        {30 * kS, TickLevel::Seconds30},
        {90 * kS, TickLevel::Seconds30},
        {60 * kS, TickLevel::Minute},
        {120 * kS, TickLevel::Minute},
        {300 * kS, TickLevel::Minutes5},
        {900 * kS, TickLevel::Minutes5},
        {600 * kS, TickLevel::Minutes10},
        {1200 * kS, TickLevel::Minutes10},
        {1800 * kS, TickLevel::Minutes30},
        {5400 * kS, TickLevel::Minutes30},
        {3600 * kS, TickLevel::Hour},
        {3600 * kS + 100 * kMs, TickLevel::Ms100},
        {3600 * kS - 1 * kMs, TickLevel::Ms10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tick_level_at_us(kHourUs + c.offset_us), c.level)
            << "offset " << c.offset_us << " us: got " << tick_level_name(tick_level_at_us(kHourUs + c.offset_us));
    }
    EXPECT_EQ(tick_level_at_us(0), TickLevel::Hour);
}

TEST(TickLevel, HourDoesTheWorkOfEveryLevel) {
    for (int n = 0; n <= 10; ++n) {
        EXPECT_TRUE(at_least(TickLevel::Hour, static_cast<TickLevel>(n)));
        EXPECT_EQ(at_least(TickLevel::Ms10, static_cast<TickLevel>(n)), n == 0);
    }
    EXPECT_TRUE(at_least(TickLevel::Minute, TickLevel::Seconds30));
    EXPECT_FALSE(at_least(TickLevel::Seconds30, TickLevel::Minute));
    EXPECT_EQ(tick_level_name(TickLevel::Minutes30), "Minutes30");
}

// Every variant, built by its tag, carries the name of that tag.
template <std::size_t... I>
void expect_names(std::index_sequence<I...>) {
    constexpr std::string_view names[] = {
        "TimeTick",           "LatencySample",      "Shutdown",           "MarketData",
        "OrderResponse",      "PlaceOrderError",    "CancelOrderError",   "ModifyOrderError",
        "WsApiDisconnected",  "RestQueryError",     "BalanceUpdate",      "PositionUpdate",
        "OrderUpdate",        "OrderFill",          "BalanceSnapshot",    "MarginBalanceSnapshot",
        "PositionSnapshot",   "OpenOrdersSnapshot", "InstrumentInfoSnapshot", "FundingFeeSnapshot",
        "MarginInfoSnapshot", "FeeRateSnapshot",    "TotalEquityUpdate",  "NewTicket",
        "CancelTicket",       "TicketSnapshot",     "TicketReceiverUnhealthy", "Signal",
        "PauseStateSnapshot", "RpcRequest",         "PrivateStreamConnected", "FillReadBackDone",
        "OrderLookedUp",
    };
    (
        [&] {
            using T = std::variant_alternative_t<I, ExecutorEvent>;
            ExecutorEvent e = [] {
                if constexpr (std::is_default_constructible_v<T>) {
                    return ExecutorEvent(std::in_place_index<I>);
                } else {  // the error events carry an ApiError, which has no empty state
                    return ExecutorEvent(std::in_place_index<I>, T{{}, ApiError::timeout()});
                }
            }();
            EXPECT_EQ(event_name(e), names[I]) << "tag " << I;
            // Every variant has a text form that starts with its name.
            EXPECT_EQ(debug_text(e).rfind(names[I], 0), 0u) << debug_text(e);
        }(),
        ...);
}

TEST(ExecutorEvent, VariantsInTagOrder) { expect_names(std::make_index_sequence<kExecutorEventCount>{}); }

TEST(ExecutorEvent, TextForms) {
    const Symbol btc{"btc", "usdt"};
    const std::string sym = R"(Symbol { base: Asset("btc"), quote: Asset("usdt") })";

    struct Case {
        ExecutorEvent event;
        std::string text;
    };
    std::vector<Case> cases;
    cases.push_back({ev::Shutdown{}, "Shutdown"});
    cases.push_back({ev::TimeTick{TickLevel::Ms100}, "TimeTick(Ms100)"});
    cases.push_back({ev::LatencySample{1717200000123}, "LatencySample(1717200000123)"});
    cases.push_back({ev::TotalEquityUpdate{1.5}, "TotalEquityUpdate(1.5)"});
    cases.push_back({ev::WsApiDisconnected{3, 7}, "WsApiDisconnected { conn_idx: 3, generation: 7 }"});
    cases.push_back({ev::PauseStateSnapshot{true}, "PauseStateSnapshot { paused: true }"});
    cases.push_back({ev::TicketReceiverUnhealthy{42}, "TicketReceiverUnhealthy { spawn_ts_ms: 42 }"});
    cases.push_back({ev::CancelTicket{"tkt_1", btc}, "CancelTicket { ticket_id: \"tkt_1\", symbol: " + sym + " }"});
    cases.push_back({ev::PlaceOrderError{"c1", ApiError::rate_limited(5000)},
                     "PlaceOrderError { client_order_id: \"c1\", error: RateLimited { retry_after_ms: Some(5000) } }"});
    cases.push_back({ev::RestQueryError{"get_positions", ApiError::timeout()},
                     "RestQueryError { operation: \"get_positions\", error: Timeout }"});
    cases.push_back({ev::PositionUpdate{btc, {0.5, 100.0, 7}},
                     "PositionUpdate { symbol: " + sym +
                         ", position: Position { size: 0.5, entry_price: 100.0, update_ts_ms: 7 } }"});
    cases.push_back({ev::BalanceSnapshot{{{Asset("usdt"), {10.0, 1}}}},
                     "BalanceSnapshot({Asset(\"usdt\"): Balance { amount: 10.0, update_ts_ms: 1 }})"});
    cases.push_back({ev::FeeRateSnapshot{{0.0004, 0.0002}}, "FeeRateSnapshot(FeeRate { taker: 0.0004, maker: 0.0002 })"});
    cases.push_back({ev::OrderFill{nullptr}, "OrderFill(None)"});

    auto [reply_tx, reply_rx] = runtime::oneshot<RpcReply>();
    boost::json::object params;
    params["symbol"] = "btc-usdt";
    params["target_position"] = 1.0;
    cases.push_back({ev::RpcRequest{rpc::TicketPlace{make_json(params), std::move(reply_tx)}},
                     R"(RpcRequest(RpcRequest::TicketPlace({"symbol":"btc-usdt","target_position":1.0})))"});
    auto [nav_tx, nav_rx] = runtime::oneshot<RpcReply>();
    cases.push_back({ev::RpcRequest{rpc::Nav{std::move(nav_tx)}}, "RpcRequest(RpcRequest::Nav)"});

    for (const auto& c : cases) EXPECT_EQ(debug_text(c.event), c.text);

    auto order = std::make_unique<primitives::Order>();
    order->client_order_id = "abc";
    const std::string fill = debug_text(ExecutorEvent(ev::OrderFill{std::move(order)}));
    EXPECT_EQ(fill.rfind("OrderFill(Order { ", 0), 0u) << fill;
    EXPECT_NE(fill.find("client_order_id: \"abc\""), std::string::npos) << fill;
}

TEST(ExecutorEvent, SignalTextNamesEveryFieldInOrder) {
    Signal s;
    s.source = "pod-a";
    s.symbol = Symbol{"btc", "usdt"};
    s.exchange = "binance";
    s.event_ts_ns = 5;
    s.y_pred = 0.25;
    s.metadata.spread = 0.5;
    const std::string text = debug_text(ExecutorEvent(ev::Signal{s}));
    EXPECT_EQ(text.rfind("Signal(Signal { source: \"pod-a\", symbol: Symbol { base: Asset(\"btc\"), quote: "
                         "Asset(\"usdt\") }, exchange: \"binance\", event_ts_ns: 5, local_ts_ns: 0, mid_price: 0.0, "
                         "y_pred: 0.25, ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("metadata: SignalMetadata { price: 0.0, spread: 0.5, l1_cnt: 0.0, "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 35), "meta_trade_volume_per_min: 0.0 } })");
}

TEST(RpcRequest, RepliesTravelAndTheTextHidesTheChannel) {
    auto [tx, rx] = runtime::oneshot<RpcReply>();
    RpcRequest req = rpc::Shutdown{std::move(tx)};
    EXPECT_EQ(debug_text(req), "RpcRequest::Shutdown");
    EXPECT_EQ(rpc_request_name(req), "Shutdown");
    EXPECT_TRUE(reply_ok(rpc_reply(req), boost::json::object{{"ok", true}}));
    auto got = rx.recv();
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(***got, boost::json::value(boost::json::object{{"ok", true}}));

    auto [tx2, rx2] = runtime::oneshot<RpcReply>();
    RpcRequest cancel = rpc::TicketCancelAll{std::move(tx2)};
    EXPECT_TRUE(reply_error(rpc_reply(cancel), "nope"));
    auto err = rx2.recv();
    ASSERT_TRUE(err && !err->has_value());
    EXPECT_EQ(err->error(), "nope");

    // A request that is dropped unanswered closes its reply channel.
    auto [tx3, rx3] = runtime::oneshot<RpcReply>();
    { RpcRequest dropped = rpc::Nav{std::move(tx3)}; }
    EXPECT_FALSE(rx3.recv().has_value());
}

TEST(TimerEvent, BecomesTheThreadEvents) {
    const ExecutorEvent clock = to_executor_event(TimerEvent::clock(1234));
    ASSERT_TRUE(std::holds_alternative<ev::LatencySample>(clock));
    EXPECT_EQ(std::get<ev::LatencySample>(clock).ts_ms, 1234);

    const ExecutorEvent tick = to_executor_event(TimerEvent::tick(TickLevel::Minute));
    ASSERT_TRUE(std::holds_alternative<ev::TimeTick>(tick));
    EXPECT_EQ(std::get<ev::TimeTick>(tick).level, TickLevel::Minute);

    EXPECT_TRUE(std::holds_alternative<ev::Shutdown>(to_executor_event(TimerEvent::interrupt())));
}

TEST(RiskAction, MostSevereWinsAndTheFirstOfEqualsIsKept) {
    struct Case {
        std::vector<RiskAction> found;
        RiskAction expected;
    };
    const Case cases[] = {
        {{}, RiskAction::none()},
        {{RiskAction::none(), RiskAction::none()}, RiskAction::none()},
        {{RiskAction::alert("a"), RiskAction::restart("r")}, RiskAction::restart("r")},
        {{RiskAction::restart("r"), RiskAction::alert("a")}, RiskAction::restart("r")},
        {{RiskAction::alert("first"), RiskAction::alert("second")}, RiskAction::alert("first")},
        {{RiskAction::pause("p"), RiskAction::none(), RiskAction::alert("a")}, RiskAction::pause("p")},
        {{RiskAction::emergency("e1"), RiskAction::restart("r"), RiskAction::emergency("e2")},
         RiskAction::emergency("e1")},
        {{RiskAction::none(), RiskAction::alert("a")}, RiskAction::alert("a")},
    };
    for (const auto& c : cases) {
        RiskAction merged;
        for (const auto& a : c.found) merged.merge(a);
        EXPECT_EQ(merged, c.expected) << debug_text(merged);
    }
    EXPECT_EQ(debug_text(RiskAction::pause("x")), "Pause(\"x\")");
    EXPECT_EQ(debug_text(RiskAction::none()), "None");
}

TEST(ExitReason, Names) {
    EXPECT_EQ(exit_reason_name(ExitReason::Shutdown), "Shutdown");
    EXPECT_EQ(exit_reason_name(ExitReason::Restart), "Restart");
    EXPECT_EQ(exit_reason_name(ExitReason::Emergency), "Emergency");
}

}  // namespace
}  // namespace corvanite::events
