// Kraken on the hot paths: futures and spot ticker pushes from received text to the executor
// event, a signed futures sendorder request (query, nonce and Authent) as it leaves, signing
// alone, and the heap allocations of whole orders on the thread that builds and sends them.
//
// BM_Kraken*Ratio hold the ticker readers against their floor, simdjson on-demand reading the
// same fields and nothing else, in one run (bench/hot_ratio.hpp). Goal: within 1.5x and no
// allocation per frame.
//
// BM_Kraken*SignRatio hold the Authent and API-Sign signatures against a hand-written floor over
// OpenSSL called directly (HMAC key schedule done once, SHA-2 contexts, EVP_EncodeBlock), the
// same bytes checked equal first.
//
// BM_Kraken*OrderAllocs send orders to a loopback server on an event loop driven by the bench
// thread, and count that thread's allocations per order once warm: the whole order (build,
// sign, request, HTTP client, reply read), the HTTP client alone for a request of the same
// shape, and the reply read alone; `allocs_ours` is what is left for the venue code.
// KRAKEN_ALLOC_TRACE=1 prints the call stacks of one warm order's allocations.
#include <execinfo.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench/alloc_counter.hpp"
#include "bench/hot_ratio.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/api/kraken/sign.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "tests/kraken/documented_ticker.hpp"
#include "tests/support/http_server.hpp"

namespace {

using namespace corvanite;

constexpr std::string_view kTicker = kraken_test::kDocumentedFuturesTicker;

// A spot pair quoted in BTC, as the v2 ticker channel sends it on a best bid/offer change.
constexpr const char* kSpotTicker =
    R"({"channel":"ticker","type":"update","data":[{"symbol":"ETH/BTC","bid":0.05218,"bid_qty":12.30610000,)"
    R"("ask":0.05219,"ask_qty":0.21040000,"last":0.05219,"volume":1882.10000000,"vwap":0.05210,"low":0.05170,)"
    R"("high":0.05238,"change":0.00031,"change_pct":0.59,"timestamp":"2024-05-01T10:00:00.123456Z"}]})";

void BM_KrakenFuturesTickerToEvent(benchmark::State& state) {
    api::FrameParser parser;
    std::vector<primitives::DataMsg> kept;
    const std::string text(kTicker);
    for (auto _ : state) {
        kraken::frames::futures_market_text(parser, text, 1612270825300, kept);
        if (kept.empty()) {
            state.SkipWithError("no record");
            break;
        }
        events::ExecutorEvent ev = events::ev::MarketData{std::move(kept.front())};
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_KrakenFuturesTickerToEvent);

// The same push through the parsed document, the road of every other frame.
void BM_KrakenFuturesTickerByDocument(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text(kTicker);
    for (auto _ : state) {
        auto msgs = kraken::frames::futures_market_dispatch(*parser.parse(text), 1612270825300);
        events::ExecutorEvent ev = events::ev::MarketData{std::move(msgs.front())};
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_KrakenFuturesTickerByDocument);

struct Fields {
    std::string_view name, stamp;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t ts = 0;
};

// The floors: the fields in the order Kraken writes them.
bool futures_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    std::string_view feed;
    return parser.iterate(text).get(doc) == simdjson::SUCCESS && doc["time"].get_int64().get(f.ts) == simdjson::SUCCESS &&
           doc["feed"].get_string().get(feed) == simdjson::SUCCESS && feed == "ticker" &&
           doc["product_id"].get_string().get(f.name) == simdjson::SUCCESS &&
           doc["bid"].get_double().get(f.bid) == simdjson::SUCCESS && doc["ask"].get_double().get(f.ask) == simdjson::SUCCESS &&
           doc["bid_size"].get_double().get(f.bid_size) == simdjson::SUCCESS &&
           doc["ask_size"].get_double().get(f.ask_size) == simdjson::SUCCESS;
}

bool spot_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    std::string_view channel;
    simdjson::ondemand::array data;
    if (parser.iterate(text).get(doc) != simdjson::SUCCESS || doc["channel"].get_string().get(channel) != simdjson::SUCCESS ||
        channel != "ticker" || doc["data"].get_array().get(data) != simdjson::SUCCESS)
        return false;
    for (auto e : data) {
        simdjson::ondemand::object o;
        if (e.get_object().get(o) != simdjson::SUCCESS) return false;
        if (o["symbol"].get_string().get(f.name) != simdjson::SUCCESS || o["bid"].get_double().get(f.bid) != simdjson::SUCCESS ||
            o["bid_qty"].get_double().get(f.bid_size) != simdjson::SUCCESS ||
            o["ask"].get_double().get(f.ask) != simdjson::SUCCESS ||
            o["ask_qty"].get_double().get(f.ask_size) != simdjson::SUCCESS ||
            o["timestamp"].get_string().get(f.stamp) != simdjson::SUCCESS)
            return false;
    }
    return true;
}

template <class Read, class Floor>
void ticker_ratio(benchmark::State& state, const FrameMix& mix, Read read, Floor floor_fields) {
    api::FrameParser reader;
    std::vector<primitives::DataMsg> kept;
    simdjson::ondemand::parser parser;
    hot_ratio(
        state, mix,
        [&](std::size_t i) {
            const std::string& text = mix.text[i];
            const api::ReadableBytes readable(text.data(), text.capacity());
            read(reader, text, 1612270825300, kept);
            if (kept.empty()) return false;
            events::ExecutorEvent ev = events::ev::MarketData{std::move(kept.front())};
            benchmark::DoNotOptimize(ev);
            return true;
        },
        [&](std::size_t i) {
            Fields f;
            const bool ok = floor_fields(parser, mix.padded[i], f);
            benchmark::DoNotOptimize(f);
            return ok;
        });
}

void BM_KrakenFuturesTickerRatio(benchmark::State& state) {
    ticker_ratio(state, frame_mix({kTicker}, "XBT"), kraken::frames::futures_market_text, futures_fields);
}
BENCHMARK(BM_KrakenFuturesTickerRatio);

void BM_KrakenSpotTickerRatio(benchmark::State& state) {
    ticker_ratio(state, frame_mix({kSpotTicker}, "ETH"), kraken::frames::spot_market_text, spot_fields);
}
BENCHMARK(BM_KrakenSpotTickerRatio);

void BM_KrakenSignedSendOrder(benchmark::State& state) {
    const auto key = *kraken::SigningKey::create(
        "bench-key", "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==");
    const primitives::Symbol symbol{"btc", "usd"};
    std::int64_t id = 1;
    for (auto _ : state) {
        auto params = kraken::client::send_order_params(symbol, primitives::Side::Buy, 0.5, 65000.5,
                                                        primitives::TimeInForce::PostOnly, std::to_string(id++), false);
        const std::string query = kraken::build_query(*params);
        const std::string nonce = std::to_string(kraken::next_nonce());
        std::string authent = kraken::authent(key, query, nonce, "/api/v3/sendorder");
        benchmark::DoNotOptimize(authent);
    }
}
BENCHMARK(BM_KrakenSignedSendOrder);

// ---- signing alone ------------------------------------------------------------------------------

constexpr std::string_view kBenchSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
constexpr std::string_view kFuturesQuery =
    "orderType=post&symbol=PF_ETHUSD&side=buy&size=0.5&limitPrice=3150.25&cliOrdId=cv1702555534000001&"
    "reduceOnly=false";
constexpr std::string_view kSpotBody =
    "nonce=1616492376594&pair=ETHXBT&type=buy&ordertype=limit&price=0.05312&volume=0.25&cl_ord_id="
    "cv1702555534000001&oflags=post%2Cfciq";

// What a hand-written signer would do with OpenSSL alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class OpenSslFloor {
public:
    explicit OpenSslFloor(std::string_view secret_b64) {
        const auto key = encoding::base64_decode(secret_b64).value();
        unsigned char block[SHA512_CBLOCK] = {};
        std::copy(key.begin(), key.end(), block);  // 64 bytes: no longer than a block
        unsigned char pad[SHA512_CBLOCK];
        for (int i = 0; i < SHA512_CBLOCK; ++i) pad[i] = block[i] ^ 0x36;
        SHA512_Init(&inner_);
        SHA512_Update(&inner_, pad, sizeof pad);
        for (int i = 0; i < SHA512_CBLOCK; ++i) pad[i] = block[i] ^ 0x5c;
        SHA512_Init(&outer_);
        SHA512_Update(&outer_, pad, sizeof pad);
    }
    // Base64(HMAC-SHA512(SHA-256(a b c))) or, spot, Base64(HMAC-SHA512(a SHA-256(b c))).
    std::array<char, 89> futures(std::string_view a, std::string_view b, std::string_view c) const {
        unsigned char d[SHA256_DIGEST_LENGTH];
        SHA256_CTX h;
        SHA256_Init(&h);
        SHA256_Update(&h, a.data(), a.size());
        SHA256_Update(&h, b.data(), b.size());
        SHA256_Update(&h, c.data(), c.size());
        SHA256_Final(d, &h);
        return mac({}, {reinterpret_cast<const char*>(d), sizeof d});
    }
    std::array<char, 89> spot(std::string_view path, std::string_view nonce, std::string_view body) const {
        unsigned char d[SHA256_DIGEST_LENGTH];
        SHA256_CTX h;
        SHA256_Init(&h);
        SHA256_Update(&h, nonce.data(), nonce.size());
        SHA256_Update(&h, body.data(), body.size());
        SHA256_Final(d, &h);
        return mac(path, {reinterpret_cast<const char*>(d), sizeof d});
    }

private:
    std::array<char, 89> mac(std::string_view a, std::string_view b) const {
        unsigned char m[SHA512_DIGEST_LENGTH];
        SHA512_CTX x = inner_;
        SHA512_Update(&x, a.data(), a.size());
        SHA512_Update(&x, b.data(), b.size());
        SHA512_Final(m, &x);
        x = outer_;
        SHA512_Update(&x, m, sizeof m);
        SHA512_Final(m, &x);
        std::array<char, 89> out;
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), m, sizeof m);
        return out;
    }
    SHA512_CTX inner_, outer_;
};
#pragma GCC diagnostic pop

template <class Ours, class Floor>
void sign_ratio(benchmark::State& state, Ours&& ours, Floor&& floor) {
    constexpr int kBatch = 64;
    using Clock = std::chrono::steady_clock;
    if (ours().view() != std::string_view(floor().data(), kraken::Signature::kSize)) {
        state.SkipWithError("the two sides sign different bytes");
        return;
    }
    Clock::duration best_ours = Clock::duration::max(), best_floor = Clock::duration::max();
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        const std::uint64_t a0 = bench_allocs::thread_count();
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(ours());
        const auto t1 = Clock::now();
        allocs += bench_allocs::thread_count() - a0;
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(floor());
        const auto t2 = Clock::now();
        best_ours = std::min(best_ours, t1 - t0);
        best_floor = std::min(best_floor, t2 - t1);
    }
    const double ours_ns = std::chrono::duration<double, std::nano>(best_ours).count() / kBatch;
    const double floor_ns = std::chrono::duration<double, std::nano>(best_floor).count() / kBatch;
    state.counters["ours_ns"] = ours_ns;
    state.counters["openssl_ns"] = floor_ns;
    state.counters["ratio"] = ours_ns / floor_ns;
    state.counters["allocs_per_sign"] =
        static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()) * kBatch);
}

void BM_KrakenAuthentSignRatio(benchmark::State& state) {
    const auto key = *kraken::SigningKey::create("bench-key", kBenchSecret);
    const OpenSslFloor floor(kBenchSecret);
    sign_ratio(
        state, [&] { return kraken::authent_text(key, kFuturesQuery, "1718000000000123", "/api/v3/sendorder"); },
        [&] { return floor.futures(kFuturesQuery, "1718000000000123", "/api/v3/sendorder"); });
}
BENCHMARK(BM_KrakenAuthentSignRatio);

void BM_KrakenSpotSignRatio(benchmark::State& state) {
    const auto key = *kraken::SigningKey::create("bench-key", kBenchSecret);
    const OpenSslFloor floor(kBenchSecret);
    sign_ratio(
        state, [&] { return kraken::spot_sign_text(key, "/0/private/AddOrder", "1616492376594", kSpotBody); },
        [&] { return floor.spot("/0/private/AddOrder", "1616492376594", kSpotBody); });
}
BENCHMARK(BM_KrakenSpotSignRatio);

// ---- allocations per order on the sending thread ------------------------------------------------

// As long as a real API key, so its header text does not fit inside a string.
constexpr std::string_view kBenchKey = "kQJ2cS1uvCvMfBJSSGZ8nd2bJSQeXKU1C9RcGp+6gkKaRbwQMUmuFgbK";

constexpr const char* kSendStatus =
    R"({"result":"success","sendStatus":{"order_id":"179f9af8-e45e-469d-b3e9-2fd4675cb7d0","status":"placed",)"
    R"("receivedTime":"2019-09-05T16:33:50.734Z","orderEvents":[{"order":{"orderId":"179f9af8-e45e-469d-b3e9-)"
    R"(2fd4675cb7d0","cliOrdId":"cv1702555534000001","type":"lmt","symbol":"PF_ETHUSD","side":"buy",)"
    R"("quantity":0.5,"filled":0,"limitPrice":3150.25,"reduceOnly":false,"timestamp":"2019-09-05T16:33:50.734Z",)"
    R"("lastUpdateTimestamp":"2019-09-05T16:33:50.734Z"},"reducedQuantity":null,"type":"PLACE"}]},)"
    R"("serverTime":"2019-09-05T16:33:50.734Z"})";
constexpr const char* kAddOrder =
    R"({"error":[],"result":{"descr":{"order":"buy 0.25000000 ETHXBT @ limit 0.05312"},"txid":["OUF4EM-FRGI2-MQMWZD"]}})";

constexpr std::size_t kTraces = 64, kTraceDepth = 20;
std::array<std::array<void*, kTraceDepth>, kTraces> g_traces{};
std::array<int, kTraces> g_trace_depth{};
std::size_t g_trace_count = 0;

void record_trace() {
    bench_allocs::t_hook = nullptr;  // backtrace() may allocate on its first call
    if (g_trace_count < kTraces) {
        g_trace_depth[g_trace_count] = backtrace(g_traces[g_trace_count].data(), static_cast<int>(kTraceDepth));
        ++g_trace_count;
    }
    bench_allocs::t_hook = record_trace;
}

template <class T>
T run_on(boost::asio::io_context& ctx, boost::asio::awaitable<T> op) {
    std::optional<T> out;
    boost::asio::co_spawn(ctx, std::move(op), [&](std::exception_ptr e, T r) {
        if (e) std::abort();
        out.emplace(std::move(r));
    });
    ctx.restart();
    while (!out) ctx.run_one();
    return std::move(*out);
}

// Counts the bench thread's allocations per call of `order` (one awaitable order each), of
// `bare` (the HTTP client alone) and of `read` (the reply read alone).
template <class Order, class Bare, class Read>
void order_allocs(benchmark::State& state, boost::asio::io_context& ctx, Order&& order, Bare&& bare, Read&& read) {
    constexpr int kWarm = 300;
    for (int i = 0; i < kWarm; ++i) {
        if (!run_on(ctx, order())) {
            state.SkipWithError("order failed");
            return;
        }
        (void)run_on(ctx, bare());
    }
    if (std::getenv("KRAKEN_ALLOC_TRACE") != nullptr) {
        g_trace_count = 0;
        bench_allocs::t_hook = record_trace;
        (void)run_on(ctx, order());
        bench_allocs::t_hook = nullptr;
        std::fprintf(stderr, "==== %zu allocations in one warm order\n", g_trace_count);
        for (std::size_t i = 0; i < g_trace_count; ++i) {
            std::fprintf(stderr, "---- allocation %zu\n", i);
            backtrace_symbols_fd(g_traces[i].data(), g_trace_depth[i], 2);
        }
    }
    std::uint64_t whole = 0, client = 0, reply = 0;
    for (auto _ : state) {
        std::uint64_t a0 = bench_allocs::thread_count();
        if (!run_on(ctx, order())) std::abort();
        whole += bench_allocs::thread_count() - a0;
        a0 = bench_allocs::thread_count();
        (void)run_on(ctx, bare());
        client += bench_allocs::thread_count() - a0;
        a0 = bench_allocs::thread_count();
        read();
        reply += bench_allocs::thread_count() - a0;
    }
    const double n = static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    state.counters["allocs_order"] = static_cast<double>(whole) / n;
    state.counters["allocs_http_client"] = static_cast<double>(client) / n;
    state.counters["allocs_reply_read"] = static_cast<double>(reply) / n;
    state.counters["allocs_ours"] = (static_cast<double>(whole) - static_cast<double>(client) - static_cast<double>(reply)) / n;
}

// A request of the same shape as an order's through the same client, nothing parsed.
boost::asio::awaitable<bool> bare_request(const net::HttpClient& http, net::Method method, std::string_view url,
                                          std::initializer_list<std::pair<std::string_view, std::string_view>> headers,
                                          std::string_view body) {
    net::HttpRequest r = net::take_request();
    r.method = method;
    r.url.assign(url);
    r.body.assign(body);
    for (const auto& [name, value] : headers) net::add_header(r, name, value);
    auto sent = co_await http.send(std::move(r));
    if (!sent) co_return false;
    net::give_back(std::move(*sent));
    co_return true;
}

void BM_KrakenFuturesOrderAllocs(benchmark::State& state) {
    boost::asio::io_context ctx(1);
    test_support::HttpServer server;
    server.set_default(test_support::HttpResponse::json(200, kSendStatus));
    kraken::KrakenFuturesClient client{server.url(), *kraken::SigningKey::create(std::string(kBenchKey), kBenchSecret),
                                       net::HttpClient(ctx.get_executor())};
    const primitives::Symbol symbol{"eth", "usd"};
    const std::string url = server.url() + "/derivatives/api/v3/sendorder?" + std::string(kFuturesQuery);
    const std::string auth(88, 'A');
    net::HttpResponse answer;
    answer.status = 200;
    answer.body = kSendStatus;
    std::uint64_t id = 1702555534000001;
    order_allocs(
        state, ctx,
        [&] {
            char cid[24];
            const auto end = std::to_chars(cid, cid + sizeof cid, id++).ptr;
            auto query = kraken::client::send_order_query(symbol, primitives::Side::Buy, 0.5, 3150.25,
                                                          primitives::TimeInForce::PostOnly,
                                                          std::string_view(cid, end - cid), false);
            return kraken::send_query_request(client, "POST", "/api/v3/sendorder", std::move(*query), true);
        },
        [&] {
            return bare_request(client.http, net::Method::Post, url,
                                {{"APIKey", kBenchKey}, {"Authent", auth}, {"Nonce", "1718000000000123"}}, "");
        },
        [&] { benchmark::DoNotOptimize(kraken::read_reply(answer)); });
    if (server.request_count() > 100000) server.clear();
}
BENCHMARK(BM_KrakenFuturesOrderAllocs)->Iterations(2000);

void BM_KrakenSpotOrderAllocs(benchmark::State& state) {
    boost::asio::io_context ctx(1);
    test_support::HttpServer server;
    server.set_default(test_support::HttpResponse::json(200, kAddOrder));
    kraken::KrakenSpotClient client{server.url(), *kraken::SigningKey::create(std::string(kBenchKey), kBenchSecret),
                                    net::HttpClient(ctx.get_executor())};
    const primitives::Symbol symbol{"eth", "btc"};
    const std::string url = server.url() + "/0/private/AddOrder";
    const std::string sign(88, 'A');
    net::HttpResponse answer;
    answer.status = 200;
    answer.body = kAddOrder;
    std::uint64_t id = 1702555534000001;
    order_allocs(
        state, ctx,
        [&] {
            char cid[24];
            const auto end = std::to_chars(cid, cid + sizeof cid, id++).ptr;
            auto form = kraken::client_spot::add_order_form(symbol, primitives::Side::Buy, 0.25, 0.05312,
                                                            primitives::TimeInForce::PostOnly,
                                                            std::string_view(cid, end - cid), false, 1700000010123);
            return kraken::client_spot::private_form_request(client, "AddOrder", std::move(*form));
        },
        [&] {
            return bare_request(client.http, net::Method::Post, url,
                                {{"API-Key", kBenchKey},
                                 {"API-Sign", sign},
                                 {"Content-Type", "application/x-www-form-urlencoded"}},
                                kSpotBody);
        },
        [&] { benchmark::DoNotOptimize(kraken::client_spot::parse_envelope(answer)); });
}
BENCHMARK(BM_KrakenSpotOrderAllocs)->Iterations(2000);

}  // namespace
