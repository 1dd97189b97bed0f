// Times and numbers a peer sends beyond what the system can hold: the record is unreadable and
// left out, never computed with an overflow (the sanitizer build reports one as an error).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include <boost/json/parse.hpp>

#include "exchange_lib/api/gateio/market_frames.hpp"
#include "exchange_lib/api/gateio/user_events.hpp"
#include "exchange_lib/api/kucoin/market_frames.hpp"
#include "exchange_lib/api/orderly/orders.hpp"
#include "exchange_lib/utils/checked_int.hpp"

namespace corvanite::peer_numbers_test {
namespace {

constexpr std::int64_t kNow = 1700000009999;

// How many records a reader makes of one text.
using Reader = std::function<std::size_t(const std::string&)>;

std::size_t gateio_user(const std::string& t) { return gateio::user::dispatch(boost::json::parse(t), false, {}, kNow).size(); }
std::size_t gateio_market(const std::string& t) { return gateio::market::dispatch(boost::json::parse(t), kNow).size(); }
std::size_t kucoin_candle(const std::string& t) {
    const std::string frame = R"({"type":"message","topic":"/market/candles:ETH-BTC_1min","subject":"trade.candles.update","data":)" + t + "}";
    return kucoin::market::dispatch(boost::json::parse(frame), true, kNow) ? 1 : 0;
}
std::size_t orderly_bars(const std::string& t) {
    auto bars = orderly::parsers::parse_kline_rows(boost::json::parse(t), 60000);
    return bars ? bars->size() : 0;
}

struct Case {
    const char* name;
    Reader read;
    std::string sound;  // read into one record
    std::string huge;   // the same with a number out of range: no record
};

TEST(PeerNumbers, OutOfRangeValuesLeaveTheRecordOut) {
    const std::string order =
        R"("channel":"futures.orders","event":"update","result":[{"contract":"BTC_USDT","create_time":1628736847,)"
        R"("create_time_ms":1628736847325,"fill_price":40000.4,"finish_as":"","id":4872460,"is_reduce_only":false,)"
        R"("left":-4,"price":40000.4,"size":-10,"status":"open","text":"t-1700000000000000001","tif":"gtc"}]})";
    const auto candle = [](const std::string& t) {
        return R"({"channel":"spot.candlesticks","event":"update","result":{"t":")" + t +
               R"(","v":"120.5","c":"0.05","h":"0.05","l":"0.05","o":"0.05","n":"1m_ETH_BTC","a":"0.04"}})";
    };
    const auto trade = [](const std::string& t) {
        return R"({"channel":"spot.trades","event":"update","result":{"id":1,"create_time":)" + t +
               R"(,"side":"buy","currency_pair":"ETH_BTC","amount":"1","price":"0.05"}})";
    };
    const auto kline = [](const std::string& t) {
        return R"({"success":true,"data":{"rows":[{"open":1,"close":1,"low":1,"high":1,"volume":1,"amount":1,"start_timestamp":)" + t + "}]}}";
    };
    const auto kucoin = [](const std::string& t) {
        return R"({"symbol":"ETH-BTC","candles":[")" + t + R"(","0.05","0.05","0.05","0.05","0.5","0.025"],"time":1})";
    };
    const Case cases[] = {
        {"gateio order frame time", gateio_user, R"({"time":1541505434,)" + order, R"({"time":9300000000000000,)" + order},
        {"gateio order frame time, negative", gateio_user, R"({"time":1541505434,)" + order, R"({"time":-9300000000000000,)" + order},
        {"gateio candle", gateio_market, candle("1606292580"), candle("9300000000000000")},
        {"gateio trade", gateio_market, trade("1606292580"), trade("9300000000000000")},
        {"kucoin candle", kucoin_candle, kucoin("1729839120"), kucoin("9223372036854775")},
        {"orderly kline", orderly_bars, kline("1636388280000"), kline("1e300")},
        {"orderly kline, at the edge", orderly_bars, kline("1636388280000"), kline("9223372036854775807")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(c.sound), 1u);
        EXPECT_EQ(c.read(c.huge), 0u);
    }
}

TEST(PeerNumbers, CheckedConversions) {
    EXPECT_EQ(utils::seconds_to_ms(1700000000), 1700000000000);
    EXPECT_EQ(utils::seconds_to_ms(-5, 60000), 55000);
    EXPECT_EQ(utils::seconds_to_ms(9223372036854776), std::nullopt);
    EXPECT_EQ(utils::seconds_to_ms(9223372036854775), 9223372036854775000);
    EXPECT_EQ(utils::seconds_to_ms(9223372036854775, 808), std::nullopt);
    EXPECT_EQ(utils::whole_int64(1.9), 1);
    EXPECT_EQ(utils::whole_int64(-1.9), -1);
    EXPECT_EQ(utils::whole_int64(-9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(utils::whole_int64(9223372036854775808.0), std::nullopt);
    EXPECT_EQ(utils::whole_int64(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(utils::whole_int64(-std::numeric_limits<double>::infinity()), std::nullopt);
}

}  // namespace
}  // namespace corvanite::peer_numbers_test
