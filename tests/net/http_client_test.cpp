// The exchange HTTP client against loopback servers and a real tinyproxy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "tests/net/net_fixtures.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite {
namespace {

namespace asio = boost::asio;
using net::HttpClient;
using net::HttpError;
using net::HttpRequest;
using net::Method;
using net_test::run;
using test_support::HttpServer;
using test_support::ScopedEnv;
using Response = test_support::HttpResponse;

HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

// No proxy variable of the test machine's environment may leak into these tests.
struct CleanProxyEnv {
    ScopedEnv v[8] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                      {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},  {"ALL_PROXY", std::nullopt},
                      {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt}};
};

class HttpClientTest : public testing::Test {
protected:
    CleanProxyEnv env_;
    asio::io_context ctx_;
    HttpServer server_;
};

TEST_F(HttpClientTest, RequestTargetReachesTheWireUnchanged) {
    server_.set_default(Response::json(200, "{}"));
    HttpClient client(ctx_.get_executor());
    for (const char* target : {"/api/v3/order?symbol=BTCUSDT&price=1%2B2&signature=ab%3D", "/path?", "/a%2Fb/../c",
                               "/x?y=a+b%20c&z=", "/?"}) {
        auto r = run(ctx_, client.send(get(server_.url() + target)));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(server_.last_request().target, target);
    }
    // A URL with neither path nor query asks for "/"; a fragment never leaves the process.
    ASSERT_TRUE(run(ctx_, client.send(get(server_.url()))));
    EXPECT_EQ(server_.last_request().target, "/");
    ASSERT_TRUE(run(ctx_, client.send(get(server_.url() + "/f?a=1#frag"))));
    EXPECT_EQ(server_.last_request().target, "/f?a=1");
}

TEST_F(HttpClientTest, StatusHeadersAndBody) {
    server_.enqueue("GET", "/limited",
                    Response::json(429, R"({"code":-1003})").with_header("Retry-After", "7").with_header("Retry-After", "9"));
    HttpClient client(ctx_.get_executor());
    auto r = run(ctx_, client.send(get(server_.url() + "/limited")));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 429);
    EXPECT_EQ(r->body, R"({"code":-1003})");
    EXPECT_EQ(r->retry_after(), "7");
    EXPECT_EQ(r->header("content-type"), "application/json");
    EXPECT_EQ(r->header("X-Absent"), std::nullopt);
}

TEST_F(HttpClientTest, MethodsBodiesAndHeaders) {
    server_.set_default(Response::json(200, "{}"));
    HttpClient client(ctx_.get_executor());

    HttpRequest post;
    post.method = Method::Post;
    post.url = server_.url() + "/fapi/v1/order";
    post.body = "symbol=BTCUSDT&side=BUY";
    post.headers = {{"X-MBX-APIKEY", "key"}};
    ASSERT_TRUE(run(ctx_, client.send(post)));
    auto seen = server_.last_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "symbol=BTCUSDT&side=BUY");
    EXPECT_EQ(seen.headers.value("X-MBX-APIKEY"), "key");
    EXPECT_FALSE(seen.headers.has("Content-Type"));  // the caller sets it, or nobody
    EXPECT_FALSE(seen.headers.has("Expect"));

    post.body.assign(4096, 'x');  // large enough for libcurl to want "Expect: 100-continue"
    post.headers = {{"Content-Type", "application/json"}};
    ASSERT_TRUE(run(ctx_, client.send(post)));
    seen = server_.last_request();
    EXPECT_EQ(seen.body.size(), 4096u);
    EXPECT_EQ(seen.headers.value("Content-Type"), "application/json");
    EXPECT_FALSE(seen.headers.has("Expect"));

    HttpRequest empty_post;
    empty_post.method = Method::Post;
    empty_post.url = server_.url() + "/listenKey";
    ASSERT_TRUE(run(ctx_, client.send(empty_post)));
    EXPECT_EQ(server_.last_request().headers.value("Content-Length"), "0");

    HttpRequest del;
    del.method = Method::Delete;
    del.url = server_.url() + "/order?id=1";
    ASSERT_TRUE(run(ctx_, client.send(del)));
    EXPECT_EQ(server_.last_request().method, "DELETE");
    EXPECT_EQ(server_.last_request().body, "");

    HttpRequest put;
    put.method = Method::Put;
    put.url = server_.url() + "/listenKey";
    put.body = "{}";
    ASSERT_TRUE(run(ctx_, client.send(put)));
    EXPECT_EQ(server_.last_request().method, "PUT");
    EXPECT_EQ(server_.last_request().body, "{}");
}

// A request given back comes out of take_request empty: a reused request never carries the
// URL, body or headers (an API key) of the one before it.
TEST_F(HttpClientTest, ReusedRequestsComeBackEmptyAndSendOnlyWhatTheyGet) {
    server_.set_default(Response::json(200, "{}"));
    HttpClient client(ctx_.get_executor());
    HttpRequest first = net::take_request();
    first.method = Method::Post;
    first.url = server_.url() + "/0/private/AddOrder";
    first.body = "nonce=1&pair=ETHBTC&volume=1.25";
    net::add_header(first, "API-Key", std::string(80, 'k'));
    net::add_header(first, "API-Sign", std::string(88, 's'));
    auto sent = run(ctx_, client.send(std::move(first)));
    ASSERT_TRUE(sent) << sent.error().message;
    // The answer hands the request back as it went out.
    EXPECT_EQ(sent->request.url, server_.url() + "/0/private/AddOrder");
    EXPECT_EQ(sent->request.body, "nonce=1&pair=ETHBTC&volume=1.25");
    ASSERT_EQ(sent->request.headers.size(), 2u);
    net::give_back(std::move(sent->request));

    HttpRequest second = net::take_request();
    EXPECT_EQ(second.method, Method::Get);
    EXPECT_TRUE(second.url.empty());
    EXPECT_TRUE(second.body.empty());
    EXPECT_TRUE(second.headers.empty());
    EXPECT_EQ(second.timeout, net::kDefaultRequestTimeout);
    second.url = server_.url() + "/0/public/Time";
    net::add_header(second, "X-Other", "v");
    ASSERT_TRUE(run(ctx_, client.send(std::move(second))));
    const auto seen = server_.last_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.body, "");
    EXPECT_FALSE(seen.headers.has("API-Key"));
    EXPECT_FALSE(seen.headers.has("API-Sign"));
    EXPECT_EQ(seen.headers.value("X-Other"), "v");
}

TEST_F(HttpClientTest, KeepAliveReusesOneConnection) {
    server_.set_default(Response::json(200, "{}"));
    HttpClient client(ctx_.get_executor());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(run(ctx_, client.send(get(server_.url() + "/ping"))));
    EXPECT_EQ(server_.request_count(), 5u);
    EXPECT_EQ(server_.connection_count(), 1u);
}

// A kept-alive connection that the server closes after reading a request, without answering:
// libcurl would send the request again on a fresh connection. A request that may change state
// at the venue (an order placed, amended or cancelled) reaches it once and the caller learns
// of the failure; a read may still be asked again.
TEST_F(HttpClientTest, ConnectionLostBeforeTheAnswerNeverSendsAnOrderTwice) {
    server_.set_default(Response::json(200, "{}"));
    HttpClient client(ctx_.get_executor());
    struct Row {
        Method method;
        const char* method_text;
        const char* path;
        const char* body;
    };
    const Row rows[] = {
        {Method::Post, "POST", "/fapi/v1/order", "symbol=BTCUSDT&side=BUY&newClientOrderId=c1"},
        {Method::Post, "POST", "/api/v3/order?symbol=ETHBTC&side=SELL&signature=ab", ""},
        {Method::Delete, "DELETE", "/fapi/v1/order?symbol=BTCUSDT&origClientOrderId=c1", ""},
        {Method::Put, "PUT", "/fapi/v1/order", "symbol=BTCUSDT&price=60000"},
        {Method::Patch, "PATCH", "/api/v1/order", R"({"orderId":"1"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method_text);
        server_.clear();
        ASSERT_TRUE(run(ctx_, client.send(get(server_.url() + "/warm"))));  // a connection to reuse
        const std::string path = std::string(row.path).substr(0, std::string(row.path).find('?'));
        server_.enqueue(row.method_text, path, Response::close_connection());
        HttpRequest order;
        order.method = row.method;
        order.url = server_.url() + row.path;
        order.body = row.body;
        auto result = run(ctx_, client.send(order));
        ASSERT_FALSE(result) << "answered " << result->status;
        EXPECT_EQ(result.error().kind, HttpError::Kind::Transport) << result.error().message;
        EXPECT_FALSE(result.error().head_received);
        std::size_t sent = 0;
        for (const auto& seen : server_.requests()) sent += seen.method == row.method_text ? 1 : 0;
        EXPECT_EQ(sent, 1u);
        EXPECT_EQ(server_.request(1).body, row.body);
    }

    // A GET in the same place may be asked again on a fresh connection.
    server_.clear();
    ASSERT_TRUE(run(ctx_, client.send(get(server_.url() + "/warm"))));
    server_.enqueue("GET", "/fapi/v1/openOrders", Response::close_connection());
    auto read = run(ctx_, client.send(get(server_.url() + "/fapi/v1/openOrders")));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->status, 200);
    EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(HttpClientTest, ManyRequestsAtOnce) {
    server_.set_default(Response::json(200, "{}"));
    server_.set_delay(std::chrono::milliseconds(20));
    HttpClient client(ctx_.get_executor());
    int ok = 0;
    for (int i = 0; i < 20; ++i) {
        asio::co_spawn(ctx_, client.send(get(server_.url() + "/n/" + std::to_string(i))),
                       [&ok](std::exception_ptr, net::HttpResult r) { ok += (r && r->status == 200) ? 1 : 0; });
    }
    ctx_.run_for(std::chrono::seconds(5));
    EXPECT_EQ(ok, 20);
    EXPECT_EQ(server_.request_count(), 20u);
}

// A request the venue leaves unanswered holds no other: the next ones go out on connections
// of their own at once, whether the slow one was the client's first request or came after
// answered ones.
TEST_F(HttpClientTest, OneUnansweredRequestHoldsNoOther) {
    test_support::TempDir dir;
    const auto pki = test_support::make_test_pki(dir.path());
    ScopedEnv ca("SSL_CERT_FILE", pki.ca_cert.string());
    struct Row {
        bool tls;
        bool warm;
        const char* name;
    };
    for (const Row row : {Row{false, false, "first request of the client"},
                          Row{false, true, "after an answered request"},
                          Row{true, false, "first request of the client over TLS"}}) {
        SCOPED_TRACE(row.name);
        const bool warm = row.warm;
        std::optional<HttpServer> plain, secure;
        if (row.tls) {
            secure.emplace(test_support::TlsFiles{pki.server_cert.string(), pki.server_key.string()});
        } else {
            plain.emplace();
        }
        HttpServer& venue = row.tls ? *secure : *plain;
        venue.set_default(Response::json(200, "{}"));
        // Answered only long after every wait of this test.
        venue.route("POST", "/api/v2/spot/trade/place-order",
                    Response::json(200, "{}").after(test_support::kPatience * 2));
        test_support::IoThreads loop;
        HttpClient client(loop.ex());
        if (warm) {
            ASSERT_TRUE(client.send_blocking(get(venue.url() + "/api/v2/public/time")));
        }
        const std::size_t before = venue.request_count();

        auto post = [&](std::string path, std::string body) {
            HttpRequest r;
            r.method = Method::Post;
            r.url = venue.url() + path;
            r.body = std::move(body);
            r.timeout = test_support::kPatience * 3;
            return r;
        };
        std::atomic<bool> slow_done{false};
        asio::co_spawn(loop.ctx(), client.send(post("/api/v2/spot/trade/place-order", R"({"clientOid":"slow"})")),
                       [&](std::exception_ptr, net::HttpResult) { slow_done = true; });
        ASSERT_TRUE(venue.wait_for_requests(before + 1));
        std::atomic<int> answered{0};
        for (const char* id : {"next-1", "next-2"}) {
            asio::co_spawn(loop.ctx(),
                           client.send(post("/api/v2/mix/order/place-order", std::string(R"({"clientOid":")") + id + "\"}")),
                           [&](std::exception_ptr, net::HttpResult r) { answered += (r && r->status == 200) ? 1 : 0; });
        }
        ASSERT_TRUE(venue.wait_for_requests(before + 3));
        EXPECT_TRUE(test_support::eventually([&] { return answered.load() == 2; }));
        EXPECT_FALSE(slow_done.load());
        loop.ctx().stop();
    }
}

TEST_F(HttpClientTest, TimeOutIsItsOwnError) {
    server_.route("GET", "/slow", Response::json(200, "{}").after(std::chrono::milliseconds(20000)));
    HttpClient client(ctx_.get_executor());
    HttpRequest r = get(server_.url() + "/slow");
    r.timeout = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    auto result = run(ctx_, client.send(r));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpError::Kind::Timeout) << result.error().message;
    EXPECT_FALSE(result.error().head_received);
    EXPECT_LT(elapsed, std::chrono::milliseconds(15000));  // well before the answer, on a loaded machine too
}

TEST_F(HttpClientTest, ConnectFailureAndBrokenReply) {
    HttpClient client(ctx_.get_executor());
    const auto port = [] {
        net_test::FakeProxy closed([](int, const std::string&) {});
        return closed.port();
    }();  // a port nobody listens on any more
    auto refused = run(ctx_, client.send(get("http://127.0.0.1:" + std::to_string(port) + "/x")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect) << refused.error().message;
    EXPECT_FALSE(refused.error().message.empty());

    server_.route("GET", "/cut", Response::close_connection());
    auto cut = run(ctx_, client.send(get(server_.url() + "/cut")));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, HttpError::Kind::Transport) << cut.error().message;

    // The head arrived, the body never completes: the error says so.
    server_.route("GET", "/short", Response::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"));
    HttpRequest slow_body = get(server_.url() + "/short");
    slow_body.timeout = std::chrono::milliseconds(300);
    auto partial = run(ctx_, client.send(slow_body));
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().kind, HttpError::Kind::Timeout);
    EXPECT_TRUE(partial.error().head_received);
}

TEST_F(HttpClientTest, CancellationEndsTheRequest) {
    server_.route("GET", "/slow", Response::json(200, "{}").after(std::chrono::milliseconds(20000)));
    HttpClient client(ctx_.get_executor());
    asio::cancellation_signal signal;
    std::optional<net::HttpResult> result;
    asio::co_spawn(ctx_, client.send(get(server_.url() + "/slow")),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, net::HttpResult r) {
                       result = std::move(r);
                   }));
    asio::steady_timer timer(ctx_, std::chrono::milliseconds(50));
    timer.async_wait([&](boost::system::error_code) { signal.emit(asio::cancellation_type::terminal); });
    const auto start = std::chrono::steady_clock::now();
    while (!result && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) ctx_.run_one_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, HttpError::Kind::Cancelled);
}

TEST_F(HttpClientTest, DroppingTheClientEndsItsRequests) {
    server_.route("GET", "/slow", Response::json(200, "{}").after(std::chrono::milliseconds(20000)));
    std::optional<net::HttpResult> result;
    {
        HttpClient client(ctx_.get_executor());
        asio::co_spawn(ctx_, client.send(get(server_.url() + "/slow")),
                       [&](std::exception_ptr, net::HttpResult r) { result = std::move(r); });
        ctx_.run_for(std::chrono::milliseconds(50));  // the request is on the wire
        ASSERT_FALSE(result.has_value());
    }
    ctx_.restart();
    const auto start = std::chrono::steady_clock::now();
    while (!result && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) ctx_.run_one_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, HttpError::Kind::Cancelled);
}

TEST_F(HttpClientTest, BlockingForms) {
    server_.set_default(Response::json(200, "pong"));
    // A client with its own loop, driven by the calling thread.
    HttpClient own;
    auto r = own.send_blocking(get(server_.url() + "/a"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "pong");
    ASSERT_TRUE(own.send_blocking(get(server_.url() + "/b")));

    // A client on a loop that another thread runs.
    auto guard = asio::make_work_guard(ctx_);
    std::thread loop([this] { ctx_.run(); });
    HttpClient shared(ctx_.get_executor());
    EXPECT_TRUE(shared.send_blocking(get(server_.url() + "/c")));
    // On the loop's own thread it would wait forever: refused instead.
    std::promise<bool> refused;
    asio::post(ctx_, [&] {
        try {
            (void)shared.send_blocking(get(server_.url() + "/d"));
            refused.set_value(false);
        } catch (const std::logic_error&) {
            refused.set_value(true);
        }
    });
    EXPECT_TRUE(refused.get_future().get());
    guard.reset();
    ctx_.stop();
    loop.join();
}

TEST_F(HttpClientTest, HttpsWithTheTrustedTestAuthority) {
    test_support::TempDir dir;
    const auto pki = test_support::make_test_pki(dir.path());
    ScopedEnv ca("SSL_CERT_FILE", pki.ca_cert.string());

    HttpServer good(test_support::TlsFiles{pki.server_cert.string(), pki.server_key.string()});
    good.set_default(Response::json(200, "secure"));
    HttpClient client(ctx_.get_executor());
    auto ok = run(ctx_, client.send(get(good.url() + "/x?")));
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->body, "secure");
    EXPECT_EQ(good.last_request().target, "/x?");

    HttpServer wrong(test_support::TlsFiles{pki.wrong_host_cert.string(), pki.wrong_host_key.string()});
    auto bad = run(ctx_, client.send(get(wrong.url() + "/x")));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, HttpError::Kind::Connect) << bad.error().message;
}

// A coroutine waiting on a request holds the client, and the engine holds the coroutine: the
// context's shutdown must still free both.
TEST_F(HttpClientTest, RequestAbandonedAtShutdownFreesTheClientAndTheCoroutine) {
    server_.set_default(Response::json(200, "{}"));
    server_.set_delay(std::chrono::milliseconds(2000));
    std::weak_ptr<int> frame_alive;
    std::weak_ptr<void> client_alive;
    {
        auto ctx = std::make_unique<asio::io_context>();
        auto token = std::make_shared<int>(1);
        frame_alive = token;
        {
            HttpClient client(ctx->get_executor());
            asio::co_spawn(
                *ctx,
                [client, token, url = server_.url() + "/slow"]() -> asio::awaitable<void> {
                    (void)co_await client.send(get(url));
                },
                asio::detached);
        }
        token.reset();
        ctx->run_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(server_.wait_for_requests(1, std::chrono::milliseconds(1000)));
        EXPECT_FALSE(frame_alive.expired());  // still waiting on the answer
    }
    EXPECT_TRUE(frame_alive.expired());
}

class HttpClientProxyTest : public HttpClientTest {
protected:
    net_test::Tinyproxy proxy_;
};

TEST_F(HttpClientProxyTest, ConfiguredProxyWinsOverNoProxy) {
    server_.set_default(Response::json(200, "{}"));
    ScopedEnv no1("NO_PROXY", "*");
    ScopedEnv no2("no_proxy", "*");
    HttpClient client(ctx_.get_executor(), net::HttpClientOptions{proxy_.url()});
    EXPECT_TRUE(client.uses_configured_proxy());
    const std::string url = server_.url() + "/via/configured?q=1%2B1&end=";
    auto r = run(ctx_, client.send(get(url)));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(proxy_.wait_for_log("GET " + url + " HTTP/1.1")) << proxy_.log();
}

TEST_F(HttpClientProxyTest, UpperCaseEnvironmentProxyIsUsed) {
    server_.set_default(Response::json(200, "{}"));
    ScopedEnv p("HTTP_PROXY", proxy_.url());
    HttpClient client(ctx_.get_executor());
    const std::string url = server_.url() + "/via/env";
    ASSERT_TRUE(run(ctx_, client.send(get(url))));
    EXPECT_TRUE(proxy_.wait_for_log("GET " + url + " HTTP/1.1")) << proxy_.log();

    // NO_PROXY exempts the host for environment proxies.
    ScopedEnv no("NO_PROXY", "localhost,127.0.0.1");
    HttpClient exempt(ctx_.get_executor());
    ASSERT_TRUE(run(ctx_, exempt.send(get(server_.url() + "/direct"))));
    EXPECT_EQ(server_.last_request().target, "/direct");
    EXPECT_EQ(proxy_.log().find("/direct"), std::string::npos);
}

TEST_F(HttpClientProxyTest, HttpsGoesThroughTheTunnel) {
    test_support::TempDir dir;
    const auto pki = test_support::make_test_pki(dir.path());
    ScopedEnv ca("SSL_CERT_FILE", pki.ca_cert.string());
    HttpServer tls(test_support::TlsFiles{pki.server_cert.string(), pki.server_key.string()});
    tls.set_default(Response::json(200, "tunnelled"));
    HttpClient client(ctx_.get_executor(), net::HttpClientOptions{proxy_.url()});
    auto r = run(ctx_, client.send(get(tls.url() + "/t?")));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "tunnelled");
    EXPECT_EQ(tls.last_request().target, "/t?");
    EXPECT_TRUE(proxy_.wait_for_log("CONNECT 127.0.0.1:" + std::to_string(tls.port()))) << proxy_.log();
}

TEST_F(HttpClientTest, SocksProxyCarriesRestCalls) {
    server_.set_default(Response::json(200, "{}"));
    net_test::FakeSocks5 socks;
    const std::string port = std::to_string(server_.port());
    struct Case {
        std::string scheme;
        std::string expected_target;  // what the proxy was asked to reach
    };
    const Case cases[] = {{"socks5", "127.0.0.1:" + port}, {"socks5h", "localhost:" + port}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        HttpClient client(ctx_.get_executor(), net::HttpClientOptions{c.scheme + "://127.0.0.1:" + std::to_string(socks.port())});
        EXPECT_TRUE(client.uses_configured_proxy());
        auto r = run(ctx_, client.send(get("http://localhost:" + port + "/via/socks?")));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(server_.last_request().target, "/via/socks?");
        EXPECT_EQ(socks.last_target(), c.expected_target);
    }
}

// The process-wide setting is write-once, so each check that sets it runs in a child process.
bool exchange_client_uses_configured_proxy() {
    CleanProxyEnv env;
    net_test::Tinyproxy tp;
    HttpServer server;
    server.set_default(Response::json(200, "{}"));
    log::add_directive("corvanite::proxy=debug");
    log::Capture capture;
    std::string with_user = tp.url();
    with_user.insert(7, "trader:s3cret@");
    proxy::set_proxy_url(with_user);
    asio::io_context ctx;
    auto client = proxy::exchange_http_client(ctx.get_executor());
    const std::string url = server.url() + "/cell?";
    if (!run(ctx, client.send(get(url)))) return false;
    const auto events = capture.find("exchange_http_client: using proxy");
    return tp.wait_for_log("GET " + url + " HTTP/1.1") && events.size() == 1 &&
           events[0].field("proxy") == "http://trader:***@127.0.0.1:" + std::to_string(tp.port());
}

// A configured proxy the HTTP library refuses stops the caller; nothing goes direct.
bool unusable_proxy_stops_the_caller() {
    CleanProxyEnv env;
    HttpServer server;
    server.set_default(Response::json(200, "{}"));
    log::Capture capture;
    proxy::set_proxy_url(std::string("http://user:p@ss@127.0.0.1:1"));
    try {
        auto client = proxy::exchange_http_client();
        (void)client.send_blocking(get(server.url() + "/direct"));
        return false;
    } catch (const proxy::InvalidProxy& e) {
        const std::string what = e.what();
        const auto errors = capture.find("invalid proxy URL, no exchange request is sent");
        return server.request_count() == 0 && what.find("p@ss") == std::string::npos &&
               what.find("user:***@127.0.0.1:1") != std::string::npos && errors.size() == 1 &&
               errors[0].field("proxy") == "http://user:***@127.0.0.1:1";
    }
}

TEST(ExchangeHttpClient, UsesTheConfiguredProxy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(exchange_client_uses_configured_proxy() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(ExchangeHttpClient, UnusableProxyStopsTheCallerInsteadOfGoingDirect) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(unusable_proxy_stops_the_caller() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST_F(HttpClientTest, UnusableConfiguredProxyRefusesEveryRequest) {
    server_.set_default(Response::json(200, "{}"));
    // An unescaped '@' in the password, no slashes, a port out of range, a scheme it cannot speak.
    for (const std::string proxy : {"http://user:p@ss@127.0.0.1:1", "http:host:1", "http://u:p@ss@h:70000",
                                    "ftp://u:p@ss@127.0.0.1:21"}) {
        SCOPED_TRACE(proxy);
        HttpClient client(ctx_.get_executor(), net::HttpClientOptions{proxy});
        EXPECT_FALSE(client.uses_configured_proxy());
        ASSERT_TRUE(client.proxy_refused());
        auto r = run(ctx_, client.send(get(server_.url() + "/direct")));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, HttpError::Kind::Connect);
        EXPECT_NE(r.error().message.find("unusable proxy URL"), std::string::npos) << r.error().message;
        EXPECT_EQ(r.error().message.find("p@ss"), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpClientTest, EnvironmentProxyPasswordStaysOutOfTheError) {
    for (const char* proxy : {"http://u:hunter2@x@127.0.0.1:1", "http://u:hunter2@127.0.0.1:99999",
                              "ftp://u:hunter2@127.0.0.1:1"}) {
        SCOPED_TRACE(proxy);
        ScopedEnv p("HTTPS_PROXY", std::string(proxy));
        ScopedEnv q("HTTP_PROXY", std::string(proxy));
        HttpClient client(ctx_.get_executor());
        auto r = run(ctx_, client.send(get(server_.url() + "/x")));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message.find("hunter2"), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace corvanite
