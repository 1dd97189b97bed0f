// Binance order readers: the order object of order replies and the two open-order lists.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tests/binance/ws_fixture.hpp"
#include "exchange_lib/api/binance/parse_order.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"

namespace corvanite::binance::parse_order_test {
namespace {

namespace bj = boost::json;
using primitives::ApiError;
using primitives::debug_text;
using primitives::InfoSource;
using primitives::OpenOrder;
using primitives::Order;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;

bj::value fixture(std::string_view name) {
    const std::string text = binance_ws_test::fixture_text(name);
    return text.empty() ? bj::value(nullptr) : bj::parse(text);
}

// A copy of `base` with keys replaced, added or (json == nullptr) removed.
struct Patch {
    const char* key;
    const char* json;
};

bj::value patched(const bj::value& base, std::initializer_list<Patch> patches) {
    bj::value v = base;
    for (const auto& p : patches) {
        if (p.json == nullptr) {
            v.as_object().erase(p.key);
        } else {
            v.as_object()[p.key] = bj::parse(p.json);
        }
    }
    return v;
}

template <class T>
testing::AssertionResult same(const T& got, const T& want) {
    if (got == want) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\n got: " << debug_text(got) << "\nwant: " << debug_text(want);
}

Symbol sym(const char* base, const char* quote) { return Symbol{base, quote}; }

// ---- parse_order -------------------------------------------------------------------------

TEST(BinanceParseOrder, PortfolioPlaceReply) {
    auto r = parsers::parse_order_response(fixture("http_pm_um_order_place.json"), InfoSource::NewOrderApi);
    ASSERT_TRUE(r) << r.error().message();
    Order want;
    want.symbol = sym("btc", "usdt");
    want.order_id = "4135081672";
    want.client_order_id = "x-cv-1718000000000001";
    want.side = Side::Buy;
    want.size = 0.025;
    want.price = 67012.3;
    want.status = OrderStatus::PartiallyFilled;
    want.order_type = OrderType::Limit;
    want.original_order_type = OrderType::Limit;
    want.filled_size = 0.01;
    want.time_in_force = TimeInForce::PostOnly;
    want.reduce_only = false;
    want.avg_price = 67012.3;
    want.last_update_ts_ms = 1718000000456;
    want.info_source = InfoSource::NewOrderApi;
    EXPECT_TRUE(same(*r, want));
}

TEST(BinanceParseOrder, CancelReplyCarriesCallersSource) {
    auto r = parsers::parse_order(fixture("http_pm_um_order_cancel.json"), InfoSource::CancelOrderApi,
            primitives::Exchange::BinanceFutures);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->symbol, sym("eth", "usdt"));
    EXPECT_EQ(r->side, Side::Sell);
    EXPECT_EQ(r->status, OrderStatus::Canceled);
    EXPECT_TRUE(r->reduce_only);
    EXPECT_EQ(r->time_in_force, TimeInForce::Gtc);
    EXPECT_EQ(r->avg_price, 0.0);  // "0.00000" and nothing filled
    EXPECT_EQ(r->info_source, InfoSource::CancelOrderApi);
}

TEST(BinanceParseOrder, SpotOrderEntryResultWithoutAvgPriceOrUpdateTime) {
    auto r = parsers::parse_order(fixture("ws_order_place_spot_result.json"), InfoSource::NewOrderApi,
            primitives::Exchange::BinanceFutures);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->order_id, "12569099453");
    EXPECT_EQ(r->status, OrderStatus::Filled);
    EXPECT_DOUBLE_EQ(r->avg_price, 198.335215 / 0.00847);
    EXPECT_EQ(r->last_update_ts_ms, 1660801715639);
    EXPECT_EQ(r->create_ts_ms, 0);
}

const bj::value& base_order() {
    static const bj::value v = bj::parse(R"({
        "symbol": "BTCUSDT", "orderId": 42, "clientOrderId": "cid", "side": "BUY", "status": "NEW",
        "origQty": "1", "price": "100", "executedQty": "0", "avgPrice": "0.00000",
        "type": "LIMIT", "timeInForce": "GTC", "reduceOnly": false, "updateTime": 1000})");
    return v;
}

TEST(BinanceParseOrder, FieldFallbacks) {
    struct Case {
        const char* what;
        std::initializer_list<Patch> patches;
        void (*check)(const Order&);
    };
    const Case cases[] = {
        {"avgPrice zero falls back to quote / executed",
         {{"avgPrice", R"("0.00000")"}, {"executedQty", R"("2")"}, {"cummulativeQuoteQty", R"("200")"}},
         [](const Order& o) { EXPECT_EQ(o.avg_price, 100.0); }},
        {"avgPrice zero without a fill stays 0",
         {{"avgPrice", R"("0")"}, {"executedQty", R"("0")"}, {"cummulativeQuoteQty", R"("200")"}},
         [](const Order& o) { EXPECT_EQ(o.avg_price, 0.0); }},
        {"avgPrice reported wins", {{"avgPrice", R"("101.5")"}, {"executedQty", R"("2")"}, {"cummulativeQuoteQty", R"("200")"}},
         [](const Order& o) { EXPECT_EQ(o.avg_price, 101.5); }},
        {"avgPrice NaN is not taken", {{"avgPrice", R"("NaN")"}, {"executedQty", R"("2")"}, {"cummulativeQuoteQty", R"("200")"}},
         [](const Order& o) { EXPECT_EQ(o.avg_price, 100.0); }},
        {"empty origClientOrderId gives clientOrderId", {{"origClientOrderId", R"("")"}, {"clientOrderId", R"("abc")"}},
         [](const Order& o) { EXPECT_EQ(o.client_order_id, "abc"); }},
        {"origClientOrderId preferred", {{"origClientOrderId", R"("orig")"}, {"clientOrderId", R"("abc")"}},
         [](const Order& o) { EXPECT_EQ(o.client_order_id, "orig"); }},
        {"no client id at all", {{"clientOrderId", nullptr}}, [](const Order& o) { EXPECT_EQ(o.client_order_id, ""); }},
        {"negative orderId", {{"orderId", "-5"}}, [](const Order& o) { EXPECT_EQ(o.order_id, "-5"); }},
        {"origQty as a JSON number reads 0", {{"origQty", "1.5"}}, [](const Order& o) { EXPECT_EQ(o.size, 0.0); }},
        {"unreadable price reads 0", {{"price", R"("1,5")"}}, [](const Order& o) { EXPECT_EQ(o.price, 0.0); }},
        {"transactTime stands in for updateTime", {{"updateTime", nullptr}, {"transactTime", "777"}},
         [](const Order& o) { EXPECT_EQ(o.last_update_ts_ms, 777); }},
        {"updateTime with a fraction counts as absent", {{"updateTime", "1000.5"}, {"transactTime", "777"}},
         [](const Order& o) { EXPECT_EQ(o.last_update_ts_ms, 777); }},
        {"neither time gives 0", {{"updateTime", nullptr}}, [](const Order& o) { EXPECT_EQ(o.last_update_ts_ms, 0); }},
        {"updateTime wins over transactTime", {{"transactTime", "777"}},
         [](const Order& o) { EXPECT_EQ(o.last_update_ts_ms, 1000); }},
        {"no type: Limit", {{"type", nullptr}},
         [](const Order& o) {
             EXPECT_EQ(o.order_type, OrderType::Limit);
             EXPECT_EQ(o.original_order_type, OrderType::Limit);
         }},
        {"LIMIT_MAKER is a post-only limit whatever its timeInForce", {{"type", R"("LIMIT_MAKER")"}, {"timeInForce", R"("GTC")"}},
         [](const Order& o) {
             EXPECT_EQ(o.order_type, OrderType::Limit);
             EXPECT_EQ(o.original_order_type, OrderType::Limit);
             EXPECT_EQ(o.time_in_force, TimeInForce::PostOnly);
         }},
        {"MARKET", {{"type", R"("MARKET")"}}, [](const Order& o) { EXPECT_EQ(o.order_type, OrderType::Market); }},
        {"no timeInForce: Gtc", {{"timeInForce", nullptr}}, [](const Order& o) { EXPECT_EQ(o.time_in_force, TimeInForce::Gtc); }},
        {"reduceOnly as text is false", {{"reduceOnly", R"("true")"}}, [](const Order& o) { EXPECT_FALSE(o.reduce_only); }},
        {"reduceOnly true", {{"reduceOnly", "true"}}, [](const Order& o) { EXPECT_TRUE(o.reduce_only); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = parsers::parse_order(patched(base_order(), c.patches), InfoSource::ModifyOrderApi,
                primitives::Exchange::BinanceFutures);
        ASSERT_TRUE(r) << r.error().message();
        c.check(*r);
        EXPECT_EQ(r->info_source, InfoSource::ModifyOrderApi);
        EXPECT_EQ(r->commission_size, 0.0);
        EXPECT_FALSE(r->commission_asset.has_value());
    }
}

TEST(BinanceParseOrder, WordTables) {
    struct Case {
        const char* status;
        OrderStatus want_status;
    };
    const Case statuses[] = {
        {"NEW", OrderStatus::New},
        {"PARTIALLY_FILLED", OrderStatus::PartiallyFilled},
        {"FILLED", OrderStatus::Filled},
        {"CANCELED", OrderStatus::Canceled},
        {"EXPIRED", OrderStatus::Expired},
        {"EXPIRED_IN_MATCH", OrderStatus::Expired},
        {"REJECTED", OrderStatus::other("REJECTED")},
        {"PENDING_CANCEL", OrderStatus::other("PENDING_CANCEL")},
        {"new", OrderStatus::other("new")},
    };
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.status);
        auto json = std::string("\"") + c.status + "\"";
        auto r = parsers::parse_order(patched(base_order(), {{"status", json.c_str()}}), InfoSource::NewOrderApi,
                primitives::Exchange::BinanceFutures);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.want_status);
    }
    struct TifCase {
        const char* tif;
        TimeInForce want;
    };
    const TifCase tifs[] = {{"GTC", TimeInForce::Gtc},
                            {"IOC", TimeInForce::Ioc},
                            {"FOK", TimeInForce::Fok},
                            {"GTX", TimeInForce::PostOnly},
                            {"GTD", TimeInForce::other("GTD")}};
    for (const auto& c : tifs) {
        SCOPED_TRACE(c.tif);
        auto json = std::string("\"") + c.tif + "\"";
        auto r = parsers::parse_order(patched(base_order(), {{"timeInForce", json.c_str()}}), InfoSource::NewOrderApi,
                primitives::Exchange::BinanceFutures);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->time_in_force, c.want);
    }
}

TEST(BinanceParseOrder, Errors) {
    struct Case {
        std::initializer_list<Patch> patches;
        const char* error;
    };
    const Case cases[] = {
        {{{"symbol", nullptr}}, "missing symbol"},
        {{{"symbol", "7"}}, "missing symbol"},
        {{{"symbol", R"("FOOBAR")"}}, "unknown symbol: FOOBAR"},
        {{{"orderId", nullptr}}, "missing orderId"},
        {{{"orderId", R"("123")"}}, "missing orderId"},
        {{{"orderId", "18446744073709551615"}}, "missing orderId"},
        {{{"orderId", "1e3"}}, "missing orderId"},
        {{{"side", R"("buy")"}}, "invalid side"},
        {{{"side", nullptr}}, "invalid side"},
        {{{"status", nullptr}}, "missing status"},
        {{{"status", "1"}}, "missing status"},
        // The first failing check decides: symbol, orderId, side, status.
        {{{"symbol", R"("FOOBAR")"}, {"orderId", nullptr}, {"side", nullptr}}, "unknown symbol: FOOBAR"},
        {{{"orderId", nullptr}, {"side", nullptr}, {"status", nullptr}}, "missing orderId"},
        {{{"side", R"("SHORT")"}, {"status", nullptr}}, "invalid side"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto r = parsers::parse_order(patched(base_order(), c.patches), InfoSource::NewOrderApi,
                primitives::Exchange::BinanceFutures);
        ASSERT_FALSE(r);
        EXPECT_TRUE(same(r.error(), ApiError::parse(c.error)));
    }
    auto not_object = parsers::parse_order(bj::parse("[1]"), InfoSource::NewOrderApi,
            primitives::Exchange::BinanceFutures);
    ASSERT_FALSE(not_object);
    EXPECT_EQ(not_object.error().text(), "missing symbol");
}

TEST(BinanceParseOrder, RegistryIsAskedBeforeTheNativeRule) {
    // A futures text the quote-suffix rule cannot split.
    registry::register_symbol(primitives::Exchange::BinanceFutures, "TSTKRW", sym("tst", "krw"));
    auto r = parsers::parse_order(patched(base_order(), {{"symbol", R"("tstkrw")"}}), InfoSource::NewOrderApi,
            primitives::Exchange::BinanceFutures);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->symbol, sym("tst", "krw"));
}

TEST(BinanceParseOrder, Helpers) {
    auto obj = bj::parse(R"({"cummulativeQuoteQty": "300", "transactTime": 55})").as_object();
    EXPECT_EQ(parsers::cumulative_quote_qty(obj, 3.0), 100.0);
    EXPECT_EQ(parsers::cumulative_quote_qty(obj, 0.0), 0.0);
    EXPECT_EQ(parsers::cumulative_quote_qty(bj::object(), 2.0), 0.0);
    EXPECT_EQ(parsers::transact_time(true, 9, obj), 9);
    EXPECT_EQ(parsers::transact_time(false, 9, obj), 55);
    EXPECT_EQ(parsers::transact_time(false, 9, bj::object()), std::nullopt);
}

// ---- futures open orders -----------------------------------------------------------------

TEST(BinanceFuturesOpenOrders, VenueAnswer) {
    auto r = parsers::parse_futures_open_orders(fixture("http_futures_open_orders.json"));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 3u);  // the quarterly contract is left out

    OpenOrder first;
    first.symbol = sym("btc", "usdt");
    first.order_id = "1917641";
    first.client_order_id = "x-cv-1718000000000010";
    first.side = Side::Buy;
    first.size = 0.4;
    first.price = 66000.0;
    first.status = OrderStatus::New;
    first.order_type = OrderType::Limit;
    first.filled_size = 0.0;
    first.time_in_force = TimeInForce::PostOnly;
    first.reduce_only = false;
    first.avg_price = 0.0;
    first.create_ts_ms = 1718000000000;
    first.last_update_ts_ms = 1718000000001;
    EXPECT_TRUE(same((*r)[0], first));

    const OpenOrder& second = (*r)[1];
    EXPECT_EQ(second.symbol, sym("eth", "usdt"));
    EXPECT_EQ(second.order_id, "8389765510");
    EXPECT_EQ(second.side, Side::Sell);
    EXPECT_EQ(second.status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(second.time_in_force, TimeInForce::other("GTC"));  // only GTX and IOC are known here
    EXPECT_TRUE(second.reduce_only);
    EXPECT_EQ(second.avg_price, 3501.37);
    EXPECT_EQ(second.filled_size, 1.0);

    EXPECT_EQ((*r)[2].symbol, sym("sol", "usdt"));
    EXPECT_EQ((*r)[2].time_in_force, TimeInForce::Ioc);
}

const bj::value& base_futures_open() {
    static const bj::value v = bj::parse(R"({
        "symbol": "BTCUSDT", "orderId": 1, "clientOrderId": "c", "side": "SELL", "origQty": "1",
        "price": "2", "executedQty": "0", "avgPrice": "0", "status": "NEW", "type": "LIMIT",
        "timeInForce": "GTX", "reduceOnly": false, "time": 10, "updateTime": 11})");
    return v;
}

TEST(BinanceFuturesOpenOrders, WordTables) {
    struct Case {
        Patch patch;
        void (*check)(const OpenOrder&);
    };
    const Case cases[] = {
        {{"timeInForce", R"("FOK")"}, [](const OpenOrder& o) { EXPECT_EQ(o.time_in_force, TimeInForce::other("FOK")); }},
        {{"timeInForce", R"("gtx")"}, [](const OpenOrder& o) { EXPECT_EQ(o.time_in_force, TimeInForce::other("gtx")); }},
        {{"timeInForce", R"("IOC")"}, [](const OpenOrder& o) { EXPECT_EQ(o.time_in_force, TimeInForce::Ioc); }},
        {{"status", R"("EXPIRED_IN_MATCH")"},
         [](const OpenOrder& o) { EXPECT_EQ(o.status, OrderStatus::other("EXPIRED_IN_MATCH")); }},
        {{"status", R"("EXPIRED")"}, [](const OpenOrder& o) { EXPECT_EQ(o.status, OrderStatus::Expired); }},
        {{"status", R"("REJECTED")"}, [](const OpenOrder& o) { EXPECT_EQ(o.status, OrderStatus::other("REJECTED")); }},
        {{"type", R"("LIMIT_MAKER")"}, [](const OpenOrder& o) { EXPECT_EQ(o.order_type, OrderType::other("LIMIT_MAKER")); }},
        {{"type", R"("MARKET")"}, [](const OpenOrder& o) { EXPECT_EQ(o.order_type, OrderType::Market); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch.json);
        bj::value arr = bj::array{patched(base_futures_open(), {c.patch})};
        auto r = parsers::parse_futures_open_orders(arr);
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_EQ(r->size(), 1u);
        c.check((*r)[0]);
    }
}

TEST(BinanceFuturesOpenOrders, EveryFieldIsRequired) {
    const char* keys[] = {"symbol",    "orderId", "clientOrderId", "side",        "origQty",    "price", "executedQty",
                          "avgPrice",  "status",  "type",          "timeInForce", "reduceOnly", "time",  "updateTime"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        bj::value arr = bj::array{base_futures_open(), patched(base_futures_open(), {{key, nullptr}})};
        auto r = parsers::parse_futures_open_orders(arr);
        ASSERT_FALSE(r);
        EXPECT_TRUE(same(r.error(), ApiError::parse(std::string("missing ") + key)));
    }
}

TEST(BinanceFuturesOpenOrders, Errors) {
    struct Case {
        std::initializer_list<Patch> patches;
        const char* error;
    };
    const Case cases[] = {
        {{{"side", R"("buy")"}}, "unknown side: buy"},
        {{{"side", "1"}}, "missing side"},
        {{{"orderId", R"("123")"}}, "missing orderId"},
        {{{"origQty", "1.5"}}, "missing origQty"},
        {{{"price", R"("")"}}, "invalid price: cannot parse float from empty string"},
        {{{"avgPrice", R"("abc")"}}, "invalid avgPrice: invalid float literal"},
        {{{"executedQty", R"("inf")"}}, "invalid executedQty: non-finite number"},
        {{{"reduceOnly", R"("false")"}}, "missing reduceOnly"},
        {{{"time", "1.0"}}, "missing time"},
        {{{"updateTime", "9223372036854775808"}}, "missing updateTime"},
        // Fields are checked in order: origQty before price.
        {{{"price", R"("x")"}, {"origQty", nullptr}}, "missing origQty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        bj::value arr = bj::array{patched(base_futures_open(), c.patches)};
        auto r = parsers::parse_futures_open_orders(arr);
        ASSERT_FALSE(r);
        EXPECT_TRUE(same(r.error(), ApiError::parse(c.error)));
    }
}

TEST(BinanceFuturesOpenOrders, ShapeAndSkips) {
    EXPECT_TRUE(same(parsers::parse_futures_open_orders(bj::parse(R"({"code": -1})")).error(),
                     ApiError::parse("expected array")));
    auto empty = parsers::parse_futures_open_orders(bj::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // An entry on an unknown symbol is skipped unread; a later broken entry still fails the list.
    bj::value arr = bj::array{patched(base_futures_open(), {{"symbol", R"("BTCUSDT_250926")"}, {"orderId", nullptr}}),
                              patched(base_futures_open(), {{"reduceOnly", nullptr}})};
    EXPECT_TRUE(same(parsers::parse_futures_open_orders(arr).error(), ApiError::parse("missing reduceOnly")));
    arr.as_array().pop_back();
    auto only_skipped = parsers::parse_futures_open_orders(arr);
    ASSERT_TRUE(only_skipped);
    EXPECT_TRUE(only_skipped->empty());
    EXPECT_TRUE(same(parsers::parse_futures_open_orders(bj::parse("[42]")).error(), ApiError::parse("missing symbol")));
}

// ---- spot open orders --------------------------------------------------------------------

TEST(BinanceSpotOpenOrders, VenueAnswer) {
    // Learnt from the spot instrument list: the quote rule alone does not know btc.
    registry::register_symbol(primitives::Exchange::Binance, "LTCBTC", sym("ltc", "btc"));
    auto r = parsers_spot::parse_open_orders(fixture("http_spot_open_orders.json"));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 2u);  // DOGETRY is known to neither

    OpenOrder ltc;
    ltc.symbol = sym("ltc", "btc");
    ltc.order_id = "1";
    ltc.client_order_id = "myOrder1";
    ltc.side = Side::Buy;
    ltc.size = 1.0;
    ltc.price = 0.1;
    ltc.status = OrderStatus::New;
    ltc.order_type = OrderType::Limit;
    ltc.time_in_force = TimeInForce::Gtc;
    ltc.create_ts_ms = 1499827319559;
    ltc.last_update_ts_ms = 1499827319559;
    EXPECT_TRUE(same((*r)[0], ltc));

    const OpenOrder& maker = (*r)[1];
    EXPECT_EQ(maker.symbol, sym("btc", "usdt"));
    EXPECT_EQ(maker.order_type, OrderType::Limit);
    EXPECT_EQ(maker.time_in_force, TimeInForce::PostOnly);  // LIMIT_MAKER, whatever timeInForce says
    EXPECT_EQ(maker.side, Side::Sell);
    EXPECT_EQ(maker.status, OrderStatus::PartiallyFilled);
    EXPECT_DOUBLE_EQ(maker.avg_price, 67000.0);
    EXPECT_EQ(maker.last_update_ts_ms, 1718000000500);
    EXPECT_FALSE(maker.reduce_only);
}

const bj::value& base_spot_open() {
    static const bj::value v = bj::parse(R"({
        "symbol": "ETHUSDT", "orderId": 3, "clientOrderId": "s", "price": "10", "origQty": "2",
        "executedQty": "0", "cummulativeQuoteQty": "0", "status": "NEW", "timeInForce": "GTC",
        "type": "LIMIT", "side": "BUY", "time": 100, "updateTime": 200})");
    return v;
}

TEST(BinanceSpotOpenOrders, TolerantFields) {
    struct Case {
        const char* what;
        std::initializer_list<Patch> patches;
        void (*check)(const OpenOrder&);
    };
    const Case cases[] = {
        {"REJECTED is canceled", {{"status", R"("REJECTED")"}}, [](const OpenOrder& o) { EXPECT_EQ(o.status, OrderStatus::Canceled); }},
        {"PENDING_CANCEL is canceled", {{"status", R"("PENDING_CANCEL")"}},
         [](const OpenOrder& o) { EXPECT_EQ(o.status, OrderStatus::Canceled); }},
        {"EXPIRED_IN_MATCH with a fill", {{"status", R"("EXPIRED_IN_MATCH")"}, {"executedQty", R"("0.5")"}},
         [](const OpenOrder& o) { EXPECT_EQ(o.status, OrderStatus::PartiallyFilled); }},
        {"EXPIRED_IN_MATCH without a fill", {{"status", R"("EXPIRED_IN_MATCH")"}, {"executedQty", R"("0")"}},
         [](const OpenOrder& o) { EXPECT_EQ(o.status, OrderStatus::New); }},
        {"no status, filled", {{"status", nullptr}, {"executedQty", "1"}},
         [](const OpenOrder& o) { EXPECT_EQ(o.status, OrderStatus::PartiallyFilled); }},
        {"LIMIT_MAKER without timeInForce", {{"type", R"("LIMIT_MAKER")"}, {"timeInForce", nullptr}},
         [](const OpenOrder& o) { EXPECT_EQ(o.time_in_force, TimeInForce::PostOnly); }},
        {"GTX is not known on spot", {{"timeInForce", R"("GTX")"}},
         [](const OpenOrder& o) { EXPECT_EQ(o.time_in_force, TimeInForce::other("GTX")); }},
        {"FOK", {{"timeInForce", R"("FOK")"}}, [](const OpenOrder& o) { EXPECT_EQ(o.time_in_force, TimeInForce::Fok); }},
        {"other order types are Limit", {{"type", R"("STOP_LOSS_LIMIT")"}},
         [](const OpenOrder& o) { EXPECT_EQ(o.order_type, OrderType::Limit); }},
        {"MARKET", {{"type", R"("MARKET")"}}, [](const OpenOrder& o) { EXPECT_EQ(o.order_type, OrderType::Market); }},
        {"orderId as text gives no id", {{"orderId", R"("123")"}}, [](const OpenOrder& o) { EXPECT_EQ(o.order_id, ""); }},
        {"origQty as a JSON number", {{"origQty", "1.5"}}, [](const OpenOrder& o) { EXPECT_EQ(o.size, 1.5); }},
        {"unreadable price reads 0", {{"price", R"("abc")"}}, [](const OpenOrder& o) { EXPECT_EQ(o.price, 0.0); }},
        {"lower-case side is Buy", {{"side", R"("sell")"}}, [](const OpenOrder& o) { EXPECT_EQ(o.side, Side::Buy); }},
        {"no updateTime takes time", {{"updateTime", nullptr}}, [](const OpenOrder& o) { EXPECT_EQ(o.last_update_ts_ms, 100); }},
        {"no times at all", {{"updateTime", nullptr}, {"time", nullptr}},
         [](const OpenOrder& o) {
             EXPECT_EQ(o.create_ts_ms, 0);
             EXPECT_EQ(o.last_update_ts_ms, 0);
         }},
        {"average from quote quantity", {{"executedQty", "4"}, {"cummulativeQuoteQty", R"("42")"}},
         [](const OpenOrder& o) { EXPECT_EQ(o.avg_price, 10.5); }},
        {"no fill, no average", {{"cummulativeQuoteQty", R"("42")"}}, [](const OpenOrder& o) { EXPECT_EQ(o.avg_price, 0.0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bj::value arr = bj::array{patched(base_spot_open(), c.patches)};
        auto r = parsers_spot::parse_open_orders(arr);
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_EQ(r->size(), 1u);
        c.check((*r)[0]);
    }
}

TEST(BinanceSpotOpenOrders, ShapeAndSkips) {
    EXPECT_TRUE(same(parsers_spot::parse_open_orders(bj::parse("{}")).error(), ApiError::parse("openOrders: expected array")));
    bj::value arr = bj::array{42, patched(base_spot_open(), {{"symbol", nullptr}}),
                              patched(base_spot_open(), {{"symbol", R"("NOPEXYZ")"}}), base_spot_open()};
    auto r = parsers_spot::parse_open_orders(arr);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].symbol, sym("eth", "usdt"));
    auto empty = parsers_spot::parse_open_orders(bj::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace corvanite::binance::parse_order_test
