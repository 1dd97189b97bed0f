// The bbo read in place against the document reader: the same records for Hyperliquid's own
// pushes and for odd ones, one parser and one record list kept across all of them as a
// connection keeps them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/hyperliquid.hpp"

namespace corvanite::hyperliquid::bbo_reader_test {
namespace {

namespace mkt = mkt_data_stream::hyperliquid;
using primitives::BookTicker;
using primitives::DataMsg;
using primitives::Symbol;

struct Case {
    const char* name;
    std::string text;
    int records = 0;  // how many both readers give
};

std::string bbo(const std::string& data) { return R"({"channel":"bbo","data":)" + data + "}"; }

TEST(HyperliquidBboReader, GivesTheDocumentReadersRecords) {
    const CoinMap coins = {{"BTC", Symbol{"btc", "usdc"}}, {"@7", Symbol{"hype", "usdc"}}};
    const std::vector<Case> cases = {
        {"documented perpetual",
         bbo(R"({"coin":"BTC","time":1708622398623,"bbo":[{"px":"64123.0","sz":"1.25","n":3},{"px":"64124.0","sz":"0.8","n":2}]})"), 1},
        {"spot pair by index", bbo(R"({"coin":"@7","time":1,"bbo":[{"px":"24.5","sz":"3","n":1},{"px":"24.6","sz":"4.5","n":2}]})"), 1},
        {"spot pair by name", bbo(R"({"coin":"PURR/USDC","time":1,"bbo":[{"px":"0.2","sz":"3","n":1},{"px":"0.21","sz":"4","n":2}]})"), 1},
        {"a third entry unread", bbo(R"({"coin":"BTC","time":1,"bbo":[{"px":"1","sz":"1"},{"px":"2","sz":"1"},{"px":"x"}]})"), 1},
        {"bbo given twice", bbo(R"({"coin":"BTC","time":1,"bbo":[null,null],"bbo":[{"px":"1","sz":"1"},{"px":"2","sz":"1"}]})"), 1},
        {"data before the channel", R"({"data":{"coin":"BTC","time":1,"bbo":[{"px":"1","sz":"1"},{"px":"2","sz":"1"}]},"channel":"bbo"})", 1},
        {"a trade", R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"64123.0","sz":"0.1","time":1,"hash":"0x","tid":1,"users":["a","b"]}]})", 1},
        {"bid side null", bbo(R"({"coin":"BTC","time":1,"bbo":[null,{"px":"2","sz":"1"}]})"), 0},
        {"one side only", bbo(R"({"coin":"BTC","time":1,"bbo":[{"px":"1","sz":"1"}]})"), 0},
        {"price as a number", bbo(R"({"coin":"BTC","time":1,"bbo":[{"px":1,"sz":"1"},{"px":"2","sz":"1"}]})"), 0},
        // Read as written: market state leaves a quote without a price out.
        {"price zero", bbo(R"({"coin":"BTC","time":1,"bbo":[{"px":"0","sz":"1"},{"px":"2","sz":"1"}]})"), 1},
        {"size missing", bbo(R"({"coin":"BTC","time":1,"bbo":[{"px":"1"},{"px":"2","sz":"1"}]})"), 0},
        {"time as text", bbo(R"({"coin":"BTC","time":"1","bbo":[{"px":"1","sz":"1"},{"px":"2","sz":"1"}]})"), 0},
        {"bbo not a list", bbo(R"({"coin":"BTC","time":1,"bbo":{"px":"1"}})"), 0},
        {"data not an object", bbo("[]"), 0},
        {"subscription answer", R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"bbo","coin":"BTC"}}})", 0},
        {"pong", R"({"channel":"pong"})", 0},
        {"cut short", bbo(R"({"coin":"BTC","time":1,"bbo":[{"px":"1","sz":"1"},{"px":"2")"), 0},
        {"not JSON", "Websocket connection established.", 0},
    };
    api::FrameParser parser;
    std::vector<DataMsg> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DataMsg> expected;
        api::FrameParser doc_parser;
        if (const boost::json::value* doc = doc_parser.parse(c.text)) expected = mkt::dispatch(*doc, coins, 7);
        mkt::dispatch_text(parser, c.text, coins, 7, kept);
        EXPECT_EQ(kept, expected);
        EXPECT_EQ(kept.size(), static_cast<std::size_t>(c.records));
    }
    mkt::dispatch_text(parser, cases[0].text, coins, 7, kept);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].symbol, (Symbol{"btc", "usdc"}));
    EXPECT_EQ(std::get<BookTicker>(kept[0].payload), (BookTicker{64123.0, 64124.0, 1.25, 0.8, std::nullopt, 1708622398623}));
}

}  // namespace
}  // namespace corvanite::hyperliquid::bbo_reader_test
