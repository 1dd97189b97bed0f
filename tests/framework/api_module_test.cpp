// The executor's adapter through its variant: admission in front of the order-entry pool,
// dispatch of queries and spot symbols, connection upkeep, and the query reply helpers.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/replies.hpp"
#include "exchange_lib/ws_api/scripted.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/scripted.hpp"
#include "executor/api_module/okx.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/ws_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::pool_test::api_module_test {
namespace {

using api_module::ApiModule;
using primitives::ApiError;
using primitives::Symbol;
using test_support::WsAction;
using test_support::WsServer;

std::string id_of(const std::string& frame) {
    const auto at = frame.find("\"id\":\"");
    const auto start = at + 6;
    return frame.substr(start, frame.find('"', start) - start);
}

std::string numbered(int i) {
    std::string s = std::to_string(i);
    s.insert(s.begin(), 'o');
    return s;
}

struct ModuleTest : ::testing::Test {
    Runtime rt;
    Events events;
    WsServer server;

    ApiModule make(bool spot = false, api_module::ApiSettings settings = {1, 60, 360}) {
        return ApiModule(api_module::scripted::Adapter(rt.ex(), settings, events.tx,
                                                       ws_api::scripted::factory({.url = server.url()}), spot));
    }
    static api_module::scripted::Adapter& adapter(ApiModule& m) {
        return m.adapter<api_module::scripted::Adapter>();
    }
};

// The module names no venue: each venue's adapter is reached through its own instantiation,
// and a move hands the one adapter over.
TEST_F(ModuleTest, AMovedModuleKeepsItsVenueAndRefusesAnotherVenuesAdapter) {
    auto m = make(true);
    ApiModule moved = std::move(m);
    EXPECT_EQ(moved.tag(), 12u);  // the test venue comes last
    EXPECT_TRUE(moved.holds<api_module::scripted::Adapter>());
    EXPECT_FALSE(moved.holds<api_module::okx::OkxAdapter>());
    EXPECT_THROW((void)moved.adapter<api_module::okx::OkxAdapter>(), std::bad_variant_access);
    const ApiModule& view = moved;
    EXPECT_TRUE(view.adapter<api_module::scripted::Adapter>().is_spot());
    EXPECT_TRUE(view.is_spot());
    EXPECT_TRUE(moved.submit_order(order("o1")));
    ASSERT_EQ(events.all().size(), 1u);
}

TEST_F(ModuleTest, BeforeTheFirstReapPlacementsAreAnsweredNoConnection) {
    log::Capture cap;
    auto m = make();
    EXPECT_TRUE(m.submit_order(order("o1")));
    const auto seen = events.all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, "PlaceOrderError");
    EXPECT_EQ(seen[0].client_order_id, "o1");
    EXPECT_EQ(seen[0].error, ApiError::network("no connection available"));
    EXPECT_EQ(cap.count("ws_api no connection for place order", log::Level::Warn), 1u);
    EXPECT_EQ(server.attempt_count(), 0u);
}

TEST_F(ModuleTest, AdmittedOrdersReachTheVenueAndAreCounted) {
    server.set_handler([](std::size_t, const test_support::WsMessage& msg) {
        return std::vector<WsAction>{WsAction::text(R"({"id":")" + id_of(msg.data) + R"(","ok":true})")};
    });
    auto m = make();
    m.reap_finished();
    ASSERT_TRUE(server.wait_for_connections(1));
    EXPECT_TRUE(m.submit_order(order("o1")));
    auto kept = order("o1");
    kept.price = 1.25;
    EXPECT_TRUE(m.submit_amend(kept));
    EXPECT_TRUE(m.submit_cancel(Symbol{"btc", "usdt"}, "o1"));
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    const auto texts = server.texts(0);
    EXPECT_NE(texts[0].find("\"op\":\"place\""), std::string::npos);
    EXPECT_NE(texts[1].find("\"op\":\"modify\",\"cid\":\"o1\",\"symbol\":\"btcusdt\",\"side\":\"Buy\",\"price\":1.25"),
              std::string::npos);
    EXPECT_NE(texts[2].find("\"op\":\"cancel\""), std::string::npos);
    EXPECT_EQ(m.admission().window_10s_count, 2u);  // the cancel is not counted
    EXPECT_EQ(m.admission().window_1m_count, 2u);
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(events.count("OrderResponse"), 3u);
}

TEST_F(ModuleTest, The61stPlacementOfAWindowIsRefusedUntilTheTenSecondReset) {
    auto m = make();
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(m.submit_order(order(numbered(i))));
    EXPECT_EQ(events.all().size(), 60u);  // no connection yet: each answered
    EXPECT_FALSE(m.submit_order(order("o60")));
    EXPECT_FALSE(m.submit_amend(order("o0")));
    EXPECT_EQ(events.all().size(), 60u);  // a refusal is silent
    EXPECT_TRUE(m.submit_cancel(Symbol{"btc", "usdt"}, "o0"));

    m.reset_window_10s();
    EXPECT_TRUE(m.submit_order(order("o60")));
    EXPECT_EQ(m.admission().window_1m_count, 61u);

    m.exhaust_rate_windows();
    m.reset_window_10s();
    EXPECT_FALSE(m.submit_order(order("o61")));
    m.reset_window_1m();
    EXPECT_TRUE(m.submit_order(order("o61")));
}

TEST_F(ModuleTest, BackOffHoldsPlainOrdersCancelsAndAccountQueries) {
    auto m = make();
    const auto until = utils::now_ms() + 60000;
    m.block_until(until);
    m.block_until(until - 30000);
    EXPECT_EQ(m.admission().blocked_until_ms, until);

    EXPECT_FALSE(m.submit_order(order("plain")));
    EXPECT_TRUE(m.submit_order(order("reduce", /*reduce_only=*/true)));
    EXPECT_FALSE(m.submit_amend(order("plain")));
    EXPECT_FALSE(m.submit_cancel(Symbol{"btc", "usdt"}, "plain"));
    EXPECT_EQ(m.admission().window_10s_count, 1u);

    m.refresh_account();
    m.refresh_open_orders();
    m.refresh_instruments();
    m.refresh_fee_rates();
    const auto& calls = *adapter(m).calls;
    EXPECT_EQ(calls.refresh_account, 0);
    EXPECT_EQ(calls.refresh_open_orders, 0);
    EXPECT_EQ(calls.refresh_instruments, 1);
    EXPECT_EQ(calls.refresh_fee_rates, 1);
}

TEST_F(ModuleTest, QueriesAndSymbolsReachTheAdapter) {
    auto spot = make(/*spot=*/true);
    EXPECT_TRUE(spot.is_spot());
    spot.set_symbols({Symbol{"btc", "usdt"}, Symbol{"eth", "usdt"}});
    EXPECT_EQ(adapter(spot).symbols->snapshot().size(), 2u);
    spot.set_symbols({});
    EXPECT_TRUE(adapter(spot).symbols->snapshot().empty());

    auto perp = make(/*spot=*/false);
    EXPECT_FALSE(perp.is_spot());
    perp.set_symbols({Symbol{"btc", "usdt"}});
    EXPECT_TRUE(adapter(perp).symbols->snapshot().empty());

    const auto range = api_module::previous_minute(1714564860004);
    perp.refresh_account();
    perp.refresh_funding_fees(range.start_ms, range.end_ms);
    EXPECT_EQ(adapter(perp).calls->refresh_account, 1);
    ASSERT_EQ(adapter(perp).calls->funding_ranges.size(), 1u);
    EXPECT_EQ(adapter(perp).calls->funding_ranges[0], (api_module::MsRange{1714564800000, 1714564859999}));
}

TEST_F(ModuleTest, DisconnectRestartsItsConnectionUnlessTheSlotWasRefilled) {
    runtime::TestClock clock;
    auto m = make();
    m.reap_finished();
    ASSERT_TRUE(server.wait_for_connections(1));
    server.close(0);
    ASSERT_TRUE(events.wait_for(1));
    const auto ended = events.all()[0];
    ASSERT_EQ(ended.kind, "WsApiDisconnected");

    m.restart_connection(ended.conn_idx, ended.generation);
    clock.advance(1s);  // a connection that lived under 10 s is reopened a second later
    ASSERT_TRUE(server.wait_for_connections(2));
    const auto fresh = adapter(m).pool.slot_generation(0);
    ASSERT_NE(fresh, ended.generation);

    // The same event delivered again (or after a reap refilled the slot) is stale.
    m.restart_connection(ended.conn_idx, ended.generation);
    m.reap_finished();
    EXPECT_EQ(adapter(m).pool.slot_generation(0), fresh);
    test_support::quiet_for();
    EXPECT_EQ(server.attempt_count(), 2u);
    EXPECT_EQ(server.open_count(), 1u);
}

TEST(QueryReplies, EachSendsOneSnapshotOrOneNamedError) {
    auto [tx, rx] = events::event_channel();
    api_module::reply_open_orders(tx, std::vector<primitives::OpenOrder>{});
    api_module::reply_open_orders(tx, tl::unexpected(ApiError::timeout()));
    api_module::reply_contracts(tx, events::InstrumentMap{});
    api_module::reply_contracts(tx, tl::unexpected(ApiError::network("down")));
    api_module::reply_instrument_info(tx, tl::unexpected(ApiError::parse("missing symbol")));

    auto e = rx.try_recv();
    ASSERT_TRUE(e && std::holds_alternative<events::ev::OpenOrdersSnapshot>(*e));
    EXPECT_TRUE(std::get<events::ev::OpenOrdersSnapshot>(*e).orders.empty());
    const std::vector<std::pair<std::string_view, ApiError>> errors = {
        {"get_open_orders", ApiError::timeout()},
        {"get_contracts", ApiError::network("down")},
        {"get_instrument_info", ApiError::parse("missing symbol")},
    };
    std::size_t next = 0;
    while (auto ev = rx.try_recv()) {
        if (std::holds_alternative<events::ev::InstrumentInfoSnapshot>(*ev)) continue;
        ASSERT_TRUE(std::holds_alternative<events::ev::RestQueryError>(*ev));
        ASSERT_LT(next, errors.size());
        EXPECT_EQ(std::get<events::ev::RestQueryError>(*ev).operation, errors[next].first);
        EXPECT_EQ(std::get<events::ev::RestQueryError>(*ev).error, errors[next].second);
        ++next;
    }
    EXPECT_EQ(next, errors.size());

    // The executor is gone: the reply is dropped quietly.
    rx = events::EventReceiver();
    api_module::reply_open_orders(tx, std::vector<primitives::OpenOrder>{});
}

// A REST venue's order reply: the order with the info source of its request, or the error
// event of the request's kind with the venue's error unchanged.
TEST(OrderReplies, ReplyBecomesOrderResponseOrTheErrorEventOfItsKind) {
    using primitives::InfoSource;
    using ws_api::RequestType;
    primitives::OpenOrder open;
    open.symbol = Symbol{"eth", "btc"};
    open.order_id = "28";
    open.client_order_id = "x-1";
    open.side = primitives::Side::Sell;
    open.size = 0.5;
    open.price = 0.0531;
    open.time_in_force = primitives::TimeInForce::PostOnly;
    open.create_ts_ms = 1714564860000;

    const std::vector<std::pair<RequestType, InfoSource>> accepted = {
        {RequestType::Place, InfoSource::NewOrderApi},
        {RequestType::Cancel, InfoSource::CancelOrderApi},
        {RequestType::Modify, InfoSource::ModifyOrderApi},
    };
    for (const auto& [type, source] : accepted) {
        SCOPED_TRACE(ws_api::request_type_name(type));
        auto e = ws_api::order_reply_event(type, "x-1", open);
        ASSERT_TRUE(std::holds_alternative<events::ev::OrderResponse>(e));
        const auto& order = *std::get<events::ev::OrderResponse>(e).order;
        EXPECT_EQ(order, primitives::Order::from_open_order(open, source));
        EXPECT_EQ(order.info_source, source);
    }

    const std::vector<std::pair<RequestType, std::string>> refused = {
        {RequestType::Place, "PlaceOrderError"},
        {RequestType::Cancel, "CancelOrderError"},
        {RequestType::Modify, "ModifyOrderError"},
    };
    Events seen;
    for (const auto& [type, kind] : refused) {
        seen.tx.send(ws_api::order_reply_event(type, "x-2", tl::unexpected(ApiError::order_not_found())));
    }
    const auto all = seen.all();
    ASSERT_EQ(all.size(), 3u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].kind, refused[i].second);
        EXPECT_EQ(all[i].client_order_id, "x-2");
        EXPECT_EQ(all[i].error, ApiError::order_not_found());
    }
}

}  // namespace
}  // namespace corvanite::pool_test::api_module_test
