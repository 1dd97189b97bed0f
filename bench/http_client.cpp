// Exchange HTTP client against a loopback HTTP/1.1 keep-alive server: round trips per second,
// and the client's own cost per request measured against a minimal raw-socket client that
// sends the same bytes to the same server. `allocs_per_request` counts the bench thread's heap
// allocations (the server runs on its own thread); the pooled form takes its request from the
// reused ones and gives the answer back, as order paths do, and should stay at 0.
#include <algorithm>
#include <cstdint>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "bench/alloc_counter.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "tests/support/http_server.hpp"

namespace {

namespace asio = boost::asio;
using corvanite::net::HttpClient;
using corvanite::net::HttpRequest;
using corvanite::net::HttpResult;

constexpr const char* kBody = R"({"symbol":"BTCUSDT","bidPrice":"64000.10","bidQty":"1.234","askPrice":"64000.20","askQty":"0.5","time":1700000000000})";

corvanite::test_support::HttpServer& server() {
    static corvanite::test_support::HttpServer s;
    static const bool ready = [] {
        s.set_default(corvanite::test_support::HttpResponse::json(200, kBody));
        return true;
    }();
    (void)ready;
    return s;
}

// Keeps the server's request log from growing through a long run.
void trim_log(benchmark::State& state) {
    if (state.iterations() % 20000 == 0) server().clear();
}

HttpRequest book_ticker() {
    HttpRequest r;
    r.url = server().url() + "/fapi/v1/ticker/bookTicker?symbol=BTCUSDT";
    r.headers = {{"X-MBX-APIKEY", "bench-key"}};
    return r;
}

void report_allocs(benchmark::State& state, std::uint64_t allocs) {
    state.counters["allocs_per_request"] =
        static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

// One request at a time on an event loop driven by the benchmark thread.
void BM_HttpClient_Sequential(benchmark::State& state) {
    asio::io_context ctx(1);
    HttpClient client(ctx.get_executor());
    const HttpRequest request = book_ticker();
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        const std::uint64_t a0 = bench_allocs::thread_count();
        bool done = false;
        asio::co_spawn(ctx, client.send(request), [&](std::exception_ptr, HttpResult r) {
            if (!r || r->status != 200) std::abort();
            benchmark::DoNotOptimize(r->body.data());
            done = true;
        });
        ctx.restart();  // a loop that ran out of work stays stopped until restarted
        while (!done) ctx.run_one();
        allocs += bench_allocs::thread_count() - a0;
        trim_log(state);
    }
    state.SetItemsProcessed(state.iterations());
    report_allocs(state, allocs);
}
BENCHMARK(BM_HttpClient_Sequential)->UseRealTime();

// The same request built in reused room, its answer given back once read.
void BM_HttpClient_SequentialPooled(benchmark::State& state) {
    asio::io_context ctx(1);
    HttpClient client(ctx.get_executor());
    const std::string url = server().url() + "/fapi/v1/ticker/bookTicker?symbol=BTCUSDT";
    auto one = [&]() -> asio::awaitable<void> {
        HttpRequest r = corvanite::net::take_request();
        r.url.assign(url);
        corvanite::net::add_header(r, "X-MBX-APIKEY", "bench-key");
        auto sent = co_await client.send(std::move(r));
        if (!sent || sent->status != 200) std::abort();
        benchmark::DoNotOptimize(sent->body.data());
        corvanite::net::give_back(std::move(*sent));
    };
    for (int i = 0; i < 200; ++i) {  // warm: connection, kept buffers and handler blocks
        bool done = false;
        asio::co_spawn(ctx, one(), [&](std::exception_ptr) { done = true; });
        ctx.restart();
        while (!done) ctx.run_one();
    }
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        const std::uint64_t a0 = bench_allocs::thread_count();
        bool done = false;
        asio::co_spawn(ctx, one(), [&](std::exception_ptr) { done = true; });
        ctx.restart();
        while (!done) ctx.run_one();
        allocs += bench_allocs::thread_count() - a0;
        trim_log(state);
    }
    state.SetItemsProcessed(state.iterations());
    report_allocs(state, allocs);
}
BENCHMARK(BM_HttpClient_SequentialPooled)->UseRealTime();

// The blocking form on a client with its own loop.
void BM_HttpClient_Blocking(benchmark::State& state) {
    HttpClient client;
    const HttpRequest request = book_ticker();
    for (auto _ : state) {
        auto r = client.send_blocking(request);
        if (!r || r->status != 200) std::abort();
        trim_log(state);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpClient_Blocking)->UseRealTime();

// Several requests in flight on one client (one pooled connection each).
void BM_HttpClient_Concurrent(benchmark::State& state) {
    const int in_flight = static_cast<int>(state.range(0));
    asio::io_context ctx(1);
    HttpClient client(ctx.get_executor());
    const HttpRequest request = book_ticker();
    for (auto _ : state) {
        int left = in_flight;
        for (int i = 0; i < in_flight; ++i) {
            asio::co_spawn(ctx, client.send(request), [&](std::exception_ptr, HttpResult r) {
                if (!r || r->status != 200) std::abort();
                --left;
            });
        }
        ctx.restart();
        while (left > 0) ctx.run_one();
        trim_log(state);
    }
    state.SetItemsProcessed(state.iterations() * in_flight);
}
BENCHMARK(BM_HttpClient_Concurrent)->Arg(8)->Arg(32)->UseRealTime();

// libcurl alone: one easy handle, blocking perform, same request (libcurl's own cost).
std::size_t sink(char*, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(size * n, '\0');
    return size * n;
}

void BM_CurlEasy_Sequential(benchmark::State& state) {
    CURL* e = curl_easy_init();
    const HttpRequest request = book_ticker();
    curl_slist* headers = curl_slist_append(nullptr, "X-MBX-APIKEY: bench-key");
    std::string body;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &sink);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(e) != CURLE_OK) std::abort();
        trim_log(state);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(e);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlEasy_Sequential)->UseRealTime();

// Floor: a raw keep-alive socket writing the same request bytes and reading the answer.
void BM_RawSocket_Sequential(benchmark::State& state) {
    asio::io_context ctx(1);
    asio::ip::tcp::socket sock(ctx);
    sock.connect({asio::ip::make_address("127.0.0.1"), server().port()});
    sock.set_option(asio::ip::tcp::no_delay(true));
    const std::string request =
        "GET /fapi/v1/ticker/bookTicker?symbol=BTCUSDT HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server().port()) +
        "\r\nAccept: */*\r\nX-MBX-APIKEY: bench-key\r\n\r\n";
    std::string buf;
    for (auto _ : state) {
        asio::write(sock, asio::buffer(request));
        const std::size_t head = asio::read_until(sock, asio::dynamic_buffer(buf), "\r\n\r\n");
        const std::size_t cl = buf.find("Content-Length: ");
        const std::size_t len = std::stoul(buf.substr(cl + 16, buf.find("\r\n", cl) - cl - 16));
        if (buf.size() < head + len) asio::read(sock, asio::dynamic_buffer(buf), asio::transfer_exactly(head + len - buf.size()));
        benchmark::DoNotOptimize(buf.data());
        buf.erase(0, head + len);
        trim_log(state);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSocket_Sequential)->UseRealTime();

}  // namespace
