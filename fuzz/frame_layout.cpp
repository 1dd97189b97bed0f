// Fuzz target: the one-pass layout match of every venue's hot frames against the general
// reader. A frame the match takes must give the general reader's records (and, for Bybit, the
// same best prices kept); one it refuses is the general reader's alone.
// seeds: tests/data/binance tests/data/bybit tests/data/okx tests/data/gateio
#include <variant>
#include <vector>

#include "exchange_lib/api/binance/market_frames.hpp"
#include "exchange_lib/api/bybit/market_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/gateio/market_frames.hpp"
#include "exchange_lib/api/okx/market_frames.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_frame_layout {

using namespace corvanite;

namespace {

bool same(const mkt_data_stream::binance::FrameResult& a, const mkt_data_stream::binance::FrameResult& b) {
    if (a.index() != b.index()) return false;
    const auto* x = std::get_if<primitives::DataMsg>(&a);
    return x == nullptr || *x == std::get<primitives::DataMsg>(b);
}

bool same_book(const mkt_data_stream::bybit::TopOfBook& a, const mkt_data_stream::bybit::TopOfBook& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [symbol, x] : a) {
        const auto it = b.find(symbol);
        if (it == b.end()) return false;
        const auto& y = it->second;
        if (!(x.bid == y.bid && x.ask == y.ask && x.bid_size == y.bid_size && x.ask_size == y.ask_size)) return false;
    }
    return true;
}

}  // namespace

FUZZ_TARGET(frame_layout) {
    namespace binance = mkt_data_stream::binance;
    namespace bybit = mkt_data_stream::bybit;
    static api::FrameParser parser;
    static bybit::TopOfBook kept[2];  // linear, spot: the general reader's
    std::vector<primitives::DataMsg> matched, general;
    const std::string_view text = fuzz::text(data, size);
    const std::int64_t now = 1700000000000;

    if (const auto m = binance::layout::match_futures_message(text, now))
        FUZZ_CHECK(same(*m, binance::layout::read_futures_message(parser, text, now)));
    for (const auto exchange : {primitives::Exchange::Binance, primitives::Exchange::Aster}) {
        if (const auto m = binance::layout::match_spot_message(text, now, exchange))
            FUZZ_CHECK(same(*m, binance::layout::read_spot_message(parser, text, now, exchange)));
    }
    for (const bool spot : {false, true}) {
        bybit::TopOfBook& book = kept[spot];
        bybit::TopOfBook by_match = book;
        bybit::layout::read_text(parser, text, spot, book, now, general);
        if (bybit::layout::match_text(parser, text, spot, by_match, now, matched))
            FUZZ_CHECK(matched == general && same_book(by_match, book));
    }
    mkt_data_stream::okx::layout::read_text(parser, text, now, general);
    if (mkt_data_stream::okx::layout::match_text(text, now, matched)) FUZZ_CHECK(matched == general);
    gateio::market::layout::read_text(parser, text, now, general);
    if (gateio::market::layout::match_text(parser, text, now, matched)) FUZZ_CHECK(matched == general);
    return 0;
}

}  // namespace fuzz_frame_layout
