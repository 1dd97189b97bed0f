#pragma once
// A Binance venue on loopback for the executor warm-ups: every REST host of the live and the
// test environment points at one of two HTTP servers answering the venue's documented
// examples, every stream address at a port where nothing listens. The warm-up runs on a
// thread of its own while the test moves the frozen clock through the bar-window wait.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/ticket_executor/init.hpp"
#include "tests/support/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::assembly_test {

using test_support::HttpResponse;
using test_support::HttpServer;
namespace init = ticket_executor::init;

inline constexpr std::string_view kNowhere = "ws://127.0.0.1:9";

class WarmupTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto key : endpoints::keys()) {
            const std::string k(key);
            if (!k.starts_with("binance.") && !k.starts_with("bybit.") && !k.starts_with("okx.") &&
                !k.starts_with("bitget.") && k != "service.base")
                continue;
            if (k.ends_with(".rest") || k == "service.base") {
                const bool test_host = k.find("testnet") != std::string::npos;
                ASSERT_TRUE(endpoints::set_override(k, test_host ? testnet_.url() : live_.url())) << k;
            } else {
                ASSERT_TRUE(endpoints::set_override(k, kNowhere)) << k;
            }
        }
        for (HttpServer* s : {&live_, &testnet_}) {
            script_venue(*s);
            route_bybit_instruments(*s);
        }
    }
    void TearDown() override { endpoints::reset(); }

    static std::string fixture(std::string_view name) { return test_support::fixture_text("binance", name); }

    static void script_venue(HttpServer& s) {
        s.route("GET", "/fapi/v1/exchangeInfo", HttpResponse::json(200, fixture("http_futures_exchange_info.json")));
        s.route("GET", "/fapi/v1/ticker/bookTicker", HttpResponse::json(200, fixture("http_futures_book_ticker.json")));
        s.route("GET", "/fapi/v1/continuousKlines", HttpResponse::json(200, fixture("http_futures_klines.json")));
        s.route("GET", "/fapi/v3/balance", HttpResponse::json(200, fixture("http_futures_balance.json")));
        s.route("GET", "/fapi/v3/positionRisk", HttpResponse::json(200, fixture("http_futures_position_risk.json")));
        s.route("GET", "/fapi/v1/positionSide/dual", HttpResponse::json(200, R"({"dualSidePosition": false})"));
        s.route("POST", "/fapi/v1/listenKey", HttpResponse::json(200, fixture("http_futures_listen_key.json")));
        s.route("GET", "/api/v3/account", HttpResponse::json(200, fixture("http_spot_account.json")));
        s.route("GET", "/api/v3/exchangeInfo", HttpResponse::json(200, fixture("http_spot_exchange_info.json")));
        s.route("GET", "/api/v3/ticker/bookTicker", HttpResponse::json(200, fixture("http_spot_book_ticker.json")));

        s.route("GET", "/v5/account/info", HttpResponse::json(200, bybit_envelope(R"({"unifiedMarginStatus":4})")));
        s.route("POST", "/v5/position/switch-mode", HttpResponse::json(200, bybit_envelope("{}")));
        // The venue's example holds a hedge-mode leg; a one-way account has none.
        std::string positions = bybit_fixture("http_position_list.json");
        for (auto at = positions.find("\"positionIdx\":1"); at != std::string::npos;
             at = positions.find("\"positionIdx\":1"))
            positions.replace(at, 15, "\"positionIdx\":0");
        s.route("GET", "/v5/position/list", HttpResponse::json(200, positions));
        s.route("GET", "/v5/account/wallet-balance", HttpResponse::json(200, bybit_fixture("http_wallet_balance.json")));

        s.route("GET", "/api/v5/account/config",
                HttpResponse::json(200, R"({"code":"0","msg":"","data":[{"acctLv":"2","posMode":"net_mode"}]})"));
        s.route("GET", "/api/v5/market/candles", HttpResponse::json(200, okx_fixture("http_candles.json")));
        s.route("GET", "/api/v5/account/balance", HttpResponse::json(200, okx_fixture("http_balance.json")));
        s.route("GET", "/api/v5/account/positions", HttpResponse::json(200, okx_fixture("http_positions.json")));
    }

    static std::string okx_fixture(std::string_view name) { return test_support::fixture_text("okx", name); }

    static std::string bybit_fixture(std::string_view name) { return test_support::fixture_text("bybit", name); }
    static std::string bybit_envelope(std::string_view result) {
        return std::string(R"({"retCode":0,"retMsg":"OK","result":)") + std::string(result) +
               R"(,"retExtInfo":{},"time":1})";
    }
    // Instruments by category: Bybit serves both markets on one path.
    static void route_bybit_instruments(HttpServer& s) {
        s.set_handler([](const test_support::HttpRequest& r) -> std::optional<HttpResponse> {
            const bool okx_spot = r.query() == "instType=SPOT";
            if (r.path() == "/api/v5/public/instruments")
                return HttpResponse::json(200, okx_fixture(okx_spot ? "http_instruments_spot.json" : "http_instruments_swap.json"));
            if (r.path() == "/api/v5/market/tickers")
                return HttpResponse::json(200, okx_fixture(okx_spot ? "http_tickers_spot.json" : "http_tickers.json"));
            if (r.path() != "/v5/market/instruments-info") return std::nullopt;
            const bool spot = r.query().find("category=spot") != std::string::npos;
            return HttpResponse::json(200, bybit_fixture(spot ? "http_instruments_spot.json" : "http_instruments_linear.json"));
        });
    }

    daemon::ExecutorContext context(std::string entry, bool testnet = false) {
        auto [tx, rx] = events::event_channel();
        public_config::ExchangeCredentials creds;
        creds.enabled = true;
        creds.api_key = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
        creds.api_secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
        creds.testnet = testnet;
        return daemon::ExecutorContext{entry, creds, std::move(tx), std::move(rx), tickets_,
                                       daemon::ReadyHandle{entry, readiness_}};
    }

    // Runs the warm-up, moving the frozen clock on while it waits for the bar window.
    init::InitResult warm_up(daemon::ExecutorContext& ctx) {
        std::optional<init::InitResult> result;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result.emplace(init::init_executor(ctx));
            done.store(true);
        });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "warm-up did not end";
                break;
            }
            // OKX pauses between its candle requests on the runtime's clock.
            if (log_.count("waiting for safe kline fetch window") > 0 && log_.count("fetched historical klines") == 0 &&
                log_.count("fetched okx historical klines") == 0 && (!kline_requested() || okx_candles_requested()))
                clock_.advance(std::chrono::seconds(1));
        }
        worker.join();
        return std::move(*result);
    }

    bool kline_requested() const {
        for (const HttpServer* s : {&live_, &testnet_})
            for (const auto& r : s->requests())
                if (r.path() == "/fapi/v1/continuousKlines") return true;
        return false;
    }

    bool okx_candles_requested() const {
        for (const auto& r : live_.requests())
            if (r.path() == "/api/v5/market/candles") return true;
        return false;
    }

    std::vector<std::string> paths(const HttpServer& s) const {
        std::vector<std::string> out;
        for (const auto& r : s.requests()) out.push_back(r.method + " " + r.path());
        return out;
    }

    runtime::TestClock clock_;
    log::Capture log_;
    HttpServer live_;
    HttpServer testnet_;
    ticket_table::SharedTicketTable tickets_ = std::make_shared<ticket_table::TicketTable>();
    std::shared_ptr<daemon::Readiness> readiness_ = std::make_shared<daemon::Readiness>();
};

}  // namespace corvanite::assembly_test
