// JSON text writer and reader, and the cost of log calls (disabled and written).
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"

namespace {

namespace json = boost::json;
namespace log = corvanite::log;
using namespace corvanite;

// An exchange's answer to an order placement, as the daemon relays or shows it: 26 members,
// texts, integers, booleans and a few floats.
const char* kOrderReply = R"({
  "orderId": 8389765512345678901,
  "symbol": "BTCUSDT",
  "status": "PARTIALLY_FILLED",
  "clientOrderId": "x-1700000000123456789",
  "price": 25000.1,
  "avgPrice": 24999.95,
  "origQty": 0.01,
  "executedQty": 0.004,
  "cumQty": 0.004,
  "cumQuote": 99.9998,
  "timeInForce": "GTX",
  "type": "LIMIT",
  "reduceOnly": false,
  "closePosition": false,
  "side": "BUY",
  "positionSide": "BOTH",
  "stopPrice": 0.0,
  "workingType": "CONTRACT_PRICE",
  "priceProtect": false,
  "origType": "LIMIT",
  "priceMatch": "NONE",
  "selfTradePreventionMode": "EXPIRE_MAKER",
  "goodTillDate": 0,
  "updateTime": 1700000000123,
  "commission": 0.00001999,
  "note": "maker fill \"partial\""
})";

const json::value& order_reply() {
    static const json::value v = json::parse(kOrderReply);
    return v;
}

void BM_CompactOrderReply(benchmark::State& state) {
    const auto& v = order_reply();
    for (auto _ : state) {
        std::string s = json_text::compact(v);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_CompactOrderReply);

void BM_CompactOrderReplyReusedBuffer(benchmark::State& state) {
    const auto& v = order_reply();
    std::string s;
    for (auto _ : state) {
        s.clear();
        json_text::append_compact(s, v);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_CompactOrderReplyReusedBuffer);

void BM_PrettyOrderReply(benchmark::State& state) {
    const auto& v = order_reply();
    for (auto _ : state) {
        std::string s = json_text::pretty(v);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_PrettyOrderReply);

// Reference only: the library serializer (wrong float form for our output).
void BM_BoostSerializeOrderReply(benchmark::State& state) {
    const auto& v = order_reply();
    for (auto _ : state) {
        std::string s = json::serialize(v);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_BoostSerializeOrderReply);

void BM_ParseOrderReply(benchmark::State& state) {
    std::string text = json_text::compact(order_reply());
    for (auto _ : state) {
        auto v = json_text::parse(text);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ParseOrderReply);

void BM_ParseStrictOrderReply(benchmark::State& state) {
    std::string text = json_text::compact(order_reply());
    for (auto _ : state) {
        auto v = json_text::parse_strict(text);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ParseStrictOrderReply);

const double kPrices[] = {25000.1, 0.015, 1e-8, 1834.57, 0.00012345, 64250.0, 0.1, 3.14159265358979};

void BM_FloatText(benchmark::State& state) {
    std::string s;
    for (auto _ : state) {
        for (double d : kPrices) {
            s.clear();
            json_text::append_float(s, d);
            benchmark::DoNotOptimize(s.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(std::size(kPrices)));
}
BENCHMARK(BM_FloatText);

void BM_PositionalText(benchmark::State& state) {
    std::string s;
    for (auto _ : state) {
        for (double d : kPrices) {
            s.clear();
            json_text::append_positional(s, d);
            benchmark::DoNotOptimize(s.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(std::size(kPrices)));
}
BENCHMARK(BM_PositionalText);

const std::string& frame_text() {
    static const std::string s = json_text::compact(order_reply());
    return s;
}

void log_trace_frame() {
    log::trace("corvanite::ws_api::binance::task", "ws_api response", {{"conn_idx", 0}, {"text", frame_text()}});
}

// A TRACE line of a frame under the default filter (INFO): the inline check rejects it.
void BM_LogDisabledDefaultFilter(benchmark::State& state) {
    log::reset_filter();
    for (auto _ : state) log_trace_frame();
}
BENCHMARK(BM_LogDisabledDefaultFilter);

// The daemon's filter plus a DEBUG directive for another target: the check scans directives.
void BM_LogDisabledWithDirectives(benchmark::State& state) {
    log::reset_filter();
    log::add_directive("corvanite=info");
    log::add_directive("executor=info");
    log::add_directive("corvanite::ws_stream::okx=debug");
    for (auto _ : state) log_trace_frame();
    log::reset_filter();
}
BENCHMARK(BM_LogDisabledWithDirectives);

// A DEBUG line under the same filter: DEBUG passes the inline check, the directive scan refuses.
void BM_LogDisabledDebugScan(benchmark::State& state) {
    log::reset_filter();
    log::add_directive("corvanite=info");
    log::add_directive("executor=info");
    log::add_directive("corvanite::ws_stream::okx=debug");
    for (auto _ : state)
        log::debug("corvanite::ws_api::binance::task", "ws_api request accepted", {{"conn_idx", 0}, {"text", frame_text()}});
    log::reset_filter();
}
BENCHMARK(BM_LogDisabledDebugScan);

// `enabled` called directly (a caller guarding costly work).
void BM_LogEnabledCheck(benchmark::State& state) {
    log::reset_filter();
    log::add_directive("corvanite::ws_stream::okx=debug");
    for (auto _ : state) benchmark::DoNotOptimize(log::enabled("corvanite::ws_api::binance::task", log::Level::Debug));
    log::reset_filter();
}
BENCHMARK(BM_LogEnabledCheck);

// A written INFO line with four fields, to /dev/null (formatting plus one write(2)).
void BM_LogWrittenLine(benchmark::State& state) {
    log::reset_filter();
    int fd = ::open("/dev/null", O_WRONLY);
    log::set_output_fd(fd);
    for (auto _ : state)
        log::info("corvanite::ws_api", "ws_api order update",
                  {{"req_id", 42}, {"order_id", 8389765512345678901ULL}, {"client_order_id", "x-1700000000123456789"},
                   {"price", 25000.1}});
    log::set_output_fd(2);
    ::close(fd);
}
BENCHMARK(BM_LogWrittenLine);

void BM_EndpointGet(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(endpoints::get("binance.futures.ws_stream").data());
}
BENCHMARK(BM_EndpointGet);

}  // namespace
