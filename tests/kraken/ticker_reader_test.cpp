// The futures and spot tickers read in place against the document readers: the same records
// for Kraken's own frames and for odd ones, one parser and one record list kept across all of
// them as a connection keeps them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "tests/kraken/fixture.hpp"

namespace corvanite::kraken_test::ticker_reader_test {
namespace {

namespace frames = kraken::frames;
using primitives::BookTicker;
using primitives::DataMsg;
using primitives::Symbol;

struct Case {
    const char* name;
    std::string text;
    int records = 0;  // how many both readers give
};

template <class Dispatch>
std::vector<DataMsg> by_document(const std::string& text, Dispatch dispatch) {
    api::FrameParser parser;
    const boost::json::value* doc = parser.parse(text);
    if (doc == nullptr) return {};
    return dispatch(*doc, 7);
}

const std::string kFuturesTicker =
    R"({"time":1612270825253,"feed":"ticker","product_id":"PF_XBTUSD","bid":34832.5,"ask":34847.5,"bid_size":42864,)"
    R"("ask_size":2300,"volume":262306237,"dtm":-18,"leverage":"50x","index":34803.45,"premium":0.1,"last":34852,)"
    R"("change":2.995109121267192,"funding_rate":3.891007752e-9,"suspended":false,"tag":"perpetual","pair":"XBT:USD",)"
    R"("openInterest":28456180,"markPrice":34840.0,"post_only":false})";

TEST(KrakenTickerReader, FuturesGiveTheDocumentReadersRecords) {
    const std::vector<Case> cases = {
        {"documented", kFuturesTicker, 1},
        {"ether", R"({"time":1,"product_id":"PF_ETHUSD","feed":"ticker","bid":2000,"ask":2000.5})", 1},
        {"sizes and time null", R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":1,"ask":2,"bid_size":null,"ask_size":null,"time":null})", 1},
        {"time with a fraction", R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":1,"ask":2,"time":1.5})", 1},
        {"a key twice, a key escaped", R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":1,"bid":3,"\u0061sk":4})", 1},
        {"zero and negative prices kept", R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":0,"ask":-1})", 1},
        {"blanks", "{ \"feed\" : \"ticker\" ,\n \"product_id\" : \"PF_XBTUSD\" , \"bid\" : 1 , \"ask\" : 2e0 }", 1},
        {"product named twice", R"({"feed":"ticker","product_id":"PF_ETHUSD","product_id":"PF_XBTUSD","bid":1,"ask":2})", 1},
        {"a trade", R"({"feed":"trade","product_id":"PF_XBTUSD","uid":"u","side":"sell","type":"fill","seq":1,"time":5,"qty":0.5,"price":34900})", 1},
        {"bid as text", R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":"34832.5","ask":34847.5})", 0},
        {"missing ask", R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":1,"ask_size":2})", 0},
        {"bid null", R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":null,"ask":2})", 0},
        {"bid beyond a double", R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":1e400,"ask":2})", 0},
        {"an event", R"({"event":"subscribed","feed":"ticker","product_id":"PF_XBTUSD","bid":1,"ask":2})", 0},
        {"no product", R"({"feed":"ticker","bid":1,"ask":2})", 0},
        {"unknown product", R"({"feed":"ticker","product_id":"PF_XBTEUR","bid":1,"ask":2})", 0},
        {"no feed", R"({"product_id":"PF_XBTUSD","bid":1,"ask":2})", 0},
        {"heartbeat", R"({"feed":"heartbeat","time":1534262350627})", 0},
        {"cut short", R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":1,"ask":)", 0},
        {"not JSON", "hello", 0},
    };
    api::FrameParser parser;
    std::vector<DataMsg> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = by_document(c.text, frames::futures_market_dispatch);
        frames::futures_market_text(parser, c.text, 7, kept);
        EXPECT_EQ(kept, expected);
        EXPECT_EQ(kept.size(), static_cast<std::size_t>(c.records));
    }
}

TEST(KrakenTickerReader, SpotGivesTheDocumentReadersRecords) {
    const std::vector<Case> cases = {
        {"documented snapshot",
         R"({"channel":"ticker","type":"snapshot","data":[{"symbol":"ALGO/USD","bid":0.10025,"bid_qty":740.0,"ask":0.10035,)"
         R"("ask_qty":740.0,"last":0.10035,"volume":997038.98383185,"vwap":0.10148,"low":0.09979,"high":0.10285,)"
         R"("change":-0.00017,"change_pct":-0.17}]})",
         1},
        {"quoted in BTC, with its time",
         R"({"channel":"ticker","type":"update","data":[{"symbol":"ETH/BTC","bid":0.05218,"bid_qty":12.3,"ask":0.05219,)"
         R"("ask_qty":0.21,"last":0.05219,"volume":1882.1,"vwap":0.0521,"low":0.0517,"high":0.0524,"change":0.0003,)"
         R"("change_pct":0.59,"timestamp":"2024-05-01T10:00:00.123456Z"}]})",
         1},
        {"two pairs, one unreadable",
         R"({"channel":"ticker","type":"update","data":[{"symbol":"XBT/USD","bid":65001.1,"ask":65001.2},{"symbol":"ETH/USD","bid":"3000","ask":3001},)"
         R"(7,{"symbol":"ETH/USD","bid":3000,"ask":3001,"bid_qty":null}]})",
         2},
        {"time not a time", R"({"channel":"ticker","data":[{"symbol":"BTC/USD","bid":1,"ask":2,"timestamp":"yesterday"}]})", 1},
        {"time not a text", R"({"channel":"ticker","data":[{"symbol":"BTC/USD","bid":1,"ask":2,"timestamp":5}]})", 1},
        {"a key twice", R"({"channel":"ticker","data":[{"symbol":"BTC/USD","bid":1,"ask":2,"ask":3}]})", 1},
        {"data before the channel", R"({"data":[{"symbol":"BTC/USD","bid":1,"ask":2}],"channel":"ticker"})", 1},
        {"a trade", R"({"channel":"trade","type":"update","data":[{"symbol":"BTC/USD","side":"buy","price":1,"qty":2,"ord_type":"limit","trade_id":1,"timestamp":"2024-05-01T10:00:00Z"}]})", 1},
        {"no elements", R"({"channel":"ticker","type":"update","data":[]})", 0},
        {"missing bid", R"({"channel":"ticker","data":[{"symbol":"BTC/USD","ask":2}]})", 0},
        {"unknown pair", R"({"channel":"ticker","data":[{"symbol":"BTCUSD","bid":1,"ask":2}]})", 0},
        {"a method reply", R"({"method":"pong","req_id":1,"data":[],"channel":"ticker"})", 0},
        {"heartbeat", R"({"channel":"heartbeat"})", 0},
        {"data not a list", R"({"channel":"ticker","data":{"symbol":"BTC/USD","bid":1,"ask":2}})", 0},
        {"cut short after a pair", R"({"channel":"ticker","data":[{"symbol":"BTC/USD","bid":1,"ask":2},{"symbol":)", 0},
        {"not JSON", "[]", 0},
    };
    api::FrameParser parser;
    std::vector<DataMsg> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = by_document(c.text, frames::spot_market_dispatch);
        frames::spot_market_text(parser, c.text, 7, kept);
        EXPECT_EQ(kept, expected);
        EXPECT_EQ(kept.size(), static_cast<std::size_t>(c.records));
    }
}

TEST(KrakenTickerReader, ReadsTheDocumentedFields) {
    api::FrameParser parser;
    std::vector<DataMsg> kept;
    frames::futures_market_text(parser, kFuturesTicker, 7, kept);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].exchange, primitives::Exchange::KrakenFutures);
    EXPECT_EQ(kept[0].symbol, (Symbol{"btc", "usd"}));
    EXPECT_EQ(std::get<BookTicker>(kept[0].payload), (BookTicker{34832.5, 34847.5, 42864, 2300, std::nullopt, 1612270825253}));
    frames::spot_market_text(
        parser, R"({"channel":"ticker","type":"update","data":[{"symbol":"ETH/BTC","bid":0.05218,"bid_qty":12.3,"ask":0.05219}]})",
        7, kept);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].exchange, primitives::Exchange::Kraken);
    EXPECT_EQ(kept[0].symbol, (Symbol{"eth", "btc"}));
    EXPECT_EQ(std::get<BookTicker>(kept[0].payload), (BookTicker{0.05218, 0.05219, 12.3, 0, std::nullopt, 7}));
}

}  // namespace
}  // namespace corvanite::kraken_test::ticker_reader_test
