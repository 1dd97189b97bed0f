// The Binance user-data streams, run by their real loops, against the simulator while the
// order-entry pool trades: fills reach the executor's channel from the stream, also after
// the venue dropped the stream and the loop opened it again.
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/ws_api/binance/session.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "exchange_lib/ws_stream/user_data_stream/binance.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/sim_interop/sim_process.hpp"

namespace corvanite::user_data_stream::binance {
namespace {

using namespace std::chrono_literals;
using corvanite::binance::Auth;
using corvanite::binance::BinanceFuturesClient;
using corvanite::binance::BinanceSpotClient;
using corvanite::binance::SimProcess;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;
namespace ev = events::ev;

class UserStreamAgainstSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        if (sim.port() == 0) GTEST_SKIP() << "simulator not available";
        ASSERT_TRUE(sim.route_rest());
        ASSERT_TRUE(sim.route_ws());
        // Clients read their host when built: after the routing above.
        rest = BinanceFuturesClient::create(ctx.get_executor(), binance_rest_test::hmac_credential());
        std::tie(tx, rx) = events::event_channel();
    }
    void TearDown() override { endpoints::reset(); }

    // A control or read request to the simulator's /_sim/ surface.
    boost::json::value control(const std::string& method, const std::string& op,
                               corvanite::binance::Params params = {}) {
        auto r = binance_rest_test::run(ctx, corvanite::binance::request_json(*rest, method, "/_sim/" + op,
                                                                              std::move(params), Auth::Unsigned));
        EXPECT_TRUE(r.has_value()) << (r ? std::string() : primitives::debug_text(r.error()));
        return r ? *r : boost::json::value();
    }
    // Open user-stream connections of a market at the venue.
    int user_streams(const std::string& market) {
        int n = 0;
        const auto conns = control("GET", "connections");
        if (!conns.is_array()) return -1;
        for (const auto& c : conns.as_array())
            n += c.at("kind").as_string() == "user_stream" && c.at("market").as_string() == market;
        return n;
    }
    bool wait_user_stream(const std::string& market) {
        return pool_test::eventually([&] { return user_streams(market) == 1; });
    }
    // Drains the channel until `want` holds for the events seen so far.
    template <class Pred>
    bool wait_events(Pred want) {
        return pool_test::eventually(
            [&] {
                while (auto e = rx.try_recv()) seen.push_back(std::move(*e));
                return want(seen);
            },
            5000ms);
    }
    static int positions_of(const std::vector<events::ExecutorEvent>& all, const Symbol& s, double size) {
        int n = 0;
        for (const auto& e : all)
            if (const auto* p = std::get_if<ev::PositionUpdate>(&e))
                n += p->symbol == s && std::abs(p->position.size - size) < 1e-12;
        return n;
    }
    double ask_of(const Symbol& s, bool spot) {
        if (spot) {
            auto client = BinanceSpotClient::create(ctx.get_executor(), std::nullopt);
            return binance_rest_test::run(ctx, corvanite::binance::spot::get_book_ticker(client)).value().at(s).ask;
        }
        return binance_rest_test::run(ctx, corvanite::binance::futures::get_book_ticker(*rest)).value().at(s).ask;
    }
    static primitives::OrderRequest ioc(std::string cid, Symbol s, Side side, double size, double price) {
        return primitives::OrderRequest{std::move(cid), std::move(s), TimeInForce::Ioc, size, price, side, false};
    }

    SimProcess sim;
    boost::asio::io_context ctx;
    std::optional<BinanceFuturesClient> rest;
    pool_test::Runtime rt;
    events::EventSender tx;
    events::EventReceiver rx;
    std::vector<events::ExecutorEvent> seen;
};

TEST_F(UserStreamAgainstSimulator, FuturesFillsArriveAlsoAfterTheVenueDropsTheStream) {
    const Symbol btc{"btc", "usdt"};
    auto stream = runtime::TaskHandle(spawn(
        rt.ex(), BinanceUserStream(BinanceUserStreamMode::LiveFutures,
                                   ListenKeyClient{BinanceFuturesClient::create(rt.ex(), binance_rest_test::hmac_credential())},
                                   tx, false)));
    ws_api::WsApiPool pool(rt.ex(), 1, tx,
                           ws_api::binance::factory({binance_rest_test::hmac_credential(), std::nullopt, false, false, false}));
    pool.reap_finished();
    ASSERT_TRUE(wait_user_stream("futures"));

    const double buy_at = std::ceil(ask_of(btc, false) * 1.01 * 10) / 10;
    pool.place_order(ioc("t1", btc, Side::Buy, 0.01, buy_at));
    EXPECT_TRUE(wait_events([&](const auto& all) { return positions_of(all, btc, 0.01) == 1; }));

    // The venue drops the stream; the loop opens it again and the next fill still arrives.
    EXPECT_EQ(control("POST", "drop", {{"what", "user_stream"}}).at("dropped").as_int64(), 1);
    ASSERT_TRUE(pool_test::eventually([&] { return user_streams("futures") == 0; }));
    ASSERT_TRUE(wait_user_stream("futures"));
    pool.place_order(ioc("t2", btc, Side::Sell, 0.01, std::floor(buy_at * 0.9 * 10) / 10));
    EXPECT_TRUE(wait_events([&](const auto& all) { return positions_of(all, btc, 0) == 1; }));
    EXPECT_EQ(control("GET", "ledger", {{"market", "futures"}}).at("positions").at("BTCUSDT").as_string(), "0.000");
    stream.abort();
}

TEST_F(UserStreamAgainstSimulator, SpotFillOfABtcQuotedPairBecomesOrderFillAndPosition) {
    const Symbol ethbtc{"eth", "btc"};
    {
        auto client = BinanceSpotClient::create(ctx.get_executor(), std::nullopt);
        ASSERT_TRUE(binance_rest_test::run(ctx, corvanite::binance::spot::get_exchange_info(client)).has_value());
    }
    auto symbols = api_module::make_shared_symbols();
    symbols->replace({ethbtc});
    auto stream = runtime::TaskHandle(
        spawn(rt.ex(), BinanceSpotUserStream(binance_rest_test::hmac_credential(), tx, symbols, false)));
    ws_api::WsApiPool pool(rt.ex(), 1, tx,
                           ws_api::binance::factory({binance_rest_test::hmac_credential(), std::nullopt, false, false, true}));
    pool.reap_finished();
    ASSERT_TRUE(wait_user_stream("spot"));

    pool.place_order(ioc("s1", ethbtc, Side::Buy, 1, std::ceil(ask_of(ethbtc, true) * 1.01 * 1e5) / 1e5));
    EXPECT_TRUE(wait_events([&](const auto& all) {
        bool fill = false;
        for (const auto& e : all)
            if (const auto* f = std::get_if<ev::OrderFill>(&e)) fill = f->order->last_executed_size == 1;
        return fill && positions_of(all, ethbtc, 20.999) == 1;
    }));
    stream.abort();
}

}  // namespace
}  // namespace corvanite::user_data_stream::binance
