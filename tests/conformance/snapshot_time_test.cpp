// A position the stream pushed, then the venue's REST snapshots that differ from it, whatever the
// venue. A row the venue stamps with no time cannot say whether it is older than the push: it
// never loses to it for good, and two snapshots in a row that agree on it move the held position
// (a trade the stream never sent, a liquidation, a lost push, a stream refused at login). A row
// with the venue's time is skipped when older than the push and taken, as two agreeing
// snapshots of a ticketed symbol, when newer. Each row feeds one venue's own readers the answer
// that venue documents, with and without the time it carries.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/aster/parsers.hpp"
#include "exchange_lib/api/binance/parse_account.hpp"
#include "exchange_lib/api/bitget/parsers.hpp"
#include "exchange_lib/api/bybit/errors.hpp"
#include "exchange_lib/api/bybit/parse_account.hpp"
#include "exchange_lib/api/deribit/parsers.hpp"
#include "exchange_lib/api/gateio/parse.hpp"
#include "exchange_lib/api/gateio/parse_spot.hpp"
#include "exchange_lib/api/hyperliquid/parsers.hpp"
#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/api/kraken/parse.hpp"
#include "exchange_lib/api/kraken/parse_spot.hpp"
#include "exchange_lib/api/kucoin/parsers.hpp"
#include "exchange_lib/api/okx/parse_account.hpp"
#include "exchange_lib/api/orderly/orders.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "tests/conformance/table_rows.hpp"
#include "tests/engine/handler_fixture.hpp"
#include "tests/support/time_text.hpp"

namespace corvanite::conformance::snapshot_time_test {
namespace {

namespace ev = events::ev;
using primitives::Exchange;
using primitives::Position;
using primitives::Symbol;
using ticket_executor::TicketExecutor;
using Positions = std::optional<events::PositionMap>;
using Balances = std::optional<events::BalanceMap>;
namespace handler = ticket_executor::handler;
using primitives::Strategy;

// Where a venue's snapshot rows take their time from.
enum class Time {
    Optional,  // the answer carries it, but a row may come without
    Required,  // every answer carries it: the readers refuse one that does not
    Never,     // the answer carries none
};

struct Row {
    const char* name;
    Exchange venue;
    bool spot;
    Symbol symbol;
    Time time;
    // The venue's readers over its answer holding `size` of the symbol, the answer's time being
    // `ms` (left out for 0); none when the readers refuse the answer.
    std::function<Positions(double size, std::int64_t ms)> read;
    // The time the readers give a row whose venue time is `ms`.
    std::function<std::int64_t(std::int64_t ms)> stamp = [](std::int64_t ms) { return ms; };
};

boost::json::value doc(const std::string& text) { return json_text::parse(text).value(); }

std::string num(double v) { return json_text::positional(v); }

// `"key":<value>,` when the answer carries a time, else nothing.
std::string field(const char* key, std::int64_t ms, bool quoted = true) {
    if (ms == 0) return "";
    const std::string v = std::to_string(ms);
    return std::string("\"") + key + "\":" + (quoted ? "\"" + v + "\"" : v) + ",";
}

std::string iso(std::int64_t ms) { return test_support::iso_time_ms(ms); }

template <class T>
std::optional<T> ok(primitives::ApiResult<T> got) {
    if (!got) return std::nullopt;
    return std::move(*got);
}

const Symbol kBtcUsdt{"btc", "usdt"};
const Symbol kBtcUsdc{"btc", "usdc"};
const Symbol kBtcUsd{"btc", "usd"};

Positions spot_of(std::optional<events::BalanceMap> balances, const Symbol& symbol) {
    if (!balances) return std::nullopt;
    return api::positions_from_spot_balances(*balances, std::vector<Symbol>{symbol});
}

// ---- each venue's answer, as its documentation shows it --------------------------------

std::string binance_position_risk(double size, std::int64_t ms) {
    return R"([{"symbol":"BTCUSDT","positionSide":"BOTH","positionAmt":")" + num(size) +
           R"(","entryPrice":"67012.3","breakEvenPrice":"67000.1","markPrice":"67100.0","unRealizedProfit":"0",)"
           R"("liquidationPrice":"0","isolatedMargin":"0","notional":"0","marginAsset":"USDT","isolatedWallet":"0",)"
           R"("initialMargin":"0","maintMargin":"0","positionInitialMargin":"0","openOrderInitialMargin":"0",)" +
           field("updateTime", ms, false) + R"("adl":1,"bidNotional":"0","askNotional":"0"}])";
}

std::string binance_spot_account(double size, std::int64_t ms) {
    return R"({"makerCommission":15,"takerCommission":15,"canTrade":true,"canWithdraw":true,"canDeposit":true,)" +
           field("updateTime", ms, false) + R"("accountType":"SPOT","balances":[{"asset":"BTC","free":")" + num(size) +
           R"(","locked":"0.00000000"},{"asset":"USDT","free":"1500.00000000","locked":"0.00000000"}],)"
           R"("permissions":["SPOT"],"uid":354937868})";
}

Positions bybit_linear(double size, std::int64_t ms) {
    const std::string result =
        R"({"category":"linear","nextPageCursor":"","list":[{"positionIdx":0,"riskId":1,"riskLimitValue":"2000000",)"
        R"("symbol":"BTCUSDT","side":"Buy","size":")" + num(size) +
        R"(","avgPrice":"27464.5","positionValue":"8239.35","tradeMode":0,"positionStatus":"Normal",)"
        R"("autoAddMargin":0,"leverage":"10","markPrice":"28224.50","liqPrice":"","bustPrice":"","seq":5723621632,)" +
        field("updatedTime", ms) + R"("createdTime":"1676538056258"}]})";
    return ok(bybit::parsers::parse_positions(doc(result)));
}

// The wallet's rows carry no time: the answer's envelope does.
Balances bybit_spot_balances(double size, std::int64_t ms) {
    net::HttpResponse response;
    response.status = 200;
    response.body = R"({"retCode":0,"retMsg":"OK","result":{"list":[{"accountType":"UNIFIED","totalEquity":"3.3",)"
                    R"("coin":[{"coin":"BTC","equity":"0","walletBalance":")" +
                    num(size) + R"(","locked":"0"},{"coin":"USDT","walletBalance":"2.5","locked":"0"}]}]},)" +
                    field("time", ms, false) + R"("retExtInfo":{}})";
    auto answer = bybit::read_answer(net::HttpResult(std::move(response)));
    if (!answer) return std::nullopt;
    return ok(bybit::parsers::parse_spot_wallet_balance(answer->result, answer->time_ms));
}

Positions bybit_spot(double size, std::int64_t ms) {
    auto balances = bybit_spot_balances(size, ms);
    if (!balances) return std::nullopt;
    return bybit::parsers::positions_from_balances(*balances, {kBtcUsdt});
}

Positions okx_swap(double size, std::int64_t ms) {
    return ok(okx::parsers::parse_positions(doc(
        R"({"code":"0","msg":"","data":[{"adl":"1","avgPx":"61320.4","cTime":"1619507758793","ccy":"USDT",)"
        R"("instId":"BTC-USDT-SWAP","instType":"SWAP","lever":"10","mgnMode":"cross","pos":")" +
        num(size) + R"(","posSide":"net",)" + field("uTime", ms) + R"("upl":"0"}]})")));
}

Balances okx_spot_balances(double size, std::int64_t ms) {
    return ok(okx::parsers::parse_balance_details(doc(
        R"({"code":"0","data":[{"totalEq":"55415.6","upl":"0","uTime":"1705474164160","details":[)"
        R"({"availBal":"","cashBal":")" + num(size) + R"(","ccy":"BTC","eq":"0.2","frozenBal":"0",)" +
        field("uTime", ms) + R"("upl":"0"}]}],"msg":""})")));
}

Positions okx_spot(double size, std::int64_t ms) {
    auto balances = okx_spot_balances(size, ms);
    if (!balances) return std::nullopt;
    return okx::parsers::spot_positions_from_balances(*balances, {kBtcUsdt});
}

// Gate.io times a position in whole seconds.
Positions gateio_futures(double size, std::int64_t ms) {
    return ok(gateio::parsers::parse_positions(doc(
        R"([{"user":10000,"contract":"BTC_USDT","size":)" + num(size) +
        R"(,"leverage":"0","risk_limit":"100","value":"3568.62","margin":"4.43","entry_price":"3779.55",)"
        R"("mark_price":"3780.32","unrealised_pnl":"0","realised_pnl":"0.04",)" +
        (ms == 0 ? std::string() : R"("update_time":)" + std::to_string(ms / 1000) + ",") +
        R"("update_id":3,"open_time":1684994406,"mode":"single"}])")));
}

Balances gateio_spot_balances(double size, std::int64_t ms) {
    return ok(gateio::parsers_spot::parse_accounts(
        doc(R"([{"currency":"BTC","available":")" + num(size) + R"(","locked":"0",)" +
            field("refresh_time", ms, false) +
            R"("update_id":98},{"currency":"USDT","available":"100","locked":"25.5","update_id":3}])")));
}

Positions gateio_spot(double size, std::int64_t ms) {
    auto balances = gateio_spot_balances(size, ms);
    if (!balances) return std::nullopt;
    return gateio::parsers_spot::positions_from_balances(*balances, {kBtcUsdt});
}

Positions bitget_classic(double size, std::int64_t ms) {
    return ok(bitget::parsers::parse_positions(doc(
        R"([{"marginCoin":"USDT","symbol":"BTCUSDT","holdSide":"long","openDelegateSize":"0","marginSize":"10",)"
        R"("available":")" + num(size) + R"(","locked":"0","total":")" + num(size) +
        R"(","leverage":"20","achievedProfits":"0","openPriceAvg":"29000","marginMode":"crossed",)"
        R"("posMode":"one_way_mode","unrealizedPL":"1","markPrice":"29100",)" +
        field("uTime", ms) + R"("cTime":"1695649246169"}])")));
}

Positions bitget_unified(double size, std::int64_t ms) {
    return bitget::parsers_uta::parse_positions(doc(
        R"({"list":[{"category":"USDT-FUTURES","symbol":"BTCUSDT","marginCoin":"USDT","holdMode":"one_way_mode",)"
        R"("posSide":"long","marginMode":"crossed","positionBalance":"60.5","available":")" + num(size) +
        R"(","frozen":"0","total":")" + num(size) + R"(","leverage":"10","avgPrice":"60500",)"
        R"("positionStatus":"normal","unrealisedPnl":"0",)" +
        field("updatedTime", ms) + R"("createdTime":"1730000000000"}]})"));
}

Balances bitget_spot_balances(double size, std::int64_t ms) {
    return ok(bitget::parsers_spot::parse_assets(doc(R"([{"coin":"BTC","available":")" + num(size) +
                                                     R"(","frozen":"0","locked":"0",)" + field("uTime", ms) +
                                                     R"("limitAvailable":"0"}])")));
}

Positions bitget_spot(double size, std::int64_t ms) { return spot_of(bitget_spot_balances(size, ms), kBtcUsdt); }

Positions kucoin_futures(double size, std::int64_t ms) {
    return ok(kucoin::parsers::parse_positions(doc(
        R"([{"id":"615ba79f83a3410001cde321","symbol":"XBTUSDTM","autoDeposit":false,"crossMode":true,)"
        R"("openingTimestamp":1700000000000,)" + field("currentTimestamp", ms, false) + R"("currentQty":)" +
        num(size) + R"(,"isOpen":true,"markPrice":65010.0,"avgEntryPrice":65000.0,"settleCurrency":"USDT",)"
        R"("marginMode":"CROSS"}])")));
}

// The account list names no time.
Balances kucoin_spot_balances(double size, std::int64_t) {
    return ok(kucoin::parsers_spot::parse_accounts(
        doc(R"([{"id":"5bd6e9286d99522a52e458de","currency":"BTC","type":"trade","balance":")" + num(size) +
            R"(","available":")" + num(size) + R"(","holds":"0"}])")));
}

Positions kucoin_spot(double size, std::int64_t ms) { return spot_of(kucoin_spot_balances(size, ms), kBtcUsdt); }

// A position's time is that of its last fill.
Positions kraken_futures(double size, std::int64_t ms) {
    return ok(kraken::parsers::parse_open_positions(
        doc(R"({"result":"success","openPositions":[{"side":"long","symbol":"PF_XBTUSD","price":64000.5,)" +
            (ms == 0 ? std::string() : R"("fillTime":")" + iso(ms) + R"(",)") + R"("size":)" + num(size) +
            R"(,"unrealizedFunding":0.01}],"serverTime":"2024-05-01T12:00:00.000Z"})")));
}

// The balance list names no time.
Balances kraken_spot_balances(double size, std::int64_t) {
    const kraken::parsers_spot::AssetMap assets{{"XXBT", primitives::Asset("btc")}, {"ZUSD", primitives::Asset("usd")}};
    return ok(kraken::parsers_spot::parse_balance(
        doc(R"({"error":[],"result":{"ZUSD":"2970172.7962","XXBT":")" + num(size) + R"("}})"), assets));
}

Positions kraken_spot(double size, std::int64_t ms) {
    auto balances = kraken_spot_balances(size, ms);
    if (!balances) return std::nullopt;
    return kraken::client_spot::positions_from_balances(*balances, {kBtcUsd});
}

Positions hyperliquid_perpetual(double size, std::int64_t ms) {
    return ok(hyperliquid::parsers::parse_positions(doc(
        R"({"assetPositions":[{"position":{"coin":"BTC","entryPx":"62986.3","leverage":{"type":"cross","value":20},)"
        R"("marginUsed":"4.96","positionValue":"100.02","szi":")" + num(size) +
        R"(","unrealizedPnl":"-0.0134"},"type":"oneWay"}],"marginSummary":{"accountValue":"13109.48",)"
        R"("totalMarginUsed":"4.96","totalNtlPos":"100.02","totalRawUsd":"13009.45"},)" +
        field("time", ms, false) + R"("withdrawable":"13104.51"})")));
}

// The spot state names no time: the account read leaves its rows untimed (0).
Balances hyperliquid_spot_balances(double size, std::int64_t ms) {
    return ok(hyperliquid::parsers::parse_spot_balances(
        doc(R"({"balances":[{"coin":"USDC","token":0,"hold":"0.0","total":"14.62","entryNtl":"0.0"},)"
            R"({"coin":"BTC","token":1,"hold":"0","total":")" + num(size) + R"(","entryNtl":"1234.56"}]})"),
        ms));
}

Positions hyperliquid_spot(double size, std::int64_t ms) {
    auto balances = hyperliquid_spot_balances(size, ms);
    if (!balances) return std::nullopt;
    return hyperliquid::parsers::spot_positions_from_balances(*balances, {kBtcUsdc});
}

// The position list names no time: its rows are untimed.
Positions deribit(double size, std::int64_t) {
    return ok(deribit::parsers::parse_positions(
        doc(R"([{"average_price":64000.0,"direction":"buy","instrument_name":"BTC_USDC-PERPETUAL","kind":"future",)"
            R"("size":)" + num(size * 64000.0) + R"(,"size_currency":)" + num(size) + "}]")));
}

// The account summaries name no time of their rows ("creation_timestamp" is when the account was
// opened): they are untimed, and so is the spot holding each base balance is.
Balances deribit_spot_balances(double size, std::int64_t) {
    return ok(deribit::parsers::parse_account_summaries(doc(
        R"({"id":10,"type":"main","creation_timestamp":1600000000000,"summaries":[)"
        R"({"currency":"BTC","balance":)" + num(size) + R"(,"equity":)" + num(size) + R"(,"available_funds":)" +
        num(size) + R"(,"margin_balance":)" + num(size) + R"(,"cross_collateral_enabled":false,)"
        R"("margin_model":"segregated_sm","fee_balance":0,"total_pl":0,"session_upl":0,"session_rpl":0},)"
        R"({"currency":"USDC","balance":12.5,"equity":12.5,"available_funds":12.5,"margin_balance":12.5,)"
        R"("cross_collateral_enabled":false,"margin_model":"segregated_sm","fee_balance":0,"total_pl":0,)"
        R"("session_upl":0,"session_rpl":0}]})")));
}

Positions deribit_spot(double size, std::int64_t ms) {
    auto balances = deribit_spot_balances(size, ms);
    if (!balances) return std::nullopt;
    return deribit::parsers::spot_positions_from_balances(*balances, {kBtcUsdc});
}

Positions orderly(double size, std::int64_t ms) {
    auto got = ok(orderly::parsers::parse_positions(doc(
        R"({"success":true,"data":{"free_collateral":450315.09,"total_collateral_value":489865.71,"rows":[)"
        R"({"average_open_price":27908.14,"mark_price":27794.9,"position_qty":)" + num(size) +
        R"(,"settle_price":27865.87,"symbol":"PERP_BTC_USDC",)" + field("timestamp", ms, false) +
        R"("unsettled_pnl":354.85}]},"timestamp":1685429350571})")));
    if (!got) return std::nullopt;
    return got->positions;
}

std::vector<Row> rows() {
    const auto read = [](auto f) { return [f](double size, std::int64_t ms) -> Positions { return f(size, ms); }; };
    const auto second_end = [](std::int64_t ms) { return ms / 1000 * 1000 + 999; };
    return {
        {"BinanceFutures", Exchange::BinanceFutures, false, kBtcUsdt, Time::Required,
         read([](double s, std::int64_t ms) {
             return ok(binance::parsers::parse_position_risk(doc(binance_position_risk(s, ms))));
         })},
        {"BinanceSpot", Exchange::Binance, true, kBtcUsdt, Time::Optional,
         read([](double s, std::int64_t ms) {
             auto balances = ok(binance::parsers_spot::parse_account_balances(doc(binance_spot_account(s, ms))));
             return spot_of(std::move(balances), kBtcUsdt);
         })},
        {"AsterPerpetual", Exchange::Aster, false, kBtcUsdt, Time::Required,
         read([](double s, std::int64_t ms) {
             return ok(aster::parsers::parse_position_risk(doc(binance_position_risk(s, ms))));
         })},
        {"AsterSpot", Exchange::Aster, true, kBtcUsdt, Time::Optional,
         read([](double s, std::int64_t ms) -> Positions {
             auto account = ok(aster::parsers_spot::parse_account(doc(binance_spot_account(s, ms))));
             if (!account) return std::nullopt;
             return spot_of(account->balances, kBtcUsdt);
         })},
        {"BybitLinear", Exchange::Bybit, false, kBtcUsdt, Time::Optional, bybit_linear},
        {"BybitSpot", Exchange::Bybit, true, kBtcUsdt, Time::Optional, bybit_spot},
        {"OkxSwap", Exchange::Okx, false, kBtcUsdt, Time::Required, okx_swap},
        {"OkxSpot", Exchange::Okx, true, kBtcUsdt, Time::Required, okx_spot},
        {"GateioFutures", Exchange::Gateio, false, kBtcUsdt, Time::Optional, gateio_futures, second_end},
        {"GateioSpot", Exchange::Gateio, true, kBtcUsdt, Time::Optional, gateio_spot},
        {"BitgetClassicFutures", Exchange::Bitget, false, kBtcUsdt, Time::Optional, bitget_classic},
        {"BitgetUnifiedFutures", Exchange::Bitget, false, kBtcUsdt, Time::Optional, bitget_unified},
        {"BitgetSpot", Exchange::Bitget, true, kBtcUsdt, Time::Optional, bitget_spot},
        {"KucoinFutures", Exchange::Kucoin, false, kBtcUsdt, Time::Optional, kucoin_futures},
        {"KucoinSpot", Exchange::Kucoin, true, kBtcUsdt, Time::Never, kucoin_spot},
        {"KrakenFutures", Exchange::KrakenFutures, false, kBtcUsd, Time::Optional, kraken_futures},
        {"KrakenSpot", Exchange::Kraken, true, kBtcUsd, Time::Never, kraken_spot},
        {"HyperliquidPerpetual", Exchange::Hyperliquid, false, kBtcUsdc, Time::Optional, hyperliquid_perpetual},
        {"HyperliquidSpot", Exchange::Hyperliquid, true, kBtcUsdc, Time::Optional, hyperliquid_spot},
        {"DeribitPerpetual", Exchange::Deribit, false, kBtcUsdc, Time::Never, deribit},
        {"DeribitSpot", Exchange::Deribit, true, kBtcUsdc, Time::Never, deribit_spot},
        {"OrderlyPerpetual", Exchange::Orderly, false, kBtcUsdc, Time::Optional, orderly},
    };
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// A spot venue's balance readers: the answer of a position row's readers, as balances.
struct BalanceRow {
    const char* name;  // the spot row's
    Symbol symbol;
    Time time;
    std::function<Balances(double size, std::int64_t ms)> read;
};

std::vector<BalanceRow> balance_rows() {
    return {
        {"BinanceSpot", kBtcUsdt, Time::Optional,
         [](double s, std::int64_t ms) { return ok(binance::parsers_spot::parse_account_balances(doc(binance_spot_account(s, ms)))); }},
        {"AsterSpot", kBtcUsdt, Time::Optional,
         [](double s, std::int64_t ms) -> Balances {
             auto account = ok(aster::parsers_spot::parse_account(doc(binance_spot_account(s, ms))));
             if (!account) return std::nullopt;
             return account->balances;
         }},
        {"BybitSpot", kBtcUsdt, Time::Optional, bybit_spot_balances},
        {"OkxSpot", kBtcUsdt, Time::Required, okx_spot_balances},
        {"GateioSpot", kBtcUsdt, Time::Optional, gateio_spot_balances},
        {"BitgetSpot", kBtcUsdt, Time::Optional, bitget_spot_balances},
        {"KucoinSpot", kBtcUsdt, Time::Never, kucoin_spot_balances},
        {"KrakenSpot", kBtcUsd, Time::Never, kraken_spot_balances},
        {"HyperliquidSpot", kBtcUsdc, Time::Optional, hyperliquid_spot_balances},
        {"DeribitSpot", kBtcUsdc, Time::Never, deribit_spot_balances},
    };
}

void PrintTo(const BalanceRow& row, std::ostream* os) { *os << row.name; }

class SnapshotTime : public ticket_executor::test::HandlerTest, public ::testing::WithParamInterface<Row> {
protected:
    const Row& row = GetParam();
    std::unique_ptr<TicketExecutor> venue = make_exec(row.spot);
    // The venue time the stream's push stamped the position with.
    const std::int64_t pushed_ms = utils::now_ms() - 60'000;
    static constexpr double kPushed = 1.0;

    void SetUp() override {
        const auto kind = row.spot ? primitives::InstrumentKind::Spot : primitives::InstrumentKind::Perpetual;
        market_state::MarketState m(ticket_executor::test::instrument(row.symbol, kind));
        m.book_ticker = primitives::BookTicker{99.0, 101.0, 1.0, 1.0, std::nullopt, 1};
        venue->market.insert_or_assign(row.symbol, std::move(m));
        handler::handle_event(*venue, ev::PositionUpdate{row.symbol, Position{kPushed, 0.0, pushed_ms}});
        ASSERT_EQ(held(), kPushed);
        daemon_record("tkt_1");
        primitives::IncomingTicket t{"tkt_1", row.symbol, Strategy::MakerL2, 10.0, 300000, utils::now_ms()};
        auto outcome = venue->tickets.add_ticket(t, venue->positions, venue->market);
        auto* a = std::get_if<ticket_manager::add::Activate>(&outcome);
        ASSERT_NE(a, nullptr);
        auto ctx = venue->steps();
        handler::activate_ticket(ctx, a->ticket, utils::now_ms());
    }

    double held() const {
        auto it = venue->positions.find(row.symbol);
        return it == venue->positions.end() ? 0.0 : it->second.size;
    }
    double published() { return record("tkt_1").at("executed_position").to_number<double>(); }

    // The venue's snapshot of `size` at venue time `ms`, as its readers give it; checks the time
    // they stamped the row with.
    events::PositionMap snapshot(double size, std::int64_t ms) {
        Positions got = row.read(size, ms);
        EXPECT_TRUE(got.has_value()) << "the readers refused the answer";
        if (!got) return {};
        auto it = got->find(row.symbol);
        EXPECT_NE(it, got->end()) << "no row of the symbol";
        if (it == got->end()) return *got;
        EXPECT_EQ(it->second.size, size);
        EXPECT_EQ(it->second.update_ts_ms, ms == 0 ? 0 : row.stamp(ms)) << "the venue's time of the row";
        return *got;
    }
    void poll(const events::PositionMap& listed) { handler::handle_event(*venue, ev::PositionSnapshot{listed}); }
};

TEST_P(SnapshotTime, ARowWithoutTheVenuesTimeNeverLosesToAPushForGood) {
    if (row.time != Time::Never) {
        // Older than the push: the stream's position stands, and nothing is amiss.
        const auto older = snapshot(2.0, pushed_ms - 5'000);
        for (int i = 0; i < 3; ++i) poll(older);
        EXPECT_EQ(held(), kPushed);
        EXPECT_EQ(capture.count("position mismatch", log::Level::Warn), 0u);
    }

    if (row.time == Time::Required) {
        EXPECT_FALSE(row.read(3.0, 0).has_value()) << "a row that names no time is refused, never untimed";
    } else {
        const auto untimed = snapshot(3.0, 0);
        poll(untimed);
        EXPECT_EQ(held(), kPushed) << "one snapshot may be older than the push";
        EXPECT_EQ(capture.count("position mismatch", log::Level::Warn), 1u);
        poll(untimed);
        EXPECT_EQ(held(), 3.0);
        // The position moved by no trade of the ticket's own orders: its executed size stays.
        EXPECT_DOUBLE_EQ(published(), 0.0);
        ASSERT_EQ(capture.count("position taken from snapshot", log::Level::Warn), 1u);
        EXPECT_EQ(capture.find("position taken from snapshot")[0].field("new"), "3.0");
    }

    if (row.time != Time::Never) {
        // Newer than anything held: a ticketed symbol's takes two agreeing snapshots too.
        capture.clear();
        const auto newer = snapshot(5.0, utils::now_ms() + 3'600'000);
        poll(newer);
        EXPECT_NE(held(), 5.0);
        poll(newer);
        EXPECT_EQ(held(), 5.0);
        EXPECT_DOUBLE_EQ(published(), 0.0);
        EXPECT_EQ(capture.count("position taken from snapshot", log::Level::Warn), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Venues, SnapshotTime, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A balance the stream pushed, then the venue's balance snapshots that differ from it: the same
// rule as a position's, for a spot holding is one (the seed of a ticket's start, the NAV). A row
// the venue stamps no time on moves the balance when two snapshots in a row agree on it; a timed
// row is skipped when older than the push and taken when newer.
class BalanceTime : public ticket_executor::test::HandlerTest, public ::testing::WithParamInterface<BalanceRow> {
protected:
    const BalanceRow& row = GetParam();
    std::unique_ptr<TicketExecutor> venue = make_exec(true);
    const std::int64_t pushed_ms = utils::now_ms() - 60'000;
    static constexpr double kPushed = 1.0;

    void SetUp() override {
        market_state::MarketState m(ticket_executor::test::instrument(row.symbol, primitives::InstrumentKind::Spot));
        m.book_ticker = primitives::BookTicker{99.0, 101.0, 1.0, 1.0, std::nullopt, 1};
        venue->market.insert_or_assign(row.symbol, std::move(m));
        handler::handle_event(*venue, ev::BalanceUpdate{row.symbol.base, primitives::Balance{kPushed, pushed_ms}});
        ASSERT_EQ(held(), kPushed);
    }

    double held() const {
        auto it = venue->wallet_balances.find(row.symbol.base);
        return it == venue->wallet_balances.end() ? 0.0 : it->second.amount;
    }

    events::BalanceMap snapshot(double size, std::int64_t ms) {
        Balances got = row.read(size, ms);
        EXPECT_TRUE(got.has_value()) << "the readers refused the answer";
        if (!got) return {};
        auto it = got->find(row.symbol.base);
        EXPECT_NE(it, got->end()) << "no row of the base coin";
        if (it == got->end()) return *got;
        EXPECT_EQ(it->second.amount, size);
        EXPECT_EQ(it->second.update_ts_ms, ms) << "the venue's time of the row";
        return *got;
    }
    void poll(const events::BalanceMap& listed) { handler::handle_event(*venue, ev::BalanceSnapshot{listed}); }

    // A ticket on the pair starts from the balance as it stands.
    double seeded() {
        venue->positions.clear();
        handler::seed_spot_holdings(*venue, {row.symbol}, utils::now_ms());
        auto it = venue->positions.find(row.symbol);
        return it == venue->positions.end() ? 0.0 : it->second.size;
    }
};

TEST_P(BalanceTime, ABalanceWithoutTheVenuesTimeNeverLosesToAPushForGood) {
    if (row.time != Time::Never) {
        const auto older = snapshot(2.0, pushed_ms - 5'000);
        for (int i = 0; i < 3; ++i) poll(older);
        EXPECT_EQ(held(), kPushed);
    }

    if (row.time == Time::Required) {
        EXPECT_FALSE(row.read(3.0, 0).has_value()) << "a row that names no time is refused, never untimed";
    } else {
        const auto untimed = snapshot(3.0, 0);
        poll(untimed);
        EXPECT_EQ(held(), kPushed) << "one snapshot may be older than the push";
        poll(untimed);
        EXPECT_EQ(held(), 3.0);
        EXPECT_EQ(seeded(), 3.0);
    }

    if (row.time != Time::Never) {
        const auto newer = snapshot(5.0, utils::now_ms() + 3'600'000);
        poll(newer);
        EXPECT_EQ(held(), 5.0);
        EXPECT_EQ(seeded(), 5.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Venues, BalanceTime, ::testing::ValuesIn(balance_rows()),
                         [](const ::testing::TestParamInfo<BalanceRow>& info) { return std::string(info.param.name); });

// Every spot row has its balance row.
TEST(SnapshotTimeTable, EverySpotRowHasABalanceRow) {
    const std::vector<BalanceRow> balances = balance_rows();
    for (const Row& r : rows()) {
        if (!r.spot) continue;
        const bool has_row = std::any_of(balances.begin(), balances.end(),
                                         [&](const BalanceRow& b) { return std::string_view(b.name) == r.name; });
        EXPECT_TRUE(has_row) << r.name;
    }
}

// Every venue's snapshot readers have a row; a new venue must be given one.
TEST(SnapshotTimeTable, EveryVenueHasARow) {
    const std::vector<Row> table = rows();
    for (const Exchange venue : table_rows::all_venues()) {
        EXPECT_TRUE(table_rows::has_row(table, venue)) << primitives::exchange_name(venue);
    }
}

}  // namespace
}  // namespace corvanite::conformance::snapshot_time_test
