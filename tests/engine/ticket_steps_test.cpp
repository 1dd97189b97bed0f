#include "tests/support/io_threads.hpp"
#include "executor/ticket_steps.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/scripted.hpp"
#include "executor/rpc_ticket_receiver.hpp"
#include "executor/trading_logger/ticket_reporter.hpp"
#include "executor/trading_logger/trading_logger.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::ticket_executor::handler::ticket_steps_test {
namespace {

using namespace std::chrono_literals;
using primitives::Balance;
using primitives::BookTicker;
using primitives::InstrumentInfo;
using primitives::InstrumentKind;
using primitives::Position;
using test_support::HttpResponse;
using ticket_manager::MarketState;

const Symbol kBtc{"btc", "usdt"};
const Symbol kEth{"eth", "usdt"};
constexpr std::int64_t kNow = 1'717'200'000'000;

using Io = test_support::IoThreads;

// The record the daemon creates when it accepts a ticket.
boost::json::object daemon_record(const std::string& id, std::string_view symbol) {
    return boost::json::object{{"ticket_id", id},
                               {"status", "NEW"},
                               {"exchange", "binance-spot"},
                               {"symbol", symbol},
                               {"strategy", "maker"},
                               {"target_position", 1.0},
                               {"init_position", nullptr},
                               {"executed_position", 0},
                               {"time_constraint_ms", 300000},
                               {"start_time_ms", nullptr},
                               {"last_update_time_ms", kNow - 10},
                               {"is_expired", false},
                               {"cancel_reason", nullptr}};
}

std::vector<std::string> keys(const boost::json::object& o) {
    std::vector<std::string> k;
    for (const auto& kv : o) k.emplace_back(kv.key());
    return k;
}

const std::vector<std::string> kDaemonKeys = {"ticket_id",          "status",        "exchange",
                                              "symbol",             "strategy",      "target_position",
                                              "init_position",      "executed_position", "time_constraint_ms",
                                              "start_time_ms",      "last_update_time_ms", "is_expired",
                                              "cancel_reason"};

MarketState market_state(const Symbol& s) {
    InstrumentInfo info;
    info.instrument = {s, InstrumentKind::Spot};
    info.lot_size = 0.001;
    info.contract_value = 1.0;
    MarketState m(info);
    m.book_ticker = BookTicker{99.0, 100.0, 1.0, 1.0, std::nullopt, kNow};
    return m;
}

api_module::ApiModule make_api(boost::asio::any_io_executor ex, events::EventSender tx, bool spot) {
    return api_module::ApiModule(api_module::scripted::Adapter(
        std::move(ex), api_module::ApiSettings{}, std::move(tx),
        [](ws_api::TaskInputs) -> boost::asio::awaitable<void> { co_return; }, spot));
}

class TicketStepsTest : public ::testing::Test {
protected:
    Io io;
    test_support::HttpServer server;
    std::shared_ptr<trading_logger::ticket_reporter::TicketReporter> reporter =
        trading_logger::ticket_reporter::TicketReporter::make_shared(io.ex(), server.url(), "user", "key", false);
    events::EventSender event_tx = events::event_channel().first;
    rpc_ticket_receiver::RpcTicketReceiver receiver{reporter, io.ex(), event_tx};
    std::optional<trading_logger::TradingLogger> logger{trading_logger::TradingLogger(reporter)};
    ticket_table::TicketTable table;
    ticket_manager::TicketManager tickets;
    ticket_manager::MarketStateMap market;
    ticket_manager::PositionMap positions;
    BalanceMap balances;
    std::vector<Symbol> followed;
    ticket_tca::TicketTca tca;
    api_module::ApiModule api = make_api(io.ex(), event_tx, true);
    monitor_logger::MonitorLogger monitor;
    log::Capture capture;

    void SetUp() override {
        server.set_default(HttpResponse::json(200, "{}"));
        table.insert("tkt_1", daemon_record("tkt_1", "btc-usdt"));
        table.insert("tkt_2", daemon_record("tkt_2", "btc-usdt"));
        market.emplace(kBtc, market_state(kBtc));
    }

    StepContext ctx() {
        return StepContext{table, tickets, market, positions, balances, tca, logger ? &*logger : nullptr,
                           api,   monitor, receiver, followed};
    }
    api_module::scripted::Adapter& adapter() { return api.adapter<api_module::scripted::Adapter>(); }

    boost::json::object record(std::string_view id) { return table.get(id).value(); }

    // The report types the service received once `n` requests are in, in arrival order.
    std::vector<std::string> reports(std::size_t n) {
        EXPECT_TRUE(server.wait_for_requests(n));
        test_support::quiet_for(30ms);  // and nothing more
        std::vector<std::string> types;
        for (const auto& r : server.requests()) {
            auto v = json_text::parse(r.body);
            types.emplace_back(v ? std::string(v->as_object().at("type").as_string()) : "?");
        }
        return types;
    }
    boost::json::object report(std::string_view type) {
        for (const auto& r : server.requests()) {
            auto v = json_text::parse(r.body);
            if (v && v->as_object().at("type").as_string() == type) return v->as_object();
        }
        ADD_FAILURE() << "no " << type << " report";
        return {};
    }

    ActivatedTicket activated(std::string id, const Symbol& s = kBtc) {
        return ActivatedTicket{std::move(id), s, primitives::Strategy::MakerL2, 2.0, 300000, kNow, 0.0, 99.5};
    }
    void open_ticket(const std::string& id, const Symbol& s) {
        ticket_manager::ManagedTicket t;
        t.ticket = primitives::IncomingTicket{id, s, primitives::Strategy::MakerL2, 2.0, 300000, kNow};
        tickets.entries_mut().insert_or_assign(s, t);
    }
};

// ---- the shared table ----------------------------------------------------------------------

TEST_F(TicketStepsTest, PublishWritesKeysInPlace) {
    const std::int64_t before = utils::now_ms();
    publish_ticket_open(table, "tkt_1", kNow, -0.5);
    auto r = record("tkt_1");
    EXPECT_EQ(keys(r), kDaemonKeys);
    EXPECT_EQ(r.at("status"), "OPEN");
    EXPECT_EQ(r.at("init_position"), -0.5);
    EXPECT_EQ(r.at("start_time_ms"), kNow);
    EXPECT_GE(r.at("last_update_time_ms").as_int64(), before);

    publish_ticket_status(table, "tkt_1", "OPEN", std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(record("tkt_1").at("executed_position").is_null());

    publish_ticket_cancel(table, "tkt_1", "risk_breach", 0.25);
    publish_ticket_expired(table, "tkt_1");
    r = record("tkt_1");
    EXPECT_EQ(keys(r), kDaemonKeys);
    EXPECT_EQ(r.at("status"), "CANCEL");
    EXPECT_EQ(r.at("cancel_reason"), "risk_breach");
    EXPECT_EQ(r.at("executed_position"), 0.25);
    EXPECT_EQ(r.at("is_expired"), true);

    // A record ended before the executor took its ticket stays as it was written.
    publish_ticket_open(table, "tkt_1", kNow + 1, 1.0);
    const auto after = record("tkt_1");
    EXPECT_EQ(after.at("status"), "CANCEL");
    EXPECT_EQ(after.at("init_position"), -0.5);
    EXPECT_EQ(after.at("start_time_ms"), kNow);
    EXPECT_EQ(after.at("last_update_time_ms"), r.at("last_update_time_ms"));
    // A trade of the ticket counted before the executor handles the daemon's cancel moves the
    // executed size, never the status back to OPEN.
    publish_ticket_status(table, "tkt_1", "OPEN", 0.5);
    EXPECT_EQ(record("tkt_1").at("status"), "CANCEL");
    EXPECT_EQ(record("tkt_1").at("executed_position"), 0.5);

    // The executor never creates records.
    publish_ticket_open(table, "tkt_unknown", kNow, 0.0);
    EXPECT_FALSE(table.contains("tkt_unknown"));
    EXPECT_EQ(table.size(), 2u);
}

// ---- steps --------------------------------------------------------------------------------

TEST_F(TicketStepsTest, ActivationOpensRecordReportsTracksAndSyncs) {
    open_ticket("tkt_1", kBtc);
    auto c = ctx();
    activate_ticket(c, activated("tkt_1"), kNow);

    auto r = record("tkt_1");
    EXPECT_EQ(r.at("status"), "OPEN");
    EXPECT_EQ(r.at("start_time_ms"), kNow);
    ASSERT_TRUE(tca.find(kBtc));
    EXPECT_EQ(tca.find(kBtc)->ticket_id, "tkt_1");
    EXPECT_EQ(tca.find(kBtc)->start_ts_ms, kNow);
    EXPECT_EQ(adapter().calls->refresh_fee_rates.load(), 1);
    EXPECT_EQ(monitor.activated, 1u);
    EXPECT_EQ(adapter().symbols->snapshot(), std::vector<Symbol>{kBtc});
    EXPECT_EQ(reports(1), std::vector<std::string>{"TicketActivated"});
    EXPECT_EQ(report("TicketActivated").at("start_price"), 99.5);
    EXPECT_TRUE(capture.find("ticket canceled").empty());
}

// A ticket placed and cancelled every half second: the fee rates are read once, the venue's answer
// serving every later activation of the minute; a minute after that answer they are read again.
TEST_F(TicketStepsTest, SixtyActivationsInThirtySecondsReadTheFeeRatesOnce) {
    runtime::TestClock clock;
    auto c = ctx();
    auto answer_reads = [&] {
        auto& calls = *adapter().calls;
        std::lock_guard lock(calls.mutex);
        for (auto& pass : calls.fee_reads) pass.answered(runtime::mono_ms());
        calls.fee_reads.clear();
    };
    for (int i = 0; i < 60; ++i) {
        const std::int64_t now = kNow + 500 * i;
        activate_ticket_quietly(c, activated("tkt_1"), now);
        answer_reads();
        cancel_ticket(c, ClosedTicket{"tkt_1", kBtc, 0.0}, CancelReason::External, now + 100);
        clock.advance(500ms);
    }
    EXPECT_EQ(monitor.activated, 60u);
    EXPECT_EQ(adapter().calls->refresh_fee_rates.load(), 1);

    clock.advance(30s);
    activate_ticket_quietly(c, activated("tkt_1"), kNow + 60'000);
    EXPECT_EQ(adapter().calls->refresh_fee_rates.load(), 2);
}

TEST_F(TicketStepsTest, ActivationWithoutMarketEntry) {
    auto c = ctx();
    activate_ticket(c, activated("tkt_1", kEth), kNow);
    EXPECT_EQ(record("tkt_1").at("status"), "OPEN");
    EXPECT_TRUE(tca.active().empty());
    EXPECT_EQ(adapter().calls->refresh_fee_rates.load(), 0);
    EXPECT_EQ(monitor.activated, 1u);
}

TEST_F(TicketStepsTest, CancelWithoutMarketEntryStillWritesReportsAndCounts) {
    auto c = ctx();
    cancel_ticket(c, ClosedTicket{"tkt_1", kEth, 0.125}, CancelReason::RiskBreach, kNow);
    auto r = record("tkt_1");
    EXPECT_EQ(r.at("status"), "CANCEL");
    EXPECT_EQ(r.at("cancel_reason"), "risk_breach");
    EXPECT_EQ(r.at("executed_position"), 0.125);
    EXPECT_EQ(monitor.tickets_canceled, 1u);
    EXPECT_EQ(reports(1), std::vector<std::string>{"TicketCancel"});
    EXPECT_EQ(report("TicketCancel").at("cancel_reason"), "risk_breach");
    const auto line = capture.find("ticket canceled", log::Level::Info);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].field("reason"), "RiskBreach");
}

TEST_F(TicketStepsTest, CompletionFinishesTcaIntoRecordAndReport) {
    auto c = ctx();
    activate_ticket(c, activated("tkt_1"), kNow);
    primitives::Order fill;
    fill.symbol = kBtc;
    fill.client_order_id = "o1";
    fill.last_executed_size = 2.0;
    fill.last_executed_price = 100.5;
    tca.on_fill(fill, market);

    complete_ticket(c, ClosedTicket{"tkt_1", kBtc, 2.0}, kNow + 5000);
    auto r = record("tkt_1");
    EXPECT_EQ(r.at("status"), "COMPLETE");
    EXPECT_EQ(r.at("executed_position"), 2.0);
    std::vector<std::string> with_tca = kDaemonKeys;
    with_tca.push_back("tca");
    EXPECT_EQ(keys(r), with_tca);
    EXPECT_EQ(r.at("tca").as_object().at("execution_cost_usd"), 1.0);
    EXPECT_EQ(r.at("tca").as_object().size(), 35u);
    EXPECT_EQ(capture.count("ticket tca logged", log::Level::Info), 1u);
    EXPECT_EQ(monitor.completed, 1u);

    // One ticket's reports arrive in the order they were made.
    EXPECT_EQ(reports(3), (std::vector<std::string>{"TicketActivated", "TicketComplete", "TicketTca"}));
    EXPECT_EQ(report("TicketTca").at("tca"), r.at("tca"));

    // A later write of the key replaces it in place.
    ticket_tca::TicketTcaResult again;
    again.ticket_id = "tkt_1";
    again.symbol = kBtc;
    log_ticket_tca(table, receiver, *logger, again);
    EXPECT_EQ(keys(record("tkt_1")), with_tca);
    EXPECT_EQ(record("tkt_1").at("tca").as_object().at("execution_cost_usd"), 0.0);
}

// A ticket that completed with a rest no order could trade names that rest and its reason in its
// record and its TCA, sized by what its orders traded in the end; one that reached its target
// (or whose later trades made up the rest) carries neither key.
TEST_F(TicketStepsTest, ACompletionShortOfItsTargetSaysSoInRecordAndTca) {
    using ticket_manager::RemainderReason;
    using ticket_manager::ShortEnd;
    struct Case {
        const char* id;
        double executed;
        std::optional<ShortEnd> short_end;
        std::optional<double> remainder;
        const char* reason;
    };
    const Case cases[] = {
        {"tkt_r1", 1.6, ShortEnd{2.0, RemainderReason::MinNotional}, 0.4, "min_notional"},
        {"tkt_r2", 1.999, ShortEnd{2.0, RemainderReason::MinOrderSize}, 0.001, "min_order_size"},
        {"tkt_r3", 2.0, ShortEnd{2.0, RemainderReason::MinNotional}, std::nullopt, ""},
        {"tkt_r4", 2.0, std::nullopt, std::nullopt, ""},
    };
    auto c = ctx();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        table.insert(k.id, daemon_record(k.id, "btc-usdt"));
        activate_ticket(c, activated(k.id), kNow);
        primitives::Order fill;
        fill.symbol = kBtc;
        fill.client_order_id = std::string("o-") + k.id;
        fill.last_executed_size = k.executed;
        fill.last_executed_price = 100.0;
        tca.on_fill(fill, market);
        complete_ticket(c, ClosedTicket{k.id, kBtc, k.executed, k.short_end}, kNow + 5000);
        // A short ticket's TCA waits a moment for a fill still on its way.
        for (const auto& result : tca.flush_expired(kNow + 5000 + ticket_tca::kDeferredFlushMs, market))
            log_ticket_tca(table, receiver, *logger, result);

        const auto r = record(k.id);
        EXPECT_EQ(r.at("status"), "COMPLETE");
        ASSERT_TRUE(r.contains("tca"));
        const auto& t = r.at("tca").as_object();
        EXPECT_EQ(t.at("status"), "Complete");
        if (!k.remainder) {
            EXPECT_FALSE(r.contains("remainder_size") || r.contains("remainder_reason"));
            EXPECT_FALSE(t.contains("remainder_size") || t.contains("remainder_reason"));
            continue;
        }
        EXPECT_EQ(r.at("remainder_size"), *k.remainder);
        EXPECT_EQ(r.at("remainder_reason"), k.reason);
        EXPECT_EQ(t.at("remainder_size"), *k.remainder);
        EXPECT_EQ(t.at("remainder_reason"), k.reason);
        EXPECT_EQ(t.at("unfilled_size"), *k.remainder);
    }
    EXPECT_EQ(capture.count("ticket completed short of its target: the rest is below the venue's minimum",
                            log::Level::Warn),
              2u);
}

TEST_F(TicketStepsTest, WithoutTradingLoggerTcaIsDropped) {
    logger.reset();
    auto c = ctx();
    activate_ticket(c, activated("tkt_1"), kNow);
    cancel_ticket(c, ClosedTicket{"tkt_1", kBtc, 0.0}, CancelReason::External, kNow + 10);
    EXPECT_TRUE(tca.active().empty());  // finished all the same
    EXPECT_FALSE(record("tkt_1").contains("tca"));
    EXPECT_EQ(capture.count("ticket tca logged"), 0u);
    EXPECT_EQ(reports(2), (std::vector<std::string>{"TicketActivated", "TicketCancel"}));
}

TEST_F(TicketStepsTest, SupersessionFinishesTheOldTcaBeforeStartingTheNew) {
    open_ticket("tkt_2", kBtc);
    auto c = ctx();
    activate_ticket(c, activated("tkt_1"), kNow);
    ASSERT_TRUE(server.wait_for_requests(1));
    server.clear();
    capture.clear();

    supersede_ticket(c, activated("tkt_2"), ClosedTicket{"tkt_1", kBtc, 0.5}, kNow + 100);

    // The old ticket's record gets its TCA and is closed as superseded, even where the
    // daemon's own scan did not pair the two up.
    auto old = record("tkt_1");
    EXPECT_EQ(old.at("status"), "CANCEL");
    EXPECT_EQ(old.at("cancel_reason"), "superseded");
    EXPECT_EQ(json_text::compact(old.at("executed_position")), "0.5");
    ASSERT_TRUE(old.contains("tca"));
    EXPECT_EQ(old.at("tca").as_object().at("ticket_id"), "tkt_1");
    EXPECT_EQ(old.at("tca").as_object().at("status"), "Cancel");
    EXPECT_EQ(record("tkt_2").at("status"), "OPEN");
    ASSERT_TRUE(tca.find(kBtc));
    EXPECT_EQ(tca.find(kBtc)->ticket_id, "tkt_2");

    // The new tracking started before the old result was logged and stored.
    const auto events = capture.events();
    std::size_t started = events.size(), logged = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].message == "TCA tracking started") started = i;
        if (events[i].message == "ticket tca logged") logged = i;
    }
    EXPECT_LT(started, logged);
    ASSERT_LT(logged, events.size());
    EXPECT_EQ(capture.count("ticket superseded", log::Level::Info), 1u);
    EXPECT_EQ(monitor.activated, 2u);
    EXPECT_EQ(monitor.tickets_canceled, 1u);
    EXPECT_EQ(adapter().calls->refresh_fee_rates.load(), 1);  // only the first activation asks

    auto types = reports(3);
    // The supersede pair is ordered; the TCA report may come anywhere.
    types.erase(std::remove(types.begin(), types.end(), "TicketTca"), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"TicketCancel", "TicketActivated"}));
    EXPECT_EQ(report("TicketCancel").at("cancel_reason"), "superseded");
    EXPECT_EQ(report("TicketCancel").at("executed_position"), 0.5);
}

// A cancel counted the ticket (the daemon wrote CANCEL "external") before the executor ended it its
// own way: the record keeps the daemon's end and takes the executed size, and the report says what
// the record says. Only the executor's cancel carrying out the daemon's writes its own word.
TEST_F(TicketStepsTest, ARecordTheDaemonEndedKeepsItsEndAndTheReportSaysIt) {
    enum class End { Cancel, Complete, Supersede };
    const struct {
        const char* name;
        End end;
        CancelReason reason;
        const char* reads;  // the record's reason afterwards, and the report's
    } rows[] = {
        {"superseded", End::Cancel, CancelReason::Superseded, "external"},
        {"risk breach", End::Cancel, CancelReason::RiskBreach, "external"},
        {"stale", End::Cancel, CancelReason::Stale, "external"},
        {"completed", End::Complete, CancelReason::External, "external"},
        {"superseded by the step", End::Supersede, CancelReason::Superseded, "external"},
        {"the daemon's cancel carried out", End::Cancel, CancelReason::External, "external"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.clear();
        server.set_default(HttpResponse::json(200, "{}"));
        table.insert("tkt_1", daemon_record("tkt_1", "btc-usdt"));
        table.insert("tkt_2", daemon_record("tkt_2", "btc-usdt"));
        table.update("tkt_1", [](boost::json::object& r) {
            r["status"] = "CANCEL";
            r["cancel_reason"] = "external";
        });
        auto c = ctx();
        const ClosedTicket closed{"tkt_1", kBtc, 0.25};
        std::size_t sent = 1;
        switch (row.end) {
            case End::Cancel: cancel_ticket(c, closed, row.reason, kNow); break;
            case End::Complete: complete_ticket(c, closed, kNow); break;
            case End::Supersede:
                supersede_ticket(c, activated("tkt_2"), closed, kNow);
                sent = 2;
                break;
        }
        const auto r = record("tkt_1");
        EXPECT_EQ(keys(r), kDaemonKeys);
        EXPECT_EQ(r.at("status"), "CANCEL");
        EXPECT_EQ(r.at("cancel_reason"), row.reads);
        EXPECT_EQ(r.at("executed_position"), 0.25);
        auto types = reports(sent);
        types.erase(std::remove(types.begin(), types.end(), "TicketTca"), types.end());
        if (row.end == End::Supersede) {
            EXPECT_EQ(types, (std::vector<std::string>{"TicketCancel", "TicketActivated"}));
            EXPECT_EQ(record("tkt_2").at("status"), "OPEN");
        } else {
            EXPECT_EQ(types, std::vector<std::string>{"TicketCancel"});
        }
        EXPECT_EQ(report("TicketCancel").at("cancel_reason"), row.reads);
        EXPECT_EQ(report("TicketCancel").at("executed_position"), 0.25);
    }
}

TEST_F(TicketStepsTest, TcaForAnUnknownTicketIsStillReported) {
    ticket_tca::TicketTcaResult r;
    r.ticket_id = "tkt_gone";
    r.symbol = kBtc;
    log_ticket_tca(table, receiver, *logger, r);
    EXPECT_EQ(reports(1), std::vector<std::string>{"TicketTca"});
    EXPECT_EQ(table.size(), 2u);
    EXPECT_FALSE(table.contains("tkt_gone"));
    EXPECT_FALSE(record("tkt_1").contains("tca"));
}

// ---- adapter helpers ------------------------------------------------------------------------

TEST_F(TicketStepsTest, SyncSubscriptionsOnlyForSpotAdapters) {
    open_ticket("tkt_1", kBtc);
    open_ticket("tkt_3", kEth);
    tickets.entries_mut().at(kEth).closed_ts_ms = kNow;  // recently closed still counts
    auto c = ctx();
    sync_subscriptions(c);
    auto got = adapter().symbols->snapshot();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<Symbol>{kBtc, kEth}));

    api_module::ApiModule perp = make_api(io.ex(), event_tx, false);
    StepContext pc{table, tickets, market, positions, balances, tca, nullptr, perp, monitor, receiver, followed};
    sync_subscriptions(pc);
    EXPECT_TRUE(perp.adapter<api_module::scripted::Adapter>().symbols->snapshot().empty());
}

// The spot account poll keeps reading a pair once its ticket is purged, and a pair held with no
// ticket at all: its holding follows the venue between tickets. A futures adapter's list stays
// its tickets' symbols.
TEST_F(TicketStepsTest, SpotAccountPollFollowsEveryPairHeldOrTradedInTheRun) {
    const Symbol kSol{"sol", "usdt"};
    open_ticket("tkt_1", kBtc);
    open_ticket("tkt_3", kEth);
    auto c = ctx();
    sync_subscriptions(c);
    tickets.entries_mut().erase(kEth);  // purged, and its holding sold off
    tickets.entries_mut().erase(kBtc);  // purged, still held
    positions[kBtc] = Position{0.58, 0.0, 5};
    positions[kSol] = Position{2.0, 0.0, 6};  // held, never ticketed
    sync_subscriptions(c);
    auto got = adapter().symbols->snapshot();
    std::sort(got.begin(), got.end());
    std::vector<Symbol> want{kBtc, kEth, kSol};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    followed.clear();
    auto perp_api = make_api(io.ex(), event_tx, false);
    StepContext pc{table, tickets, market, positions, balances, tca, nullptr, perp_api, monitor, receiver, followed};
    open_ticket("tkt_2", kBtc);
    sync_subscriptions(pc);
    EXPECT_TRUE(followed.empty());
}

TEST_F(TicketStepsTest, SeedingSpotPositions) {
    const Symbol kSol{"sol", "usdt"};
    const Symbol kXrp{"xrp", "usdt"};
    const Symbol kDoge{"doge", "usdt"};
    balances["btc"] = Balance{1e-8, 5};
    balances["eth"] = Balance{-0.5, 6};
    balances["sol"] = Balance{3.0, 7};
    positions[kSol] = Position{0.0, 12.0, 1};
    const std::vector<Symbol> symbols = {kBtc, kEth, kSol, kXrp};

    api_module::ApiModule perp = make_api(io.ex(), event_tx, false);
    StepContext pc{table, tickets, market, positions, balances, tca, nullptr, perp, monitor, receiver, followed};
    seed_spot_positions(pc, symbols);
    EXPECT_EQ(positions.size(), 1u);

    auto c = ctx();
    seed_spot_positions(c, symbols);
    EXPECT_EQ(positions.count(kBtc), 0u);                          // 1e-8 is dust
    EXPECT_EQ(positions.at(kEth), (Position{-0.5, 0.0, 6}));        // a short balance
    EXPECT_EQ(positions.at(kSol), (Position{0.0, 12.0, 1}));        // existing position kept
    EXPECT_EQ(positions.count(kXrp), 0u);                          // no balance
    EXPECT_EQ(positions.count(kDoge), 0u);
}

TEST_F(TicketStepsTest, RateLimitBackoffNeverShortens) {
    struct Case {
        const char* name;
        std::int64_t current;  // deadline before
        std::optional<std::int64_t> retry_after;
        std::int64_t expected;
        std::int64_t logged_ms;
    };
    const Case cases[] = {
        {"no hint: 5 s", 0, std::nullopt, kNow + 5000, 5000},
        {"zero moves the deadline to now", kNow - 1, 0, kNow, 0},
        {"shorter than what is left: unchanged", kNow + 8000, 2000, kNow + 8000, 2000},
        {"longer: extended", kNow + 8000, 9000, kNow + 9000, 9000},
        {"negative counts as none", 0, -7, kNow + 5000, 5000},
        {"capped at 300 s", 0, 10'000'000, kNow + 300000, 300000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api_module::ApiModule a = make_api(io.ex(), event_tx, false);
        a.admission().blocked_until_ms = c.current;
        capture.clear();
        apply_rate_limit_backoff(a, c.retry_after, kNow);
        EXPECT_EQ(a.admission().blocked_until_ms, c.expected);
        const auto w = capture.find("exchange rate limited, backing off", log::Level::Warn);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].field("backoff_ms"), std::to_string(c.logged_ms));
        EXPECT_EQ(w[0].field("backoff_until"), std::to_string(kNow + c.logged_ms));
    }
}

}  // namespace
}  // namespace corvanite::ticket_executor::handler::ticket_steps_test
