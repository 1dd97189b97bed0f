// Damaged frames through the hot readers: every cut and many byte changes of the venue's
// frames, read on one connection's parser in turn, give a record or nothing, never a crash or
// a read outside the frame; the intact frame still reads afterwards.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>

#include "exchange_lib/api/binance/market_frames.hpp"
#include "exchange_lib/api/binance/user_events.hpp"
#include "exchange_lib/log/log.hpp"
#include "tests/binance/ws_fixture.hpp"

namespace corvanite::binance_hot_frames_test::hot_frames_damage_test {
namespace {

using binance_ws_test::fixture_text;

constexpr std::int64_t kNow = 1702555540500;
constexpr const char* kFrames[] = {
    "ws_book_ticker_futures.json", "ws_book_ticker_spot.json",   "ws_trade_futures.json",
    "ws_trade_spot.json",          "ws_depth_futures.json",      "ws_kline_futures.json",
    "ws_kline_spot.json",          "ws_order_trade_update.json", "ws_account_update.json",
    "ws_execution_report.json",    "ws_execution_report_trade.json", "ws_outbound_account_position.json",
};

// Reads a text with every hot reader; true when any of them gave something.
bool read_all(api::FrameParser& parser, const std::string& text) {
    namespace mkt = mkt_data_stream::binance;
    namespace user = user_data_stream::binance;
    static const user::BaseAssetMap bases = user::base_asset_map({primitives::Symbol{"btc", "usdt"}});
    bool any = std::holds_alternative<primitives::DataMsg>(mkt::parse_futures_message(parser, text, kNow));
    any |= std::holds_alternative<primitives::DataMsg>(mkt::parse_spot_message(parser, text, kNow));
    any |= !user::parse_futures_event(parser, text).empty();
    any |= !user::parse_spot_event(parser, text, bases).empty();
    return any;
}

TEST(BinanceHotFramesDamage, CutAndAlteredFramesGiveARecordOrNothing) {
    log::Capture quiet;  // unknown symbols and reasons warn
    api::FrameParser parser;
    std::mt19937 rng(1214);
    const char bytes[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '9', '.', '-', 'e', 'u', ' ', '\0', '\xff'};
    for (const char* name : kFrames) {
        SCOPED_TRACE(name);
        const std::string frame = fixture_text(name);
        ASSERT_TRUE(read_all(parser, frame));
        for (std::size_t cut = 0; cut < frame.size(); ++cut) read_all(parser, frame.substr(0, cut));
        for (int i = 0; i < 2000; ++i) {
            std::string altered = frame;
            for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
                altered[rng() % altered.size()] = bytes[rng() % sizeof bytes];
            }
            read_all(parser, altered);
        }
        EXPECT_TRUE(read_all(parser, frame));
    }
}

// Broken values in members the readers skip refuse the frame, on a fresh parser and right
// after a longer sound frame alike; the sound frames around them still read.
TEST(BinanceHotFramesDamage, BrokenUnreadMembersGiveNothingWhateverCameBefore) {
    namespace mkt = mkt_data_stream::binance;
    log::Capture quiet;
    const std::string head = R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":400900217,"s":"BTCUSDT",)"
                             R"("b":"43000.10","B":"3.512","a":"43000.20","A":"0.104")";
    const std::string longer = head + R"(,"x":[1,2,3,4],"y":"padding to outgrow the damaged frames"}})";
    const std::string damaged[] = {
        head + R"(,"x":[1,}})",     head + R"(,"x":{"a":1]}})",  head + R"(,"x":[1,]}})",
        head + R"(,"x":tru}})",      head + "}}}",                  head + "}}x",
        head + "}",                  head + R"(}},"z":1})",        R"({"stream":"btcusdt@bookTicker","x":[},"data":)" + head.substr(head.find(R"({"e")")) + "}}",
    };
    const auto any = [](api::FrameParser& parser, const std::string& text) {
        return std::holds_alternative<primitives::DataMsg>(mkt::parse_futures_message(parser, text, kNow)) ||
               std::holds_alternative<primitives::DataMsg>(mkt::parse_spot_message(parser, text, kNow));
    };
    api::FrameParser warm;
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text);
        api::FrameParser fresh;
        EXPECT_FALSE(any(fresh, text));
        ASSERT_TRUE(any(warm, longer));
        EXPECT_FALSE(any(warm, text));
    }
    EXPECT_TRUE(any(warm, head + "}}"));
}

}  // namespace
}  // namespace corvanite::binance_hot_frames_test::hot_frames_damage_test
