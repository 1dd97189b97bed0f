// The HTTP client's steady flow of requests: once warm, a request whose answer is given back
// costs the loop thread no allocation, and the room a request reuses never shows an earlier
// request's answer, whether that one ended well, failed halfway or was cancelled.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "exchange_lib/net/http_client.hpp"
#include "tests/net/alloc_count.hpp"
#include "tests/net/net_fixtures.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::net::http_pool_test {
namespace {

namespace asio = boost::asio;
using test_support::HttpServer;
using test_support::ScopedEnv;
using Response = test_support::HttpResponse;

// An order acknowledgement of a spot pair quoted in BTC, as a venue answers it.
constexpr std::string_view kAck =
    R"({"symbol":"ETHBTC","orderId":28,"orderListId":-1,"clientOrderId":"cv1702555534000001",)"
    R"("transactTime":1507725176595,"price":"0.05312000","origQty":"0.25000000","executedQty":"0.00000000",)"
    R"("status":"NEW","timeInForce":"GTC","type":"LIMIT","side":"BUY"})";
// As long as a real API key, so its header text does not fit inside a string.
constexpr std::string_view kApiKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
constexpr std::size_t kBroken = ~std::size_t{0};

struct CleanProxyEnv {
    ScopedEnv v[8] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                      {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},  {"ALL_PROXY", std::nullopt},
                      {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt}};
};

// A request shaped like a signed order, built in reused room the way venue code builds one.
HttpRequest order_request(std::string_view base, int n, bool post) {
    HttpRequest r = take_request();
    r.method = post ? Method::Post : Method::Get;
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    r.url.append(base).append("/api/v3/order?symbol=ETHBTC&n=").append(digits, end);
    add_header(r, "X-MBX-APIKEY", kApiKey);
    if (post) r.body.assign("symbol=ETHBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.25&price=0.05312");
    return r;
}

// Sends `rounds` orders one after the other and gives the allocations of the last `counted`.
asio::awaitable<std::size_t> steady_rounds(const HttpClient& http, std::string base, bool post, int rounds,
                                           int counted) {
    std::size_t before = 0;
    for (int i = 0; i < rounds; ++i) {
        if (i == rounds - counted) before = net_test::thread_allocations();
        auto sent = co_await http.send(order_request(base, i, post));
        if (!sent || sent->status != 200 || sent->body != kAck) co_return kBroken;
        give_back(std::move(*sent));
    }
    co_return net_test::thread_allocations() - before;
}

TEST(HttpSteadyRequests, WarmRequestsAllocateNothingOnTheLoopThread) {
    CleanProxyEnv env;
    test_support::TempDir dir("corvanite-http-pool");
    const auto pki = test_support::make_test_pki(dir.path());
    ScopedEnv ca("SSL_CERT_FILE", pki.ca_cert.string());
    struct Case {
        const char* name;
        bool tls;
        bool post;
    };
    for (const Case& c : {Case{"GET", false, false}, Case{"POST", false, true}, Case{"POST over TLS", true, true}}) {
        SCOPED_TRACE(c.name);
        auto server = c.tls ? std::make_unique<HttpServer>(
                                  test_support::TlsFiles{pki.server_cert.string(), pki.server_key.string()})
                            : std::make_unique<HttpServer>();
        server->set_default(Response::json(200, std::string(kAck)).with_header("X-MBX-USED-WEIGHT-1M", "3"));
        asio::io_context ctx(1);
        HttpClient client(ctx.get_executor());
        // The first rounds open the connection, size the buffers and fill the kept blocks.
        const std::size_t steady = net_test::run(ctx, steady_rounds(client, server->url(), c.post, 80, 40));
        ASSERT_NE(steady, kBroken);
        EXPECT_EQ(steady, 0u);
    }
}

// A strand over the loop (an executor's own task) shares its strand with the client.
TEST(HttpSteadyRequests, ClientOnAStrandAllocatesNothingEither) {
    CleanProxyEnv env;
    HttpServer server;
    server.set_default(Response::json(200, std::string(kAck)));
    asio::io_context ctx(1);
    const auto strand = asio::make_strand(ctx.get_executor());
    HttpClient client(strand);
    const std::size_t steady = net_test::run(ctx, steady_rounds(client, server.url(), true, 60, 30));
    ASSERT_NE(steady, kBroken);
    EXPECT_EQ(steady, 0u);
}

// Executors other than a loop's own: a thread pool, a loop held busy by tracked work, and a
// strand, whose loop thread must not wait on itself.
TEST(HttpSteadyRequests, OtherExecutorsServeRequests) {
    CleanProxyEnv env;
    HttpServer server;
    server.set_default(Response::json(200, std::string(kAck)));
    {
        asio::thread_pool pool(2);
        HttpClient client(pool.get_executor());
        for (int i = 0; i < 3; ++i) {
            auto sent = client.send_blocking(order_request(server.url(), i, true));
            ASSERT_TRUE(sent) << sent.error().message;
            EXPECT_EQ(sent->body, kAck);
            give_back(std::move(*sent));
        }
    }
    {
        asio::io_context ctx(1);
        const asio::any_io_executor tracked = asio::prefer(ctx.get_executor(), asio::execution::outstanding_work.tracked);
        HttpClient client(tracked);
        auto sent = net_test::run(ctx, client.send(order_request(server.url(), 0, false)));
        ASSERT_TRUE(sent) << sent.error().message;
        EXPECT_EQ(sent->body, kAck);
    }
    {
        asio::io_context ctx(1);
        HttpClient client(asio::make_strand(ctx.get_executor()));
        bool refused = false;
        asio::post(ctx, [&] {
            try {
                (void)client.send_blocking(order_request(server.url(), 0, false));
            } catch (const std::logic_error&) {
                refused = true;
            }
        });
        ctx.run_for(std::chrono::seconds(5));
        EXPECT_TRUE(refused);
    }
}

TEST(HttpSteadyRequests, ReusedRoomNeverShowsAnEarlierAnswer) {
    CleanProxyEnv env;
    HttpServer server;
    server.route("GET", "/big", Response::json(200, std::string(3000, 'b')).with_header("X-First", "secret"));
    server.route("GET", "/small", Response::json(200, "{}").with_header("X-Second", "2"));
    server.route("GET", "/nobody", Response::json(200, "").with_header("X-Third", "3"));
    // The head arrives, the body stops after three bytes.
    server.route("GET", "/cut",
                 Response::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Partial: yes\r\n\r\nabc"));
    asio::io_context ctx(1);
    HttpClient client(ctx.get_executor());
    auto get = [&](const char* path, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        HttpRequest r = take_request();
        r.url = server.url() + path;
        r.timeout = timeout;
        return net_test::run(ctx, client.send(std::move(r)));
    };

    auto big = get("/big");
    ASSERT_TRUE(big) << big.error().message;
    EXPECT_EQ(big->body.size(), 3000u);
    give_back(std::move(*big));

    auto small = get("/small");
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_EQ(small->body, "{}");
    EXPECT_EQ(small->header("X-Second"), "2");
    EXPECT_EQ(small->header("X-First"), std::nullopt);
    EXPECT_EQ(small->head.find("secret"), std::string::npos);
    give_back(std::move(*small));

    // A failure after part of the body came leaves its bytes in the transfer's own room.
    auto cut = get("/cut", std::chrono::milliseconds(300));
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().head_received);

    for (int i = 0; i < 2; ++i) {
        auto empty = get("/nobody");
        ASSERT_TRUE(empty) << empty.error().message;
        EXPECT_EQ(empty->body, "");
        EXPECT_EQ(empty->header("X-Third"), "3");
        EXPECT_EQ(empty->header("X-Partial"), std::nullopt);
        EXPECT_EQ(empty->header("X-Second"), std::nullopt);
        // Given back once, kept by the caller once: neither may matter to the next.
        if (i == 0) give_back(std::move(*empty));
    }
}

// Cancelled while its body is half read: the pooled transfer serves the next request clean.
TEST(HttpSteadyRequests, CancelledMidBodyLeavesNothingForTheNext) {
    CleanProxyEnv env;
    HttpServer server;
    server.route("GET", "/stall",
                 Response::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Stalled: 1\r\n\r\nabc"));
    server.route("GET", "/small", Response::json(200, "{}"));
    asio::io_context ctx(1);
    HttpClient client(ctx.get_executor());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        asio::cancellation_signal signal;
        std::optional<HttpResult> stalled;
        HttpRequest r = take_request();
        r.url = server.url() + "/stall";
        asio::co_spawn(ctx, client.send(std::move(r)),
                       asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, HttpResult res) {
                           stalled = std::move(res);
                       }));
        const std::size_t before = server.request_count();
        ctx.restart();
        const auto start = std::chrono::steady_clock::now();
        while (server.request_count() == before && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            ctx.run_one_for(std::chrono::milliseconds(10));
        }
        ctx.run_for(std::chrono::milliseconds(50));  // the head and the first bytes are read
        ASSERT_FALSE(stalled.has_value());
        signal.emit(asio::cancellation_type::terminal);
        while (!stalled && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            ctx.run_one_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(stalled.has_value());
        ASSERT_FALSE(*stalled);
        EXPECT_EQ(stalled->error().kind, HttpError::Kind::Cancelled);

        HttpRequest next = take_request();
        next.url = server.url() + "/small";
        auto ok = net_test::run(ctx, client.send(std::move(next)));
        ASSERT_TRUE(ok) << ok.error().message;
        EXPECT_EQ(ok->body, "{}");
        EXPECT_EQ(ok->header("X-Stalled"), std::nullopt);
        give_back(std::move(*ok));
    }
}

// More requests at once than transfers are kept: each answer reaches its own request, wave
// after wave, with kept and new transfers mixed.
TEST(HttpSteadyRequests, ManyConcurrentRequestsEachGetTheirOwnAnswer) {
    CleanProxyEnv env;
    HttpServer server;
    server.set_handler([](const test_support::HttpRequest& r) -> std::optional<Response> {
        return Response::json(200, R"({"target":")" + r.target + "\"}").with_header("X-Target", r.target);
    });
    server.set_delay(std::chrono::milliseconds(20));
    asio::io_context ctx(1);
    HttpClient client(ctx.get_executor());
    constexpr int kAtOnce = 40;
    for (int wave = 0; wave < 3; ++wave) {
        SCOPED_TRACE(wave);
        std::vector<std::string> wrong;
        int done = 0;
        for (int i = 0; i < kAtOnce; ++i) {
            asio::co_spawn(
                ctx,
                [&, i]() -> asio::awaitable<void> {
                    const std::string target = "/api/v3/order?n=" + std::to_string(wave * 1000 + i);
                    HttpRequest r = take_request();
                    r.url = server.url() + target;
                    auto sent = co_await client.send(std::move(r));
                    ++done;
                    if (!sent) {
                        wrong.push_back(target + ": " + sent.error().message);
                        co_return;
                    }
                    if (sent->body != R"({"target":")" + target + "\"}" || sent->header("X-Target") != target) {
                        wrong.push_back(target + " got " + sent->body);
                    }
                    give_back(std::move(*sent));
                },
                asio::detached);
        }
        ctx.restart();
        const auto start = std::chrono::steady_clock::now();
        while (done < kAtOnce && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            ctx.run_one_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(done, kAtOnce);
        EXPECT_TRUE(wrong.empty()) << wrong.front();
    }
}

// A NUL or line end inside a header would end its line early and start another; any other
// control byte but a tab corrupts it: refused before sending, by the one rule the signers use.
TEST(HttpSteadyRequests, HeaderWithANulIsRefused) {
    CleanProxyEnv env;
    HttpServer server;
    server.set_default(Response::json(200, "{}"));
    asio::io_context ctx(1);
    HttpClient client(ctx.get_executor());
    for (const Header& bad : {Header{"X-Key", std::string("abc\0X-Injected: 1", 18)},
                              Header{std::string("X-Key\0X-Injected", 16), "1"}, Header{"X-Key", "abc\r\nX-I: 1"},
                              Header{"X-Key", "a\x01b"}, Header{"X-Key", "ab\x7f"}}) {
        HttpRequest r;
        r.url = server.url() + "/api/v3/account";
        r.headers = {bad};
        auto sent = net_test::run(ctx, client.send(std::move(r)));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().kind, HttpError::Kind::Transport);
        EXPECT_NE(sent.error().message.find("invalid header"), std::string::npos) << sent.error().message;
    }
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace corvanite::net::http_pool_test
