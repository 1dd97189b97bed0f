// History queries against a loopback stand-in for the product's service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/user_id.hpp"
#include "tests/daemon/fixture.hpp"
#include "executor/trading_logger/ticket_reporter.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::daemon::test {
namespace {

using test_support::HttpResponse;

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(endpoints::set_override("service.base", service_.url()));
        public_config::PublicConfig config;
        config.exchanges["binance-futures"] = {.enabled = true, .api_key = "key-a", .api_secret = "s"};
        config.exchanges["okx-swap"] = {.enabled = false, .api_key = "key-b", .api_secret = "s"};
        state_ = std::make_shared<DaemonState>(config, "/nonexistent", io_.ex(), default_executor_runner());
    }
    void TearDown() override { endpoints::reset(); }

    json::object ask(std::string_view line) {
        return result_of(runtime::block_on(io_.ex(), rpc_server::answer_line(line, state_)));
    }

    test_support::HttpServer service_;
    test_support::IoThreads io_{2};
    StatePtr state_;
};

TEST_F(HistoryTest, AsksEveryEntryAndMergesByTicketId) {
    test_support::ScopedEnv key("CORVANITE_SERVICE_KEY", "svc-key");
    // Both entries know t2: the answer of the entry asked last wins, whichever that is.
    service_.set_handler([](const test_support::HttpRequest&) -> std::optional<HttpResponse> {
        return HttpResponse::json(200, R"({"tickets":[
            {"ticket_id":"t1","last_update_time_ms":10,"tca":{"ticket_id":"t1","complete_ts_ms":5}},
            {"ticket_id":"t2","last_update_time_ms":30,"tca":null},
            {"no_id":true}]})");
    });
    const auto r = ask(R"({"method":"ticket.query_history","params":{"status":"OPEN","symbol":"BTC/USDT","from_ms":2.5,"limit":5},"id":1})");
    EXPECT_EQ(json_text::compact(r.at("count")), "2");
    EXPECT_EQ(r.at("tickets").as_array()[0].as_object().at("ticket_id"), "t2");
    ASSERT_EQ(service_.request_count(), 2u);  // the disabled entry is asked too
    std::set<std::string> users;
    for (const auto& req : service_.requests()) {
        EXPECT_EQ(req.path(), "/public/v1/tickets/queryAllTickets");
        EXPECT_EQ(req.query(), "status=OPEN&symbol=BTC%2FUSDT&limit=5");
        EXPECT_EQ(req.headers.get("X-API-Key").value_or(""), "svc-key");
        users.insert(std::string(req.headers.get("X-User-Id").value_or("")));
    }
    EXPECT_EQ(users, (std::set<std::string>{public_config::user_id("binance-futures", state_->config.exchanges["binance-futures"]),
                                            public_config::user_id("okx-swap", state_->config.exchanges["okx-swap"])}));

    service_.clear();
    const auto tca = ask(R"({"method":"tca.query_history","params":{"ticket_id":"t1","status":"OPEN","limit":-1},"id":1})");
    EXPECT_EQ(json_text::compact(tca), R"({"tca":[{"ticket_id":"t1","complete_ts_ms":5}],"count":1})");
    EXPECT_EQ(service_.last_request().target, "/public/v1/tickets/queryTicket?ticket_id=t1");
}

// The error object of a reply, or an empty object when it has none.
json::object history_error(const std::string& reply) {
    auto v = json_text::parse(reply);
    if (!v || !v->is_object() || !v->as_object().contains("error")) return {};
    return v->as_object().at("error").as_object();
}

// A loopback port that nothing listens on.
std::string unreachable_service() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

TEST_F(HistoryTest, AFailedAnswerIsAnErrorNotAnEmptyHistory) {
    struct Case {
        const char* method;
        std::optional<HttpResponse> answer;  // none: the service cannot be reached
        std::string message;                 // the start of the error's message
        const char* warned;
    };
    const std::vector<Case> cases = {
        {"ticket.query_history", HttpResponse::json(404, R"({"error":"nope"})"),
         "corvanite_server returned non-2xx for history query: HTTP status 404",
         "corvanite_server returned non-2xx for history query"},
        // An error page is reported by its status, not as an answer that did not parse.
        {"tca.query_history", HttpResponse::text(500, "<html>down</html>"),
         "corvanite_server returned non-2xx for tca history query: HTTP status 500",
         "corvanite_server returned non-2xx for tca history query"},
        {"ticket.query_history", HttpResponse::text(502, ""),
         "corvanite_server returned non-2xx for history query: HTTP status 502",
         "corvanite_server returned non-2xx for history query"},
        // A success whose body is not JSON is still a parse failure.
        {"ticket.query_history", HttpResponse::text(200, "<html>ok</html>"),
         "failed to parse corvanite_server response: HTTP status 200, ", "failed to parse corvanite_server response"},
        {"ticket.query_history", std::nullopt, "corvanite_server history query failed: ",
         "corvanite_server history query failed"},
        {"tca.query_history", std::nullopt, "corvanite_server tca history query failed: ",
         "corvanite_server tca history query failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        service_.clear();
        log::Capture logs;
        if (c.answer) {
            ASSERT_TRUE(endpoints::set_override("service.base", service_.url()));
            service_.set_handler([&](const test_support::HttpRequest&) -> std::optional<HttpResponse> { return *c.answer; });
        } else {
            ASSERT_TRUE(endpoints::set_override("service.base", unreachable_service()));
        }
        const std::string reply = runtime::block_on(
            io_.ex(), rpc_server::answer_line(std::string(R"({"method":")") + c.method + R"(","id":1})", state_));
        EXPECT_EQ(reply.find("\"result\""), std::string::npos) << reply;
        const json::object error = history_error(reply);
        ASSERT_TRUE(error.contains("message")) << reply;
        EXPECT_EQ(json_text::compact(error.at("code")), "-32000");
        const std::string message(error.at("message").as_string());
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_EQ(logs.count(c.warned, log::Level::Warn), 1u);
        // The first failure ends the query: the second entry is not asked.
        EXPECT_EQ(service_.request_count(), c.answer ? 1u : 0u);
    }
}

TEST_F(HistoryTest, AnAnswerEchoingTheRequestShowsNoKeyInTheLog) {
    test_support::ScopedEnv key("CORVANITE_SERVICE_KEY", "svc-key-echoed");
    log::Capture logs;
    // A gateway in front of the service answers with the request it was sent.
    service_.set_handler([](const test_support::HttpRequest& req) -> std::optional<HttpResponse> {
        const std::string k(req.headers.get("X-API-Key").value_or(""));
        if (req.index % 2 == 0) {
            return HttpResponse::json(502, R"({"error":"bad gateway","headers":{"X-Api-Key":")" + k +
                                               R"(","Proxy-Authorization":"Basic dXNlcjpodW50ZXIy"}})");
        }
        return HttpResponse::json(400, R"({"error":"GET / HTTP/1.1\r\nX-API-Key: )" + k + R"(\r\nHost: h"})");
    });
    for (int i = 0; i < 2; ++i) {
        const std::string reply =
            runtime::block_on(io_.ex(), rpc_server::answer_line(R"({"method":"ticket.query_history","id":1})", state_));
        EXPECT_NE(reply.find("non-2xx for history query"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("svc-key-echoed"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("dXNlcj"), std::string::npos) << reply;
    }
    const auto warned = logs.find("corvanite_server returned non-2xx for history query", log::Level::Warn);
    ASSERT_EQ(warned.size(), 2u);
    for (const auto& w : warned) {
        const std::string body = w.field("body");
        EXPECT_EQ(body.find("svc-key-echoed"), std::string::npos) << body;
        EXPECT_EQ(body.find("dXNlcj"), std::string::npos) << body;
        EXPECT_NE(body.find("***"), std::string::npos) << body;
    }
}

TEST_F(HistoryTest, PlaceholderAddressSendsNothingAndSaysHistoryIsNotConfigured) {
    endpoints::reset();
    log::Capture logs;
    // An empty list would read as "no history"; the caller is told there is no history to ask.
    const std::string reply =
        runtime::block_on(io_.ex(), rpc_server::answer_line(R"({"method":"tca.query_history","id":1})", state_));
    EXPECT_NE(reply.find(R"("error":{"code":-32010,"message":"history is not configured)"), std::string::npos)
        << reply;
    EXPECT_EQ(reply.find("\"result\""), std::string::npos) << reply;
    EXPECT_EQ(service_.request_count(), 0u);
    const auto warned = logs.find("corvanite_server tca history query failed");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].field("e").find("service.base"), std::string::npos);
}

}  // namespace
}  // namespace corvanite::daemon::test

namespace corvanite::daemon::test {
namespace {

TEST(ReportTest, ReportsToThePlaceholderAddressAreNotTried) {
    namespace reporter = trading_logger::ticket_reporter;
    log::Capture logs;
    test_support::IoThreads io{1};
    ASSERT_TRUE(reporter::service_address_unresolvable(reporter::service_base_url()));
    reporter::TicketReporter r(io.ex(), reporter::service_base_url(), "user", "key", false);
    const auto t0 = std::chrono::steady_clock::now();
    auto done = runtime::block_on(io.ex(), reporter::post_report(r, json::object{{"type", "ticket_new"}}));
    EXPECT_TRUE(done.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_TRUE(logs.at_least(log::Level::Warn).empty());
    EXPECT_FALSE(reporter::service_address_unresolvable("http://127.0.0.1:8080"));
}

}  // namespace
}  // namespace corvanite::daemon::test
