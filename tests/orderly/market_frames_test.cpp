// Orderly public pushes: bbo frames are read in place, everything else through the document;
// both roads give the same records and replies, for documented, odd and damaged frames.
#include <random>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/orderly/market_frames.hpp"
#include "tests/orderly/fixture.hpp"

namespace corvanite::orderly::market::market_frames_test {
namespace {

constexpr std::int64_t kNow = 1700000000000;

// The document reader's answer, or nothing for text that is not JSON.
Read by_document(const std::string& text) {
    boost::system::error_code ec;
    const boost::json::value doc = boost::json::parse(text, ec);
    if (ec) return {};
    return read_value(doc, kNow);
}

void expect_same(api::FrameParser& parser, Read& kept, const std::string& text) {
    const Read want = by_document(text);
    const Read got = read_text(parser, text, kNow);
    EXPECT_EQ(got.msgs, want.msgs) << text;
    EXPECT_EQ(got.reply, want.reply) << text;
    read_text(parser, text, kNow, kept);
    EXPECT_EQ(kept.msgs, want.msgs) << text;
    EXPECT_EQ(kept.reply, want.reply) << text;
}

std::string bbo(std::string_view data, std::string_view head = R"("topic":"PERP_ETH_USDC@bbo","ts":1618820615000)") {
    return "{" + std::string(head) + R"(,"data":)" + std::string(data) + "}";
}

TEST(OrderlyMarketFrames, BboReadInPlaceAgreesWithTheDocumentReader) {
    const std::string texts[] = {
        // The venue's documented push, and a spot pair.
        R"({"topic":"PERP_WOO_USDC@bbo","ts":1614152296945,"data":{"symbol":"PERP_WOO_USDC","ask":0.30939,"askSize":4508.53,"bid":0.30776,"bidSize":25246.14}})",
        orderly_test::fixture("ws_bbo.json"),
        bbo(R"({"symbol":"SPOT_ETH_USDC","ask":2000.5,"askSize":1,"bid":2000.4,"bidSize":2})"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":"2000.5","askSize":"1.5","bid":"2000.4","bidSize":"0.25"})"),  // texts
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":2.0005e3,"bid":-0,"askSize":1,"bidSize":1})"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":2000.5,"bid":2000.4})"),                      // no sizes
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":2000.5,"bid":2000.4,"askSize":null,"bidSize":"x"})"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":0,"askSize":0,"bid":1,"bidSize":1})"),        // no ask
        bbo(R"({"symbol":"PERP_ETH_USDC","bid":1,"bidSize":1})"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":1e400,"bid":1})"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":"nan","bid":1})"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":true,"bid":1})"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":18446744073709551616,"bid":9223372036854775808})"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":2,"bid":1,"ask":3})"),                         // given twice
        bbo(R"({"symbol":"PERP\u005fETH_USDC","ask":"2\u002e5","bid":1,"b\u0069d":1.5})"),     // escapes
        bbo(R"({"symbol":"ETHUSDC","ask":2,"bid":1})"),                                      // no such instrument
        bbo(R"({"symbol":7,"ask":2,"bid":1})"),
        bbo(R"({"ask":2,"bid":1})"),
        bbo(R"([{"symbol":"PERP_ETH_USDC","ask":2,"bid":1}])"),
        bbo("null"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":2,"bid":1})", R"("topic":"PERP_ETH_USDC@bbo")"),       // no time
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":2,"bid":1})", R"("topic":"PERP_ETH_USDC@bbo","ts":"5")"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":2,"bid":1})", R"("topic":"PERP_ETH_USDC@bbo","ts":1.5)"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":2,"bid":1})", R"("ts":5,"topic":"PERP_ETH_USDC@bbo")"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":2,"bid":1})", R"("topic":"PERP_ETH_USDC@bbo","ts":5,"ts":6)"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":2,"bid":1})", R"("topic":"PERP_ETH_USDC@trade","ts":5)"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":2,"bid":1})", R"("topic":"PERP_ETH_USDC@bbo","event":"ping","ts":5)"),
        bbo(R"({"symbol":"PERP_ETH_USDC","ask":2,"bid":1})", R"("ts":5)"),                            // no topic
        R"({"data":{"symbol":"PERP_ETH_USDC","ask":2,"bid":1},"topic":"PERP_ETH_USDC@bbo","ts":5})",  // data first
        R"({"topic":"PERP_ETH_USDC@bbo","ts":5,"data":{"symbol":"PERP_ETH_USDC","ask":2,"bid":1},"data":{"symbol":"PERP_BTC_USDC","ask":4,"bid":3}})",
        R"({"topic":"PERP_ETH_USDC@bbo","ts":5,"data":{"symbol":"PERP_ETH_USDC","ask":2,"bid":1},"topic":"x@trade"})",
        R"({"topic":"PERP_ETH_USDC@bbo","ts":5,"data":{"symbol":"PERP_ETH_USDC","ask":2,"bid":1}} )",
        R"({"topic":"PERP_ETH_USDC@bbo","ts":5,"data":{"symbol":"PERP_ETH_USDC","ask":2,"bid":1},})",  // broken tail
        R"({"topic":"PERP_ETH_USDC@bbo","ts":5,"data":{"symbol":"PERP_ETH_USDC","ask":2,"bid":1},"x":[})",
        R"({"topic":"PERP_ETH_USDC@trade","ts":7,"data":{"symbol":"PERP_ETH_USDC","price":2000.5,"size":0.3,"side":"SELL"}})",
        R"({"event":"ping","ts":1618820615000})",
        R"({"event":"ping"})",
        R"({"id":"PERP_BTC_USDC@bbo","event":"subscribe","success":true,"ts":1})",
        R"([1,2])",
        "not json",
        "",
    };
    api::FrameParser parser;
    Read kept;
    for (const std::string& text : texts) expect_same(parser, kept, text);
    // The documented push, read in place, to the letter.
    const Read r = read_text(parser, texts[0], kNow);
    ASSERT_EQ(r.msgs.size(), 1u);
    EXPECT_EQ(r.msgs[0].exchange, primitives::Exchange::Orderly);
    EXPECT_EQ(r.msgs[0].symbol, (primitives::Symbol{"woo", "usdc"}));
    EXPECT_EQ(r.msgs[0].local_ts_ms, kNow);
    EXPECT_EQ(std::get<primitives::BookTicker>(r.msgs[0].payload),
              (primitives::BookTicker{0.30776, 0.30939, 25246.14, 4508.53, std::nullopt, 1614152296945}));
}

// Every cut and many byte changes of bbo pushes, on one connection's parser in turn: the
// in-place road answers as the document does, and the intact frame still reads afterwards.
TEST(OrderlyMarketFrames, DamagedBboAgreesWithTheDocumentReader) {
    const std::string frames[] = {
        orderly_test::fixture("ws_bbo.json"),
        bbo(R"({"symbol":"SPOT_ETH_USDC","ask":"2000.5","askSize":"1.5","bid":"2000.4","bidSize":"0.25"})"),
    };
    const char bytes[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '9', '.', '-', 'e', 'u', ' ', '\0', '\xff'};
    std::mt19937 rng(4507);
    api::FrameParser parser;
    Read kept;
    for (const std::string& frame : frames) {
        for (std::size_t cut = 0; cut < frame.size(); ++cut) expect_same(parser, kept, frame.substr(0, cut));
        for (int i = 0; i < 1500; ++i) {
            std::string altered = frame;
            for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) altered[rng() % altered.size()] = bytes[rng() % sizeof bytes];
            expect_same(parser, kept, altered);
        }
        read_text(parser, frame, kNow, kept);
        EXPECT_EQ(kept.msgs.size(), 1u);
    }
}

}  // namespace
}  // namespace corvanite::orderly::market::market_frames_test
