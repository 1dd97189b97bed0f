// Resident memory of one binance_v1 executor streaming 300 symbols: the real warm-up against a
// loopback venue (REST and market streams in this process), then the event loop taking book
// tickers on every symbol. Reports the process's resident set after streaming and its growth
// from just before the warm-up (the loopback servers are already running then).
//
// The warm-up waits for second 10 of a minute before it fetches bars, so one run can take up
// to a minute.
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "executor/ticket_executor/init.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/resident.hpp"
#include "tests/support/ws_server.hpp"

namespace {

using namespace corvanite;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::WsServer;

constexpr int kSymbols = 300;
constexpr int kRounds = 200;  // book tickers per symbol

double resident_mib() { return static_cast<double>(test_support::resident_bytes()) / (1024.0 * 1024.0); }

std::string base_name(int i) {
    std::string s = "X";
    s += static_cast<char>('A' + i / 26 / 26 % 26);
    s += static_cast<char>('A' + i / 26 % 26);
    s += static_cast<char>('A' + i % 26);
    return s;
}

std::string exchange_info() {
    std::string out = R"({"timezone":"UTC","serverTime":1718000000000,"rateLimits":[],"exchangeFilters":[],"symbols":[)";
    for (int i = 0; i < kSymbols; ++i) {
        const std::string b = base_name(i);
        if (i) out += ',';
        out += R"({"symbol":")" + b + R"(USDT","pair":")" + b +
               R"(USDT","contractType":"PERPETUAL","deliveryDate":4133404800000,"onboardDate":1569398400000,)"
               R"("status":"TRADING","baseAsset":")" +
               b +
               R"(","quoteAsset":"USDT","marginAsset":"USDT","pricePrecision":2,"quantityPrecision":3,)"
               R"("filters":[{"filterType":"PRICE_FILTER","maxPrice":"4529764","minPrice":"0.01","tickSize":"0.01"},)"
               R"({"filterType":"LOT_SIZE","maxQty":"1000","minQty":"0.001","stepSize":"0.001"},)"
               R"({"filterType":"MARKET_LOT_SIZE","maxQty":"120","minQty":"0.001","stepSize":"0.001"},)"
               R"({"filterType":"MIN_NOTIONAL","notional":"5"}]})";
    }
    out += "]}";
    return out;
}

std::string book_tickers() {
    std::string out = "[";
    for (int i = 0; i < kSymbols; ++i) {
        if (i) out += ',';
        out += R"({"symbol":")" + base_name(i) +
               R"(USDT","bidPrice":"100.10","bidQty":"3.456","askPrice":"100.20","askQty":"0.812","time":1718000000123,"lastUpdateId":1})";
    }
    return out + "]";
}

// The book-ticker streams a connection's URL asks for ("xaaausdt@bookTicker/...").
std::vector<std::string> book_ticker_streams(const std::string& target) {
    std::vector<std::string> out;
    const auto q = target.find("streams=");
    if (q == std::string::npos) return out;
    std::string rest = target.substr(q + 8);
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        const auto slash = rest.find('/', pos);
        std::string name = rest.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (name.ends_with("@bookTicker")) out.push_back(name);
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return out;
}

std::string frame(const std::string& stream, int round) {
    std::string sym = stream.substr(0, stream.find('@'));
    for (auto& c : sym) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string bid = std::to_string(100 + round % 7) + ".10";
    return R"({"stream":")" + stream + R"(","data":{"e":"bookTicker","u":)" + std::to_string(1000 + round) +
           R"(,"E":1702555540012,"T":1702555540010,"s":")" + sym + R"(","b":")" + bid +
           R"(","B":"3.512","a":"200.20","A":"0.104"}})";
}

void BM_BinanceExecutorMemory(benchmark::State& state) {
    log::add_directive("warn");
    HttpServer venue;
    WsServer streams;
    for (auto key : endpoints::keys()) {
        const std::string k(key);
        if (!k.starts_with("binance.") && k != "service.base") continue;
        const bool rest = k.ends_with(".rest") || k == "service.base";
        (void)endpoints::set_override(k, rest ? venue.url() : streams.url());
    }
    venue.route("GET", "/fapi/v1/exchangeInfo", HttpResponse::json(200, exchange_info()));
    venue.route("GET", "/fapi/v1/ticker/bookTicker", HttpResponse::json(200, book_tickers()));
    venue.route("GET", "/fapi/v1/continuousKlines",
                HttpResponse::json(200, R"([[1717999920000,"100.1","100.2","100.0","100.1","105.4",1717999979999,)"
                                        R"("7064.3",1893,"52.1","3491.9","0"]])"));
    venue.route("GET", "/fapi/v3/balance",
                HttpResponse::json(200, R"([{"accountAlias":"SgsR","asset":"USDT","balance":"1000","crossWalletBalance":"1000",)"
                                        R"("crossUnPnl":"0","availableBalance":"1000","maxWithdrawAmount":"1000",)"
                                        R"("marginAvailable":true,"updateTime":1617939110373}])"));
    venue.route("GET", "/fapi/v3/positionRisk", HttpResponse::json(200, "[]"));
    venue.route("GET", "/fapi/v1/positionSide/dual", HttpResponse::json(200, R"({"dualSidePosition":false})"));
    venue.route("POST", "/fapi/v1/listenKey", HttpResponse::json(200, R"({"listenKey":"bench"})"));
    venue.set_default(HttpResponse::json(200, "{}"));

    for (auto _ : state) {
        const double before = resident_mib();
        auto [tx, rx] = events::event_channel();
        auto readiness = std::make_shared<daemon::Readiness>();
        daemon::ExecutorContext ctx{"binance-futures", {}, tx, std::move(rx),
                                    std::make_shared<ticket_table::TicketTable>(),
                                    daemon::ReadyHandle{"binance-futures", readiness}};
        std::atomic<bool> done{false};
        std::thread exec([&] {
            (void)ticket_executor::init::init_and_run(std::move(ctx));
            done.store(true);
        });
        while (!readiness->is_ready("binance-futures") && !done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)streams.wait_for_connections(2 * kSymbols / 50, std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        std::vector<std::pair<std::size_t, std::vector<std::string>>> conns;
        for (std::size_t c = 0; c < streams.connection_count(); ++c) {
            auto names = book_ticker_streams(streams.connection(c).target);
            if (!names.empty()) conns.emplace_back(c, std::move(names));
        }
        std::size_t sent = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (const auto& [c, names] : conns)
                for (const auto& n : names) {
                    streams.send_text(c, frame(n, round));
                    ++sent;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double after = resident_mib();

        tx.send(events::ev::Shutdown{});
        exec.join();
        state.counters["rss_mib"] = after;
        state.counters["growth_mib"] = after - before;
        state.counters["frames"] = static_cast<double>(sent);
        state.counters["streams"] = static_cast<double>(conns.size());
    }
    endpoints::reset();
}

BENCHMARK(BM_BinanceExecutorMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
