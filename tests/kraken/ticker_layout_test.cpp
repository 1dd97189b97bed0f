// The tickers matched in Kraken's own layout against the general reader: Kraken's frames are
// taken by the match, and on every variant of them (api::FrameLayout's differential set) the
// reader gives exactly what the general reader alone gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "tests/kraken/fixture.hpp"
#include "tests/support/frame_mutations.hpp"

namespace corvanite::kraken_test::ticker_layout_test {
namespace {

namespace frames = kraken::frames;
using primitives::DataMsg;

template <class Match, class Text, class General>
void held_to_the_general_reader(const std::vector<std::string>& real, Match match, Text text_reader, General general) {
    api::FrameParser parser, general_parser;
    std::vector<DataMsg> got, expected;
    for (const std::string& frame : real) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(match(parser, frame, 7, got));
        ASSERT_EQ(got.size(), 1u);
        general(general_parser, frame, 7, expected);
        ASSERT_EQ(got, expected);
        for (const std::string& text : test_support::frame_mutations(frame)) {
            text_reader(parser, text, 7, got);
            general(general_parser, text, 7, expected);
            ASSERT_EQ(got, expected) << text;
        }
    }
}

const std::string kDocumentedFutures(kDocumentedFuturesTicker);

TEST(KrakenTickerLayout, FuturesTickers) {
    held_to_the_general_reader(
        {kDocumentedFutures,
         R"({"time":1612270825253,"feed":"ticker","product_id":"PF_XBTUSD","bid":34832.5,"ask":34847.5,"bid_size":42864,)"
         R"("ask_size":2300,"volume":262306237,"dtm":-18,"leverage":"50x","index":34803.45,"premium":0.1,"last":34852,)"
         R"("change":2.995109121267192,"funding_rate":3.891007752e-9,"suspended":false,"tag":"perpetual","pair":"XBT:USD",)"
         R"("openInterest":28456180,"markPrice":34840.0,"post_only":false})",
         R"({"time":1700000000123,"feed":"ticker","product_id":"PF_ETHUSD","bid":2045.1,"ask":2045.2,"bid_size":1.5,)"
         R"("ask_size":0.25,"volume":1000,"dtm":0,"leverage":"50x","index":2045.15,"premium":-0.01,"last":2045.1,)"
         R"("change":-1.5,"funding_rate":-1.2E-8,"funding_rate_prediction":0.0,"suspended":false,"tag":"perpetual",)"
         R"("pair":"ETH:USD","openInterest":1.5e6,"markPrice":2045.12,"maturityTime":0,"relative_funding_rate":-2.4e-5,)"
         R"("next_funding_rate_time":1700002800000,"post_only":false,"volumeQuote":2045120.5})"},
        frames::layout::futures_ticker, frames::futures_market_text, frames::layout::futures_general);
}

// The tails Kraken writes are taken whole; others are left to the walk member by member, which
// still reads the frame in place.
TEST(KrakenTickerLayout, FuturesTailsTakenWhole) {
    const std::string documented_tail = kDocumentedFutures.substr(kDocumentedFutures.find(R"(,"index")"));
    const auto with_tail = [](const std::string& tail) {
        return std::string(R"({"time":1700000000123,"feed":"ticker","product_id":"PF_SOLUSD","bid":142.01,"ask":142.02,)"
                           R"("bid_size":310.5,"ask_size":12,"volume":88123.4,"dtm":0,"leverage":"20x")") + tail;
    };
    const auto swapped = [&] {
        std::string t = documented_tail;
        const std::string a = R"(,"tag":"perpetual")", b = R"(,"pair":"XBT:USD")";
        t.replace(t.find(a), a.size() + b.size(), b + a);
        return t;
    };
    struct Case {
        const char* name;
        std::string text;
        bool whole;
    };
    const std::vector<Case> cases = {
        {"documented", kDocumentedFutures, true},
        {"documented tail, another product", with_tail(documented_tail), true},
        {"documented tail, a long fraction and exponents",
         with_tail(R"(,"index":142.015,"premium":-0.0123456789,"last":142.0,"change":-1.25E+1,"funding_rate":-1.2e-08,)"
                   R"("funding_rate_prediction":0,"suspended":true,"tag":"perpetual","pair":"SOL:USD",)"
                   R"("openInterest":1.5e6,"markPrice":142.0151234567891,"maturityTime":0,)"
                   R"("relative_funding_rate":-0.000000012345678901,"relative_funding_rate_prediction":0.0,)"
                   R"("next_funding_rate_time":1700002800000})"),
         true},
        {"shorter tail",
         with_tail(R"(,"index":142.015,"premium":0.1,"last":142,"change":2.9,"funding_rate":3.8e-9,"suspended":false,)"
                   R"("tag":"perpetual","pair":"SOL:USD","openInterest":28456180,"markPrice":142.01,"post_only":false})"),
         true},
        {"two members swapped", with_tail(swapped()), false},
        {"a member more", with_tail(R"(,"volumeQuote":1.5)" + documented_tail), false},
        {"the last member left out",
         with_tail(documented_tail.substr(0, documented_tail.find(R"(,"next_funding_rate_time")")) + "}"),
         false},
    };
    api::FrameParser parser, general_parser;
    std::vector<DataMsg> got, expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t lev = c.text.find(R"("leverage":")") + 11;
        const char* rest = c.text.data() + c.text.find('"', lev + 1) + 1;
        EXPECT_EQ(frames::layout::futures_fixed_tail(c.text, rest), c.whole);
        ASSERT_TRUE(frames::layout::futures_ticker(parser, c.text, 7, got));
        frames::layout::futures_general(general_parser, c.text, 7, expected);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got.size(), 1u);
    }
}

// The reader writes over what the caller's vector holds from the frame before: one record of
// another kind, several, or one for a product it does not know. Nothing of it may survive.
TEST(KrakenTickerLayout, FuturesTickerReplacesWhatOutHeld) {
    api::FrameParser parser, general_parser;
    std::vector<DataMsg> expected;
    frames::layout::futures_general(general_parser, kDocumentedFutures, 7, expected);
    ASSERT_EQ(expected.size(), 1u);
    const DataMsg trade{primitives::Exchange::Kraken, primitives::Symbol{"eth", "btc"},
                        primitives::Trade{primitives::Side::Sell, 0.0512, 3.0, 11}, 99};
    const std::vector<std::vector<DataMsg>> held = {{}, {trade}, {trade, trade}, expected};
    for (const std::vector<DataMsg>& before : held) {
        std::vector<DataMsg> got = before;
        ASSERT_TRUE(frames::layout::futures_ticker(parser, kDocumentedFutures, 7, got));
        EXPECT_EQ(got, expected) << before.size();
    }
    std::string unknown = kDocumentedFutures;
    unknown.replace(unknown.find("PI_XBTUSD"), 9, "ZZ_NOSUCH");
    std::vector<DataMsg> got = {trade};
    ASSERT_TRUE(frames::layout::futures_ticker(parser, unknown, 7, got));
    EXPECT_TRUE(got.empty());
}

TEST(KrakenTickerLayout, SpotTickers) {
    held_to_the_general_reader(
        {R"({"channel":"ticker","type":"update","data":[{"symbol":"ETH/BTC","bid":0.05218,"bid_qty":12.30610000,)"
         R"("ask":0.05219,"ask_qty":0.21040000,"last":0.05219,"volume":1882.10000000,"vwap":0.05210,"low":0.05170,)"
         R"("high":0.05238,"change":0.00031,"change_pct":0.59,"timestamp":"2024-05-01T10:00:00.123456Z"}]})",
         R"({"channel":"ticker","type":"snapshot","data":[{"symbol":"ALGO/USD","bid":0.10025,"bid_qty":740.0,"ask":0.10035,)"
         R"("ask_qty":740.0,"last":0.10035,"volume":997038.98383185,"vwap":0.10148,"low":0.09979,"high":0.10285,)"
         R"("change":-0.00017,"change_pct":-0.17}]})"},
        frames::layout::spot_ticker, frames::spot_market_text, frames::layout::spot_general);
}

}  // namespace
}  // namespace corvanite::kraken_test::ticker_layout_test
