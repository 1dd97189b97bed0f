// Every venue's market stream warms up on a kept frame without touching what its real frames
// read: a warm-up between two frames sends nothing, and the second frame reads as it reads
// on a stream that never warmed up. The warm-up frames move prices and sequence numbers, so a
// warm-up leaking into a book, a last-seen number or a merge of partial tickers shows.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/aster.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/bitget.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/bybit.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/deribit.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/gateio.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/hyperliquid.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kraken.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kraken_spot.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kucoin.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/okx.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/orderly.hpp"
#include "tests/support/fixture.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::framework_test::market_warm_test {
namespace {

using primitives::DataMsg;
using primitives::Instrument;
using primitives::InstrumentKind;
using primitives::Symbol;
namespace mds = mkt_data_stream;

// One stream seen through the two calls the test makes.
struct Reader {
    std::function<void(const std::string&)> take;
    std::function<void(const std::string&)> warm;
};

// A stream whose reader takes frames as the reader coroutine hands them over.
template <class S>
Reader taking(std::shared_ptr<S> s) {
    return Reader{[s](const std::string& t) { (void)s->take_now(0, t); },
                  [s](const std::string& t) { s->warm(0, t); }};
}

Instrument perp(std::string_view base, std::string_view quote) {
    return Instrument{Symbol{primitives::Asset(base), primitives::Asset(quote)}, InstrumentKind::Perpetual};
}
Instrument spot(std::string_view base, std::string_view quote) {
    return Instrument{Symbol{primitives::Asset(base), primitives::Asset(quote)}, InstrumentKind::Spot};
}

// `text` with each `from` replaced by its `to`, every occurrence.
std::string patched(std::string text, const std::vector<std::pair<std::string, std::string>>& swaps) {
    for (const auto& [from, to] : swaps) {
        std::size_t at = 0;
        bool found = false;
        while ((at = text.find(from, at)) != std::string::npos) {
            text.replace(at, from.size(), to);
            at += to.size();
            found = true;
        }
        EXPECT_TRUE(found) << from;
    }
    return text;
}

// The records sent so far, with the local stamp cleared (two runs read at different times),
// as their debug texts.
std::vector<std::string> drain(events::EventReceiver& rx) {
    std::vector<std::string> out;
    while (auto e = rx.try_recv()) {
        auto* md = std::get_if<events::ev::MarketData>(&*e);
        if (md == nullptr) continue;
        DataMsg m = md->msg;
        if (auto* t = std::get_if<primitives::BookTicker>(&m.payload); t != nullptr && t->ts_ms == m.local_ts_ms) {
            t->ts_ms = 0;
        }
        m.local_ts_ms = 0;
        std::string text;
        primitives::debug_append(text, m);
        out.push_back(std::move(text));
    }
    return out;
}

struct Case {
    const char* venue;
    std::function<Reader(events::EventSender)> make;
    std::string first;
    std::string warm;    // read only by warm-ups: later, and priced apart
    std::string second;  // read after them
};

TEST(MarketWarmUp, AWarmUpBetweenTwoFramesChangesNothingTheSecondReads) {
    test_support::IoThreads io(1);
    const std::string bybit_snapshot = test_support::fixture_text("bybit", "ws_tickers_snapshot.json");
    const std::string okx_bbo = test_support::fixture_text("okx", "ws_bbo_tbt.json");
    const std::string gate_bbo = test_support::fixture_text("gateio", "ws_futures_book_ticker.json");
    const std::string kucoin_bbo = test_support::fixture_text("kucoin", "ws_ticker_v2.json");
    const std::string bitget_bbo = test_support::fixture_text("bitget", "ws_ticker.json");
    const std::string deribit_bbo = test_support::fixture_text("deribit", "ws_ticker.json");
    const std::string orderly_bbo = test_support::fixture_text("orderly", "ws_bbo.json");
    const std::string kraken_futures = R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":100,"ask":101,"bid_size":1,"ask_size":2,"time":5})";
    const std::string kraken_spot = R"({"channel":"ticker","type":"snapshot","data":[{"symbol":"ETH/BTC","bid":0.05,"bid_qty":1,"ask":0.0501,"ask_qty":2}]})";
    const std::string hl_bbo = R"({"channel":"bbo","data":{"coin":"BTC","time":1708622398623,"bbo":[{"px":"64123.0","sz":"1.25","n":3},{"px":"64124.0","sz":"0.8","n":2}]}})";
    const std::string aster_bbo = R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":400900217,"E":1568014460893,)"
                                  R"("T":1568014460891,"s":"BTCUSDT","b":"25.35190000","B":"31.21000000","a":"25.36520000","A":"40.66000000"}})";

    // clang-format off
    const std::vector<Case> cases = {
        // Linear tickers carry only what changed: the warm-up's ask must not reach the merge.
        {"bybit",
         [](events::EventSender tx) {
             return taking(std::make_shared<mds::bybit::BybitMarketStream>(
                 std::vector{perp("btc", "usdt")}, std::vector{mds::bybit::MarketChannel::BookTicker}, false, tx, false));
         },
         bybit_snapshot,
         patched(bybit_snapshot, {{"17216.00", "99999.00"}, {"1673272861686", "1673272861750"}}),
         test_support::fixture_text("bybit", "ws_tickers_delta.json")},
        {"okx",
         [](events::EventSender tx) {
             return taking(std::make_shared<mds::okx::OkxMarketStream>(
                 std::vector{Instrument{Symbol{"bch", "usdt"}, InstrumentKind::Swap}},
                 std::vector{mds::okx::OkxStreamChannel::BookTicker}, tx, false));
         },
         okx_bbo, patched(okx_bbo, {{"111.06", "222.06"}, {"363996337", "363996999"}, {"1670324386802", "1670324389999"}}),
         patched(okx_bbo, {{"111.05", "111.04"}, {"363996337", "363996500"}, {"1670324386802", "1670324387000"}})},
        {"gateio",
         [](events::EventSender tx) {
             return taking(std::make_shared<mds::gateio::GateioMarketStream>(
                 std::vector{perp("btc", "usdt")}, std::vector{mds::gateio::ChannelKind::BookTicker}, tx, false, false));
         },
         gate_bbo, patched(gate_bbo, {{"54696.7", "60000.1"}, {"2517661076", "2517661999"}, {"1615366379123", "1615366379999"}}),
         patched(gate_bbo, {{"54696.6", "54696.5"}, {"2517661076", "2517661500"}, {"1615366379123", "1615366379500"}})},
        {"kucoin",
         [](events::EventSender tx) {
             kucoin::KucoinClient client;
             return taking(std::make_shared<mds::kucoin::KucoinMarketStream>(
                 std::move(client), std::vector{Symbol{"btc", "usdt"}},
                 std::vector{mds::kucoin::StreamChannel::BookTicker}, false, tx));
         },
         kucoin_bbo, patched(kucoin_bbo, {{"62500.1", "70000.1"}, {"1709400647210", "1709400647999"}}),
         patched(kucoin_bbo, {{"62500.0", "62499.9"}, {"1709400647210", "1709400647500"}})},
        {"bitget",
         [](events::EventSender tx) {
             return taking(std::make_shared<mds::bitget::BitgetMarketStream>(
                 std::vector{perp("btc", "usdt")}, std::vector{mds::bitget::BitgetMarketTopic::Ticker}, tx, false, false));
         },
         bitget_bbo, patched(bitget_bbo, {{"\"bidPr\":\"27000\"", "\"bidPr\":\"29000\""}, {"1695715383021", "1695715389999"}}),
         patched(bitget_bbo, {{"\"askSz\":\"8.76\"", "\"askSz\":\"1.5\""}, {"1695715383021", "1695715384000"}})},
        {"kraken futures",
         [](events::EventSender tx) {
             return taking(std::make_shared<mds::kraken::KrakenFuturesMarketStream>(
                 std::vector{perp("btc", "usd")}, std::vector<std::uint8_t>{0}, tx, false));
         },
         kraken_futures, patched(kraken_futures, {{"\"ask\":101", "\"ask\":150"}, {"\"time\":5", "\"time\":50"}}),
         patched(kraken_futures, {{"\"bid\":100", "\"bid\":99"}, {"\"time\":5", "\"time\":10"}})},
        // A pair quoted in BTC.
        {"kraken spot",
         [](events::EventSender tx) {
             return taking(std::make_shared<mds::kraken_spot::KrakenSpotMarketStream>(
                 std::vector{spot("eth", "btc")}, std::vector<std::uint8_t>{0}, tx));
         },
         kraken_spot, patched(kraken_spot, {{"\"snapshot\"", "\"update\""}, {"0.0501", "0.0601"}}),
         patched(kraken_spot, {{"\"snapshot\"", "\"update\""}, {"\"bid\":0.05", "\"bid\":0.049"}})},
        {"hyperliquid",
         [](events::EventSender tx) {
             return taking(std::make_shared<mds::hyperliquid::HyperliquidMarketStream>(
                 std::vector{perp("btc", "usdc")}, std::vector<std::uint8_t>{0}, tx,
                 mds::hyperliquid::CoinMap{{"BTC", Symbol{"btc", "usdc"}}}, false));
         },
         hl_bbo, patched(hl_bbo, {{"64124.0", "70000.0"}, {"1708622398623", "1708622399999"}}),
         patched(hl_bbo, {{"64123.0", "64122.0"}, {"1708622398623", "1708622399000"}})},
        {"deribit",
         [](events::EventSender tx) {
             return taking(std::make_shared<mds::deribit::DeribitMarketStream>(
                 std::vector{perp("btc", "usdc")}, std::vector<std::uint8_t>{0}, tx, false));
         },
         deribit_bbo, patched(deribit_bbo, {{"\"best_ask_price\":64002.0", "\"best_ask_price\":70000.0"}, {"1700000000500", "1700000009999"}}),
         patched(deribit_bbo, {{"\"best_bid_price\":64001.0", "\"best_bid_price\":64000.0"}, {"1700000000500", "1700000000600"}})},
        // Read from the loop's channel (no hand-over by the reader): the frames go through recv.
        {"orderly",
         [&io](events::EventSender tx) {
             auto s = std::make_shared<mds::orderly::OrderlyMarketStream>(
                 std::vector{perp("btc", "usdc")}, std::vector{mds::orderly::Topic::Bbo}, "acct", tx, false);
             return Reader{[s, &io](const std::string& t) {
                               (void)runtime::block_on(io.ex(), s->recv(ws_stream::Frame{ws_stream::Frame::Kind::Text, 0, t}));
                           },
                           [s](const std::string& t) { s->warm(0, t); }};
         },
         orderly_bbo, patched(orderly_bbo, {{"56325.0", "60000.0"}, {"1618820615000", "1618820619999"}}),
         patched(orderly_bbo, {{"56324.9", "56324.8"}, {"1618820615000", "1618820616000"}})},
        {"aster",
         [](events::EventSender tx) {
             auto s = std::make_shared<mds::aster::AsterMarketStream>(
                 std::vector{Symbol{"btc", "usdt"}}, std::vector{mds::aster::Channel::BookTicker}, tx, false, false);
             return Reader{[s](const std::string& t) { (void)s->take_now(t); }, [s](const std::string& t) { s->warm(0, t); }};
         },
         aster_bbo, patched(aster_bbo, {{"25.36520000", "30.00000000"}, {"400900217", "400900999"}}),
         patched(aster_bbo, {{"25.35190000", "25.35000000"}, {"400900217", "400900500"}})},
    };
    // clang-format on

    for (const Case& c : cases) {
        SCOPED_TRACE(c.venue);
        auto [tx, rx] = events::event_channel();
        Reader warmed = c.make(tx);
        warmed.take(c.first);
        ASSERT_EQ(drain(rx).size(), 1u);
        for (int i = 0; i < 3; ++i) warmed.warm(c.warm);
        EXPECT_TRUE(drain(rx).empty());
        warmed.take(c.second);
        const std::vector<std::string> got = drain(rx);

        auto [tx0, rx0] = events::event_channel();
        Reader cold = c.make(tx0);
        cold.take(c.first);
        cold.take(c.second);
        const std::vector<std::string> want = [&] {
            std::vector<std::string> all = drain(rx0);
            if (!all.empty()) all.erase(all.begin());
            return all;
        }();
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(got, want);
    }
}

}  // namespace
}  // namespace corvanite::framework_test::market_warm_test
