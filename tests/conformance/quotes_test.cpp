// Every venue's book tickers, streamed and fetched over REST, through the venue's own reader:
// a quote whose bid or ask is 0 or below never becomes market state or a REST price (an empty
// book would otherwise show a mid of ask/2 and value a holding at half its price). A venue
// joins by adding its rows; the last test refuses a venue without them.
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/aster/parsers.hpp"
#include "exchange_lib/api/binance/market_frames.hpp"
#include "exchange_lib/api/binance/parse_market.hpp"
#include "exchange_lib/api/bitget/market_frames.hpp"
#include "exchange_lib/api/bitget/parsers.hpp"
#include "exchange_lib/api/bybit/market_frames.hpp"
#include "exchange_lib/api/deribit/parsers.hpp"
#include "exchange_lib/api/deribit/stream_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/gateio/market_frames.hpp"
#include "exchange_lib/api/gateio/parse.hpp"
#include "exchange_lib/api/gateio/parse_spot.hpp"
#include "exchange_lib/api/hyperliquid/parsers.hpp"
#include "exchange_lib/api/kraken/parse.hpp"
#include "exchange_lib/api/kraken/parse_spot.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/api/kucoin/market_frames.hpp"
#include "exchange_lib/api/kucoin/parsers.hpp"
#include "exchange_lib/api/okx/market_frames.hpp"
#include "exchange_lib/api/okx/parse_market.hpp"
#include "exchange_lib/api/orderly/market_frames.hpp"
#include "exchange_lib/api/orderly/orders.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/market_state/market_state.hpp"
#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/aster.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/hyperliquid.hpp"

namespace corvanite::conformance::quotes_test {
namespace {

using primitives::DataMsg;
using primitives::Exchange;
using primitives::Symbol;
using market_state::QuoteMap;

constexpr std::int64_t kNow = 1700000000000;

using StreamReader = std::function<std::vector<DataMsg>(std::string_view text)>;
using RestReader = std::function<QuoteMap(std::string_view body)>;

// One road a venue's quotes take. Frames carry {BID} and {ASK} where the prices go; a REST
// body lists the quoted symbol first and a well quoted sibling after it where the answer is a list.
struct StreamRow {
    Exchange exchange;
    std::string_view road;
    std::string_view frame;
    StreamReader read;
};
struct RestRow {
    Exchange exchange;
    std::string_view road;
    std::string_view body;  // empty: the venue fetches no REST quotes (its streams bring them)
    Symbol symbol;
    RestReader read;
};

std::vector<DataMsg> one(std::optional<DataMsg> m) {
    std::vector<DataMsg> out;
    if (m) out.push_back(std::move(*m));
    return out;
}

std::vector<DataMsg> of_result(mkt_data_stream::binance::FrameResult r) {
    std::vector<DataMsg> out;
    if (auto* m = std::get_if<DataMsg>(&r)) out.push_back(std::move(*m));
    return out;
}

QuoteMap unwrap(primitives::ApiResult<QuoteMap> r) { return r ? std::move(*r) : QuoteMap{}; }

std::vector<StreamRow> stream_rows() {
    return {
        {Exchange::BinanceFutures, "bookTicker",
         R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":400900217,"E":1568014460893,"T":1568014460891,"s":"BTCUSDT","b":"{BID}","B":"31.21000000","a":"{ASK}","A":"40.66000000"}})",
         [](std::string_view t) {
             api::FrameParser p;
             return of_result(mkt_data_stream::binance::parse_futures_message(p, t, kNow));
         }},
        {Exchange::Binance, "bookTicker (spot)",
         R"({"stream":"btcusdt@bookTicker","data":{"u":400900217,"s":"BTCUSDT","b":"{BID}","B":"31.21000000","a":"{ASK}","A":"40.66000000"}})",
         [](std::string_view t) {
             api::FrameParser p;
             return of_result(mkt_data_stream::binance::parse_spot_message(p, t, kNow));
         }},
        {Exchange::Okx, "bbo-tbt",
         R"({"arg":{"channel":"bbo-tbt","instId":"ETH-BTC"},"data":[{"asks":[["{ASK}","8","0","2"]],"bids":[["{BID}","5","0","1"]],"ts":"1597026383085","seqId":123}]})",
         [](std::string_view t) {
             api::FrameParser p;
             return mkt_data_stream::okx::parse_text(p, t, kNow);
         }},
        {Exchange::Hyperliquid, "bbo",
         R"({"channel":"bbo","data":{"coin":"BTC","time":1708622398623,"bbo":[{"px":"{BID}","sz":"0.1","n":1},{"px":"{ASK}","sz":"0.2","n":2}]}})",
         [](std::string_view t) {
             api::FrameParser p;
             std::vector<DataMsg> out;
             mkt_data_stream::hyperliquid::dispatch_text(p, t, {{"BTC", Symbol{"btc", "usdc"}}}, kNow, out);
             return out;
         }},
        {Exchange::Aster, "bookTicker",
         R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":400900217,"E":1568014460893,"T":1568014460891,"s":"BTCUSDT","b":"{BID}","B":"31.21","a":"{ASK}","A":"40.66"}})",
         [](std::string_view t) {
             auto [tx, rx] = events::event_channel();
             mkt_data_stream::aster::AsterMarketStream stream({Symbol{"btc", "usdt"}}, {}, tx, false, false);
             stream.take_now(t);
             std::vector<DataMsg> out;
             while (auto e = rx.try_recv()) {
                 if (auto* m = std::get_if<events::ev::MarketData>(&*e)) out.push_back(std::move(m->msg));
             }
             return out;
         }},
        {Exchange::Orderly, "bbo",
         R"({"topic":"PERP_BTC_USDC@bbo","ts":1614152140945,"data":{"symbol":"PERP_BTC_USDC","ask":{ASK},"askSize":0.689,"bid":{BID},"bidSize":0.014}})",
         [](std::string_view t) {
             api::FrameParser p;
             return orderly::market::read_text(p, t, kNow).msgs;
         }},
        {Exchange::Gateio, "spot.book_ticker",
         R"({"time":1606292218,"time_ms":1606292218231,"channel":"spot.book_ticker","event":"update","result":{"t":1606292218213,"u":48733182,"s":"ETH_BTC","b":"{BID}","B":"0.0001","a":"{ASK}","A":"0.5"}})",
         [](std::string_view t) {
             api::FrameParser p;
             return gateio::market::dispatch_text(p, t, kNow);
         }},
        {Exchange::Gateio, "futures.book_ticker",
         R"({"time":1615366379,"time_ms":1615366379123,"channel":"futures.book_ticker","event":"update","result":{"t":1615366379123,"u":2517661076,"s":"BTC_USDT","b":"{BID}","B":37,"a":"{ASK}","A":47061}})",
         [](std::string_view t) {
             api::FrameParser p;
             return gateio::market::dispatch_text(p, t, kNow);
         }},
        {Exchange::Kucoin, "tickerV2",
         R"({"type":"message","topic":"/contractMarket/tickerV2:XBTUSDTM","subject":"tickerV2","data":{"symbol":"XBTUSDTM","sequence":1709,"bestBidSize":795,"bestBidPrice":"{BID}","bestAskPrice":"{ASK}","bestAskSize":2,"ts":1709218000000000000}})",
         [](std::string_view t) {
             api::FrameParser p;
             return one(kucoin::market::dispatch_text(p, t, false, kNow));
         }},
        {Exchange::Bybit, "orderbook.1 (spot)",
         R"({"topic":"orderbook.1.BTCUSDT","type":"snapshot","ts":1672304484978,"data":{"s":"BTCUSDT","b":[["{BID}","1.5"]],"a":[["{ASK}","2.1"]],"u":18521288,"seq":7961638724},"cts":1672304484976})",
         [](std::string_view t) {
             api::FrameParser p;
             mkt_data_stream::bybit::TopOfBook book;
             return mkt_data_stream::bybit::parse_text(p, t, true, book, kNow);
         }},
        {Exchange::Bitget, "ticker",
         R"({"action":"snapshot","arg":{"instType":"USDT-FUTURES","channel":"ticker","instId":"BTCUSDT"},"data":[{"instId":"BTCUSDT","lastPr":"27000.5","bidPr":"{BID}","askPr":"{ASK}","bidSz":"2.71","askSz":"8.76","ts":"1695715383021"}],"ts":1695715383039})",
         [](std::string_view t) {
             api::FrameParser p;
             return bitget::market::dispatch_text(p, t, false, false, kNow);
         }},
        {Exchange::KrakenFutures, "ticker",
         R"({"time":1612270825253,"feed":"ticker","product_id":"PF_XBTUSD","bid":{BID},"ask":{ASK},"bid_size":10,"ask_size":5,"volume":1000,"last":34000})",
         [](std::string_view t) {
             api::FrameParser p;
             std::vector<DataMsg> out;
             kraken::frames::futures_market_text(p, t, kNow, out);
             return out;
         }},
        {Exchange::Kraken, "ticker (spot)",
         R"({"channel":"ticker","type":"update","data":[{"symbol":"ETH/BTC","bid":{BID},"bid_qty":0.5,"ask":{ASK},"ask_qty":1.2,"last":0.05,"volume":1.0,"vwap":0.05,"low":0.04,"high":0.06,"change":0.0,"change_pct":0.0}]})",
         [](std::string_view t) {
             api::FrameParser p;
             std::vector<DataMsg> out;
             kraken::frames::spot_market_text(p, t, kNow, out);
             return out;
         }},
        {Exchange::Deribit, "ticker",
         R"({"jsonrpc":"2.0","method":"subscription","params":{"channel":"ticker.BTC_USDC-PERPETUAL.100ms","data":{"timestamp":1623060194301,"instrument_name":"BTC_USDC-PERPETUAL","best_bid_price":{BID},"best_bid_amount":1,"best_ask_price":{ASK},"best_ask_amount":2}}})",
         [](std::string_view t) {
             api::FrameParser p;
             std::vector<DataMsg> out;
             if (deribit::stream::ticker_text(p, t, kNow, out)) return out;
             return deribit::stream::market_dispatch(boost::json::parse(t), kNow);
         }},
    };
}

std::vector<RestRow> rest_rows() {
    return {
        {Exchange::BinanceFutures, "GET /fapi/v1/ticker/bookTicker",
         R"([{"symbol":"BTCUSDT","bidPrice":"{BID}","bidQty":"31.21","askPrice":"{ASK}","askQty":"40.66","time":1589437530011},{"symbol":"ETHUSDT","bidPrice":"2000.1","bidQty":"1","askPrice":"2000.2","askQty":"2","time":1589437530011}])",
         Symbol{"btc", "usdt"}, [](std::string_view b) { return unwrap(binance::parsers::parse_book_ticker(boost::json::parse(b))); }},
        {Exchange::Binance, "GET /api/v3/ticker/bookTicker",
         R"([{"symbol":"BTCUSDT","bidPrice":"{BID}","bidQty":"31.21","askPrice":"{ASK}","askQty":"40.66"},{"symbol":"ETHUSDT","bidPrice":"2000.1","bidQty":"1","askPrice":"2000.2","askQty":"2"}])",
         Symbol{"btc", "usdt"},
         [](std::string_view b) { return unwrap(binance::parsers_spot::parse_book_ticker(boost::json::parse(b), kNow)); }},
        {Exchange::Okx, "GET /api/v5/market/tickers",
         R"({"code":"0","msg":"","data":[{"instType":"SPOT","instId":"ETH-BTC","last":"0.05","lastSz":"1","askPx":"{ASK}","askSz":"2","bidPx":"{BID}","bidSz":"3","ts":"1597026383085"},{"instType":"SPOT","instId":"BTC-USDT","last":"9999.99","lastSz":"1","askPx":"10000","askSz":"2","bidPx":"9999","bidSz":"3","ts":"1597026383085"}]})",
         Symbol{"eth", "btc"}, [](std::string_view b) { return unwrap(okx::parsers::parse_tickers(boost::json::parse(b))); }},
        {Exchange::Hyperliquid, "allMids", R"({"BTC":"{BID}","ETH":"2000.5"})", Symbol{"btc", "usdc"},
         [](std::string_view b) {
             const hyperliquid::CoinMap coins{{"BTC", Symbol{"btc", "usdc"}}, {"ETH", Symbol{"eth", "usdc"}}};
             auto mids = hyperliquid::parsers::parse_all_mids(boost::json::parse(b), coins);
             return mids ? hyperliquid::parsers::mid_quotes(*mids, kNow) : QuoteMap{};
         }},
        {Exchange::Aster, "GET /fapi/v3/ticker/bookTicker",
         R"([{"symbol":"BTCUSDT","bidPrice":"{BID}","bidQty":"1","askPrice":"{ASK}","askQty":"2","time":1589437530011},{"symbol":"ETHUSDT","bidPrice":"2000.1","bidQty":"1","askPrice":"2000.2","askQty":"2","time":1589437530011}])",
         Symbol{"btc", "usdt"}, [](std::string_view b) { return unwrap(aster::parsers::parse_book_tickers(boost::json::parse(b), kNow)); }},
        // The warm-up reads each symbol's book top and enters it as a quote.
        {Exchange::Orderly, "GET /v1/orderbook/{symbol}",
         R"({"success":true,"data":{"asks":[{"price":{ASK},"quantity":1.0}],"bids":[{"price":{BID},"quantity":2.0}],"timestamp":1641562961192}})",
         Symbol{"btc", "usdc"},
         [](std::string_view b) {
             QuoteMap out;
             auto top = orderly::parsers::parse_orderbook_top(boost::json::parse(b));
             if (top && *top) market_state::admit_quote(out, Symbol{"btc", "usdc"}, **top);
             return out;
         }},
        {Exchange::Gateio, "GET /api/v4/futures/usdt/tickers",
         R"([{"contract":"BTC_USDT","last":"6432","highest_bid":"{BID}","highest_size":"100","lowest_ask":"{ASK}","lowest_size":"50"},{"contract":"ETH_USDT","last":"2000","highest_bid":"1999","highest_size":"10","lowest_ask":"2001","lowest_size":"5"}])",
         Symbol{"btc", "usdt"}, [](std::string_view b) { return unwrap(gateio::parsers::parse_tickers(boost::json::parse(b), kNow)); }},
        {Exchange::Gateio, "GET /api/v4/spot/tickers",
         R"([{"currency_pair":"ETH_BTC","last":"0.05","highest_bid":"{BID}","lowest_ask":"{ASK}"},{"currency_pair":"BTC_USDT","last":"30000","highest_bid":"29999","lowest_ask":"30001"}])",
         Symbol{"eth", "btc"},
         [](std::string_view b) { return unwrap(gateio::parsers_spot::parse_tickers(boost::json::parse(b), kNow)); }},
        {Exchange::Kucoin, "GET /api/v1/market/allTickers",
         R"({"time":1602832092060,"ticker":[{"symbol":"ETH-BTC","symbolName":"ETH-BTC","buy":"{BID}","bestBidSize":"0.1","sell":"{ASK}","bestAskSize":"0.2"},{"symbol":"BTC-USDT","symbolName":"BTC-USDT","buy":"29999","bestBidSize":"0.1","sell":"30001","bestAskSize":"0.2"}]})",
         Symbol{"eth", "btc"},
         [](std::string_view b) { return unwrap(kucoin::parsers_spot::parse_all_tickers(boost::json::parse(b), kNow)); }},
        {Exchange::Bybit, "none", "", Symbol{}, nullptr},
        {Exchange::Bitget, "GET /api/v2/spot/market/tickers",
         R"([{"symbol":"ETHUSDC","bidPr":"{BID}","askPr":"{ASK}","bidSz":"1","askSz":"2","ts":"1695715383021"},{"symbol":"BTCUSDT","bidPr":"29999","askPr":"30001","bidSz":"1","askSz":"2","ts":"1695715383021"}])",
         Symbol{"eth", "usdc"},
         [](std::string_view b) { return unwrap(bitget::parsers_spot::parse_tickers(boost::json::parse(b), kNow)); }},
        {Exchange::KrakenFutures, "GET /derivatives/api/v3/tickers",
         R"({"result":"success","tickers":[{"symbol":"PF_XBTUSD","bid":{BID},"ask":{ASK},"bidSize":1,"askSize":2,"last":34000},{"symbol":"PF_ETHUSD","bid":1999,"ask":2001,"bidSize":1,"askSize":2,"last":2000}],"serverTime":"2022-06-17T11:00:31.335Z"})",
         Symbol{"btc", "usd"}, [](std::string_view b) { return unwrap(kraken::parsers::parse_tickers(boost::json::parse(b), kNow)); }},
        // The valuation asks one pair at a time and enters what it reads as a quote.
        {Exchange::Kraken, "GET /0/public/Ticker",
         R"({"error":[],"result":{"XETHXXBT":{"a":["{ASK}","1","1.000"],"b":["{BID}","2","2.000"],"c":["0.05","0.1"]}}})",
         Symbol{"eth", "btc"},
         [](std::string_view b) {
             QuoteMap out;
             auto t = kraken::parsers_spot::parse_ticker(boost::json::parse(b), kNow);
             if (t) market_state::admit_quote(out, Symbol{"eth", "btc"}, *t);
             return out;
         }},
        {Exchange::Deribit, "public/get_book_summary_by_currency",
         R"([{"instrument_name":"BTC_USDC-PERPETUAL","bid_price":{BID},"ask_price":{ASK},"creation_timestamp":1623060194301},{"instrument_name":"ETH_USDC-PERPETUAL","bid_price":1999,"ask_price":2001,"creation_timestamp":1623060194301}])",
         Symbol{"btc", "usdc"},
         [](std::string_view b) {
             QuoteMap out;
             deribit::parsers::parse_book_summary(boost::json::parse(b), out);
             return out;
         }},
    };
}

std::string filled(std::string_view text, std::string_view bid, std::string_view ask) {
    std::string out(text);
    for (auto [key, value] : {std::pair{std::string_view("{BID}"), bid}, std::pair{std::string_view("{ASK}"), ask}}) {
        for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
            out.replace(at, key.size(), value);
    }
    return out;
}

// Prices that are no price, on one side with the other side fine. A venue writes them as text
// or as numbers; the frames take them either way.
struct Bad {
    std::string_view bid;
    std::string_view ask;
};
constexpr Bad kBad[] = {{"0", "0.0532"}, {"0.0531", "0"}, {"-1", "0.0532"}, {"0", "0"}};
constexpr std::string_view kGoodBid = "0.0531";
constexpr std::string_view kGoodAsk = "0.0532";

bool carries(std::string_view text, const Bad& bad) {
    const bool bid_bad = bad.bid != kGoodBid, ask_bad = bad.ask != kGoodAsk;
    return (!bid_bad || text.find("{BID}") != std::string_view::npos) && (!ask_bad || text.find("{ASK}") != std::string_view::npos);
}

std::string name_of(Exchange e, std::string_view road) {
    return std::string(primitives::exchange_name(e)) + " " + std::string(road);
}

TEST(QuoteGate, AStreamedQuoteWithoutAPriceNeverBecomesMarketStateAndTheLastGoodOneStays) {
    for (const StreamRow& row : stream_rows()) {
        SCOPED_TRACE(name_of(row.exchange, row.road));
        const auto good = row.read(filled(row.frame, kGoodBid, kGoodAsk));
        ASSERT_EQ(good.size(), 1u) << "the venue's reader must read its own book ticker";
        market_state::MarketState state = market_state::MarketState::create({});
        state.update(good[0]);
        ASSERT_TRUE(state.book_ticker.has_value());
        EXPECT_DOUBLE_EQ(state.book_ticker->bid, 0.0531);
        for (const Bad& bad : kBad) {
            if (!carries(row.frame, bad)) continue;
            SCOPED_TRACE(std::string(bad.bid) + " / " + std::string(bad.ask));
            for (const DataMsg& msg : row.read(filled(row.frame, bad.bid, bad.ask))) state.update(msg);
            ASSERT_TRUE(state.book_ticker.has_value());
            EXPECT_DOUBLE_EQ(state.book_ticker->bid, 0.0531);
            EXPECT_DOUBLE_EQ(state.book_ticker->ask, 0.0532);
        }
        // A first quote without a price leaves the state without a book ticker.
        market_state::MarketState fresh = market_state::MarketState::create({});
        for (const DataMsg& msg : row.read(filled(row.frame, "0", kGoodAsk))) fresh.update(msg);
        EXPECT_FALSE(fresh.book_ticker.has_value());
    }
}

TEST(QuoteGate, ARestTickerWithoutAPriceIsLeftOutOfTheQuotesItsSiblingsEnter) {
    for (const RestRow& row : rest_rows()) {
        if (row.body.empty()) continue;
        SCOPED_TRACE(name_of(row.exchange, row.road));
        const QuoteMap good = row.read(filled(row.body, kGoodBid, kGoodAsk));
        ASSERT_TRUE(good.contains(row.symbol)) << "the venue's reader must read its own ticker";
        for (const Bad& bad : kBad) {
            if (!carries(row.body, bad)) continue;
            SCOPED_TRACE(std::string(bad.bid) + " / " + std::string(bad.ask));
            const QuoteMap got = row.read(filled(row.body, bad.bid, bad.ask));
            EXPECT_FALSE(got.contains(row.symbol));
            EXPECT_EQ(got.size(), good.size() - 1) << "the other entries of the answer still count";
        }
    }
}

TEST(QuoteGate, QuotesLeftOutOfTheSymbolTableAreLeftOutOfTheValuationToo) {
    // A spot holding priced only through a pair whose bid is 0 has no price, never half of one.
    QuoteMap quotes;
    EXPECT_FALSE(market_state::admit_quote(quotes, Symbol{"eth", "usdt"}, {0.0, 2000.0, 1, 1, std::nullopt, kNow}));
    EXPECT_TRUE(market_state::admit_quote(quotes, Symbol{"btc", "usdt"}, {29999.0, 30001.0, 1, 1, std::nullopt, kNow}));
    EXPECT_FALSE(market_state::admit_quote(quotes, Symbol{"btc", "usdt"}, {29998.0, std::nan(""), 1, 1, std::nullopt, kNow}));
    EXPECT_FALSE(market_state::admit_quote(quotes, Symbol{"btc", "usdt"}, {HUGE_VAL, 30001.0, 1, 1, std::nullopt, kNow}));
    ASSERT_EQ(quotes.size(), 1u);
    EXPECT_DOUBLE_EQ(quotes.at(Symbol{"btc", "usdt"}).bid, 29999.0);
}

TEST(QuoteGate, EveryVenueHasItsStreamAndRestRows) {
    std::set<int> streamed, fetched;
    for (const StreamRow& row : stream_rows()) streamed.insert(static_cast<int>(row.exchange));
    for (const RestRow& row : rest_rows()) fetched.insert(static_cast<int>(row.exchange));
    for (int e = 0; e < primitives::kExchangeCount; ++e) {
        SCOPED_TRACE(primitives::exchange_name(static_cast<Exchange>(e)));
        EXPECT_TRUE(streamed.contains(e));
        EXPECT_TRUE(fetched.contains(e)) << "a venue without REST quotes says so with an empty row";
    }
}

}  // namespace
}  // namespace corvanite::conformance::quotes_test
