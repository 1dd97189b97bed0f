// The time a private stream's word on a balance or a position carries is the venue's, or none:
// never the time the frame came in. A word stamped at receipt outranks a trade the venue made
// after the word (a late push would say the trade is in it), and a snapshot made before a fill
// would erase it. Each row feeds one venue's own reader the push that venue documents, once as
// sent and once without the fields that carry its time; the host's clock is set far from both.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/user_events.hpp"
#include "exchange_lib/api/bitget/user_events.hpp"
#include "exchange_lib/api/bybit/user_events.hpp"
#include "exchange_lib/api/deribit/stream_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/gateio/user_events.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/api/kucoin/user_events.hpp"
#include "exchange_lib/api/okx/user_events.hpp"
#include "exchange_lib/api/orderly/user_events.hpp"
#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/ws_stream/user_data_stream/hyperliquid.hpp"
#include "tests/conformance/table_rows.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::conformance::stream_time_test {
namespace {

namespace ev = events::ev;
using events::ExecutorEvent;
using primitives::Exchange;
using primitives::Symbol;
using Events = std::vector<ExecutorEvent>;

// Far from any venue time in the frames, and from the real clock: a word stamped with it shows.
constexpr std::int64_t kHostMs = 1111111111111;

const Symbol kBtcUsdt{"btc", "usdt"};
const Symbol kBtcUsdc{"btc", "usdc"};
const Symbol kBtcUsd{"btc", "usd"};

struct Row {
    const char* name;
    Exchange venue;
    std::string frame;                     // the push as the venue documents it
    std::vector<std::string> time_fields;  // the members that carry its time, wherever they sit
    std::vector<std::int64_t> venue_times;  // the times a word of the push may carry
    std::function<Events(const std::string& text)> read;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

boost::json::value doc(const std::string& text) { return boost::json::parse(text); }

void strip(boost::json::value& v, const std::vector<std::string>& names) {
    if (auto* o = v.if_object()) {
        for (const std::string& n : names) o->erase(n);
        for (auto& kv : *o) strip(kv.value(), names);
    } else if (auto* a = v.if_array()) {
        for (auto& e : *a) strip(e, names);
    }
}

std::string without(const std::string& text, const std::vector<std::string>& names) {
    boost::json::value v = doc(text);
    strip(v, names);
    return boost::json::serialize(v);
}

// The times of every balance and position word among `events`.
std::vector<std::int64_t> stamps(const Events& events) {
    std::vector<std::int64_t> out;
    for (const ExecutorEvent& e : events) {
        if (const auto* b = std::get_if<ev::BalanceUpdate>(&e)) out.push_back(b->balance.update_ts_ms);
        if (const auto* p = std::get_if<ev::PositionUpdate>(&e)) out.push_back(p->position.update_ts_ms);
    }
    return out;
}

Events binance_futures(const std::string& text) {
    api::FrameParser parser;
    return user_data_stream::binance::parse_futures_event(parser, text);
}

Events binance_spot(const std::string& text, Exchange venue) {
    api::FrameParser parser;
    return user_data_stream::binance::parse_spot_event(parser, text, user_data_stream::binance::base_asset_map({kBtcUsdt}),
                                                       venue);
}

std::vector<Row> rows() {
    const std::string hl_spot =
        R"({"channel":"webData2","data":{"serverTime":1700000000555,"user":"0x1","spotState":{"balances":[)"
        R"({"coin":"USDC","token":0,"hold":"0.0","total":"14.62","entryNtl":"0.0"},)"
        R"({"coin":"BTC","token":1,"hold":"0","total":"0.5","entryNtl":"1234.56"}]}}})";
    const std::string hl_perp =
        R"({"channel":"webData2","data":{"serverTime":1700000000555,"clearinghouseState":{"assetPositions":[)"
        R"({"position":{"coin":"BTC","entryPx":"62986.3","leverage":{"type":"cross","value":20},"marginUsed":"4.96",)"
        R"("positionValue":"100.02","szi":"0.5","unrealizedPnl":"-0.0134"},"type":"oneWay"}],)"
        R"("marginSummary":{"accountValue":"13109.48","totalMarginUsed":"4.96","totalNtlPos":"100.02","totalRawUsd":"13009.45"},)"
        R"("time":1700000000444,"withdrawable":"13104.51"}}})";
    const std::string bitget_positions =
        R"({"action":"snapshot","arg":{"instType":"USDT-FUTURES","channel":"positions","instId":"default"},"data":[)"
        R"({"posId":"1","instId":"BTCUSDT","marginCoin":"USDT","marginSize":"9.5","marginMode":"crossed",)"
        R"("holdSide":"long","posMode":"one_way_mode","total":"0.001","available":"0.001","frozen":"0",)"
        R"("openPriceAvg":"27000","leverage":20,"achievedProfits":"0","unrealizedPL":"0",)"
        R"("cTime":"1695649246169","uTime":"1695711602568"}],"ts":1695711602588})";
    const std::string bitget_spot =
        R"({"action":"snapshot","arg":{"instType":"SPOT","channel":"account","coin":"default"},"data":[)"
        R"({"coin":"BTC","available":"0.5","frozen":"0","locked":"0","limitAvailable":"0","uTime":"1695711602568"}],)"
        R"("ts":1695711602588})";
    const std::string gateio_positions =
        R"({"time":1588212926,"time_ms":1588212926123,"channel":"futures.positions","event":"update","result":[)"
        R"({"contract":"BTC_USDT","entry_price":3779.55,"leverage":10,"margin":4.43,"mode":"single",)"
        R"("realised_pnl":-0.0004,"size":100,"time":1588212926,"time_ms":1588212926110,"user":"110xxxxx"}]})";
    const std::string gateio_balances =
        R"({"time":1588212926,"time_ms":1588212926123,"channel":"futures.balances","event":"update","result":[)"
        R"({"balance":9.998739899488,"change":-0.000002074115,"text":"BTC_USD:3914424","time":1547199246,)"
        R"("time_ms":1547199246123,"type":"fee","user":"211xxx","currency":"USDT"}]})";
    const std::string kraken_positions =
        R"({"feed":"open_positions","account":"a","positions":[{"instrument":"PF_XBTUSD","balance":0.5,)"
        R"("pnl":1.2,"entry_price":30000,"mark_price":30010,"index_price":30005,"liquidation_threshold":0,)"
        R"("effective_leverage":0.1,"return_on_equity":0.01,"unrealized_funding":0,"initial_margin":10,)"
        R"("initial_margin_with_orders":10,"maintenance_margin":5,"pnl_currency":"USD"}],"seq":4,)"
        R"("timestamp":1687383625330})";
    const std::string kraken_balances =
        R"({"feed":"balances","account":"a","flex_futures":{"currency":"usd","balance_value":2500.5,)"
        R"("available_margin":2400},"seq":5,"timestamp":1687383625331})";
    const std::string kraken_spot =
        R"({"channel":"balances","type":"update","data":[{"ledger_id":"L4UESK-KG3EQ-UFO4T5","ref_id":"TJKLXX-PGMUI-4NTLXU",)"
        R"("timestamp":"2023-10-25T08:09:50.106540Z","type":"trade","asset":"BTC","asset_class":"currency",)"
        R"("category":"trade","wallet_type":"spot","wallet_id":"main","amount":0.5,"fee":0,"balance":1.5}]})";
    const std::string orderly_position =
        R"({"topic":"position","ts":1618820361552,"data":{"positions":[{"symbol":"PERP_BTC_USDC","positionQty":0.5,)"
        R"("costPosition":13500,"lastSumUnitaryFunding":0,"sumUnitaryFundingVersion":0,"pendingLongQty":0,)"
        R"("pendingShortQty":0,"settlePrice":27000,"averageOpenPrice":27000,"unsettledPnl":0,"markPrice":27010,)"
        R"("timestamp":1618820361550}]}})";
    const std::string deribit_changes =
        R"({"jsonrpc":"2.0","method":"subscription","params":{"channel":"user.changes.future.USDC.raw","data":{)"
        R"("instrument_name":"BTC_USDC-PERPETUAL","trades":[{"trade_seq":1,"trade_id":"USDC-100","timestamp":1700000001000,)"
        R"("state":"filled","price":64000.0,"order_type":"limit","order_id":"USDC-55","label":"cv-1",)"
        R"("instrument_name":"BTC_USDC-PERPETUAL","fee_currency":"USDC","fee":0.5,"direction":"buy","amount":0.1}],)"
        R"("positions":[{"size_currency":0.1,"size":6400.0,"kind":"future","instrument_name":"BTC_USDC-PERPETUAL",)"
        R"("direction":"buy","average_price":64000.0}],"orders":[]}}})";
    const std::string deribit_portfolio =
        R"({"jsonrpc":"2.0","method":"subscription","params":{"channel":"user.portfolio.any","data":{"currency":"BTC",)"
        R"("balance":0.25,"equity":0.25,"margin_balance":0.25,"available_funds":0.25}}})";
    const user_data_stream::hyperliquid::CoinMap coins{{"BTC/USDC", kBtcUsdc}, {"@1", kBtcUsdc}};
    return {
        {"BinanceFuturesAccountUpdate", Exchange::BinanceFutures, test_support::fixture_text("binance", "ws_account_update.json"),
         {"T", "E"}, {1564745798938}, binance_futures},
        {"BinanceSpotAccountPosition", Exchange::Binance, test_support::fixture_text("binance", "ws_outbound_account_position.json"),
         {"u", "E"}, {1702555540990}, [](const std::string& t) { return binance_spot(t, Exchange::Binance); }},
        {"AsterAccountUpdate", Exchange::Aster, test_support::fixture_text("binance", "ws_account_update.json"), {"T", "E"},
         {1564745798938}, binance_futures},
        {"BybitPosition", Exchange::Bybit, test_support::fixture_text("bybit", "ws_position.json"),
         {"creationTime", "updatedTime", "createdTime"}, {1697682317038, 1697682317039, 1697682317044},
         [](const std::string& t) { return user_data_stream::bybit::dispatch(doc(t), {kBtcUsdt}, false); }},
        {"BybitSpotWallet", Exchange::Bybit, test_support::fixture_text("bybit", "ws_wallet.json"), {"creationTime"},
         {1700034722104}, [](const std::string& t) { return user_data_stream::bybit::dispatch(doc(t), {kBtcUsdt}, true); }},
        {"OkxBalanceAndPosition", Exchange::Okx, test_support::fixture_text("okx", "ws_balance_and_position.json"),
         {"uTime", "pTime"}, {1597026383085},
         [](const std::string& t) {
             return okx::user::dispatch(doc(t), {Symbol{"btc", "usdt"}}, false);
         }},
        {"OkxSpotBalanceAndPosition", Exchange::Okx, test_support::fixture_text("okx", "ws_balance_and_position.json"),
         {"uTime", "pTime"}, {1597026383085},
         [](const std::string& t) { return okx::user::dispatch(doc(t), {kBtcUsdt}, true); }},
        {"GateioSpotBalances", Exchange::Gateio, test_support::fixture_text("gateio", "ws_spot_balances.json"),
         {"time", "time_ms", "timestamp", "timestamp_ms"}, {1605248616123, 1605248616124},
         [](const std::string& t) { return gateio::user::dispatch(doc(t), true, {{primitives::Asset("btc"), kBtcUsdt}}, kHostMs); }},
        {"GateioFuturesPositions", Exchange::Gateio, gateio_positions, {"time", "time_ms"}, {1588212926110},
         [](const std::string& t) { return gateio::user::dispatch(doc(t), false, {}, kHostMs); }},
        {"GateioFuturesBalances", Exchange::Gateio, gateio_balances, {"time", "time_ms"}, {1547199246123},
         [](const std::string& t) { return gateio::user::dispatch(doc(t), false, {}, kHostMs); }},
        {"BitgetFuturesPositions", Exchange::Bitget, bitget_positions, {"ts", "uTime", "cTime"},
         {1695711602568, 1695711602588},
         [](const std::string& t) {
             // Held before: the push closes it, at the push's own time.
             bitget::user::SymbolSet held{Symbol{"eth", "usdt"}};
             return bitget::user::handle_futures(doc(t), held);
         }},
        {"BitgetSpotAccount", Exchange::Bitget, bitget_spot, {"ts", "uTime"}, {1695711602568, 1695711602588},
         [](const std::string& t) { return bitget::user::dispatch_spot(doc(t), {{primitives::Asset("btc"), kBtcUsdt}}); }},
        {"KucoinSpotBalance", Exchange::Kucoin, test_support::fixture_text("kucoin", "ws_spot_balance.json"), {"time"},
         {1730269283892},
         [](const std::string& t) {
             return kucoin::user_events::dispatch(t, true, {{"BTC", kBtcUsdt}}).value_or(Events{});
         }},
        {"KrakenFuturesPositions", Exchange::KrakenFutures, kraken_positions, {"timestamp", "time"}, {1687383625330},
         [](const std::string& t) {
             kraken::frames::FuturesUserState st;
             return st.handle(doc(t), kHostMs);
         }},
        {"KrakenFuturesBalances", Exchange::KrakenFutures, kraken_balances, {"timestamp"}, {1687383625331},
         [](const std::string& t) {
             kraken::frames::FuturesUserState st;
             return st.handle(doc(t), kHostMs);
         }},
        {"KrakenSpotBalances", Exchange::Kraken, kraken_spot, {"timestamp"}, {1698221390106},
         [](const std::string& t) {
             kraken::frames::SpotUserState st;
             return st.handle(doc(t), {kBtcUsd}, kHostMs);
         }},
        {"HyperliquidSpotWebData", Exchange::Hyperliquid, hl_spot, {"serverTime"}, {1700000000555},
         [coins](const std::string& t) {
             return user_data_stream::hyperliquid::dispatch(doc(t), true, false, coins).events;
         }},
        {"HyperliquidPerpetualWebData", Exchange::Hyperliquid, hl_perp, {"serverTime", "time"},
         {1700000000444, 1700000000555},
         [](const std::string& t) { return user_data_stream::hyperliquid::dispatch(doc(t), false, false, {}).events; }},
        {"DeribitChanges", Exchange::Deribit, deribit_changes, {"timestamp"}, {1700000001000},
         [](const std::string& t) { return deribit::stream::user_dispatch(doc(t), {}); }},
        {"DeribitSpotPortfolio", Exchange::Deribit, deribit_portfolio, {}, {},
         [](const std::string& t) {
             return deribit::stream::user_dispatch(doc(t), {{primitives::Asset("btc"), kBtcUsdc}});
         }},
        {"OrderlyPosition", Exchange::Orderly, orderly_position, {"ts", "timestamp"}, {1618820361550},
         [](const std::string& t) { return orderly::user::dispatch(doc(t)); }},
    };
}

class StreamTime : public ::testing::TestWithParam<Row> {};

TEST_P(StreamTime, AWordCarriesTheVenuesTimeOrNone) {
    const Row& row = GetParam();
    const std::vector<std::int64_t> sent = stamps(row.read(row.frame));
    ASSERT_FALSE(sent.empty()) << "the reader gave no balance or position of the documented push";
    for (std::int64_t ms : sent) {
        const bool venue = std::find(row.venue_times.begin(), row.venue_times.end(), ms) != row.venue_times.end();
        EXPECT_TRUE(venue || (row.venue_times.empty() && ms == 0)) << "stamped " << ms;
    }
    // Without its time the push is untimed (or refused): the host's clock never stands in.
    for (std::int64_t ms : stamps(row.read(without(row.frame, row.time_fields)))) EXPECT_EQ(ms, 0);
}

INSTANTIATE_TEST_SUITE_P(Venues, StreamTime, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Every venue's private stream readers have a row; a new venue must be given one.
TEST(StreamTimeTable, EveryVenueHasARow) {
    const std::vector<Row> table = rows();
    for (const Exchange venue : table_rows::all_venues()) {
        EXPECT_TRUE(table_rows::has_row(table, venue)) << primitives::exchange_name(venue);
    }
}

}  // namespace
}  // namespace corvanite::conformance::stream_time_test
