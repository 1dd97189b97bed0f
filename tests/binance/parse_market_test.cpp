// Binance instrument lists, book tickers and klines.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "tests/binance/ws_fixture.hpp"
#include "exchange_lib/api/binance/parse_market.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"

namespace corvanite::binance::parse_market_test {
namespace {

namespace bj = boost::json;
using primitives::ApiError;
using primitives::Bar;
using primitives::BookTicker;
using primitives::debug_text;
using primitives::Exchange;
using primitives::InstrumentInfo;
using primitives::InstrumentKind;
using primitives::Symbol;

bj::value fixture(std::string_view name) {
    const std::string text = binance_ws_test::fixture_text(name);
    return text.empty() ? bj::value(nullptr) : bj::parse(text);
}

struct Patch {
    const char* key;
    const char* json;  // nullptr: key removed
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

InstrumentInfo info(Symbol s, InstrumentKind kind, double tick, double step, double min_qty, double min_notional) {
    InstrumentInfo i;
    i.instrument.symbol = std::move(s);
    i.instrument.kind = kind;
    i.tick_size = tick;
    i.lot_size = step;
    i.min_order_size = min_qty;
    i.min_notional = min_notional;
    i.contract_value = 1.0;
    i.delivery_ts_ms = 0;
    return i;
}

// ---- futures exchange information --------------------------------------------------------

class BinanceFuturesExchangeInfo : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(log::add_directive("corvanite::api::binance=debug")); }
    void TearDown() override { log::reset_filter(); }
};

TEST_F(BinanceFuturesExchangeInfo, VenueAnswer) {
    log::Capture cap;
    auto r = parsers::parse_futures_exchange_info(fixture("http_futures_exchange_info.json"));
    ASSERT_TRUE(r) << r.error().message();
    // Left out: the quarterly contract, the settling symbol, SOLUSDT (no MIN_NOTIONAL), the
    // BUSD-quoted symbol and DOGEUSDT (a filter without type).
    ASSERT_EQ(r->size(), 2u);
    EXPECT_TRUE(same(r->at(sym("btc", "usdt")), info(sym("btc", "usdt"), InstrumentKind::Perpetual, 0.1, 0.001, 0.001, 100)));
    // The second XAUUSDT entry replaces the first.
    EXPECT_TRUE(
        same(r->at(sym("xau", "usdt")), info(sym("xau", "usdt"), InstrumentKind::TradFiPerpetual, 0.1, 0.01, 0.01, 10)));

    auto skipped = cap.find("skipping non-trading symbol", log::Level::Debug);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].field("symbol"), "ETHUSDC");
    EXPECT_EQ(skipped[0].field("status"), "SETTLING");
}

const bj::value& base_futures_symbol() {
    static const bj::value v = bj::parse(R"({
        "symbol": "ETHUSDT", "status": "TRADING", "contractType": "PERPETUAL",
        "filters": [
            {"filterType": "PRICE_FILTER", "tickSize": "0.01"},
            {"filterType": "LOT_SIZE", "stepSize": "0.001", "minQty": "0.002"},
            {"filterType": "MIN_NOTIONAL", "notional": "20"}]})");
    return v;
}

TEST_F(BinanceFuturesExchangeInfo, EntryRules) {
    struct Case {
        const char* what;
        std::initializer_list<Patch> patches;
        bool kept;
    };
    const Case cases[] = {
        {"complete perpetual", {}, true},
        {"delivery contract", {{"contractType", R"("NEXT_QUARTER")"}}, false},
        {"no contract type", {{"contractType", nullptr}}, false},
        {"status not a text", {{"status", "1"}}, false},
        {"symbol not a text", {{"symbol", "1"}}, false},
        {"unknown quote", {{"symbol", R"("ETHBUSD")"}}, false},
        {"filters not an array", {{"filters", "{}"}}, false},
        {"no MIN_NOTIONAL",
         {{"filters", R"([{"filterType":"PRICE_FILTER","tickSize":"0.01"},
                          {"filterType":"LOT_SIZE","stepSize":"0.001","minQty":"0.002"}])"}},
         false},
        {"MIN_NOTIONAL without notional text",
         {{"filters", R"([{"filterType":"PRICE_FILTER","tickSize":"0.01"},
                          {"filterType":"LOT_SIZE","stepSize":"0.001","minQty":"0.002"},
                          {"filterType":"MIN_NOTIONAL","notional":20}])"}},
         false},
        {"spot-style minNotional is not read",
         {{"filters", R"([{"filterType":"PRICE_FILTER","tickSize":"0.01"},
                          {"filterType":"LOT_SIZE","stepSize":"0.001","minQty":"0.002"},
                          {"filterType":"NOTIONAL","minNotional":"20"}])"}},
         false},
        {"filter without type",
         {{"filters", R"([{"filterType":"PRICE_FILTER","tickSize":"0.01"},
                          {"filterType":"LOT_SIZE","stepSize":"0.001","minQty":"0.002"},
                          {"filterType":"MIN_NOTIONAL","notional":"20"}, {"limit": 200}])"}},
         false},
        {"tick size NaN",
         {{"filters", R"([{"filterType":"PRICE_FILTER","tickSize":"NaN"},
                          {"filterType":"LOT_SIZE","stepSize":"0.001","minQty":"0.002"},
                          {"filterType":"MIN_NOTIONAL","notional":"20"}])"}},
         false},
        {"a later unreadable filter of the same type undoes the first",
         {{"filters", R"([{"filterType":"PRICE_FILTER","tickSize":"0.01"},
                          {"filterType":"LOT_SIZE","stepSize":"0.001","minQty":"0.002"},
                          {"filterType":"MIN_NOTIONAL","notional":"20"},
                          {"filterType":"PRICE_FILTER","tickSize":""}])"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = parsers::parse_futures_symbol(patched(base_futures_symbol(), c.patches));
        EXPECT_EQ(got.has_value(), c.kept);
    }
    auto kept = parsers::parse_futures_symbol(base_futures_symbol());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(same(*kept, info(sym("eth", "usdt"), InstrumentKind::Perpetual, 0.01, 0.001, 0.002, 20)));
}

TEST_F(BinanceFuturesExchangeInfo, OnlyTextStatusOtherThanTradingIsLogged) {
    log::Capture cap;
    EXPECT_FALSE(parsers::parse_futures_symbol(patched(base_futures_symbol(), {{"status", "null"}})));
    EXPECT_FALSE(parsers::parse_futures_symbol(patched(base_futures_symbol(), {{"status", R"("trading")"}})));
    EXPECT_EQ(cap.count("skipping non-trading symbol"), 1u);
}

TEST_F(BinanceFuturesExchangeInfo, Shape) {
    for (const char* body : {"{}", R"({"symbols": {}})", "[]", "null"}) {
        SCOPED_TRACE(body);
        auto r = parsers::parse_futures_exchange_info(bj::parse(body));
        ASSERT_FALSE(r);
        EXPECT_TRUE(same(r.error(), ApiError::parse("missing symbols array")));
    }
    auto empty = parsers::parse_futures_exchange_info(bj::parse(R"({"symbols": []})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// ---- spot exchange information -----------------------------------------------------------

TEST(BinanceSpotExchangeInfo, VenueAnswerMapsAndRegisters) {
    auto r = parsers_spot::parse_exchange_info(fixture("http_spot_exchange_info.json"));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_TRUE(same(r->at(sym("eth", "btc")), info(sym("eth", "btc"), InstrumentKind::Spot, 0.00001, 0.0001, 0.0001, 0.0001)));
    EXPECT_TRUE(same(r->at(sym("btc", "usdt")), info(sym("btc", "usdt"), InstrumentKind::Spot, 0.01, 0.00001, 0.00001, 5)));

    EXPECT_EQ(registry::lookup(Exchange::Binance, "ETHBTC"), sym("eth", "btc"));
    EXPECT_EQ(registry::lookup(Exchange::Binance, "BTCUSDT"), sym("btc", "usdt"));
    // Trading but without a minimum notional: registered, not mapped.
    EXPECT_EQ(registry::lookup(Exchange::Binance, "BNBTRY"), sym("bnb", "try"));
    EXPECT_EQ(registry::lookup(Exchange::Binance, "LUNAUSDT"), std::nullopt);  // BREAK
    EXPECT_EQ(registry::lookup(Exchange::Binance, "WBTCBTC"), std::nullopt);   // spot trading not allowed
    // Futures symbols are another exchange's.
    EXPECT_EQ(registry::lookup(Exchange::BinanceFutures, "BNBTRY"), std::nullopt);
}

const bj::value& base_spot_symbol() {
    static const bj::value v = bj::parse(R"({
        "symbol": "ADAEUR", "status": "TRADING", "baseAsset": "ADA", "quoteAsset": "EUR",
        "filters": [
            {"filterType": "PRICE_FILTER", "tickSize": "0.0001"},
            {"filterType": "LOT_SIZE", "stepSize": "0.1", "minQty": "0.1"},
            {"filterType": "NOTIONAL", "minNotional": "5"}]})");
    return v;
}

TEST(BinanceSpotExchangeInfo, MinimumNotionalSources) {
    constexpr const char* head = R"([{"filterType":"PRICE_FILTER","tickSize":"0.0001"},
                                     {"filterType":"LOT_SIZE","stepSize":"0.1","minQty":"0.1"})";
    struct Case {
        const char* what;
        const char* tail;  // filters after the two above, closing the array
        std::optional<double> min_notional;
    };
    const Case cases[] = {
        {"MIN_NOTIONAL then NOTIONAL",
         R"(,{"filterType":"MIN_NOTIONAL","minNotional":"5"},{"filterType":"NOTIONAL","minNotional":"10"}])", 10},
        {"NOTIONAL then MIN_NOTIONAL",
         R"(,{"filterType":"NOTIONAL","minNotional":"10"},{"filterType":"MIN_NOTIONAL","minNotional":"5"}])", 10},
        {"MIN_NOTIONAL with notional only", R"(,{"filterType":"MIN_NOTIONAL","notional":"7"}])", 7},
        {"unreadable NOTIONAL, then MIN_NOTIONAL",
         R"(,{"filterType":"NOTIONAL","minNotional":"x"},{"filterType":"MIN_NOTIONAL","minNotional":"5"}])", 5},
        {"MIN_NOTIONAL whose minNotional text is unreadable does not fall back",
         R"(,{"filterType":"MIN_NOTIONAL","minNotional":"x","notional":"7"}])", std::nullopt},
        {"NOTIONAL without minNotional", R"(,{"filterType":"NOTIONAL","maxNotional":"100"}])", std::nullopt},
        {"futures-style notional on NOTIONAL", R"(,{"filterType":"NOTIONAL","notional":"5"}])", std::nullopt},
        {"no notional filter", R"(])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string filters = std::string(head) + c.tail;
        auto got = parsers_spot::parse_symbol(patched(base_spot_symbol(), {{"filters", filters.c_str()}}));
        ASSERT_EQ(got.has_value(), c.min_notional.has_value());
        if (got) {
            EXPECT_EQ(got->min_notional, *c.min_notional);
        }
    }
}

TEST(BinanceSpotExchangeInfo, EntryRules) {
    struct Case {
        const char* what;
        std::initializer_list<Patch> patches;
        bool kept;
    };
    const Case cases[] = {
        {"complete", {}, true},
        {"isSpotTradingAllowed true", {{"isSpotTradingAllowed", "true"}}, true},
        {"isSpotTradingAllowed as text passes", {{"isSpotTradingAllowed", R"("false")"}}, true},
        {"status lower case", {{"status", R"("trading")"}}, false},
        {"no base asset", {{"baseAsset", nullptr}}, false},
        {"filters not an array", {{"filters", "null"}}, false},
        {"filter without type",
         {{"filters", R"([{"filterType":"PRICE_FILTER","tickSize":"0.0001"},{"tickSize":"1"},
                          {"filterType":"LOT_SIZE","stepSize":"0.1","minQty":"0.1"},
                          {"filterType":"NOTIONAL","minNotional":"5"}])"}},
         false},
        {"step size as a number",
         {{"filters", R"([{"filterType":"PRICE_FILTER","tickSize":"0.0001"},
                          {"filterType":"LOT_SIZE","stepSize":0.1,"minQty":"0.1"},
                          {"filterType":"NOTIONAL","minNotional":"5"}])"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parsers_spot::parse_symbol(patched(base_spot_symbol(), c.patches)).has_value(), c.kept);
    }
    auto kept = parsers_spot::parse_symbol(base_spot_symbol());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(same(*kept, info(sym("ada", "eur"), InstrumentKind::Spot, 0.0001, 0.1, 0.1, 5)));
    EXPECT_EQ(registry::lookup(Exchange::Binance, "adaeur"), sym("ada", "eur"));
}

TEST(BinanceSpotExchangeInfo, Shape) {
    auto r = parsers_spot::parse_exchange_info(bj::parse(R"({"symbols": "none"})"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(same(r.error(), ApiError::parse("missing symbols array")));
}

// ---- book tickers ------------------------------------------------------------------------

BookTicker ticker(double bid, double ask, double bid_size, double ask_size, std::int64_t ts) {
    BookTicker t;
    t.bid = bid;
    t.ask = ask;
    t.bid_size = bid_size;
    t.ask_size = ask_size;
    t.ts_ms = ts;
    return t;
}

TEST(BinanceBookTicker, FuturesAnswer) {
    auto r = parsers::parse_book_ticker(fixture("http_futures_book_ticker.json"));
    ASSERT_TRUE(r) << r.error().message();
    // The quarterly symbol does not resolve; SOLUSDT carries no time.
    ASSERT_EQ(r->size(), 2u);
    EXPECT_TRUE(same(r->at(sym("btc", "usdt")), ticker(67012.1, 67012.2, 3.456, 0.812, 1718000000123)));
    EXPECT_TRUE(same(r->at(sym("eth", "usdt")), ticker(3501.37, 3501.38, 12.5, 40.021, 1718000000120)));
}

// Pairs quoted in BTC are known from the spot instrument list, which warm-up reads first.
TEST(BinanceBookTicker, SpotAnswerTakesReceiveTimeAndKnowsListedPairs) {
    ASSERT_TRUE(parsers_spot::parse_exchange_info(fixture("http_spot_exchange_info.json")));
    constexpr std::int64_t now = 1718000000999;
    auto r = parsers_spot::parse_book_ticker(fixture("http_spot_book_ticker.json"), now);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_TRUE(same(r->at(sym("eth", "btc")), ticker(0.05223, 0.05224, 31.4294, 12.8009, now)));
    EXPECT_TRUE(same(r->at(sym("btc", "usdt")), ticker(67010.01, 67010.02, 2.71828, 0.3, now)));
    EXPECT_TRUE(same(r->at(sym("eth", "usdc")), ticker(3501.1, 3501.11, 0.0, 4.5, now)));

    // The futures reader keeps to the futures rule: the spot list is another market's.
    auto f = parsers::parse_book_ticker(bj::parse(
        R"([{"symbol":"ETHBTC","bidPrice":"1","bidQty":"2","askPrice":"3","askQty":"4","time":5}])"));
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->empty());
}

TEST(BinanceBookTicker, EntryRules) {
    const bj::value base = bj::parse(
        R"({"symbol":"BTCUSDT","bidPrice":"1","bidQty":"2","askPrice":"3","askQty":"4","time":5})");
    struct Case {
        const char* what;
        std::initializer_list<Patch> patches;
        bool futures_kept;
        std::optional<std::int64_t> spot_ts;  // nothing: skipped by the spot reader too
    };
    const Case cases[] = {
        {"complete", {}, true, 5},
        {"no time", {{"time", nullptr}}, false, 99},
        {"time null", {{"time", "null"}}, false, 99},
        {"time as text", {{"time", R"("5")"}}, false, std::nullopt},
        {"time with a fraction", {{"time", "5.5"}}, false, std::nullopt},
        {"bidQty as a JSON number", {{"bidQty", "2"}}, false, std::nullopt},
        {"askPrice unreadable", {{"askPrice", R"("")"}}, false, std::nullopt},
        {"askQty infinite", {{"askQty", R"("inf")"}}, false, std::nullopt},
        {"unknown symbol", {{"symbol", R"("BTCTRY")"}}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bj::value arr = bj::array{patched(base, c.patches)};
        auto fut = parsers::parse_book_ticker(arr);
        ASSERT_TRUE(fut);
        EXPECT_EQ(fut->size(), c.futures_kept ? 1u : 0u);
        auto spot = parsers_spot::parse_book_ticker(arr, 99);
        ASSERT_TRUE(spot);
        ASSERT_EQ(spot->size(), c.spot_ts ? 1u : 0u);
        if (c.spot_ts) {
            EXPECT_EQ(spot->begin()->second.ts_ms, *c.spot_ts);
        }
    }
}

TEST(BinanceBookTicker, Shape) {
    const bj::value single = bj::parse(
        R"({"symbol":"BTCUSDT","bidPrice":"1","bidQty":"2","askPrice":"3","askQty":"4","time":5})");
    EXPECT_TRUE(same(parsers::parse_book_ticker(single).error(), ApiError::parse("expected array")));
    EXPECT_TRUE(same(parsers_spot::parse_book_ticker(single, 1).error(), ApiError::parse("expected array")));
    auto empty = parsers::parse_book_ticker(bj::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// ---- klines ------------------------------------------------------------------------------

TEST(BinanceKlines, VenueAnswer) {
    auto r = parsers::parse_klines(fixture("http_futures_klines.json"));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 2u);
    Bar first;
    first.open_ts_ms = 1717999920000;
    first.open = 67001.1;
    first.high = 67020.0;
    first.low = 66990.5;
    first.close = 67012.3;
    first.volume = 105.432;
    first.close_ts_ms = 1717999980000;  // the next minute boundary
    first.quote_volume = 7064512.3456;
    EXPECT_TRUE(same((*r)[0], first));
    EXPECT_EQ((*r)[1].open_ts_ms, 1717999980000);
    EXPECT_EQ((*r)[1].close_ts_ms, 1718000040000);
}

TEST(BinanceKlines, RowRules) {
    struct Case {
        const char* row;
        bool kept;
    };
    const Case cases[] = {
        {R"([60000,"1","2","0.5","1.5","10",119999,"15"])", true},
        {R"([60000,"1","2","0.5","1.5","10",119999,"15",12,"3","4","0"])", true},
        {R"([60000,"1","2","0.5","1.5","10",119999])", false},
        {R"([60000,"1","2","0.5","1.5","10","119999","15"])", false},
        {R"(["60000","1","2","0.5","1.5","10",119999,"15"])", false},
        {R"([60000,1,"2","0.5","1.5","10",119999,"15"])", false},
        {R"([60000,"1","2","0.5","abc","10",119999,"15"])", false},
        {R"([60000,"1","2","0.5","1.5","10",119999,null])", false},
        {R"([60000,"1","2","0.5","1.5","10",9223372036854775807,"15"])", false},
        {R"({"t":60000})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto row = bj::parse(c.row);
        EXPECT_EQ(parsers::parse_kline_row(row).has_value(), c.kept);
    }
    // Dropped rows leave the order of the others intact.
    auto r = parsers::parse_klines(bj::parse(R"([[60000,"1","2","0.5","1.5","10",119999,"15"],
                                                 [120000,"1","2","0.5","1.5","10"],
                                                 [180000,"1","2","0.5","1.5","10",239999,"15"]])"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].close_ts_ms, 120000);
    EXPECT_EQ((*r)[1].open_ts_ms, 180000);
}

TEST(BinanceKlines, Shape) {
    EXPECT_TRUE(same(parsers::parse_klines(bj::parse(R"({"code":-1121})")).error(), ApiError::parse("expected array")));
    auto empty = parsers::parse_klines(bj::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace corvanite::binance::parse_market_test
