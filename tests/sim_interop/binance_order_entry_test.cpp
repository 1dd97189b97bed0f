// The Binance order-entry connection, through the pool, against the simulator's trading API:
// signed frames (HMAC), a logged-on session (Ed25519), placements, amendments, cancels and
// the venue's refusals read back as the events the executor acts on.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/ws_api/binance/session.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/sim_interop/sim_process.hpp"

namespace corvanite::ws_api::binance {
namespace {

using namespace std::chrono_literals;
using corvanite::binance::SimProcess;
using primitives::ApiError;
using primitives::OrderStatus;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;

// The RFC 8032 TEST 1 key, which the simulator knows as "ed-key".
constexpr std::string_view kPem =
    "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n-----END PRIVATE KEY-----\n";

primitives::OrderRequest order(std::string cid, Symbol symbol, Side side, double size, double price,
                               TimeInForce tif = TimeInForce::PostOnly) {
    primitives::OrderRequest o;
    o.client_order_id = std::move(cid);
    o.symbol = std::move(symbol);
    o.time_in_force = tif;
    o.size = size;
    o.price = price;
    o.side = side;
    return o;
}

class OrderEntryAgainstSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        if (sim.port() == 0) GTEST_SKIP() << "simulator not available";
        ASSERT_TRUE(sim.route_ws());
        std::tie(tx, rx) = events::event_channel();
    }
    void TearDown() override { endpoints::reset(); }

    // The next event, waiting up to 3 s.
    events::ExecutorEvent next() {
        std::optional<events::ExecutorEvent> e;
        EXPECT_TRUE(pool_test::eventually([&] { return (e = rx.try_recv()).has_value(); }));
        return e ? std::move(*e) : events::ExecutorEvent{events::ev::Shutdown{}};
    }
    primitives::Order response() {
        auto e = next();
        auto* r = std::get_if<events::ev::OrderResponse>(&e);
        if (!r) {
            ADD_FAILURE() << "expected OrderResponse, got " << events::event_name(e);
            return {};
        }
        return *r->order;
    }
    ApiError place_error() {
        auto e = next();
        auto* r = std::get_if<events::ev::PlaceOrderError>(&e);
        if (!r) {
            ADD_FAILURE() << "expected PlaceOrderError, got " << events::event_name(e);
            return ApiError::parse("");
        }
        return r->error;
    }

    SimProcess sim;
    pool_test::Runtime rt;
    events::EventSender tx;
    events::EventReceiver rx;
};

TEST_F(OrderEntryAgainstSimulator, FuturesSignedFramesPlaceAmendCancelAndRefusals) {
    WsApiPool pool(rt.ex(), 1, tx, factory({binance_rest_test::hmac_credential(), std::nullopt, false, false, false}));
    pool.reap_finished();
    const Symbol btc{"btc", "usdt"};

    pool.place_order(order("p1", btc, Side::Buy, 0.01, 50000));
    auto placed = response();
    EXPECT_EQ(placed.client_order_id, "p1");
    EXPECT_EQ(placed.status, OrderStatus::New);
    EXPECT_EQ(placed.time_in_force, TimeInForce::PostOnly);

    pool.modify_order(order("p1", btc, Side::Buy, 0.02, 50000.5));
    auto amended = response();
    EXPECT_DOUBLE_EQ(amended.price, 50000.5);
    EXPECT_DOUBLE_EQ(amended.size, 0.02);

    pool.place_order(order("p2", btc, Side::Buy, 0.01, 90000));  // would take: refused as post-only
    EXPECT_EQ(place_error(), ApiError::post_only_rejected());
    pool.place_order(order("p3", btc, Side::Buy, 0.01, 50000.05, TimeInForce::Gtc));
    EXPECT_EQ(place_error().code(), -4014);
    pool.place_order(order("p4", btc, Side::Buy, 0.0005, 50000, TimeInForce::Gtc));
    EXPECT_EQ(place_error().code(), -1111);

    pool.cancel_order(btc, "p1");
    EXPECT_EQ(response().status, OrderStatus::Canceled);
    pool.cancel_order(btc, "p1");
    auto e = next();
    ASSERT_TRUE(std::holds_alternative<events::ev::CancelOrderError>(e)) << events::event_name(e);
    EXPECT_EQ(std::get<events::ev::CancelOrderError>(e).error, ApiError::order_not_found());
}

TEST_F(OrderEntryAgainstSimulator, FuturesLoggedOnSessionWithAnEd25519Key) {
    const auto credential = credential::binance_signer_from_secret("test", "ed-key", std::string(kPem));
    WsApiPool pool(rt.ex(), 1, tx,
                   factory({credential, credential::BinanceLogonKey{"ed-key", std::string(kPem)}, false, false, false}));
    pool.reap_finished();
    const Symbol btc{"btc", "usdt"};
    pool.place_order(order("e1", btc, Side::Sell, 0.01, 90000));
    EXPECT_EQ(response().status, OrderStatus::New);
    pool.cancel_order(btc, "e1");
    EXPECT_EQ(response().status, OrderStatus::Canceled);
}

TEST_F(OrderEntryAgainstSimulator, SpotBtcQuotedPairPostOnlyAndCancel) {
    {
        // The warm-up reads the spot exchange information first, which teaches the symbols.
        ASSERT_TRUE(sim.route_rest());
        boost::asio::io_context ctx;
        auto client = corvanite::binance::BinanceSpotClient::create(ctx.get_executor(), std::nullopt);
        ASSERT_TRUE(binance_rest_test::run(ctx, corvanite::binance::spot::get_exchange_info(client)).has_value());
    }
    WsApiPool pool(rt.ex(), 1, tx, factory({binance_rest_test::hmac_credential(), std::nullopt, false, false, true}));
    pool.reap_finished();
    const Symbol ethbtc{"eth", "btc"};
    pool.place_order(order("s1", ethbtc, Side::Sell, 1, 0.06));
    auto placed = response();
    EXPECT_EQ(placed.status, OrderStatus::New);
    EXPECT_EQ(placed.client_order_id, "s1");
    pool.place_order(order("s2", ethbtc, Side::Sell, 1, 0.01));  // would take: the venue's -2010
    EXPECT_EQ(place_error().code(), -2010);
    pool.cancel_order(ethbtc, "s1");
    auto cancelled = response();
    EXPECT_EQ(cancelled.status, OrderStatus::Canceled);
    EXPECT_EQ(cancelled.client_order_id, "s1");
}

}  // namespace
}  // namespace corvanite::ws_api::binance
