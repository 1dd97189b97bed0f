// Bitget REST reads, the account-mode rule and checks, and open-order paging against the
// loopback HTTP server.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/bitget/endpoints.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "tests/bitget/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::bitget {
namespace {

using namespace bitget_test;
using primitives::ApiError;
using test_support::HttpResponse;
using test_support::HttpServer;

// Joins in place: g++ 12 warns falsely (-Wrestrict) on some chains of operator+.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

std::string ok(std::string_view data) {
    std::string s = R"({"code":"00000","msg":"success","requestTime":1700000000000,"data":)";
    s.append(data);
    s.push_back('}');
    return s;
}

// `n` classic futures open orders as a page's entrustedList, ids from `first` down.
std::string classic_orders(int n, int first, std::string_view end_id) {
    std::string list;
    for (int i = 0; i < n; ++i) {
        if (i) list.push_back(',');
        const std::string id = std::to_string(first - i);
        list += cat({R"({"symbol":"BTCUSDT","size":"1","orderId":")", id, R"(","clientOid":"c)", id,
                     R"(","price":"100","status":"live","side":"buy","force":"gtc","cTime":"1","uTime":"1"})"});
    }
    return ok(cat({R"({"entrustedList":[)", list, R"(],"endId":")", end_id, R"("})"}));
}

class BitgetEndpointsTest : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    void TearDown() override { api::host_backoff::clear(); }

    template <class T>
    T run(boost::asio::awaitable<T> op) {
        return runtime::block_on(io.ex(), std::move(op));
    }
    BitgetClient futures(BitgetAccountMode mode = BitgetAccountMode::Classic) {
        return client_at(io.ex(), server.url(), mode);
    }
    BitgetSpotClient spot(BitgetAccountMode mode = BitgetAccountMode::Classic) {
        return spot_client_at(io.ex(), server.url(), mode);
    }
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.target);
        return out;
    }

    HttpServer server;
    test_support::IoThreads io;
};

TEST_F(BitgetEndpointsTest, AccountModeRule) {
    struct Case {
        std::string mode;
        BitgetAccountMode expected;
    };
    for (const Case& c : std::vector<Case>{{"unified", BitgetAccountMode::Uta},
                                           {"hybrid", BitgetAccountMode::Uta},
                                           {"upgrading", BitgetAccountMode::Uta},
                                           {"switching", BitgetAccountMode::Uta},
                                           {"Unified", BitgetAccountMode::Classic},
                                           {"classic", BitgetAccountMode::Classic},
                                           {"", BitgetAccountMode::Classic}}) {
        EXPECT_EQ(account_mode_from_settings({c.mode, "", ""}), c.expected) << c.mode;
    }
    server.route("GET", "/api/v3/account/settings",
                 HttpResponse::json(200, ok(R"({"assetMode":"union","holdMode":"one_way_mode","accountMode":"unified"})")));
    auto s = run(client::get_account_settings(futures()));
    ASSERT_TRUE(s);
    EXPECT_EQ(account_mode_from_settings(*s), BitgetAccountMode::Uta);
    EXPECT_TRUE(server.last_request().headers.has("ACCESS-SIGN"));
    // A probe that cannot be answered is an error, never a mode.
    server.route("GET", "/api/v3/account/settings", HttpResponse::json(429, "{}"));
    auto limited = run(client::get_account_settings(futures()));
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().kind(), ApiError::RateLimited);
}

TEST(BitgetAccountMode, OnlyAnAnsweredProbeDecides) {
    using Probe = ApiResult<BitgetAccountSettings>;
    EXPECT_EQ(account_mode_from_probe(Probe(BitgetAccountSettings{"switching", "", ""})), BitgetAccountMode::Uta);
    EXPECT_EQ(account_mode_from_probe(Probe(BitgetAccountSettings{"Unified", "", ""})), BitgetAccountMode::Classic);
    for (const ApiError& e : {ApiError::timeout(), ApiError::network("connection error: refused"),
                              ApiError::rate_limited(), ApiError::parse("account/settings: missing accountMode"),
                              ApiError::api(50000, "bitget 50000: busy")}) {
        auto r = account_mode_from_probe(Probe(tl::unexpected(e)));
        ASSERT_FALSE(r) << e.message();
        EXPECT_EQ(r.error(), e);
    }
    auto lacking = account_mode_from_probe(Probe(tl::unexpected(ApiError::api(40014, "bitget 40014: no"))));
    ASSERT_FALSE(lacking);
    EXPECT_EQ(lacking.error().msg(), kUtaManageMissing);
}

// What the settings probe really gets back decides the mode for both kinds of account: the
// documented answer, the same answer without accountMode, and the unified endpoint refusing a
// classic account for its mode.
TEST_F(BitgetEndpointsTest, EveryAnsweredProbeDecidesAMode) {
    struct Case {
        const char* name;
        HttpResponse answer;
        BitgetAccountMode mode;
    };
    const std::vector<Case> cases{
        {"documented answer", HttpResponse::json(200, fixture("http_account_settings.json")), BitgetAccountMode::Uta},
        {"answer without accountMode", HttpResponse::json(200, fixture("http_account_settings_unstated.json")),
         BitgetAccountMode::Uta},
        {"classic account refused with 40085",
         HttpResponse::json(400, R"({"code":"40085","msg":"You are in Classic Account mode, please use the classic endpoints","requestTime":1})"),
         BitgetAccountMode::Classic},
        {"classic account refused with 40084",
         HttpResponse::json(400, R"({"code":"40084","msg":"You are in Classic Account mode","requestTime":1})"),
         BitgetAccountMode::Classic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", "/api/v3/account/settings", c.answer);
        auto mode = account_mode_from_probe(run(client::get_account_settings(futures())));
        ASSERT_TRUE(mode) << mode.error().message();
        EXPECT_EQ(*mode, c.mode);
    }
    // The documented answer's hold mode still reads.
    server.route("GET", "/api/v3/account/settings", HttpResponse::json(200, fixture("http_account_settings_unstated.json")));
    auto settings = run(client::get_account_settings(futures()));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->hold_mode, "one_way_mode");
}

TEST_F(BitgetEndpointsTest, PositionAndAssetModeChecks) {
    const std::string account_path = "/api/v2/mix/account/account";
    // Classic, USDT-FUTURES in hedge mode: named, and USDC-FUTURES never asked.
    server.enqueue("GET", account_path, HttpResponse::json(200, ok(R"({"posMode":"hedge_mode","assetMode":"single"})")));
    auto hedge = run(client::check_position_mode(futures()));
    ASSERT_FALSE(hedge);
    EXPECT_EQ(hedge.error().kind(), ApiError::Api);
    EXPECT_EQ(hedge.error().code(), 0);
    EXPECT_EQ(hedge.error().msg(),
              "bitget USDT-FUTURES posMode=hedge_mode is unsupported \xE2\x80\x94 corvanite is one-way only; set this "
              "product to one-way mode (set-position-mode posMode=one_way_mode requires it flat and order-free)");
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "/api/v2/mix/account/account?symbol=BTCUSDT&productType=USDT-FUTURES&marginCoin=USDT"}));

    server.clear();
    server.enqueue("GET", account_path, HttpResponse::json(200, ok(R"({"posMode":"one_way_mode"})")));
    server.enqueue("GET", account_path, HttpResponse::json(200, ok("null")));
    auto missing = run(client::check_position_mode(futures()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "account/account: missing posMode for USDC-FUTURES");
    EXPECT_EQ(server.request(1).target,
              "/api/v2/mix/account/account?symbol=BTCPERP&productType=USDC-FUTURES&marginCoin=USDC");

    server.clear();
    server.enqueue("GET", account_path, HttpResponse::json(200, ok(R"({"assetMode":"single"})")));
    server.enqueue("GET", account_path, HttpResponse::json(200, ok(R"({"assetMode":"union"})")));
    auto union_mode = run(client::check_asset_mode(futures()));
    ASSERT_FALSE(union_mode);
    EXPECT_TRUE(union_mode.error().msg().starts_with("bitget USDC-FUTURES assetMode=union (multi-assets margin)"));
    server.enqueue("GET", account_path, HttpResponse::json(200, ok(R"({})")));
    server.enqueue("GET", account_path, HttpResponse::json(200, ok(R"({"assetMode":7})")));
    EXPECT_TRUE(run(client::check_asset_mode(futures())));

    // Unified: the hold mode of the settings; the asset mode is not asked at all.
    server.clear();
    server.route("GET", "/api/v3/account/settings", HttpResponse::json(200, ok(R"({"accountMode":"unified"})")));
    auto no_hold = run(client::check_position_mode(futures(BitgetAccountMode::Uta)));
    ASSERT_FALSE(no_hold);
    EXPECT_TRUE(no_hold.error().msg().starts_with("bitget holdMode= is unsupported \xE2\x80\x94")) << no_hold.error().msg();
    EXPECT_TRUE(run(client::check_asset_mode(futures(BitgetAccountMode::Uta))));
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(BitgetEndpointsTest, ReadsPickTheirPathsByMode) {
    server.route("GET", "/api/v2/mix/account/accounts",
                 HttpResponse::json(200, ok(R"([{"marginCoin":"USDT","accountEquity":"100","unrealizedPL":"1"}])")));
    server.route("GET", "/api/v3/account/assets",
                 HttpResponse::json(200, ok(R"({"accountEquity":"1000","unrealisedPnl":"0","assets":[]})")));
    server.route("GET", "/api/v2/mix/position/all-position", HttpResponse::json(200, ok("[]")));
    server.route("GET", "/api/v3/position/current-position", HttpResponse::json(200, ok(R"({"list":[]})")));
    server.route("GET", "/api/v2/mix/market/contracts", HttpResponse::json(200, ok("[]")));
    server.route("GET", "/api/v3/market/instruments", HttpResponse::json(200, ok("[]")));

    ASSERT_TRUE(run(client::get_accounts(futures())));
    ASSERT_TRUE(run(client::get_accounts(futures(BitgetAccountMode::Uta))));
    ASSERT_TRUE(run(client::get_positions(futures())));
    ASSERT_TRUE(run(client::get_positions(futures(BitgetAccountMode::Uta))));
    ASSERT_TRUE(run(client::get_contracts(futures())));
    ASSERT_TRUE(run(client::get_contracts(futures(BitgetAccountMode::Uta))));
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "/api/v2/mix/account/accounts?productType=USDT-FUTURES",
                             "/api/v2/mix/account/accounts?productType=USDC-FUTURES",
                             "/api/v3/account/assets",
                             "/api/v2/mix/position/all-position?productType=USDT-FUTURES&marginCoin=USDT",
                             "/api/v2/mix/position/all-position?productType=USDC-FUTURES&marginCoin=USDC",
                             "/api/v3/position/current-position?category=USDT-FUTURES",
                             "/api/v3/position/current-position?category=USDC-FUTURES",
                             "/api/v2/mix/market/contracts?productType=USDT-FUTURES",
                             "/api/v2/mix/market/contracts?productType=USDC-FUTURES",
                             "/api/v3/market/instruments?category=USDT-FUTURES",
                             "/api/v3/market/instruments?category=USDC-FUTURES",
                         }));
    // Public reads are unsigned even from a client holding a credential.
    for (std::size_t i = 7; i < 11; ++i) EXPECT_FALSE(server.request(i).headers.has("ACCESS-SIGN")) << i;
    EXPECT_TRUE(server.request(0).headers.has("ACCESS-SIGN"));

    // The second product failing fails the whole read.
    server.clear();
    server.enqueue("GET", "/api/v2/mix/account/accounts",
                   HttpResponse::json(200, ok(R"([{"marginCoin":"USDT","accountEquity":"100"}])")));
    server.enqueue("GET", "/api/v2/mix/account/accounts", HttpResponse::json(400, R"({"code":"40001","msg":"x"})"));
    auto failed = run(client::get_accounts(futures()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), 40001);
}

TEST_F(BitgetEndpointsTest, SpotReadsAndNav) {
    server.route("GET", "/api/v2/spot/account/assets",
                 HttpResponse::json(200, ok(R"([{"coin":"USDT","available":"100"},{"coin":"BTC","available":"0.5"}])")));
    server.route("GET", "/api/v2/spot/market/tickers",
                 HttpResponse::json(200, ok(R"([{"symbol":"BTCUSDT","bidPr":"60000","askPr":"60002"}])")));
    auto nav = run(client_spot::get_spot_account_state(spot()));
    ASSERT_TRUE(nav);
    EXPECT_NEAR(*nav, 100 + 0.5 * 60001, 1e-6);
    EXPECT_FALSE(server.last_request().headers.has("ACCESS-SIGN"));

    // No balances: 0 without asking the tickers; a failed ticker read: none and a WARN.
    server.clear();
    server.route("GET", "/api/v3/account/assets", HttpResponse::json(200, ok(R"({"assets":[]})")));
    auto empty = run(client_spot::get_spot_account_state(spot(BitgetAccountMode::Uta)));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, 0.0);
    EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v3/account/assets"}));

    log::Capture capture;
    server.route("GET", "/api/v2/spot/market/tickers", HttpResponse::json(500, "oops"));
    EXPECT_FALSE(run(client_spot::get_spot_account_state(spot())));
    EXPECT_EQ(capture.count("bitget get_all_tickers failed, NAV will be 0", log::Level::Warn), 1u);
}

TEST_F(BitgetEndpointsTest, OpenOrdersPageByRawLengthAndCursor) {
    // Classic: a full page with an endId asks once more below it; a short page ends the product.
    server.enqueue("GET", "/api/v2/mix/order/orders-pending", HttpResponse::json(200, classic_orders(100, 1000, "901")));
    server.enqueue("GET", "/api/v2/mix/order/orders-pending", HttpResponse::json(200, classic_orders(99, 900, "802")));
    server.enqueue("GET", "/api/v2/mix/order/orders-pending", HttpResponse::json(200, classic_orders(3, 50, "48")));
    auto orders = run(client::get_open_orders(futures()));
    ASSERT_TRUE(orders) << orders.error().message();
    EXPECT_EQ(orders->size(), 202u);
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "/api/v2/mix/order/orders-pending?productType=USDT-FUTURES&limit=100",
                             "/api/v2/mix/order/orders-pending?productType=USDT-FUTURES&limit=100&idLessThan=901",
                             "/api/v2/mix/order/orders-pending?productType=USDC-FUTURES&limit=100"}));

    // A full page whose one element cannot be read still pages on (the raw length decides).
    server.clear();
    std::string with_bad = classic_orders(99, 500, "1");
    with_bad.replace(with_bad.find("[{"), 2, R"([{"symbol":"ADAEUR"},{)");
    server.enqueue("GET", "/api/v2/mix/order/orders-pending", HttpResponse::json(200, with_bad));
    server.set_default(HttpResponse::json(200, classic_orders(0, 0, "")));
    log::Capture capture;
    auto skipped = run(client::get_open_orders(futures()));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->size(), 99u);
    EXPECT_EQ(server.request_count(), 3u);
    EXPECT_EQ(capture.count("bitget open order skipped", log::Level::Warn), 1u);

    // An error on the second page: the whole read fails and USDC-FUTURES is not asked.
    server.clear();
    server.set_default(HttpResponse::json(404, "{}"));
    server.enqueue("GET", "/api/v2/mix/order/orders-pending", HttpResponse::json(200, classic_orders(100, 1000, "901")));
    server.enqueue("GET", "/api/v2/mix/order/orders-pending", HttpResponse::json(400, R"({"code":"40001","msg":"x"})"));
    EXPECT_FALSE(run(client::get_open_orders(futures())));
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(BitgetEndpointsTest, UnifiedCursorsRepeatAndCap) {
    // A cursor handed back as sent ends the paging; that page's orders are kept.
    auto uta_page = [](int n, std::string_view cursor) {
        std::string list;
        for (int i = 0; i < n; ++i) {
            if (i) list.push_back(',');
            list += cat({R"({"symbol":"ETHUSDT","orderId":")", std::to_string(i), R"(","qty":"1","orderStatus":"live"})"});
        }
        return ok(cat({R"({"list":[)", list, R"(],"cursor":")", cursor, R"("})"}));
    };
    server.enqueue("GET", "/api/v3/trade/unfilled-orders", HttpResponse::json(200, uta_page(100, "c1")));
    server.enqueue("GET", "/api/v3/trade/unfilled-orders", HttpResponse::json(200, uta_page(100, "c1")));
    server.enqueue("GET", "/api/v3/trade/unfilled-orders", HttpResponse::json(200, uta_page(0, "")));
    auto repeated = run(client::get_open_orders(futures(BitgetAccountMode::Uta)));
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->size(), 200u);
    EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v3/trade/unfilled-orders?category=USDT-FUTURES&limit=100",
                                                   "/api/v3/trade/unfilled-orders?category=USDT-FUTURES&limit=100&cursor=c1",
                                                   "/api/v3/trade/unfilled-orders?category=USDC-FUTURES&limit=100"}));

    // Fifty full pages with fresh cursors: the fifty-first is never asked, and the list is an
    // error rather than 5000 orders passed off as all of them.
    server.clear();
    std::atomic<int> served{0};
    server.set_handler([&](const test_support::HttpRequest&) -> std::optional<HttpResponse> {
        const int n = ++served;
        return HttpResponse::json(200, uta_page(100, cat({"p", std::to_string(n)})));
    });
    auto capped = run(client::get_open_orders(futures(BitgetAccountMode::Uta)));
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind(), ApiError::Parse);
    EXPECT_EQ(capped.error().text(), "open orders truncated at 50 pages");
    EXPECT_EQ(server.request_count(), 50u);

    // A cursor with a byte that would have to be encoded ends the paging as an error.
    server.clear();
    served = 0;
    server.set_handler([&](const test_support::HttpRequest&) -> std::optional<HttpResponse> {
        return HttpResponse::json(200, uta_page(100, "a b"));
    });
    auto unsafe = run(client::get_open_orders(futures(BitgetAccountMode::Uta)));
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(BitgetEndpointsTest, SpotOpenOrdersPageToo) {
    auto spot_page = [](int n, int first) {
        std::string list;
        for (int i = 0; i < n; ++i) {
            if (i) list.push_back(',');
            list += cat({R"({"symbol":"BTCUSDT","orderId":")", std::to_string(first - i),
                         R"(","priceAvg":"25000","size":"0.001","status":"live","side":"buy"})"});
        }
        return ok(cat({"[", list, "]"}));
    };
    server.enqueue("GET", "/api/v2/spot/trade/unfilled-orders", HttpResponse::json(200, spot_page(100, 500)));
    server.enqueue("GET", "/api/v2/spot/trade/unfilled-orders", HttpResponse::json(200, spot_page(7, 400)));
    auto orders = run(client_spot::get_open_orders(spot()));
    ASSERT_TRUE(orders);
    EXPECT_EQ(orders->size(), 107u);
    EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v2/spot/trade/unfilled-orders?limit=100",
                                                   "/api/v2/spot/trade/unfilled-orders?limit=100&idLessThan=401"}));
    server.clear();
    server.route("GET", "/api/v3/trade/unfilled-orders", HttpResponse::json(200, ok(R"({"list":[],"cursor":""})")));
    ASSERT_TRUE(run(client_spot::get_open_orders(spot(BitgetAccountMode::Uta))));
    EXPECT_EQ(server.last_request().target, "/api/v3/trade/unfilled-orders?category=SPOT&limit=100");
}

}  // namespace
}  // namespace corvanite::bitget
