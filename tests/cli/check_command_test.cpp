// `check` and `set-credentials` through the real binary in a temporary data directory, against
// a loopback venue reached through CORVANITE_ENDPOINTS, directly or through tinyproxy.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "tests/cli/helpers.hpp"
#include "tests/net/net_fixtures.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::cli_test {
namespace {

using test_support::HttpResponse;
using test_support::HttpServer;

// Appends in place: g++ 12 warns falsely (-Wrestrict) on some chains of operator+.
template <class... T>
std::string cat(const T&... parts) {
    std::string out;
    (out.append(parts), ...);
    return out;
}

const std::string kNoDaemonLine = "\xe2\x9c\x97 daemon not running \xe2\x80\x94 call cv.start() first\n";

struct CheckCommand : DataDirTest {
    HttpServer venue;

    void SetUp() override {
        std::string overrides;
        for (const char* key : {"binance.futures.rest", "binance.futures_testnet.rest", "binance.spot.rest",
                                "binance.spot_testnet.rest", "bybit.live.rest", "bybit.testnet.rest", "okx.live.rest",
                                "deribit.live.rest"})
            overrides += cat(std::string(key), " = \"", venue.url(), "\"\n");
        env["CORVANITE_ENDPOINTS"] = dir.write("endpoints.toml", overrides).string();
    }

    void config(const std::string& toml) { dir.write("config.toml", toml); }

    // A one-way futures account holding two balances, a Bybit UTA and an OKX account.
    void answer_every_venue() {
        venue.route("GET", "/fapi/v3/balance",
                    HttpResponse::json(200, R"([{"asset":"USDT","balance":"12.5","updateTime":1},)"
                                            R"({"asset":"BTC","balance":"0.1","updateTime":1}])"));
        venue.route("POST", "/fapi/v1/stock/contract", HttpResponse::json(200, R"({"code":200,"msg":"success"})"));
        venue.route("GET", "/fapi/v1/positionSide/dual", HttpResponse::json(200, R"({"dualSidePosition":false})"));
        venue.route("GET", "/v5/account/info",
                    HttpResponse::json(200, R"({"retCode":0,"retMsg":"OK","result":{"unifiedMarginStatus":5}})"));
        venue.route("GET", "/v5/account/wallet-balance",
                    HttpResponse::json(200, R"({"retCode":0,"retMsg":"OK","result":{"list":[{"coin":[)"
                                            R"({"coin":"USDT","walletBalance":"100"}]}]}})"));
        venue.route("GET", "/api/v5/account/balance",
                    HttpResponse::json(200, R"({"code":"0","msg":"","data":[{"details":[)"
                                            R"({"ccy":"USDT","cashBal":"5","uTime":"1"}]}]})"));
    }
};

const std::string kThreeEntries =
    "[exchanges.binance-futures]\nenabled = true\napi_key = \"bk\"\napi_secret = \"bs\"\n"
    "[exchanges.bybit-perp]\nenabled = false\napi_key = \"yk\"\napi_secret = \"ys\"\n"
    "[exchanges.okx-swap]\nenabled = true\napi_key = \"ok\"\napi_secret = \"os\"\napi_passphrase = \"op\"\n";

std::string three_entry_report(const std::string& proxy) {
    return cat(R"J({
  "credentials": [
    {
      "exchange": "binance-futures",
      "ok": true,
      "detail": "2 asset balances returned",
      "tradfi_perps": "signed",
      "position_mode": "one-way"
    },
    {
      "exchange": "bybit-perp",
      "ok": true,
      "detail": "2 asset balances returned (unifiedMarginStatus=5)"
    },
    {
      "exchange": "okx-swap",
      "ok": true,
      "detail": "1 asset balances returned"
    }
  ],
  "ok": true,
  "proxy": )J", proxy, "\n}\n");
}

TEST_F(CheckCommand, CredentialsWithoutUsableConfigurationFailsWithoutReport) {
    const std::string path = (dir.path() / "config.toml").string();
    struct Case {
        std::optional<std::string> file;
        std::string err;
    };
    const std::vector<Case> cases = {
        {std::nullopt,
         cat("Error: load config.toml (failed to read config: ", path, "); run `corvanite set-credentials` first\n")},
        {"[exchanges\n",
         cat("Error: load config.toml (failed to parse config: ", path, "); run `corvanite set-credentials` first\n")},
        {"", "Error: no exchanges configured \xe2\x80\x94 run `corvanite set-credentials` first\n"},
        {"[proxy]\nurl = \"http://127.0.0.1:1\"\n",
         "Error: no exchanges configured \xe2\x80\x94 run `corvanite set-credentials` first\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.value_or("(no file)"));
        std::filesystem::remove(dir.path() / "config.toml");
        if (c.file) config(*c.file);
        auto r = run("check credentials");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(venue.request_count(), 0u);
}

TEST_F(CheckCommand, HedgeModeIsReportedAndTheCommandStillSucceeds) {
    config("[exchanges.binance-futures]\nenabled = false\napi_key = \"bk\"\napi_secret = \"bs\"\n");
    venue.route("GET", "/fapi/v3/balance", HttpResponse::json(200, "[]"));
    venue.route("POST", "/fapi/v1/stock/contract", HttpResponse::json(200, "{}"));
    venue.route("GET", "/fapi/v1/positionSide/dual", HttpResponse::json(200, R"({"dualSidePosition":true})"));
    auto r = run("check credentials");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, R"({
  "credentials": [
    {
      "exchange": "binance-futures",
      "ok": false,
      "detail": "0 asset balances returned",
      "tradfi_perps": "signed",
      "position_mode": "Hedge Mode - corvanite only supports One-way Mode",
      "error": "Hedge Mode - corvanite only supports One-way Mode"
    }
  ],
  "ok": false,
  "proxy": null
}
)");
    ASSERT_EQ(venue.request_count(), 3u);
    EXPECT_EQ(venue.request(0).path(), "/fapi/v3/balance");
    EXPECT_EQ(venue.request(1).method, "POST");
    EXPECT_EQ(venue.request(1).path(), "/fapi/v1/stock/contract");
    EXPECT_EQ(venue.request(2).path(), "/fapi/v1/positionSide/dual");
}

TEST_F(CheckCommand, EveryVenueRequestGoesThroughTheConfiguredProxy) {
    net_test::Tinyproxy proxy;
    config(cat(kThreeEntries, "[proxy]\nurl = \"", proxy.url(), "\"\n"));
    answer_every_venue();
    auto r = run("check credentials");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, three_entry_report(cat("\"", proxy.url(), "\"")));
    const auto requests = venue.requests();
    ASSERT_EQ(requests.size(), 6u);
    for (const auto& req : requests) {
        const std::string line = cat(req.method, " ", venue.url(), req.target);
        EXPECT_TRUE(proxy.wait_for_log(line)) << line << "\n" << proxy.log();
    }
}

TEST_F(CheckCommand, WithoutProxyTheSameRunGoesDirect) {
    config(kThreeEntries);
    answer_every_venue();
    auto r = run("check credentials");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, three_entry_report("null"));
    EXPECT_EQ(venue.request_count(), 6u);
}

TEST_F(CheckCommand, AnUnusableProxyNeverTurnsIntoDirectRequests) {
    answer_every_venue();
    // A proxy the configuration refuses ends the command before any request.
    config(cat(kThreeEntries, "[proxy]\nurl = \"http://user:p@ss@127.0.0.1:1\"\n"));
    auto refused = run("check credentials");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.rfind("Error: load config.toml (invalid proxy url in ", 0), 0u) << refused.err;
    EXPECT_EQ(refused.err.find("p@ss"), std::string::npos) << refused.err;

    // A proxy nobody answers on: every entry fails with the network error, nothing goes direct.
    const int fd = net_test::FakeProxy::listen_on(0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string dead = cat("http://u:pw@127.0.0.1:", std::to_string(ntohs(a.sin_port)));
    ::close(fd);
    config(cat(kThreeEntries, "[proxy]\nurl = \"", dead, "\"\n"));
    auto unreachable = run("check credentials");
    EXPECT_EQ(unreachable.status, 0) << unreachable.err;
    EXPECT_NE(unreachable.out.find("\"proxy\": \"http://u:***@127.0.0.1:"), std::string::npos) << unreachable.out;
    EXPECT_NE(unreachable.out.find("\"error\": \"network error: "), std::string::npos) << unreachable.out;
    EXPECT_EQ(unreachable.out.find("\"ok\": true"), std::string::npos) << unreachable.out;
    EXPECT_EQ(unreachable.out.find(":pw@"), std::string::npos);

    EXPECT_EQ(venue.request_count(), 0u);
}

TEST_F(CheckCommand, PositionAsksTheDaemonWhateverTheConfiguration) {
    auto none = run("check position");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, kNoDaemonLine);
    EXPECT_EQ(none.err, "Error: daemon socket missing\n");

    config("[exchanges\n");
    {
        FakeDaemon daemon(socket, [](const std::string&) {
            return result_line(R"({"positions":[{"exchange":"binance-futures","symbol":"BTCUSDT","size":0.5}]})");
        });
        auto r = run("check position");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, R"({
  "positions": [
    {
      "exchange": "binance-futures",
      "symbol": "BTCUSDT",
      "size": 0.5
    }
  ]
}
)");
        ASSERT_EQ(daemon.requests().size(), 1u);
        EXPECT_EQ(daemon.requests()[0], R"({"jsonrpc":"2.0","method":"position.list","params":{},"id":1})" "\n");
    }

    // A socket file left behind by a daemon that is gone.
    std::filesystem::remove(socket);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    auto stale = run("check position");
    EXPECT_EQ(stale.status, 1);
    EXPECT_EQ(stale.out, "");
    EXPECT_EQ(stale.err, cat("Error: rpc: cannot connect to ", socket.string(), ": daemon not running?\n"));
}

TEST_F(CheckCommand, SetCredentialsSavesTheEntryAndPrintsItsReport) {
    venue.route("GET", "/fapi/v3/balance", HttpResponse::json(200, R"([{"asset":"USDT","balance":"1","updateTime":1}])"));
    venue.route("GET", "/fapi/v1/positionSide/dual", HttpResponse::json(200, R"({"dualSidePosition":false})"));
    auto r = run("set-credentials --exchange binance-futures --api-key bk --api-secret bs --testnet");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, cat("Saved to ", (dir.path() / "config.toml").string(), "\n\n", R"J({
  "credentials": [
    {
      "exchange": "binance-futures",
      "ok": true,
      "detail": "1 asset balances returned",
      "tradfi_perps": "skipped (testnet — mainnet-only agreement)",
      "position_mode": "one-way"
    }
  ],
  "ok": true,
  "proxy": null
}
)J"));
    EXPECT_EQ(r.out.find("lands"), std::string::npos);
    ASSERT_EQ(venue.request_count(), 2u);
    EXPECT_EQ(venue.request(0).headers.value("X-MBX-APIKEY"), "bk");
}

TEST_F(CheckCommand, InstrumentPrintsTheReportAndFailsAfterItWhenAnEntryFailed) {
    config("[exchanges.binance-futures]\nenabled = false\n"
           "[exchanges.deribit-perp]\nenabled = true\n"
           "[exchanges.okx-swap]\nenabled = true\n");
    venue.route("GET", "/fapi/v1/exchangeInfo",
                HttpResponse::json(200, R"({"timezone":"UTC","serverTime":1,"rateLimits":[],"symbols":[)"
                                        R"({"symbol":"ETHUSDT","pair":"ETHUSDT","contractType":"PERPETUAL",)"
                                        R"("status":"TRADING","baseAsset":"ETH","quoteAsset":"USDT","filters":[)"
                                        R"({"filterType":"PRICE_FILTER","tickSize":"0.00000001"},)"
                                        R"({"filterType":"LOT_SIZE","stepSize":"1","minQty":"1"},)"
                                        R"({"filterType":"MIN_NOTIONAL","notional":"20"}]}]})"));
    venue.route("GET", "/api/v5/public/instruments",
                HttpResponse::json(200, R"({"code":"51000","msg":"Parameter instType error","data":[]})"));
    venue.route("GET", "/api/v2/public/get_instruments",
                HttpResponse::json(200, R"({"jsonrpc":"2.0","result":[{"tick_size":0.05,"settlement_period":"perpetual",)"
                                        R"("quote_currency":"USDC","min_trade_amount":0.001,"kind":"future","is_active":true,)"
                                        R"("instrument_name":"ETH_USDC-PERPETUAL","instrument_type":"linear",)"
                                        R"("contract_size":0.001,"base_currency":"ETH"}]})"));
    const std::string report = R"({
  "instruments": [
    {
      "exchange": "binance-futures",
      "symbol": "ETHUSDT",
      "kind": "Perpetual",
      "tick_size": 1e-8,
      "lot_size": 1.0,
      "min_order_size": 1.0,
      "min_notional": 20.0,
      "contract_value": 1.0
    },
    {
      "exchange": "deribit-perp",
      "symbol": "ETH_USDC-PERPETUAL",
      "kind": "Perpetual",
      "tick_size": 0.05,
      "lot_size": 0.001,
      "min_order_size": 0.001,
      "min_notional": 0.0,
      "contract_value": 1.0
    },
    {
      "exchange": "okx-swap",
      "error": "API error 51000: Parameter instType error"
    }
  ],
  "count": 3,
  "ok": false
}
)";
    for (const char* query : {"check instrument ETH", "check instrument eth"}) {
        SCOPED_TRACE(query);
        auto r = run(query);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, report);
        EXPECT_EQ(r.err, "Error: one or more exchanges failed instrument query\n");
    }

    config("[exchanges.binance-futures]\nenabled = true\n");
    auto none = run("check instrument doge");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "{\n  \"instruments\": [],\n  \"count\": 0,\n  \"ok\": true\n}\n");
    EXPECT_EQ(none.err, "");
}

TEST_F(CheckCommand, OpenOrdersPrintsTheRowsAndFailsAfterThemWhenAnEntryFailed) {
    config("[exchanges.binance-futures]\nenabled = true\napi_key = \"bk\"\napi_secret = \"bs\"\n"
           "[exchanges.gateio-spot]\nenabled = true\napi_key = \"gk\"\napi_secret = \"gs\"\n");
    venue.route("GET", "/fapi/v1/openOrders",
                HttpResponse::json(200, R"([{"avgPrice":"0.00000","clientOrderId":"abc","cumQuote":"0",)"
                                        R"("executedQty":"0","orderId":1917641,"origQty":"100","origType":"LIMIT",)"
                                        R"("price":"0.00001000","reduceOnly":false,"side":"BUY","positionSide":"BOTH",)"
                                        R"("status":"NEW","symbol":"ETHUSDT","time":1718000000000,)"
                                        R"("timeInForce":"GTX","type":"LIMIT","updateTime":1718000000001}])"));
    auto r = run("check open-orders");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, R"({
  "count": 2,
  "open_orders": [
    {
      "symbol": "ethusdt",
      "order_id": "1917641",
      "client_order_id": "abc",
      "side": "BUY",
      "size": 100.0,
      "price": 0.00001,
      "filled_size": 0.0,
      "status": "New",
      "order_type": "Limit",
      "time_in_force": "PostOnly",
      "reduce_only": false,
      "avg_price": 0.0,
      "create_ts_ms": 1718000000000,
      "last_update_ts_ms": 1718000000001,
      "exchange": "binance-futures"
    },
    {
      "exchange": "gateio-spot",
      "error": "unsupported exchange: gateio-spot"
    }
  ]
}
)");
    EXPECT_EQ(r.err, "Error: one or more exchanges failed open-orders query\n");
    ASSERT_EQ(venue.request_count(), 1u);
    EXPECT_NE(venue.request(0).target.find("recvWindow=3000"), std::string::npos);
    EXPECT_EQ(venue.request(0).headers.value("X-MBX-APIKEY"), "bk");
}

TEST_F(CheckCommand, ListingsWithoutUsableConfigurationFailWithoutReport) {
    const std::string path = (dir.path() / "config.toml").string();
    for (const char* command : {"check instrument btc", "check open-orders"}) {
        SCOPED_TRACE(command);
        std::filesystem::remove(dir.path() / "config.toml");
        auto missing = run(command);
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.err, cat("Error: load config.toml: failed to read config: ", path, "\n"));
        config("");
        auto empty = run(command);
        EXPECT_EQ(empty.status, 1);
        EXPECT_EQ(empty.out, "");
        EXPECT_EQ(empty.err, "Error: no exchanges configured\n");
    }
    EXPECT_EQ(venue.request_count(), 0u);
}

}  // namespace
}  // namespace corvanite::cli_test
