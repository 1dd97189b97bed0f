// A trade-list read the venue answered with its documented example comes out as its fills,
// whatever the venue. Each row is a loopback venue answering the venue's own documented body.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executor/api_module/fill_recovery.hpp"
#include "tests/conformance/loopback_venue.hpp"

namespace corvanite::conformance::answered_reads_test {
namespace {

using api_module::ApiModule;
using primitives::Symbol;
using test_support::HttpRequest;
using test_support::HttpResponse;
namespace ev = events::ev;
namespace lv = loopback_venue;

constexpr std::int64_t kSince = 1'700'000'000'000;
constexpr std::int64_t kTradeMs = kSince + 20'000;

// How the executor reaches one venue's trade list.
struct Venue {
    lv::Reach reach;
    std::string path;
    // The venue's documented answer listing one trade (id "101", at kTradeMs).
    HttpResponse one_trade;
    // What the venue answers besides the trade list (a log-in), when anything.
    lv::OtherAnswer other = nullptr;
};

std::string ms(std::int64_t v) { return std::to_string(v); }

Venue binance_futures() {
    return {lv::binance_futures(),
            "/fapi/v1/userTrades",
            HttpResponse::json(200, R"([{"buyer":false,"commission":"-0.07819010","commissionAsset":"USDT","id":101,"maker":false,"orderId":25851813,"price":"7819.01","qty":"0.002","quoteQty":"15.63802","realizedPnl":"-0.91539999","side":"SELL","positionSide":"SHORT","symbol":"BTCUSDT","time":)" +
                                        ms(kTradeMs) + "}]")};
}

Venue binance_spot() {
    return {lv::binance_spot(Symbol{"eth", "btc"}),
            "/api/v3/myTrades",
            HttpResponse::json(200, R"([{"symbol":"ETHBTC","id":101,"orderId":100234,"orderListId":-1,"price":"0.05","qty":"0.1","quoteQty":"0.005","commission":"0.0001","commissionAsset":"ETH","time":)" +
                                        ms(kTradeMs) + R"(,"isBuyer":true,"isMaker":false,"isBestMatch":true}])")};
}

Venue aster() {
    Venue v = binance_futures();
    v.reach = lv::aster_v1();
    return v;
}

Venue bybit() {
    return {lv::bybit_linear(),
            "/v5/execution/list",
            HttpResponse::json(200, R"({"retCode":0,"retMsg":"OK","result":{"nextPageCursor":"","category":"linear","list":[{"symbol":"BTCUSDT","orderType":"Limit","underlyingPrice":"","orderLinkId":"","side":"Buy","indexPrice":"","orderId":"8c065341-7b52-4ca9-ac2c-37e31ac55c94","stopOrderType":"UNKNOWN","leavesQty":"0","execTime":")" +
                                        ms(kTradeMs) + R"(","feeCurrency":"","isMaker":false,"execFee":"0.002","feeRate":"0.0001","execId":"101","tradeIv":"","blockTradeId":"","markPrice":"60000","execPrice":"60000","markIv":"","orderQty":"0.001","orderPrice":"60000","execValue":"60","execType":"Trade","execQty":"0.001","closedSize":""}]},"retExtInfo":{},"time":1700000030000})")};
}

Venue okx() {
    return {lv::okx_swap(),
            "/api/v5/trade/fills",
            HttpResponse::json(200, R"({"code":"0","msg":"","data":[{"instType":"SWAP","instId":"BTC-USDT-SWAP","tradeId":"101","ordId":"123","clOrdId":"","billId":"101","subType":"1","tag":"","fillPx":"60000","fillSz":"1","fillIdxPx":"","fillPnl":"0","side":"buy","posSide":"net","execType":"T","feeCcy":"USDT","fee":"-0.01","ts":")" +
                                        ms(kTradeMs) + R"(","fillTime":")" + ms(kTradeMs) + R"("}]})")};
}

Venue bitget() {
    return {lv::bitget_futures(bitget::BitgetAccountMode::Classic),
            "/api/v2/mix/order/fills",
            HttpResponse::json(200, R"({"code":"00000","msg":"success","requestTime":1700000030000,"data":{"fillList":[{"tradeId":"101","symbol":"BTCUSDT","orderId":"121211212122","price":"60000","baseVolume":"0.001","feeDetail":[{"deduction":"no","feeCoin":"USDT","totalDeductionFee":"0","totalFee":"-0.036"}],"side":"buy","quoteVolume":"60","profit":"0","enterPointSource":"api","tradeSide":"open","posMode":"one_way_mode","tradeScope":"taker","cTime":")" +
                                        ms(kTradeMs) + R"("}],"endId":"101"}})")};
}

Venue kucoin() {
    return {lv::kucoin_futures(),
            "/api/v1/fills",
            HttpResponse::json(200, R"({"code":"200000","data":{"currentPage":1,"pageSize":50,"totalNum":1,"totalPage":1,"items":[{"symbol":"XBTUSDTM","tradeId":"101","orderId":"5ce24c16b210233c36ee321d","side":"buy","liquidity":"taker","forceTaker":false,"price":"60000","size":1,"value":"60","feeRate":"0.0006","fixFee":"0","feeCurrency":"USDT","stop":"","fee":"0.036","orderType":"limit","tradeType":"trade","createdAt":)" +
                                        ms(kTradeMs) + R"(,"settleCurrency":"USDT","tradeTime":)" + ms(kTradeMs * 1'000'000) + "}]}}")};
}

Venue gateio() {
    return {lv::gateio_spot(),
            "/api/v4/spot/my_trades",
            HttpResponse::json(200, R"([{"id":"101","create_time":")" + ms(kTradeMs / 1000) + R"(","create_time_ms":")" +
                                        ms(kTradeMs) + ".000" +
                                        R"(","currency_pair":"BTC_USDT","side":"buy","role":"taker","amount":"0.001","price":"60000","order_id":"12345","fee":"0.000001","fee_currency":"BTC","point_fee":"0","gt_fee":"0","text":"t-x"}])")};
}

Venue orderly() {
    return {lv::orderly(Symbol{"btc", "usdc"}),
            "/v1/trades",
            HttpResponse::json(200, R"({"success":true,"data":{"meta":{"total":1,"records_per_page":25,"current_page":1},"rows":[{"id":101,"symbol":"PERP_BTC_USDC","fee":"0.01","fee_asset":"USDC","side":"BUY","order_id":7,"executed_price":"60000","executed_quantity":"0.001","executed_timestamp":)" +
                                        ms(kTradeMs) + R"(,"is_maker":0,"realized_pnl":"0"}]},"timestamp":1700000030000})")};
}

Venue kraken_futures() {
    return {lv::kraken_futures(),
            "/derivatives/api/v3/fills",
            HttpResponse::json(200, R"({"result":"success","fills":[{"fill_id":"101","symbol":"PF_XBTUSD","side":"buy","order_id":"o7","size":0.001,"price":60000,"fillTime":"2023-11-14T22:13:40.000Z","fillType":"taker"}],"serverTime":"2023-11-14T22:13:50.000Z"})")};
}

Venue kraken_spot() {
    return {lv::kraken_spot(),
            "/0/private/TradesHistory",
            HttpResponse::json(200, R"({"error":[],"result":{"trades":{"THVRQM-33VKH-UCI7BS":{"ordertxid":"OQCLML-BW3P3-BUCMWZ","postxid":"TKH2SE-M7IF5-CFI7LT","pair":"XXBTZUSD","time":1700000020.0,"type":"buy","ordertype":"limit","price":"60000","cost":"60","fee":"0.1","vol":"0.001","margin":"0","misc":"","maker":false,"trade_id":101}},"count":1}})")};
}

Venue deribit() {
    return {lv::deribit_perpetual(),
            "/api/v2/private/get_user_trades_by_instrument_and_time",
            HttpResponse::json(200, R"({"jsonrpc":"2.0","result":{"trades":[{"trade_id":"101","order_id":"o7","label":"","instrument_name":"BTC_USDC-PERPETUAL","direction":"buy","price":60000,"amount":0.001,"fee":0.01,"fee_currency":"USDC","liquidity":"T","timestamp":)" +
                                        ms(kTradeMs) + R"(}],"has_more":false},"usIn":1,"usOut":2,"usDiff":1,"testnet":false})"),
            lv::deribit_auth};
}

Venue hyperliquid() {
    return {lv::hyperliquid_perpetual(),
            "/info",
            HttpResponse::json(200, R"([{"coin":"BTC","px":"60000","sz":"0.001","side":"B","time":)" + ms(kTradeMs) +
                                        R"(,"startPosition":"0","dir":"Open Long","closedPnl":"0","hash":"0x0","oid":7,"crossed":true,"fee":"0.01","tid":101,"feeToken":"USDC"}])")};
}

class Reads : lv::TradeListServer {
public:
    explicit Reads(const Venue& v) : venue_(v) { EXPECT_TRUE(point(v.reach)); }

    // The events of a read-back whose reads of the list get the one-trade list; gathered until
    // the first error, or until the read-back is over.
    std::vector<events::ExecutorEvent> read() {
        serve(venue_.path, venue_.other, std::nullopt, [this](const HttpRequest&) { return venue_.one_trade; });
        ApiModule api = venue_.reach.make(http.url(), tx, rt.ex());
        api.recover_fills({venue_.reach.symbol}, kSince, true);
        std::vector<events::ExecutorEvent> got;
        bool failed = false;
        pool_test::eventually([&] {
            clock.advance(std::chrono::milliseconds(100));  // the read-back's own pauses
            while (auto e = rx.try_recv()) {
                failed = failed || std::holds_alternative<ev::RestQueryError>(*e);
                got.push_back(std::move(*e));
            }
            return failed || (list_reads > 0 && !api.read_back_pending());
        });
        while (auto e = rx.try_recv()) got.push_back(std::move(*e));
        return got;
    }

private:
    const Venue& venue_;
};

struct Success {
    const char* name;
    std::function<Venue()> venue;
};

class AnsweredReadConformance : public ::testing::TestWithParam<Success> {};

TEST_P(AnsweredReadConformance, ComesOutAsItsFills) {
    const Venue v = GetParam().venue();
    Reads reads(v);
    const auto got = reads.read();
    int fills = 0;
    for (const auto& e : got) {
        if (const auto* f = std::get_if<ev::OrderFill>(&e)) {
            ++fills;
            EXPECT_EQ(f->order->symbol, v.reach.symbol);
            EXPECT_FALSE(f->order->trade_id.empty());
        }
        if (const auto* err = std::get_if<ev::RestQueryError>(&e)) ADD_FAILURE() << err->error.message();
    }
    EXPECT_EQ(fills, 1);
}

INSTANTIATE_TEST_SUITE_P(Venues, AnsweredReadConformance,
                         ::testing::Values(Success{"binance futures", binance_futures}, Success{"binance spot", binance_spot},
                                           Success{"aster", aster}, Success{"bybit", bybit}, Success{"okx", okx},
                                           Success{"bitget", bitget}, Success{"kucoin", kucoin}, Success{"gateio", gateio},
                                           Success{"orderly", orderly}, Success{"kraken spot", kraken_spot},
                                           Success{"kraken futures", kraken_futures}, Success{"deribit", deribit},
                                           Success{"hyperliquid", hyperliquid}),
                         [](const ::testing::TestParamInfo<Success>& info) { return lv::test_name(info.param.name); });

}  // namespace
}  // namespace corvanite::conformance::answered_reads_test
