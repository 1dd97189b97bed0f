#include "tests/support/io_threads.hpp"
#include "executor/trading_logger/ticket_reporter.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <limits>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/report_lanes.hpp"
#include "executor/rpc_ticket_receiver.hpp"
#include "executor/trading_logger/trading_logger.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::trading_logger::ticket_reporter::ticket_report_test {
namespace {

using namespace std::chrono_literals;
using test_support::HttpResponse;
using test_support::HttpServer;

std::string text(const boost::json::object& o) { return json_text::compact(boost::json::value(o)); }

using Io = test_support::IoThreads;

// ---- bodies ----------------------------------------------------------------------------------

TEST(TicketReportBodies, KeysInOrder) {
    struct Case {
        const char* name;
        boost::json::object body;
        const char* golden;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"new: nine keys, no ts_ms, NaN target as null",
         body_ticket_new("tkt_1", "binance-futures", "btc-usdt", "maker", nan, 300000, 1700000000000, true),
         R"({"type":"TicketNew","ticket_id":"tkt_1","exchange":"binance-futures","symbol":"btc-usdt",)"
         R"("strategy":"maker","target_position":null,"time_constraint_ms":300000,"start_time_ms":1700000000000,)"
         R"("testnet":true})"},
        {"activated", body_activated("tkt_1", -0.5, 100.25, 42),
         R"({"type":"TicketActivated","ticket_id":"tkt_1","init_position":-0.5,"start_price":100.25,"ts_ms":42})"},
        {"complete", body_complete("tkt_1", 1.0, 42),
         R"({"type":"TicketComplete","ticket_id":"tkt_1","executed_position":1.0,"ts_ms":42})"},
        {"cancel", body_cancel("tkt_1", 0.0, "same_base_active", 42),
         R"({"type":"TicketCancel","ticket_id":"tkt_1","executed_position":0.0,"cancel_reason":"same_base_active","ts_ms":42})"},
        {"expired: three keys", body_expired("tkt_1", 42), R"({"type":"TicketExpired","ticket_id":"tkt_1","ts_ms":42})"},
        {"tca", body_tca("tkt_1", boost::json::object{{"a", 1}}, 42),
         R"({"type":"TicketTca","ticket_id":"tkt_1","tca":{"a":1},"ts_ms":42})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.body), c.golden);
    }
}

TEST(TicketReportBodies, ServiceKeyAndBase) {
    {
        test_support::ScopedEnv env(std::string(kServiceKeyEnv), std::nullopt);
        EXPECT_EQ(service_key().size(), 10u);
    }
    {
        test_support::ScopedEnv env(std::string(kServiceKeyEnv), "deployment-key");
        EXPECT_EQ(service_key(), "deployment-key");
    }
    ASSERT_TRUE(endpoints::set_override("service.base", "http://127.0.0.1:1"));
    EXPECT_EQ(service_base_url(), "http://127.0.0.1:1");
    endpoints::reset();
}

// ---- posting -----------------------------------------------------------------------------------

class TicketReportPost : public ::testing::Test {
protected:
    // Frozen before anything sleeps on it.
    runtime::TestClock clock;
    Io io;
    HttpServer server;
    std::shared_ptr<TicketReporter> reporter =
        TicketReporter::make_shared(io.ex(), server.url() + "/", "user-1", "secret-key", false);
    log::Capture capture;

    std::future<PostResult> post(boost::json::object body) {
        return boost::asio::co_spawn(io.ex(), post_report(*reporter, std::move(body)), boost::asio::use_future);
    }
    // Waits until the message was logged n times: the retry's time is fixed before its line,
    // so the test may move the clock then.
    void logged(std::string_view message, std::size_t n) {
        ASSERT_TRUE(test_support::wait_until([&] { return capture.count(message) >= n; })) << message;
    }
    // Nothing new happens within a short real-time window.
    std::size_t settled_requests() {
        test_support::quiet_for(30ms);
        return server.request_count();
    }
};

TEST_F(TicketReportPost, OneRequestPerFinalStatus) {
    struct Case {
        int status;
        bool ok;
    };
    for (const Case c : {Case{200, true}, Case{409, true}, Case{401, false}}) {
        SCOPED_TRACE(c.status);
        server.clear();
        capture.clear();
        server.set_default(HttpResponse::json(c.status, "{}"));
        PostResult r = post(body_expired("tkt_1", 7)).get();
        EXPECT_EQ(r.has_value(), c.ok);
        EXPECT_EQ(settled_requests(), 1u);

        const auto req = server.last_request();
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.target, "/public/v1/tickets/report");
        EXPECT_EQ(req.headers.value("X-API-Key"), "secret-key");
        EXPECT_EQ(req.headers.value("X-User-Id"), "user-1");
        EXPECT_EQ(req.headers.value("Content-Type"), "application/json");
        EXPECT_EQ(req.body, R"({"type":"TicketExpired","ticket_id":"tkt_1","ts_ms":7})");
        if (c.ok) {
            EXPECT_TRUE(capture.at_least(log::Level::Warn).empty());
        } else {
            EXPECT_EQ(r.error(), "X-API-Key rejected");
            EXPECT_EQ(capture.count("X-API-Key rejected by corvanite_server", log::Level::Error), 1u);
        }
        // The key never reaches the log.
        for (const auto& e : capture.events())
            for (const auto& [k, v] : e.fields) EXPECT_EQ(v.find("secret-key"), std::string::npos);
    }
}

TEST_F(TicketReportPost, ServerErrorsAreTriedThreeTimesThenDropped) {
    server.set_default(HttpResponse::json(500, "{}"));
    auto done = post(body_expired("tkt_1", 7));
    const std::string_view retry = "corvanite_server returned error, retrying";
    const std::string_view exhausted = "Channel A: retry exhausted, dropping ticket event";

    logged(retry, 1);
    clock.advance(999ms);
    EXPECT_EQ(settled_requests(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(server.wait_for_requests(2));

    logged(retry, 2);
    clock.advance(1999ms);
    EXPECT_EQ(settled_requests(), 2u);
    clock.advance(1ms);
    ASSERT_TRUE(server.wait_for_requests(3));

    logged(retry, 3);
    clock.advance(2999ms);
    EXPECT_EQ(settled_requests(), 3u);
    EXPECT_EQ(capture.count(exhausted), 0u);
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
    clock.advance(1ms);
    ASSERT_EQ(done.wait_for(test_support::kPatience), std::future_status::ready);
    EXPECT_TRUE(done.get().has_value());  // dropped, not an error

    const auto warns = capture.find(retry, log::Level::Warn);
    ASSERT_EQ(warns.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(warns[i].field("status"), "500");
        EXPECT_EQ(warns[i].field("attempt"), std::to_string(i + 1));
    }
    const auto dropped = capture.find(exhausted, log::Level::Warn);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].field("body"), R"({"type":"TicketExpired","ticket_id":"tkt_1","ts_ms":7})");
    EXPECT_EQ(settled_requests(), 3u);
}

TEST_F(TicketReportPost, RateLimitAndTransportErrorsAreRetried) {
    const std::string path(kReportPath);
    // The 429 closes its connection, so the dropped answer comes on a fresh one (a reused
    // connection that dies silently is retried by the HTTP library itself).
    HttpResponse limited = HttpResponse::json(429, "{}");
    limited.close_after = true;
    server.enqueue("POST", path, limited);
    server.enqueue("POST", path, HttpResponse::close_connection());
    server.enqueue("POST", path, HttpResponse::json(200, "{}"));
    auto done = post(body_expired("tkt_1", 7));

    logged("rate limited by corvanite_server, retrying", 1);
    clock.advance(1s);
    logged("HTTP error posting to corvanite_server, retrying", 1);
    clock.advance(2s);
    ASSERT_EQ(done.wait_for(test_support::kPatience), std::future_status::ready);
    EXPECT_TRUE(done.get().has_value());
    EXPECT_EQ(server.request_count(), 3u);
    EXPECT_EQ(capture.find("rate limited by corvanite_server, retrying")[0].field("attempt"), "1");
    EXPECT_EQ(capture.find("HTTP error posting to corvanite_server, retrying")[0].field("attempt"), "2");
    EXPECT_EQ(capture.count("Channel A: retry exhausted, dropping ticket event"), 0u);
}

// ---- spawned through the ticket receiver ---------------------------------------------------------

class TicketReportSpawn : public TicketReportPost {
protected:
    events::EventSender event_tx = events::event_channel().first;
    rpc_ticket_receiver::RpcTicketReceiver receiver{reporter, io.ex(), event_tx};

    boost::json::object body(std::size_t i) {
        auto v = json_text::parse(server.request(i).body);
        EXPECT_TRUE(v) << server.request(i).body;
        return v ? v->as_object() : boost::json::object{};
    }
};

TEST_F(TicketReportSpawn, ReportsCarryTheirKindAndFields) {
    server.set_default(HttpResponse::json(200, "{}"));
    spawn_report_new(receiver, "tkt_1", "binance-futures", "btc-usdt", "maker", 0.5, 60000, 1000);
    ASSERT_TRUE(server.wait_for_requests(1));
    spawn_report_cancel(receiver, "tkt_1", ticket_manager::CancelReason::Stale, 0.25);
    ASSERT_TRUE(server.wait_for_requests(2));
    spawn_report_expired(receiver, "tkt_1");
    ASSERT_TRUE(server.wait_for_requests(3));

    auto n = body(0);
    EXPECT_EQ(n.at("type"), "TicketNew");
    EXPECT_EQ(n.at("testnet"), false);
    EXPECT_EQ(n.size(), 9u);
    auto c = body(1);
    EXPECT_EQ(c.at("type"), "TicketCancel");
    EXPECT_EQ(c.at("cancel_reason"), "stale");
    EXPECT_EQ(c.at("executed_position"), 0.25);
    EXPECT_TRUE(c.at("ts_ms").is_int64());
    EXPECT_EQ(body(2).size(), 3u);
}

TEST_F(TicketReportSpawn, RejectedKeyIsWarnedByTheTask) {
    server.set_default(HttpResponse::json(401, "{}"));
    spawn_report_complete(receiver, "tkt_9", 1.0);
    ASSERT_TRUE(test_support::wait_until([&] { return capture.count("failed to report ticket complete") == 1; }));
    const auto w = capture.find("failed to report ticket complete", log::Level::Warn)[0];
    EXPECT_EQ(w.target, "executor::rpc_ticket_receiver");
    EXPECT_EQ(w.field("e"), "X-API-Key rejected");
    EXPECT_EQ(w.field("ticket_id"), "tkt_9");
    EXPECT_EQ(settled_requests(), 1u);
}

TEST_F(TicketReportSpawn, SupersedePostsTheCancelBeforeTheActivation) {
    const std::string path(kReportPath);
    // The cancel needs a second attempt; the activation must still come after it.
    server.enqueue("POST", path, HttpResponse::json(503, "{}"));
    server.set_default(HttpResponse::json(200, "{}"));
    spawn_report_supersede(receiver, "tkt_old", "tkt_new", 0.4, 1.5, 101.0);
    logged("corvanite_server returned error, retrying", 1);
    EXPECT_EQ(settled_requests(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(server.wait_for_requests(3));

    EXPECT_EQ(body(0).at("type"), "TicketCancel");
    EXPECT_EQ(body(1).at("type"), "TicketCancel");
    EXPECT_EQ(body(1).at("ticket_id"), "tkt_old");
    EXPECT_EQ(body(1).at("cancel_reason"), "superseded");
    EXPECT_EQ(body(2).at("type"), "TicketActivated");
    EXPECT_EQ(body(2).at("ticket_id"), "tkt_new");
    EXPECT_EQ(body(2).at("start_price"), 101.0);
}

TEST_F(TicketReportSpawn, SupersedeActivatesEvenWhenTheCancelIsRejected) {
    const std::string path(kReportPath);
    server.enqueue("POST", path, HttpResponse::json(401, "{}"));
    server.set_default(HttpResponse::json(200, "{}"));
    spawn_report_supersede(receiver, "tkt_old", "tkt_new", 0.0, 0.0, 100.0);
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_EQ(body(1).at("type"), "TicketActivated");
    ASSERT_TRUE(test_support::wait_until([&] { return capture.count("failed to report supersede cancel") == 1; }));
    EXPECT_EQ(capture.find("failed to report supersede cancel")[0].field("canceled_id"), "tkt_old");
    EXPECT_EQ(capture.count("failed to report supersede activate"), 0u);
}

TEST_F(TicketReportSpawn, ReceiverWithoutReporterSendsNothing) {
    rpc_ticket_receiver::RpcTicketReceiver bare(nullptr, io.ex(), event_tx);
    spawn_report_expired(bare, "tkt_1");
    EXPECT_EQ(settled_requests(), 0u);
}

// ---- one ticket's reports leave in order --------------------------------------------------------

// Answers each report by its ticket id: the statuses scripted for it first, then 200.
struct AnswersByTicket {
    std::mutex mutex;
    std::map<std::string, std::deque<int>> statuses;

    static void install(HttpServer& server, const std::shared_ptr<AnswersByTicket>& answers) {
        server.set_handler([answers](const test_support::HttpRequest& r) -> std::optional<HttpResponse> {
            auto v = json_text::parse(r.body);
            const std::string id = v ? std::string(v->as_object().at("ticket_id").as_string()) : std::string();
            std::lock_guard lock(answers->mutex);
            auto& q = answers->statuses[id];
            if (q.empty()) return HttpResponse::json(200, "{}");
            const int status = q.front();
            q.pop_front();
            return HttpResponse::json(status, "{}");
        });
    }
};

class TicketReportOrder : public TicketReportSpawn {
protected:
    std::shared_ptr<AnswersByTicket> answers = std::make_shared<AnswersByTicket>();
    TradingLogger logger{reporter};

    void SetUp() override { AnswersByTicket::install(server, answers); }
    void answer(const std::string& ticket_id, std::deque<int> statuses) {
        std::lock_guard lock(answers->mutex);
        answers->statuses[ticket_id] = std::move(statuses);
    }
    // "type" of each report of the ticket, with the TCA's "version", in arrival order.
    std::vector<std::string> sent(std::string_view ticket_id) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < server.request_count(); ++i) {
            const auto b = body(i);
            if (b.at("ticket_id").as_string() != ticket_id) continue;
            std::string t(b.at("type").as_string());
            if (const auto* tca = b.if_contains("tca")) t += " v" + std::to_string(tca->as_object().at("version").as_int64());
            out.push_back(std::move(t));
        }
        return out;
    }
};

TEST_F(TicketReportOrder, CorrectedTcaNeverOvertakesTheFirst) {
    // The ticket's end goes through, its first TCA meets a busy service and waits out its retry.
    answer("tkt_1", {200, 503});
    spawn_report_complete(receiver, "tkt_1", 1.0);
    logger.spawn_report_tca(io.ex(), receiver.report_lanes(), "tkt_1", {{"version", 1}});
    logged("corvanite_server returned error, retrying", 1);

    // The correction comes while the first is still unanswered: it waits; another ticket is
    // reported meanwhile.
    logger.spawn_report_tca(io.ex(), receiver.report_lanes(), "tkt_1", {{"version", 2}});
    spawn_report_activated(receiver, "tkt_2", 0.0, 3000.0);
    ASSERT_TRUE(server.wait_for_requests(3));
    EXPECT_EQ(settled_requests(), 3u);
    EXPECT_EQ(sent("tkt_2"), std::vector<std::string>{"TicketActivated"});

    clock.advance(1s);
    ASSERT_TRUE(server.wait_for_requests(5));
    EXPECT_EQ(sent("tkt_1"), (std::vector<std::string>{"TicketComplete", "TicketTca v1", "TicketTca v1", "TicketTca v2"}));
    EXPECT_EQ(settled_requests(), 5u);
}

TEST_F(TicketReportOrder, NextReportWaitsUntilTheOneBeforeIsAnsweredOrGivenUp) {
    struct Case {
        const char* name;
        std::deque<int> first;                     // the service's answers to the ticket's first report
        std::vector<std::chrono::seconds> pauses;  // the first report's pauses between attempts
    };
    const Case cases[] = {
        {"answered at its second attempt", {503}, {1s}},
        {"key refused: not tried again", {401}, {}},
        {"dropped after three attempts", {500, 500, 500}, {1s, 2s, 3s}},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear();
        capture.clear();
        const std::string id = "tkt_" + std::to_string(++row);
        answer(id, c.first);
        spawn_report_cancel(receiver, id, ticket_manager::CancelReason::External, 0.5);
        ASSERT_TRUE(server.wait_for_requests(1));
        spawn_report_expired(receiver, id);
        for (std::size_t i = 0; i < c.pauses.size(); ++i) {
            logged("corvanite_server returned error, retrying", i + 1);
            EXPECT_EQ(settled_requests(), i + 1);  // the next report still waits
            clock.advance(c.pauses[i]);
        }
        const std::size_t attempts = std::min<std::size_t>(c.pauses.size() + 1, kMaxAttempts);
        ASSERT_TRUE(server.wait_for_requests(attempts + 1));
        std::vector<std::string> want(attempts, "TicketCancel");
        want.emplace_back("TicketExpired");
        EXPECT_EQ(sent(id), want);
        EXPECT_EQ(settled_requests(), attempts + 1);
    }
}

// A service that answers 10 s late (every attempt runs into the time-out) and ten tickets on one
// symbol placed 2 s apart, each replacing the one before: every new-ticket report goes out at its
// placement, every activation a head start later, each replaced ticket's cancel between its own
// activation and its successor's. Nothing piles up behind the slow answers.
TEST_F(TicketReportOrder, ASlowServiceHoldsUpNoTicketBehindAnother) {
    server.set_delay(10s);
    const auto at = [&](std::string_view type, const std::string& id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < server.request_count(); ++i) {
            const auto b = body(i);
            if (b.at("type").as_string() == type && b.at("ticket_id").as_string() == id) return i;
        }
        return std::nullopt;
    };
    const auto arrives = [&](std::string_view type, const std::string& id) {
        return test_support::wait_until([&] { return at(type, id).has_value(); });
    };
    const auto id = [](int k) { return "tkt_" + std::to_string(k); };

    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE(id(k));
        spawn_report_new(receiver, id(k), "binance-futures", "btc-usdt", "taker", 0.01 * k, 60000, 1000);
        if (k == 1) {
            spawn_report_activated(receiver, id(k), 0.0, 100.0);
        } else {
            spawn_report_supersede(receiver, id(k - 1), id(k), 0.0, 0.0, 100.0);
        }
        // At its placement, with the clock standing: its new-ticket report, and the replaced
        // ticket's cancel (that ticket's activation has been out for a head start).
        ASSERT_TRUE(arrives("TicketNew", id(k)));
        if (k > 1) {
            ASSERT_TRUE(arrives("TicketCancel", id(k - 1)));
        }
        clock.advance(rpc_ticket_receiver::kReportHeadStart);
        ASSERT_TRUE(arrives("TicketActivated", id(k)));
        clock.advance(2s - rpc_ticket_receiver::kReportHeadStart);  // the next placement
    }
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE(id(k));
        EXPECT_LT(*at("TicketNew", id(k)), *at("TicketActivated", id(k)));
        if (k < 10) {
            EXPECT_LT(*at("TicketActivated", id(k)), *at("TicketCancel", id(k)));
            EXPECT_LT(*at("TicketCancel", id(k)), *at("TicketActivated", id(k + 1)));
        }
    }
}

TEST_F(TicketReportOrder, ReportsWithoutASymbolFollowTheirTicket) {
    // A placement whose symbol was not understood: its decline goes after its new-ticket report.
    answer("tkt_x", {503});
    spawn_report_new(receiver, "tkt_x", "binance-futures", "no-such", "maker", 1.0, 60000, 1000);
    logged("corvanite_server returned error, retrying", 1);
    spawn_report_cancel(receiver, "tkt_x", ticket_manager::CancelReason::Rejected, 0.0);
    spawn_report_expired(receiver, "tkt_y");  // another ticket goes side by side
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_EQ(settled_requests(), 2u);
    clock.advance(1s);
    ASSERT_TRUE(server.wait_for_requests(4));
    EXPECT_EQ(sent("tkt_x"), (std::vector<std::string>{"TicketNew", "TicketNew", "TicketCancel"}));
}

}  // namespace
}  // namespace corvanite::trading_logger::ticket_reporter::ticket_report_test
