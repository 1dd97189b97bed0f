// `check instrument` and `check open-orders` over sets of entries, in-process against loopback
// venues answering with the venues' documented examples: the report, and what reached the venue.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/pub_cli/check/listings.hpp"
#include "tests/support/fixture.hpp"
#include "tests/check/loopback_venues.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::check_test {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using public_config::ExchangeCredentials;
using test_support::fixture_text;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;

ExchangeCredentials keys(bool testnet = false) {
    ExchangeCredentials e;
    e.enabled = true;
    e.api_key = "key";
    e.api_secret = "secret";
    e.testnet = testnet;
    return e;
}

ExchangeCredentials okx_keys() {
    ExchangeCredentials e = keys();
    e.api_passphrase = "pass";
    return e;
}

std::string bybit(std::string_view result) {
    return R"({"retCode":0,"retMsg":"OK","result":)" + std::string(result) + R"(,"retExtInfo":{},"time":1})";
}

std::string bybit_instrument(std::string_view symbol) {
    return R"({"symbol":")" + std::string(symbol) +
           R"(","contractType":"LinearPerpetual","status":"Trading","baseCoin":")" + std::string(symbol.substr(0, 3)) +
           R"(","quoteCoin":"USDT","settleCoin":"USDT","priceFilter":{"tickSize":"0.01"},)"
           R"("lotSizeFilter":{"qtyStep":"0.1","minOrderQty":"0.1","minNotionalValue":"5"}})";
}

std::string bybit_order(std::string_view id, std::string_view symbol) {
    return R"({"orderId":")" + std::string(id) + R"(","orderLinkId":"","symbol":")" + std::string(symbol) +
           R"(","price":"1600.00","qty":"0.10","side":"Sell","orderStatus":"New","avgPrice":"0",)"
           R"("cumExecQty":"0","timeInForce":"PostOnly","orderType":"Limit","reduceOnly":true,)"
           R"("createdTime":"1684738540559","updatedTime":"1684738540561"})";
}

std::string page(const std::vector<std::string>& items, std::string_view cursor) {
    std::string list;
    for (const auto& i : items) list += (list.empty() ? "" : ",") + i;
    return bybit(R"({"list":[)" + list + R"(],"nextPageCursor":")" + std::string(cursor) + R"("})");
}

struct Listings : LoopbackVenues {
    static public_config::PublicConfig config(std::vector<std::pair<std::string, ExchangeCredentials>> entries) {
        public_config::PublicConfig c;
        for (auto& [name, entry] : entries) c.exchanges.emplace(name, std::move(entry));
        return c;
    }
    pub_cli::check::Listing instruments(std::vector<std::pair<std::string, ExchangeCredentials>> entries,
                                        std::string symbol) {
        return runtime::block_on(ctx, pub_cli::check::instrument_report(config(std::move(entries)), std::move(symbol)));
    }
    pub_cli::check::Listing open_orders(std::vector<std::pair<std::string, ExchangeCredentials>> entries) {
        return runtime::block_on(ctx, pub_cli::check::open_order_report(config(std::move(entries))));
    }
};

std::vector<std::string> targets(const HttpServer& server) {
    std::vector<std::string> out;
    for (const HttpRequest& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
}

// "exchange symbol" per row, or "exchange !error" for an error row.
std::vector<std::string> outline(const json::value& report, std::string_view list) {
    std::vector<std::string> out;
    for (const auto& row : report.at(list).as_array()) {
        const auto& o = row.as_object();
        std::string line(o.at("exchange").as_string());
        if (const auto* e = o.if_contains("error")) {
            line += " !" + std::string(e->as_string());
        } else {
            line += " " + std::string(o.at("symbol").as_string());
        }
        out.push_back(std::move(line));
    }
    return out;
}

using Lines = std::vector<std::string>;

std::vector<std::string> members(const json::value& row) {
    std::vector<std::string> out;
    for (const auto& m : row.as_object()) out.emplace_back(m.key());
    return out;
}

TEST_F(Listings, InstrumentsOfEachVenueInNativeTextsSortedPerEntryWhateverTheCaseOfTheQuery) {
    live.route("GET", "/fapi/v1/exchangeInfo",
               HttpResponse::json(200, fixture_text("binance", "http_futures_exchange_info.json")));
    live.route("GET", "/api/v5/public/instruments",
               HttpResponse::json(200, fixture_text("okx", "http_instruments_swap.json")));
    live.route("GET", "/v5/market/instruments-info",
               HttpResponse::json(200, fixture_text("bybit", "http_instruments_linear.json")));
    const std::vector<std::pair<std::string, ExchangeCredentials>> entries = {
        {"binance-futures", keys()}, {"okx-swap", ExchangeCredentials{}}, {"bybit-perp", keys()}};

    auto upper = instruments(entries, "BTC");
    auto lower = instruments(entries, "btc");
    EXPECT_TRUE(upper.ok);
    EXPECT_EQ(json_text::pretty(upper.report), json_text::pretty(lower.report));
    EXPECT_EQ(outline(upper.report, "instruments"),
              (Lines{"binance-futures BTCUSDT", "bybit-perp BTCPERP", "bybit-perp BTCUSDT", "okx-swap BTC-USDT-SWAP"}));
    const auto& rows = upper.report.at("instruments").as_array();
    EXPECT_EQ(json_text::compact(rows.at(0)),
              R"({"exchange":"binance-futures","symbol":"BTCUSDT","kind":"Perpetual","tick_size":0.1,)"
              R"("lot_size":0.001,"min_order_size":0.001,"min_notional":100.0,"contract_value":1.0})");
    EXPECT_EQ(upper.report.at("count").as_uint64(), 4u);
    // Public requests only: no key, no signature, live hosts for live entries.
    for (const auto& r : live.requests()) {
        EXPECT_EQ(r.target.find("signature"), std::string::npos) << r.target;
        for (const char* h : {"X-MBX-APIKEY", "OK-ACCESS-KEY", "X-BAPI-API-KEY"}) EXPECT_FALSE(r.headers.has(h)) << h;
    }
    EXPECT_EQ(test.request_count(), 0u);

    // A testnet entry asks the test host; stock-linked perpetuals keep their own kind.
    test.route("GET", "/fapi/v1/exchangeInfo",
               HttpResponse::json(200, fixture_text("binance", "http_futures_exchange_info.json")));
    const auto live_requests = live.request_count();
    auto gold = instruments({{"binance-futures", keys(true)}}, "xau");
    EXPECT_TRUE(gold.ok);
    EXPECT_EQ(outline(gold.report, "instruments"), (Lines{"binance-futures XAUUSDT"}));
    EXPECT_EQ(gold.report.at("instruments").at(0).at("kind").as_string(), "TradFiPerpetual");
    EXPECT_EQ(live.request_count(), live_requests);
}

TEST_F(Listings, FailingEntriesStandWhereVisitedAndTheGoodRowsStaySorted) {
    live.route("GET", "/api/v3/exchangeInfo",
               HttpResponse::json(200, fixture_text("binance", "http_spot_exchange_info.json")));
    // Bybit's limit holds its own host only: it gets a fake of its own.
    test_support::HttpServer bybit;
    ASSERT_TRUE(endpoints::set_override("bybit.live.rest", bybit.url()));
    bybit.route("GET", "/v5/market/instruments-info",
                HttpResponse::json(200, R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"time":1})"));
    live.route("GET", "/api/v5/public/instruments",
               HttpResponse::json(200, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})"));
    ASSERT_TRUE(endpoints::set_override("aster.futures.rest", live.url()));
    live.route("GET", "/fapi/v3/exchangeInfo",
               HttpResponse::json(400, R"({"code":-1000,"msg":"An unknown error occurred while processing the request."})"));
    auto listing = instruments({{"Binance-spot", keys()},
                                {"binance-spot", keys()},
                                {"bybit-spot", keys()},
                                {"aster-perp", keys()},
                                {"okx-spot", ExchangeCredentials{}}},
                               "");
    EXPECT_FALSE(listing.ok);
    EXPECT_EQ(outline(listing.report, "instruments"),
              (Lines{"Binance-spot !unsupported exchange: Binance-spot", "aster-perp !API error -1000: An unknown error occurred while processing the request.",
                     "binance-spot BTCUSDT", "binance-spot ETHBTC", "bybit-spot !rate limited",
                     "okx-spot !API error 51001: Instrument ID does not exist"}));
    const auto& report = listing.report.as_object();
    EXPECT_EQ(members(listing.report), (Lines{"instruments", "count", "ok"}));
    EXPECT_EQ(report.at("count").as_uint64(), 6u);
    EXPECT_EQ(members(report.at("instruments").as_array().at(0)), (Lines{"exchange", "error"}));
}

TEST_F(Listings, AnEmptyInstrumentAnswerIsAnErrorNotZeroRows) {
    live.route("GET", "/api/v3/exchangeInfo",
               HttpResponse::json(200, R"({"timezone":"UTC","serverTime":1,"rateLimits":[],"symbols":[]})"));
    auto listing = instruments({{"binance-spot", keys()}}, "btc");
    EXPECT_FALSE(listing.ok);
    ASSERT_EQ(outline(listing.report, "instruments").size(), 1u);
    EXPECT_EQ(outline(listing.report, "instruments")[0].substr(0, 14), "binance-spot !");
}

TEST_F(Listings, BybitInstrumentsPageByCursorAndAFailedPageFailsTheEntry) {
    int n = 0;
    live.set_handler([&](const HttpRequest&) {
        ++n;
        if (n == 1) return std::optional<HttpResponse>(HttpResponse::json(200, page({bybit_instrument("ETHUSDT")}, "c1")));
        if (n == 2) return std::optional<HttpResponse>(HttpResponse::json(200, page({bybit_instrument("BTCUSDT")}, "c2")));
        // The venue gives back the cursor it was sent: the end.
        if (n == 3) return std::optional<HttpResponse>(HttpResponse::json(200, page({bybit_instrument("SOLUSDT")}, "c2")));
        return std::optional<HttpResponse>(HttpResponse::json(500, "{}"));
    });
    auto listing = instruments({{"bybit-perp", keys()}}, "usdt");
    EXPECT_TRUE(listing.ok);
    EXPECT_EQ(outline(listing.report, "instruments"),
              (Lines{"bybit-perp BTCUSDT", "bybit-perp ETHUSDT", "bybit-perp SOLUSDT"}));
    EXPECT_EQ(targets(live), (Lines{"GET /v5/market/instruments-info?category=linear&limit=1000",
                                    "GET /v5/market/instruments-info?category=linear&limit=1000&cursor=c1",
                                    "GET /v5/market/instruments-info?category=linear&limit=1000&cursor=c2"}));

    // A later page fails after a good first one: nothing of the entry is shown.
    n = 0;
    live.set_handler([&](const HttpRequest&) {
        ++n;
        if (n == 1) return std::optional<HttpResponse>(HttpResponse::json(200, page({bybit_instrument("ETHUSDT")}, "c1")));
        return std::optional<HttpResponse>(
            HttpResponse::json(200, R"({"retCode":10002,"retMsg":"invalid request","result":{},"time":1})"));
    });
    listing = instruments({{"bybit-perp", keys()}}, "");
    EXPECT_FALSE(listing.ok);
    EXPECT_EQ(outline(listing.report, "instruments"), (Lines{"bybit-perp !API error 10002: bybit 10002: invalid request"}));
}

TEST_F(Listings, AnEntryWhoseInstrumentsAllMissTheQueryAddsNothingAndStaysOk) {
    live.route("GET", "/api/v5/public/instruments",
               HttpResponse::json(200, fixture_text("okx", "http_instruments_spot.json")));
    auto listing = instruments({{"okx-spot", keys()}}, "doge");
    EXPECT_TRUE(listing.ok);
    EXPECT_EQ(json_text::pretty(listing.report), "{\n  \"instruments\": [],\n  \"count\": 0,\n  \"ok\": true\n}");
    EXPECT_EQ(targets(live), (Lines{"GET /api/v5/public/instruments?instType=SPOT"}));
}

// "exchange symbol order_id status time_in_force" per order row, "exchange !error" otherwise.
std::vector<std::string> order_outline(const json::value& report) {
    std::vector<std::string> out;
    for (const auto& row : report.at("open_orders").as_array()) {
        const auto& o = row.as_object();
        if (const auto* e = o.if_contains("error")) {
            out.push_back(std::string(o.at("exchange").as_string()) + " !" + std::string(e->as_string()));
            continue;
        }
        out.push_back(std::string(o.at("exchange").as_string()) + " " + std::string(o.at("symbol").as_string()) + " " +
                      std::string(o.at("order_id").as_string()) + " " + std::string(o.at("status").as_string()) + " " +
                      std::string(o.at("time_in_force").as_string()));
    }
    return out;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(Listings, OpenOrdersOfEachVenueAsRowsEndingWithTheEntry) {
    live.route("GET", "/fapi/v1/openOrders",
               HttpResponse::json(200, fixture_text("binance", "http_futures_open_orders.json")));
    live.route("GET", "/api/v3/exchangeInfo",
               HttpResponse::json(200, fixture_text("binance", "http_spot_exchange_info.json")));
    // A pair quoted in BTC, known from the pair list only.
    live.route("GET", "/api/v3/openOrders",
               HttpResponse::json(200, replaced(fixture_text("binance", "http_spot_open_orders.json"), "LTCBTC", "ETHBTC")));
    live.route("GET", "/api/v5/trade/orders-pending",
               HttpResponse::json(200, fixture_text("okx", "http_orders_pending.json")));
    auto listing = open_orders({{"binance-futures", keys()}, {"binance-spot", keys()}, {"okx-swap", okx_keys()}});
    EXPECT_TRUE(listing.ok);
    EXPECT_EQ(order_outline(listing.report),
              (Lines{"binance-futures btcusdt 1917641 New PostOnly",
                     "binance-futures ethusdt 8389765510 PartiallyFilled Other(\"GTC\")",
                     "binance-futures solusdt 1917642 New Ioc", "binance-spot ethbtc 1 New Gtc",
                     "binance-spot btcusdt 28457 PartiallyFilled PostOnly",
                     // The list's SPOT order is the account's spot product, not the swap entry's.
                     "okx-swap ethusdt 1752588852617379841 PartiallyFilled Gtc"}));
    EXPECT_EQ(members(listing.report), (Lines{"count", "open_orders"}));
    EXPECT_EQ(listing.report.at("count").as_uint64(), 6u);
    const auto& rows = listing.report.at("open_orders").as_array();
    EXPECT_EQ(members(rows.at(1)),
              (Lines{"symbol", "order_id", "client_order_id", "side", "size", "price", "filled_size", "status",
                     "order_type", "time_in_force", "reduce_only", "avg_price", "create_ts_ms", "last_update_ts_ms",
                     "exchange"}));
    EXPECT_EQ(json_text::compact(rows.at(1)),
              R"J({"symbol":"ethusdt","order_id":"8389765510","client_order_id":"x-cv-1718000000000011",)J"
              R"J("side":"SELL","size":2.0,"price":3501.37,"filled_size":1.0,"status":"PartiallyFilled",)J"
              R"J("order_type":"Limit","time_in_force":"Other(\"GTC\")","reduce_only":true,"avg_price":3501.37,)J"
              R"J("create_ts_ms":1718000000100,"last_update_ts_ms":1718000000200,"exchange":"binance-futures"})J");

    auto seen = targets(live);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].rfind("GET /fapi/v1/openOrders?timestamp=", 0), 0u);
    EXPECT_NE(seen[0].find("&recvWindow=3000&signature="), std::string::npos);
    EXPECT_EQ(seen[1].rfind("GET /api/v3/exchangeInfo", 0), 0u);
    EXPECT_EQ(seen[2].rfind("GET /api/v3/openOrders?timestamp=", 0), 0u);
    EXPECT_NE(seen[2].find("&recvWindow=5000&signature="), std::string::npos);
    EXPECT_EQ(seen[3], "GET /api/v5/trade/orders-pending?instType=SWAP");
}

TEST_F(Listings, KrakenWithoutAKeyAnywhereIsStillAskedAndTheRefusalShown) {
    test_support::ScopedEnv k1("KRAKEN_API_KEY", std::nullopt);
    test_support::ScopedEnv k2("KRAKEN_API_SECRET", std::nullopt);
    test_support::ScopedEnv k3("KRAKEN_SPOT_API_KEY", std::nullopt);
    test_support::ScopedEnv k4("KRAKEN_SPOT_API_SECRET", std::nullopt);
    live.route("GET", "/derivatives/api/v3/openorders",
               HttpResponse::json(401, R"({"result":"error","error":"authenticationError"})"));
    auto listing = open_orders({{"kraken-futures", ExchangeCredentials{}}, {"kraken-spot", ExchangeCredentials{}}});
    EXPECT_FALSE(listing.ok);
    EXPECT_EQ(outline(listing.report, "open_orders"),
              (Lines{"kraken-futures !API error 401: auth: authenticationError",
                     "kraken-spot !API error 401: Kraken Spot OpenOrders: missing credential"}));
    // Futures went to the venue unsigned; spot's client refuses before sending.
    const auto reqs = live.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/derivatives/api/v3/openorders");
    EXPECT_FALSE(reqs[0].headers.get("Authent"));
}

TEST_F(Listings, BybitOpenOrdersPageUsdtThenUsdcAndOneFailedPageFailsTheEntry) {
    // USDT: a second page whose cursor repeats the one sent ends the coin; then USDC.
    live.enqueue("GET", "/v5/order/realtime", HttpResponse::json(200, page({bybit_order("1", "ETHUSDT")}, "u%3D1")));
    live.enqueue("GET", "/v5/order/realtime", HttpResponse::json(200, page({bybit_order("2", "BTCUSDT")}, "u%3D1")));
    live.enqueue("GET", "/v5/order/realtime", HttpResponse::json(200, page({bybit_order("3", "BTCPERP")}, "")));
    auto listing = open_orders({{"bybit-perp", keys()}});
    EXPECT_TRUE(listing.ok);
    EXPECT_EQ(order_outline(listing.report),
              (Lines{"bybit-perp ethusdt 1 New PostOnly", "bybit-perp btcusdt 2 New PostOnly",
                     "bybit-perp btcusdc 3 New PostOnly"}));
    EXPECT_EQ(targets(live), (Lines{"GET /v5/order/realtime?category=linear&settleCoin=USDT&limit=50",
                                    "GET /v5/order/realtime?category=linear&settleCoin=USDT&limit=50&cursor=u%3D1",
                                    "GET /v5/order/realtime?category=linear&settleCoin=USDC&limit=50"}));

    // The USDC page fails: none of the USDT orders are shown either.
    live.clear();
    live.enqueue("GET", "/v5/order/realtime", HttpResponse::json(200, page({bybit_order("1", "ETHUSDT")}, "")));
    live.enqueue("GET", "/v5/order/realtime",
                 HttpResponse::json(200, R"({"retCode":10001,"retMsg":"params error","result":{},"time":1})"));
    ExchangeCredentials no_passphrase = keys();
    listing = open_orders({{"bybit-perp", keys()},
                           {"deribit-perp", keys()},
                           {"gateio-futures", keys()},
                           {"okx-spot", no_passphrase},
                           {"orderly", keys()}});
    EXPECT_FALSE(listing.ok);
    EXPECT_EQ(order_outline(listing.report),
              (Lines{"bybit-perp !API error 10001: bybit 10001: params error", "deribit-perp !unsupported exchange: deribit-perp",
                     "gateio-futures !unsupported exchange: gateio-futures", "okx-spot !okx requires api_passphrase",
                     "orderly !parse error: orderly key: decryption failed: orderly secret must be 32 bytes, got 5"}));
    EXPECT_EQ(listing.report.at("count").as_uint64(), 5u);
    EXPECT_EQ(live.request_count(), 2u);
}

TEST_F(Listings, SpotOrdersOnPairsOfOtherQuotesAreListedOnBybitToo) {
    live.route("GET", "/v5/market/instruments-info",
               HttpResponse::json(200, fixture_text("bybit", "http_instruments_spot.json")));
    live.route("GET", "/v5/order/realtime", HttpResponse::json(200, page({bybit_order("9", "ETHBTC")}, "")));
    auto listing = open_orders({{"bybit-spot", keys()}});
    EXPECT_TRUE(listing.ok);
    EXPECT_EQ(order_outline(listing.report), (Lines{"bybit-spot ethbtc 9 New PostOnly"}));
    EXPECT_EQ(targets(live), (Lines{"GET /v5/market/instruments-info?category=spot&limit=1000",
                                    "GET /v5/order/realtime?category=spot&limit=50"}));
}

// Kraken names an order's pair by its altname: ETHXBT is split by the pair list, not by the
// quote rule; a pair no list names is an error row of the entry, never a silently shorter list.
TEST_F(Listings, KrakenSpotNamesPairsFromThePairListAndSaysWhichOrderItLeftOut) {
    live.route("GET", "/0/public/AssetPairs", HttpResponse::json(200, fixture_text("kraken", "spot_asset_pairs.json")));
    live.route("POST", "/0/private/OpenOrders",
               HttpResponse::json(200, replaced(fixture_text("kraken", "spot_open_orders.json"), "\"ETH/XBT\"",
                                                "\"ETHXBT\"")));
    ExchangeCredentials entry = keys();
    entry.api_secret = "c2VjcmV0";
    auto listing = open_orders({{"kraken-spot", entry}});
    EXPECT_FALSE(listing.ok);
    EXPECT_EQ(order_outline(listing.report),
              (Lines{"kraken-spot btcusd OQCLML-BW3P3-BUCMWZ PartiallyFilled Gtc",
                     "kraken-spot btcusdc OB5VMB-B4U2U-DK2WRW New PostOnly",
                     "kraken-spot ethbtc OAAAAA-AAAAA-AAAAAA Canceled Ioc",
                     "kraken-spot !kraken spot open orders: order OBBBBB-BBBBB-BBBBBB on pair USD left out (pair not "
                     "in the pair list)"}));
    EXPECT_EQ(listing.report.at("count").as_uint64(), 4u);
    EXPECT_EQ(targets(live), (Lines{"GET /0/public/AssetPairs", "POST /0/private/OpenOrders"}));

    // The pair list cannot be read: the entry is an error, not a list named by guesswork.
    live.clear();
    live.route("GET", "/0/public/AssetPairs", HttpResponse::json(200, R"({"error":["EService:Unavailable"]})"));
    listing = open_orders({{"kraken-spot", entry}});
    EXPECT_FALSE(listing.ok);
    ASSERT_EQ(order_outline(listing.report).size(), 1u);
    EXPECT_NE(order_outline(listing.report)[0].find("kraken-spot !"), std::string::npos);
    EXPECT_EQ(targets(live), (Lines{"GET /0/public/AssetPairs"}));
}

TEST_F(Listings, AListCutAtThePageCapIsAnErrorRowNeverAShortList) {
    int n = 0;
    live.set_handler([&](const HttpRequest& r) {
        std::string cursor = "p";
        cursor.append(std::to_string(++n));
        if (r.path() == "/v5/order/realtime")
            return std::optional<HttpResponse>(HttpResponse::json(200, page({bybit_order(cursor, "ETHUSDT")}, cursor)));
        return std::optional<HttpResponse>(HttpResponse::json(200, page({bybit_instrument("ETHUSDT")}, cursor)));
    });
    auto orders = open_orders({{"bybit-perp", keys()}});
    EXPECT_FALSE(orders.ok);
    EXPECT_EQ(order_outline(orders.report),
              (Lines{"bybit-perp !parse error: /v5/order/realtime: truncated at 50 pages"}));
    EXPECT_EQ(live.request_count(), 50u);

    auto listed = instruments({{"bybit-perp", keys()}}, "");
    EXPECT_FALSE(listed.ok);
    EXPECT_EQ(outline(listed.report, "instruments"),
              (Lines{"bybit-perp !parse error: /v5/market/instruments-info: truncated at 50 pages"}));
}

}  // namespace
}  // namespace corvanite::check_test

namespace corvanite::check_test {
namespace {

TEST_F(Listings, DeribitInstrumentsAskTheirKindAndShowDeribitNames) {
    live.set_handler([](const HttpRequest& r) -> std::optional<HttpResponse> {
        if (r.path() != "/api/v2/public/get_instruments") return std::nullopt;
        const bool spot = r.query().find("kind=spot") != std::string::npos;
        return HttpResponse::json(200, fixture_text("deribit", spot ? "http_instruments_spot.json" : "http_instruments_future.json"));
    });
    auto listing = instruments({{"deribit-perp", ExchangeCredentials{}}, {"deribit-spot", ExchangeCredentials{}}}, "btc");
    EXPECT_TRUE(listing.ok);
    EXPECT_EQ(outline(listing.report, "instruments"),
              (Lines{"deribit-perp BTC_USDC-PERPETUAL", "deribit-spot BTC_USDC", "deribit-spot ETH_BTC"}));
    EXPECT_EQ(targets(live), (Lines{"GET /api/v2/public/get_instruments?currency=any&kind=future&expired=false",
                                    "GET /api/v2/public/get_instruments?currency=any&kind=spot&expired=false"}));
    for (const auto& r : live.requests()) EXPECT_FALSE(r.headers.get("Authorization"));
}

TEST_F(Listings, GateioSpotStepsShowAsTheDecimalsTheVenueMeans) {
    live.route("GET", "/api/v4/spot/currency_pairs",
               HttpResponse::json(200, fixture_text("gateio", "http_spot_currency_pairs.json")));
    auto listing = instruments({{"gateio-spot", ExchangeCredentials{}}}, "eth");
    EXPECT_TRUE(listing.ok);
    const auto& rows = listing.report.at("instruments").as_array();
    ASSERT_EQ(rows.size(), 2u);
    // "precision" 6 and 5, "amount_precision" 3 and 4: the decimals themselves, written as every
    // venue's are (a binary remainder would show as 1.0000000000000004e-6).
    EXPECT_EQ(rows.at(1).at("tick_size").as_double(), 0.000001);
    EXPECT_EQ(json_text::compact(rows.at(0)),
              R"({"exchange":"gateio-spot","symbol":"ETH_BTC","kind":"Spot","tick_size":0.00001,"lot_size":0.0001,)"
              R"("min_order_size":0.0001,"min_notional":0.0001,"contract_value":1.0})");
    EXPECT_EQ(json_text::compact(rows.at(1)),
              R"({"exchange":"gateio-spot","symbol":"ETH_USDT","kind":"Spot","tick_size":1e-6,"lot_size":0.001,)"
              R"("min_order_size":0.001,"min_notional":1.0,"contract_value":1.0})");
}

}  // namespace
}  // namespace corvanite::check_test
