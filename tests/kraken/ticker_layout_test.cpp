// The tickers matched in Kraken's own layout against the general reader: Kraken's frames are
// taken by the match, and on every variant of them (api::FrameLayout's differential set) the
// reader gives exactly what the general reader alone gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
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

TEST(KrakenTickerLayout, FuturesTickers) {
    held_to_the_general_reader(
        {R"({"time":1612270825253,"feed":"ticker","product_id":"PF_XBTUSD","bid":34832.5,"ask":34847.5,"bid_size":42864,)"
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
