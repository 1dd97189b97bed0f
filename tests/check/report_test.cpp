// The credentials report over sets of entries, in-process against loopback venues answering
// with the venues' documented examples: the exact JSON document, and what reached the venue.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "tests/support/temp_env.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/pub_cli/check/account.hpp"
#include "executor/pub_cli/check/credentials.hpp"
#include "tests/support/fixture.hpp"
#include "tests/check/loopback_venues.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::check_test {
namespace {

namespace asio = boost::asio;
using public_config::ExchangeCredentials;
using test_support::fixture_text;
using test_support::HttpResponse;
using test_support::HttpServer;

ExchangeCredentials keys(std::string key, std::string secret, bool testnet = false) {
    ExchangeCredentials e;
    e.enabled = true;
    e.api_key = std::move(key);
    e.api_secret = std::move(secret);
    e.testnet = testnet;
    return e;
}

ExchangeCredentials with_passphrase(ExchangeCredentials e, std::string passphrase) {
    e.api_passphrase = std::move(passphrase);
    return e;
}

std::string bybit_info(int status) {
    return R"({"retCode":0,"retMsg":"OK","result":{"marginMode":"REGULAR_MARGIN","updatedTime":"1697078946000",)"
           R"("unifiedMarginStatus":)" +
           std::to_string(status) + R"(,"dcpStatus":"OFF","timeWindow":10,"smpGroup":0,"isMasterTrader":false,)"
                                    R"("spotHedgingStatus":"OFF"},"retExtInfo":{},"time":1697078946000})";
}

const std::string kRefused = R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})";

struct Report : LoopbackVenues {
    std::string report(std::vector<std::pair<std::string, ExchangeCredentials>> entries,
                       std::optional<std::string> proxy = std::nullopt) {
        public_config::PublicConfig config;
        for (auto& [name, entry] : entries) config.exchanges.emplace(name, std::move(entry));
        return json_text::pretty(
            runtime::block_on(ctx, pub_cli::check::credentials_report(std::move(config), std::move(proxy))));
    }
};

std::vector<std::string> seen(const HttpServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path());
    return out;
}

struct Case {
    std::string title;
    std::vector<std::pair<std::string, ExchangeCredentials>> entries;
    std::function<void(HttpServer& live, HttpServer& test)> script;
    std::string expected;
    std::vector<std::string> live_requests;
    std::vector<std::string> test_requests;
};

std::string one(const std::string& entry, bool ok = true) {
    return "{\n  \"credentials\": [\n" + entry + "\n  ],\n  \"ok\": " + (ok ? "true" : "false") +
           ",\n  \"proxy\": null\n}";
}

TEST_F(Report, EntrySetsGiveTheirDocuments) {
    const std::vector<Case> cases = {
        {"binance futures, one-way",
         {{"binance-futures", keys("bk", "bs")}},
         [](HttpServer& l, HttpServer&) {
             l.route("GET", "/fapi/v3/balance", HttpResponse::json(200, fixture_text("binance", "http_futures_balance.json")));
             l.route("POST", "/fapi/v1/stock/contract", HttpResponse::json(200, R"({"code":200,"msg":"success"})"));
             l.route("GET", "/fapi/v1/positionSide/dual", HttpResponse::json(200, R"({"dualSidePosition":false})"));
         },
         one(R"J(    {
      "exchange": "binance-futures",
      "ok": true,
      "detail": "2 asset balances returned",
      "tradfi_perps": "signed",
      "position_mode": "one-way"
    })J"),
         {"GET /fapi/v3/balance", "POST /fapi/v1/stock/contract", "GET /fapi/v1/positionSide/dual"},
         {}},
        {"binance futures in hedge mode fails the entry and the report",
         {{"binance-futures", keys("bk", "bs")}},
         [](HttpServer& l, HttpServer&) {
             l.route("GET", "/fapi/v3/balance", HttpResponse::json(200, "[]"));
             l.route("POST", "/fapi/v1/stock/contract", HttpResponse::json(200, "{}"));
             l.route("GET", "/fapi/v1/positionSide/dual",
                     HttpResponse::json(200, fixture_text("binance", "http_futures_position_side_dual.json")));
         },
         one(R"J(    {
      "exchange": "binance-futures",
      "ok": false,
      "detail": "0 asset balances returned",
      "tradfi_perps": "signed",
      "position_mode": "Hedge Mode - corvanite only supports One-way Mode",
      "error": "Hedge Mode - corvanite only supports One-way Mode"
    })J",
             false),
         {"GET /fapi/v3/balance", "POST /fapi/v1/stock/contract", "GET /fapi/v1/positionSide/dual"},
         {}},
        {"binance futures on testnet: no agreement, mode from the test host",
         {{"binance-futures", keys("bk", "bs", true)}},
         [](HttpServer&, HttpServer& t) {
             t.route("GET", "/fapi/v3/balance", HttpResponse::json(200, fixture_text("binance", "http_futures_balance.json")));
             t.route("GET", "/fapi/v1/positionSide/dual", HttpResponse::json(200, R"({"dualSidePosition":false})"));
         },
         one(R"J(    {
      "exchange": "binance-futures",
      "ok": true,
      "detail": "2 asset balances returned",
      "tradfi_perps": "skipped (testnet — mainnet-only agreement)",
      "position_mode": "one-way"
    })J"),
         {},
         {"GET /fapi/v3/balance", "GET /fapi/v1/positionSide/dual"}},
        {"binance futures: refused agreement and unreadable mode only annotate",
         {{"binance-futures", keys("bk", "bs")}},
         [](HttpServer& l, HttpServer&) {
             l.route("GET", "/fapi/v3/balance", HttpResponse::json(200, "[]"));
             l.route("POST", "/fapi/v1/stock/contract", HttpResponse::json(401, kRefused));
             l.route("GET", "/fapi/v1/positionSide/dual", HttpResponse::json(200, "{}"));
         },
         one(R"J(    {
      "exchange": "binance-futures",
      "ok": true,
      "detail": "0 asset balances returned",
      "tradfi_perps": "not signed (API error -2015: Invalid API-key, IP, or permissions for action.) — TradFi symbols will reject with -4411",
      "position_mode": "unknown (parse error: missing dualSidePosition)"
    })J"),
         {"GET /fapi/v3/balance", "POST /fapi/v1/stock/contract", "GET /fapi/v1/positionSide/dual"},
         {}},
        {"binance futures: a refused key ends the entry after one request",
         {{"binance-futures", keys("bk", "bs")}},
         [](HttpServer& l, HttpServer&) { l.route("GET", "/fapi/v3/balance", HttpResponse::json(401, kRefused)); },
         one(R"J(    {
      "exchange": "binance-futures",
      "ok": false,
      "error": "API error -2015: Invalid API-key, IP, or permissions for action."
    })J",
             false),
         {"GET /fapi/v3/balance"},
         {}},
        {"a rate limit is reported at once, never retried",
         {{"binance-futures", keys("bk", "bs")}},
         [](HttpServer& l, HttpServer&) {
             l.route("GET", "/fapi/v3/balance",
                     HttpResponse::json(429, R"({"code":-1003,"msg":"Too many requests."})").with_header("Retry-After", "7"));
         },
         one(R"J(    {
      "exchange": "binance-futures",
      "ok": false,
      "error": "rate limited, retry after 7000ms"
    })J",
             false),
         {"GET /fapi/v3/balance"},
         {}},
        {"binance spot: canTrade as the text \"true\" is no permission",
         {{"binance-spot", keys("sk", "ss")}},
         [](HttpServer& l, HttpServer&) {
             l.route("GET", "/api/v3/account", HttpResponse::json(200, R"({"canTrade":"true","balances":[]})"));
         },
         one(R"J(    {
      "exchange": "binance-spot",
      "ok": false,
      "error": "API error 0: binance spot account canTrade=false (key lacks SPOT trading permission)"
    })J",
             false),
         {"GET /api/v3/account"},
         {}},
        {"binance spot: an empty account",
         {{"binance-spot", keys("sk", "ss")}},
         [](HttpServer& l, HttpServer&) {
             l.route("GET", "/api/v3/account", HttpResponse::json(200, R"({"canTrade":true,"balances":[]})"));
         },
         one(R"J(    {
      "exchange": "binance-spot",
      "ok": true,
      "detail": "0 asset balances returned (spot)"
    })J"),
         {"GET /api/v3/account", "GET /api/v3/account"},
         {}},
        {"binance spot on testnet counts free plus locked",
         {{"binance-spot", keys("sk", "ss", true)}},
         [](HttpServer&, HttpServer& t) {
             t.route("GET", "/api/v3/account", HttpResponse::json(200, fixture_text("binance", "http_spot_account.json")));
         },
         one(R"J(    {
      "exchange": "binance-spot",
      "ok": true,
      "detail": "2 asset balances returned (spot)"
    })J"),
         {},
         {"GET /api/v3/account", "GET /api/v3/account"}},
        {"okx without passphrase sends nothing",
         {{"okx-swap", keys("ok", "os")}, {"okx-spot", keys("ok", "os", true)}},
         [](HttpServer&, HttpServer&) {},
         R"J({
  "credentials": [
    {
      "exchange": "okx-spot",
      "ok": false,
      "error": "okx requires api_passphrase"
    },
    {
      "exchange": "okx-swap",
      "ok": false,
      "error": "okx requires api_passphrase"
    }
  ],
  "ok": false,
  "proxy": null
})J",
         {},
         {}},
        {"okx swap and spot",
         {{"okx-swap", with_passphrase(keys("ok", "os"), "")}, {"okx-spot", with_passphrase(keys("ok", "os"), "pp")}},
         [](HttpServer& l, HttpServer&) {
             l.route("GET", "/api/v5/account/balance", HttpResponse::json(200, fixture_text("okx", "http_balance.json")));
         },
         R"J({
  "credentials": [
    {
      "exchange": "okx-spot",
      "ok": true,
      "detail": "2 asset balances returned (spot)"
    },
    {
      "exchange": "okx-swap",
      "ok": true,
      "detail": "2 asset balances returned"
    }
  ],
  "ok": true,
  "proxy": null
})J",
         {"GET /api/v5/account/balance", "GET /api/v5/account/balance"},
         {}},
        {"bybit perp, classic account: a warning, not a failure",
         {{"bybit-perp", keys("yk", "ys")}},
         [](HttpServer& l, HttpServer&) {
             l.route("GET", "/v5/account/info", HttpResponse::json(200, bybit_info(1)));
             l.route("GET", "/v5/account/wallet-balance", HttpResponse::json(200, fixture_text("bybit", "http_wallet_balance.json")));
         },
         one(R"J(    {
      "exchange": "bybit-perp",
      "ok": true,
      "detail": "2 asset balances returned (WARNING: Classic account — corvanite requires UTA)"
    })J"),
         {"GET /v5/account/info", "GET /v5/account/wallet-balance"},
         {}},
        {"bybit perp on testnet names any other status",
         {{"bybit-perp", keys("yk", "ys", true)}},
         [](HttpServer&, HttpServer& t) {
             t.route("GET", "/v5/account/info", HttpResponse::json(200, bybit_info(5)));
             t.route("GET", "/v5/account/wallet-balance", HttpResponse::json(200, fixture_text("bybit", "http_wallet_balance.json")));
         },
         one(R"J(    {
      "exchange": "bybit-perp",
      "ok": true,
      "detail": "2 asset balances returned (unifiedMarginStatus=5)"
    })J"),
         {},
         {"GET /v5/account/info", "GET /v5/account/wallet-balance"}},
        {"bybit perp whose mode read fails still passes, without a note",
         {{"bybit-perp", keys("yk", "ys")}},
         [](HttpServer& l, HttpServer&) {
             l.route("GET", "/v5/account/info", HttpResponse::json(200, R"({"retCode":0,"retMsg":"OK","result":{}})"));
             l.route("GET", "/v5/account/wallet-balance", HttpResponse::json(200, fixture_text("bybit", "http_wallet_balance.json")));
         },
         one(R"J(    {
      "exchange": "bybit-perp",
      "ok": true,
      "detail": "2 asset balances returned"
    })J"),
         {"GET /v5/account/info", "GET /v5/account/wallet-balance"},
         {}},
        {"bybit spot refuses a classic account before the wallet read",
         {{"bybit-spot", keys("yk", "ys")}},
         [](HttpServer& l, HttpServer&) { l.route("GET", "/v5/account/info", HttpResponse::json(200, bybit_info(1))); },
         one(R"J(    {
      "exchange": "bybit-spot",
      "ok": false,
      "error": "API error 0: bybit unifiedMarginStatus=1 is a CLASSIC account — corvanite spot reads the UTA UNIFIED wallet (/v5/account/wallet-balance?accountType=UNIFIED); switch this account to UTA (Unified) mode"
    })J",
             false),
         {"GET /v5/account/info"},
         {}},
        {"bybit spot, unified account",
         {{"bybit-spot", keys("yk", "ys")}},
         [](HttpServer& l, HttpServer&) {
             l.route("GET", "/v5/account/info", HttpResponse::json(200, fixture_text("bybit", "http_account_info.json")));
             l.route("GET", "/v5/account/wallet-balance", HttpResponse::json(200, fixture_text("bybit", "http_wallet_balance.json")));
         },
         one(R"J(    {
      "exchange": "bybit-spot",
      "ok": true,
      "detail": "2 asset balances returned (UTA spot)"
    })J"),
         {"GET /v5/account/info", "GET /v5/account/wallet-balance"},
         {}},
        {"unknown names, Deribit, venues outside this build, a wallet entry without its key and an Orderly "
         "secret that cannot sign send nothing",
         {{"OKX-SWAP", keys("a", "b")},
          {"deribit-perp", keys("a", "b")},
          {"hyperliquid-perp", keys("", "")},
          {"orderlyx", keys("a", "b")}},
         [](HttpServer&, HttpServer&) {},
         R"J({
  "credentials": [
    {
      "exchange": "OKX-SWAP",
      "ok": false,
      "error": "unsupported exchange: OKX-SWAP"
    },
    {
      "exchange": "deribit-perp",
      "ok": false,
      "error": "unsupported exchange: deribit-perp"
    },
    {
      "exchange": "hyperliquid-perp",
      "ok": false,
      "error": "hyperliquid-perp requires private_key"
    },
    {
      "exchange": "orderlyx",
      "ok": false,
      "error": "parse error: orderly key: decryption failed: orderly secret must be 32 bytes, got 1"
    }
  ],
  "ok": false,
  "proxy": null
})J",
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        live.clear();
        test.clear();
        api::host_backoff::clear();  // each row on its own, not inside an earlier row's 429
        c.script(live, test);
        EXPECT_EQ(report(c.entries), c.expected);
        EXPECT_EQ(seen(live), c.live_requests);
        EXPECT_EQ(seen(test), c.test_requests);
    }
}

TEST_F(Report, GateioReadsTheEntrysKeysBeforeTheEnvironment) {
    test_support::ScopedEnv no_key("GATEIO_API_KEY", std::nullopt);
    test_support::ScopedEnv no_secret("GATEIO_API_SECRET", std::nullopt);
    live.route("GET", "/api/v4/futures/usdt/accounts", HttpResponse::json(200, fixture_text("gateio", "http_futures_accounts.json")));
    test.route("GET", "/api/v4/unified/unified_mode", HttpResponse::json(403, R"({"label":"FORBIDDEN","message":"x"})"));
    test.route("GET", "/api/v4/spot/accounts", HttpResponse::json(200, fixture_text("gateio", "http_spot_accounts.json")));
    EXPECT_EQ(report({{"gateio-futures", keys("gk", "gs")}, {"gateio-spot", keys("gk", "gs", true)}}), R"J({
  "credentials": [
    {
      "exchange": "gateio-futures",
      "ok": true,
      "detail": "1 asset balances returned"
    },
    {
      "exchange": "gateio-spot",
      "ok": true,
      "detail": "2 asset balances returned (classic spot)"
    }
  ],
  "ok": true,
  "proxy": null
})J");
    EXPECT_EQ(live.last_request().headers.value("KEY"), "gk");
    EXPECT_EQ(seen(test), (std::vector<std::string>{"GET /api/v4/unified/unified_mode", "GET /api/v4/spot/accounts"}));

    // Without keys in the entry the environment is read; a missing variable sends nothing.
    live.clear();
    EXPECT_NE(report({{"gateio-futures", keys("", "")}}).find("missing environment variable: GATEIO_API_KEY"), std::string::npos);
    EXPECT_TRUE(live.requests().empty());
    test.route("GET", "/api/v4/unified/unified_mode", HttpResponse::json(200, R"({"mode":"multi_currency"})"));
    EXPECT_NE(report({{"gateio-spot", keys("gk", "gs", true)}}).find("gateio account is in Unified mode multi_currency"),
              std::string::npos);
}

TEST_F(Report, KrakenReadsTheEnvironmentWhenTheEntryLacksASecret) {
    // Kraken secrets are Base64: the published spot example's.
    const std::string secret = "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
    test_support::ScopedEnv spot_key("KRAKEN_SPOT_API_KEY", std::string("env-spot-key"));
    test_support::ScopedEnv spot_secret("KRAKEN_SPOT_API_SECRET", secret);
    test_support::ScopedEnv no_key("KRAKEN_API_KEY", std::nullopt);
    live.route("GET", "/0/public/Assets", HttpResponse::json(200, fixture_text("kraken", "spot_assets.json")));
    live.route("POST", "/0/private/Balance",
               HttpResponse::json(200, R"({"error":[],"result":{"ZUSD":"100.5","XXBT":"0.0000000000","USDT":"0"}})"));
    test.route("GET", "/derivatives/api/v3/accounts", HttpResponse::json(200, fixture_text("kraken", "http_accounts_flex.json")));
    auto demo = keys("fk", secret);
    demo.testnet = true;
    EXPECT_EQ(report({{"kraken-futures", demo}, {"kraken-spot", keys("cfg-key", "")}}), R"J({
  "credentials": [
    {
      "exchange": "kraken-futures",
      "ok": true,
      "detail": "1 asset balances returned"
    },
    {
      "exchange": "kraken-spot",
      "ok": true,
      "detail": "3 asset balances returned (spot)"
    }
  ],
  "ok": true,
  "proxy": null
})J");
    EXPECT_EQ(seen(live), (std::vector<std::string>{"GET /0/public/Assets", "POST /0/private/Balance"}));
    EXPECT_EQ(live.last_request().headers.value("API-Key"), "env-spot-key");
    EXPECT_EQ(test.last_request().headers.value("APIKey"), "fk");

    // Futures without keys and without the variables: the variable's name, nothing sent.
    live.clear();
    EXPECT_NE(report({{"kraken-futures", keys("", "")}}).find("missing environment variable: KRAKEN_API_KEY"),
              std::string::npos);
    EXPECT_TRUE(live.requests().empty());
}

TEST_F(Report, SignsEveryVenueRequestAndShowsNoSecret) {
    live.route("GET", "/fapi/v3/balance", HttpResponse::json(200, "[]"));
    live.route("POST", "/fapi/v1/stock/contract", HttpResponse::json(200, "{}"));
    live.route("GET", "/fapi/v1/positionSide/dual", HttpResponse::json(200, R"({"dualSidePosition":false})"));
    live.route("GET", "/v5/account/info", HttpResponse::json(200, bybit_info(4)));
    live.route("GET", "/v5/account/wallet-balance", HttpResponse::json(200, fixture_text("bybit", "http_wallet_balance.json")));
    live.route("GET", "/api/v5/account/balance", HttpResponse::json(200, fixture_text("okx", "http_balance.json")));
    const std::string text = report({{"binance-futures", keys("bkey", "bsecret")},
                                     {"bybit-perp", keys("ykey", "ysecret")},
                                     {"okx-swap", with_passphrase(keys("okey", "osecret"), "opass")}},
                                    "http://alice:s3cret@127.0.0.1:3128");
    EXPECT_NE(text.find("\"proxy\": \"http://alice:***@127.0.0.1:3128\""), std::string::npos) << text;
    for (const char* secret : {"s3cret", "bsecret", "ysecret", "osecret", "opass", "signature"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    for (const auto& r : live.requests()) {
        SCOPED_TRACE(r.method + " " + r.target);
        if (r.path().rfind("/fapi/", 0) == 0) {
            EXPECT_EQ(r.headers.value("X-MBX-APIKEY"), "bkey");
            EXPECT_EQ(r.query().rfind("timestamp=", 0), 0u);
            EXPECT_NE(r.query().find("&signature="), std::string::npos);
        } else if (r.path().rfind("/v5/", 0) == 0) {
            EXPECT_EQ(r.headers.value("X-BAPI-API-KEY"), "ykey");
            EXPECT_TRUE(r.headers.has("X-BAPI-SIGN"));
        } else {
            EXPECT_EQ(r.headers.value("OK-ACCESS-KEY"), "okey");
            EXPECT_EQ(r.headers.value("OK-ACCESS-PASSPHRASE"), "opass");
            EXPECT_FALSE(r.headers.has("x-simulated-trading"));
        }
    }
    EXPECT_EQ(live.request_count(), 6u);
}

TEST_F(Report, OkxDemoEntrySendsTheSimulatedTradingHeader) {
    live.route("GET", "/api/v5/account/balance", HttpResponse::json(200, fixture_text("okx", "http_balance.json")));
    report({{"okx-swap", with_passphrase(keys("okey", "osecret", true), "opass")}});
    ASSERT_EQ(live.request_count(), 1u);
    EXPECT_EQ(live.request(0).headers.value("x-simulated-trading"), "1");
}

TEST_F(Report, BinanceSpotAsksTwiceWithoutZeroBalancesEachSignedAfresh) {
    live.route("GET", "/api/v3/account", HttpResponse::json(200, fixture_text("binance", "http_spot_account.json")));
    report({{"binance-spot", keys("skey", "ssecret")}});
    const auto requests = live.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.query().rfind("omitZeroBalances=true&timestamp=", 0), 0u) << r.query();
        EXPECT_NE(r.query().find("&signature="), std::string::npos) << r.query();
        EXPECT_EQ(r.headers.value("X-MBX-APIKEY"), "skey");
    }
}

TEST(EntryKind, NamesAreExactAndOrderlyIsAPrefix) {
    using pub_cli::check::entry_kind;
    using pub_cli::check::EntryKind;
    const std::vector<std::pair<std::string, std::optional<EntryKind>>> cases = {
        {"binance-futures", EntryKind::BinanceFutures},
        {"binance-spot", EntryKind::BinanceSpot},
        {"okx-swap", EntryKind::OkxSwap},
        {"bybit-spot", EntryKind::BybitSpot},
        {"orderly", EntryKind::Orderly},
        {"orderly-woofi_pro", EntryKind::Orderly},
        {"orderlyx", EntryKind::Orderly},
        {"orderl", std::nullopt},
        {"Orderly-x", std::nullopt},
        {"OKX-SWAP", std::nullopt},
        {"binance-futures ", std::nullopt},
        {"deribit-perp", std::nullopt},
        {"deribit-spot", std::nullopt},
        {"binance-portfolio", std::nullopt},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(entry_kind(name), kind) << name;
}

}  // namespace
}  // namespace corvanite::check_test
