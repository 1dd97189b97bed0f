// Kraken's tickers and frames near them (bytes changed, removed or escaped, members swapped or
// given twice, cut short, trailing text): the in-place reader gives the document reader's
// records on every one, with one parser and one record list kept across all of them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "tests/kraken/fixture.hpp"
#include "tests/support/near_frames.hpp"

namespace corvanite::kraken_test::ticker_mutations_test {
namespace {

namespace frames = kraken::frames;
using primitives::DataMsg;

template <class Text, class Dispatch>
void same_records_near(const std::vector<std::string>& real, Text text_reader, Dispatch dispatch) {
    api::FrameParser parser;
    api::FrameParser doc_parser;
    std::vector<DataMsg> kept;
    test_support::check_near_frames(real, [&](const std::string& text, std::size_t& records) {
        std::vector<DataMsg> expected;
        if (const boost::json::value* doc = doc_parser.parse(text)) expected = dispatch(*doc, 7);
        text_reader(parser, text, 7, kept);
        ASSERT_EQ(kept, expected) << text;
        records += kept.size();
    });
}

TEST(KrakenTickerMutations, FuturesTickerNearTheDocumentedOne) {
    same_records_near(
        {std::string(kDocumentedFuturesTicker),
         R"({"time":1612270825253,"feed":"ticker","product_id":"PF_XBTUSD","bid":34832.5,"ask":34847.5,"bid_size":42864,)"
         R"("ask_size":2300,"volume":262306237,"dtm":-18,"leverage":"50x","index":34803.45,"premium":0.1,"last":34852,)"
         R"("change":2.995109121267192,"funding_rate":3.891007752e-9,"suspended":false,"tag":"perpetual","pair":"XBT:USD",)"
         R"("openInterest":28456180,"markPrice":34840.0,"post_only":false})",
         R"({"time":1700000000123,"feed":"ticker","product_id":"PF_ETHUSD","bid":2045.1,"ask":2045.2,"bid_size":1.5,)"
         R"("ask_size":0.25,"volume":1000,"dtm":0,"leverage":"50x","index":2045.15,"premium":-0.01,"last":2045.1,)"
         R"("change":-1.5,"funding_rate":-1.2e-8,"funding_rate_prediction":0.0,"suspended":false,"tag":"perpetual",)"
         R"("pair":"ETH:USD","openInterest":1.5e6,"markPrice":2045.12,"maturityTime":0,"relative_funding_rate":-2.4e-5,)"
         R"("next_funding_rate_time":1700002800000,"post_only":false})"},
        frames::futures_market_text, frames::futures_market_dispatch);
}

TEST(KrakenTickerMutations, SpotTickerNearTheDocumentedOne) {
    same_records_near(
        {R"({"channel":"ticker","type":"update","data":[{"symbol":"ETH/BTC","bid":0.05218,"bid_qty":12.30610000,)"
         R"("ask":0.05219,"ask_qty":0.21040000,"last":0.05219,"volume":1882.10000000,"vwap":0.05210,"low":0.05170,)"
         R"("high":0.05238,"change":0.00031,"change_pct":0.59,"timestamp":"2024-05-01T10:00:00.123456Z"}]})",
         R"({"channel":"ticker","type":"snapshot","data":[{"symbol":"ALGO/USD","bid":0.10025,"bid_qty":740.0,"ask":0.10035,)"
         R"("ask_qty":740.0,"last":0.10035,"volume":997038.98383185,"vwap":0.10148,"low":0.09979,"high":0.10285,)"
         R"("change":-0.00017,"change_pct":-0.17}]})"},
        frames::spot_market_text, frames::spot_market_dispatch);
}

}  // namespace
}  // namespace corvanite::kraken_test::ticker_mutations_test
