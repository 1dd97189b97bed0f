#include <gtest/gtest.h>

#include <thread>

#include "tests/support/http_server.hpp"
#include "tests/support_check/clients.hpp"

namespace corvanite::test_support {
namespace {

using namespace std::chrono_literals;
using check::HttpClient;

TEST(HttpServer, RecordsRequestsExactlyAsSentOverOneKeptAliveConnection) {
    HttpServer server;
    EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));

    struct Case {
        std::string method;
        std::string target, path, query, body;
    };
    const std::vector<Case> cases = {
        {"GET", "/api/v3/order?", "/api/v3/order", "", ""},
        {"GET", "/q?symbol=BTC%2BUSDT&note=a%20b&x=", "/q", "symbol=BTC%2BUSDT&note=a%20b&x=", ""},
        {"POST", "/p%2Fq", "/p%2Fq", "", R"({"a":1})"},
        {"DELETE", "/o?id=1&id=2", "/o", "id=1&id=2", ""},
    };

    HttpClient client(server.port());
    ASSERT_FALSE(client.connect_error);
    for (const auto& c : cases) {
        auto res = client.send(c.method, c.target, c.body, {{"X-MBX-APIKEY", "key-1"}});
        ASSERT_FALSE(client.error) << client.error.message();
        EXPECT_EQ(res.status, 404);
    }
    HttpClient second(server.port());
    second.send("GET", "/again");

    ASSERT_TRUE(server.wait_for_requests(cases.size() + 1, 2s));
    const auto got = server.requests();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].target);
        EXPECT_EQ(got[i].method, cases[i].method);
        EXPECT_EQ(got[i].target, cases[i].target);
        EXPECT_EQ(got[i].path(), cases[i].path);
        EXPECT_EQ(got[i].query(), cases[i].query);
        EXPECT_EQ(got[i].has_query(), cases[i].target.find('?') != std::string::npos);
        EXPECT_EQ(got[i].body, cases[i].body);
        EXPECT_EQ(got[i].headers.value("x-mbx-apikey"), "key-1");
        EXPECT_EQ(got[i].headers.value("HOST"), "127.0.0.1");
        EXPECT_EQ(got[i].connection, 0u) << "keep-alive must reuse the connection";
        EXPECT_EQ(got[i].index, i);
    }
    EXPECT_EQ(got.back().connection, 1u);
    EXPECT_EQ(server.connection_count(), 2u);
    EXPECT_THROW(server.request(99), std::out_of_range);
}

TEST(HttpServer, AnswersQueuedThenRoutedThenHandlerThenDefault) {
    HttpServer server;
    server.enqueue("GET", "/a", HttpResponse::json(429, R"({"code":-1003})").with_header("Retry-After", "7"));
    server.enqueue("GET", "/a", HttpResponse::json(200, "first"));
    server.enqueue("GET", "/a?exact=1", HttpResponse::text(201, "exact"));
    server.route("GET", "/a", HttpResponse::json(200, "routed"));
    server.set_handler([](const HttpRequest& r) -> std::optional<HttpResponse> {
        if (r.method == "POST") return HttpResponse::text(200, "echo:" + r.body);
        return std::nullopt;
    });
    server.set_default(HttpResponse::text(418, "teapot"));

    struct Step {
        std::string method;
        std::string target, body;
        int status;
        std::string answer, content_type;
    };
    const std::vector<Step> steps = {
        {"GET", "/a?x=1", "", 429, R"({"code":-1003})", "application/json"},
        {"GET", "/a?exact=1", "", 201, "exact", "text/plain"},
        {"GET", "/a", "", 200, "first", "application/json"},
        {"GET", "/a", "", 200, "routed", "application/json"},
        {"GET", "/a", "", 200, "routed", "application/json"},
        {"POST", "/a", "hi", 200, "echo:hi", "text/plain"},
        {"GET", "/b", "", 418, "teapot", "text/plain"},
    };
    HttpClient client(server.port());
    for (const auto& s : steps) {
        SCOPED_TRACE(s.answer);
        auto res = client.send(s.method, s.target, s.body);
        ASSERT_FALSE(client.error) << client.error.message();
        EXPECT_EQ(res.status, s.status);
        EXPECT_EQ(res.body, s.answer);
        EXPECT_EQ(res.header("Content-Type"), s.content_type);
        EXPECT_TRUE(res.keep_alive);
    }
    HttpClient fresh(server.port());
    EXPECT_EQ(fresh.send("GET", "/a").body, "routed");
    EXPECT_EQ(server.requests().front().headers.value("retry-after"), "");  // request side untouched

    HttpServer plain;
    plain.enqueue("GET", "/r", HttpResponse::json(429, "{}").with_header("Retry-After", "7"));
    HttpClient c2(plain.port());
    EXPECT_EQ(c2.send("GET", "/r").header("Retry-After"), "7");
    EXPECT_EQ(c2.send("GET", "/r").status, 404);
}

TEST(HttpServer, DelaysDropsAndResets) {
    HttpServer server;
    server.enqueue("GET", "/slow", HttpResponse::json(200, "late").after(300ms));
    server.enqueue("GET", "/drop", HttpResponse::close_connection());
    server.enqueue("GET", "/reset", HttpResponse::reset_connection());
    server.enqueue("GET", "/bye", HttpResponse::json(200, "bye"));
    server.enqueue("GET", "/bye", HttpResponse::json(200, "last"));
    server.route("GET", "/bye", HttpResponse::json(200, "x"));

    HttpClient client(server.port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.send("GET", "/slow").body, "late");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    client.send("GET", "/drop");
    EXPECT_EQ(client.error, check::http_end_of_stream());
    HttpClient again(server.port());
    again.send("GET", "/reset");
    EXPECT_TRUE(again.error);

    // Close after answering: the client sees "Connection: close" then the end of the stream.
    server.set_delay(0ms);
    HttpClient third(server.port());
    auto bye = HttpResponse::json(200, "bye");
    bye.close_after = true;
    server.enqueue("GET", "/closing", bye);
    auto res = third.send("GET", "/closing");
    EXPECT_EQ(res.body, "bye");
    EXPECT_FALSE(res.keep_alive);
    third.send("GET", "/closing");
    EXPECT_TRUE(third.error);

    ASSERT_TRUE(server.wait_for_requests(4));
    EXPECT_EQ(server.connection_count(), 3u);
}

TEST(HttpServer, RawAnswersAndExpectContinue) {
    HttpServer server;
    server.enqueue("GET", "/raw", HttpResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort"));
    HttpClient raw(server.port());
    const std::string got = raw.exchange_raw("GET /raw HTTP/1.1\r\nHost: x\r\n\r\n", "short");
    EXPECT_EQ(got, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort");

    server.set_handler([](const HttpRequest& r) { return HttpResponse::text(200, std::to_string(r.body.size())); });
    HttpClient client(server.port());
    const std::string interim = client.exchange_raw(
        "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n", "\r\n\r\n");
    EXPECT_EQ(interim.rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << interim;
    const std::string final_answer = client.exchange_raw("abcd", "\r\n\r\n4");
    EXPECT_NE(final_answer.find("HTTP/1.1 200 OK"), std::string::npos) << final_answer;
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_EQ(server.last_request().body, "abcd");
}

TEST(HttpServer, DropsConnectionsAndStopsPromptlyWithPendingAnswers) {
    auto server = std::make_unique<HttpServer>();
    HttpClient dropped(server->port());
    EXPECT_EQ(dropped.send("GET", "/one").status, 404);
    server->drop_connections();
    dropped.send("GET", "/two");
    EXPECT_TRUE(dropped.error);

    server->set_delay(10s);
    HttpClient idle(server->port());
    HttpClient waiting(server->port());
    ASSERT_FALSE(waiting.connect_error);
    std::thread t([&] { waiting.send("GET", "/never"); });
    const bool arrived = server->wait_for_requests(2);
    const auto start = std::chrono::steady_clock::now();
    server.reset();
    t.join();
    EXPECT_TRUE(arrived);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "stop must not wait for the 10 s delay";
    EXPECT_TRUE(waiting.error);
    idle.send("GET", "/x");
    EXPECT_TRUE(idle.error);
}

}  // namespace
}  // namespace corvanite::test_support
