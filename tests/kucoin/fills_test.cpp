// Reading back the account's KuCoin fills after a gap in the private stream: the paged
// request as the venue documents it, rows as fill records the executor matches by order and
// trade id, an unreadable row skipped with a WARN, and the page cap.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/kucoin/fills.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/kucoin.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/kucoin/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::kucoin::fills_test {
namespace {

using namespace kucoin_test;
using primitives::ApiError;
using test_support::HttpResponse;
using test_support::HttpServer;

std::string futures_page(int current, int total, const std::string& items) {
    return R"({"code":"200000","data":{"currentPage":)" + std::to_string(current) + R"(,"pageSize":100,"totalNum":3,"totalPage":)" +
           std::to_string(total) + R"(,"items":[)" + items + "]}}";
}

std::string futures_row(const std::string& trade, const std::string& size) {
    return R"({"symbol":"XBTUSDTM","tradeId":")" + trade + R"(","orderId":"o1","side":"sell","liquidity":"maker",)"
           R"("forceTaker":false,"price":"65000.5","size":)" + size + R"(,"value":"6.5","feeRate":"0.0002","fixFee":"0",)"
           R"("feeCurrency":"USDT","stop":"","fee":"0.0013","orderType":"limit","tradeType":"trade",)"
           R"("createdAt":1700000000000,"settleCurrency":"USDT","tradeTime":1700000000123456789})";
}

class KucoinFillsTest : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    template <class A>
    auto run(A&& op) {
        return runtime::block_on(io.ex(), std::forward<A>(op));
    }
    test_support::IoThreads io;
    HttpServer server;
};

TEST_F(KucoinFillsTest, PagesAreReadAsDocumentedAndRowsBecomeFills) {
    server.enqueue("GET", "/api/v1/fills", HttpResponse::json(200, futures_page(1, 2, futures_row("t1", "3") + "," + R"({"symbol":"XBTUSDTM"})")));
    server.enqueue("GET", "/api/v1/fills", HttpResponse::json(200, futures_page(2, 2, futures_row("t2", "\"2\""))));
    auto c = client_at(io.ex(), server.url());
    log::Capture cap;
    auto r = run(get_fills(c, sym("btc", "usdt"), false, 1699999990000));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ(server.request(0).target, "/api/v1/fills?symbol=XBTUSDTM&startAt=1699999990000&currentPage=1&pageSize=100");
    EXPECT_EQ(server.request(1).target, "/api/v1/fills?symbol=XBTUSDTM&startAt=1699999990000&currentPage=2&pageSize=100");
    EXPECT_TRUE(server.request(0).headers.get("KC-API-SIGN").has_value());
    const auto& f = (*r)[0];
    EXPECT_EQ(f.order_id, "o1");
    EXPECT_EQ(f.trade_id, "t1");
    EXPECT_EQ(f.side, primitives::Side::Sell);
    EXPECT_EQ(f.last_executed_size, 3.0);
    EXPECT_EQ(f.last_executed_price, 65000.5);
    EXPECT_EQ(f.commission_size, 0.0013);
    EXPECT_EQ(f.commission_asset, std::optional<primitives::Asset>(primitives::Asset("usdt")));
    EXPECT_TRUE(f.trade_is_maker_side);
    EXPECT_EQ(f.last_update_ts_ms, 1700000000123);  // the trade's own time, not the order's
    EXPECT_EQ(f.info_source, primitives::InfoSource::QueryOrderApi);
    EXPECT_EQ((*r)[1].last_executed_size, 2.0);
    EXPECT_EQ(cap.find("kucoin fill row skipped: unreadable", log::Level::Warn).size(), 1u);

    // Spot: the pair's own name, trade type TRADE, and createdAt as the time.
    server.clear();
    server.enqueue("GET", "/api/v1/fills",
                   HttpResponse::json(200, R"({"code":"200000","data":{"currentPage":1,"pageSize":100,"totalNum":1,"totalPage":1,"items":[)"
                                           R"({"symbol":"ETH-BTC","tradeId":"s1","orderId":"o2","counterOrderId":"x","side":"buy",)"
                                           R"("liquidity":"taker","forceTaker":true,"price":"0.0375","size":"0.8","funds":"0.03",)"
                                           R"("fee":"0","feeRate":"0","feeCurrency":"BTC","stop":"","type":"limit",)"
                                           R"("createdAt":1547026472000,"tradeType":"TRADE"}]}})"));
    auto s = run(get_fills(c, sym("eth", "btc"), true, 5));
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_EQ(s->size(), 1u);
    EXPECT_EQ(server.request(0).target, "/api/v1/fills?symbol=ETH-BTC&startAt=5&tradeType=TRADE&currentPage=1&pageSize=100");
    EXPECT_EQ((*s)[0].symbol, sym("eth", "btc"));
    EXPECT_EQ((*s)[0].last_update_ts_ms, 1547026472000);
    EXPECT_FALSE((*s)[0].trade_is_maker_side);
}

TEST_F(KucoinFillsTest, AFailedPageOrTheCapIsAnErrorNeverAShortList) {
    server.enqueue("GET", "/api/v1/fills", HttpResponse::json(200, futures_page(1, 3, futures_row("t1", "1"))));
    server.enqueue("GET", "/api/v1/fills", HttpResponse::json(500, R"({"code":"500000","msg":"Internal"})"));
    auto c = client_at(io.ex(), server.url());
    EXPECT_EQ(run(get_fills(c, sym("btc", "usdt"), false, 1)).error(), ApiError::api(500000, "kucoin 500000: Internal"));
    server.clear();
    server.set_handler([](const test_support::HttpRequest& req) -> std::optional<HttpResponse> {
        const auto at = req.target.find("currentPage=");
        return HttpResponse::json(200, futures_page(std::stoi(req.target.substr(at + 12)), 500, futures_row("t", "1")));
    });
    EXPECT_EQ(run(get_fills(c, sym("btc", "usdt"), false, 1)).error(), ApiError::parse("get_user_trades: truncated at 100 pages"));
    EXPECT_EQ(server.request_count(), 100u);
}

TEST_F(KucoinFillsTest, AReconnectReadsBackEachSymbolsFillsOnce) {
    runtime::TestClock clock;
    server.set_handler([](const test_support::HttpRequest&) -> std::optional<HttpResponse> {
        return HttpResponse::json(200, futures_page(1, 1, futures_row("t9", "1")));
    });
    binance_stream_test::Executor exec;
    auto adapter = api_module::kucoin::make(client_at(io.ex(), server.url()), false, api_module::make_shared_symbols(),
                                            exec.tx(), io.ex(), api_module::ApiSettings{});
    api_module::ApiModule api(std::move(adapter));
    // The pause's end is fixed when the read-back is asked for.
    api.recover_fills({sym("btc", "usdt"), sym("eth", "usdt")}, 1700000000000, true);
    clock.advance(std::chrono::seconds(2));
    // The second symbol's read waits for the host's next read slot: time moves on until it is asked.
    for (int step = 0; step < 600 && server.request_count() < 2; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        clock.advance(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(exec.wait_for(2));
    // Its end mark follows every fill it posted.
    ASSERT_TRUE(binance_stream_test::eventually([&] {
        exec.drain();
        return exec.read_backs_done == 1;
    }));
    EXPECT_EQ(exec.names(), (std::vector<std::string>{"OrderFill", "OrderFill"}));
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_NE(server.request(1).target.find("symbol=ETHUSDTM"), std::string::npos);
}

}  // namespace
}  // namespace corvanite::kucoin::fills_test
